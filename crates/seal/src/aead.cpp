/*
 * Runs one-shot AES-256-GCM through OpenSSL, with a new cipher context for each call and no state
 * kept between calls. Both directions check lengths, set key and nonce, feed the associated data,
 * then the text, and deal with the tag last. Opening writes plaintext before the tag has been
 * checked, so callers may use the output only after a true result.
 */
#include "aead.hpp"

#include <openssl/evp.h>

#include <climits>
#include <memory>

#include "zuvo/seal/secret_bytes.hpp"

namespace zuvo_seal::detail {
namespace {

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const noexcept { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// EVP takes lengths as int, so anything above INT_MAX would be mangled by the casts below. Twelve
// bytes is GCM's default nonce length, which is why no call sets it.
bool sizes_ok(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce, std::size_t aad,
              std::size_t text) {
  return key.size() == 32 && nonce.size() == 12 && aad <= INT_MAX && text <= INT_MAX;
}

}  // namespace

bool aes_gcm_seal(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                  std::span<const std::uint8_t> aad, std::span<const std::uint8_t> plaintext,
                  std::uint8_t* ciphertext, std::uint8_t* tag) {
  if (!sizes_ok(key, nonce, aad.size(), plaintext.size())) return false;
  Ctx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return false;
  int len = 0;
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1) return false;
  // A null output pointer tells EVP that these bytes are associated data, authenticated but not
  // encrypted.
  if (!aad.empty() && EVP_EncryptUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1)
    return false;
  if (!plaintext.empty() &&
      EVP_EncryptUpdate(ctx.get(), ciphertext, &len, plaintext.data(), static_cast<int>(plaintext.size())) != 1)
    return false;
  // GCM has no padding, so this adds no bytes; it completes the tag, which can be read only
  // afterwards.
  if (EVP_EncryptFinal_ex(ctx.get(), ciphertext + plaintext.size(), &len) != 1) return false;
  return EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, tag) == 1;
}

bool aes_gcm_open(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                  std::span<const std::uint8_t> aad, std::span<const std::uint8_t> ciphertext,
                  std::span<const std::uint8_t> tag, std::uint8_t* plaintext) {
  if (!sizes_ok(key, nonce, aad.size(), ciphertext.size()) || tag.size() != 16) return false;
  Ctx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return false;
  int len = 0;
  bool ok = EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) == 1;
  ok = ok && (aad.empty() ||
              EVP_DecryptUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) == 1);
  ok = ok && (ciphertext.empty() || EVP_DecryptUpdate(ctx.get(), plaintext, &len, ciphertext.data(),
                                                      static_cast<int>(ciphertext.size())) == 1);
  // The expected tag must be set before the final call, which does the comparison.
  ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16,
                                 const_cast<std::uint8_t*>(tag.data())) == 1;
  // The final call compares the tag in constant time.
  ok = ok && EVP_DecryptFinal_ex(ctx.get(), plaintext + ciphertext.size(), &len) == 1;
  if (!ok) cleanse(plaintext, ciphertext.size());
  return ok;
}

}  // namespace zuvo_seal::detail
