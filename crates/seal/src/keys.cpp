/*
 * Makes recording identifiers and keys, and protects a recording key in two ways: wrapped under a
 * device key, to be unwrapped here again, or sealed to a master public key, whose private half is
 * needed to open it. Both go through the AES-GCM helpers and tie the result to the recording id,
 * as associated data in the first case and as HKDF salt in the second. Nonces, keys and
 * identifiers draw on fill_random, and a failure there is passed on before any output is returned.
 * Secret intermediates live in SecretBytes, so early returns clear them too. The base64 pair
 * stands apart and turns bytes into text and back.
 */
#include "zuvo/seal/keys.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

#include "aead.hpp"

namespace zuvo_seal {

// ---- SealError --------------------------------------------------------------------------------

std::string SealError::to_string() const {
  switch (kind_) {
    case Kind::NotAPiece:
      return "not an Zuvo piece";
    case Kind::UnsupportedVersion:
      return "piece version " + std::to_string(version_) + " is not supported";
    case Kind::Truncated:
      return "the piece is cut short";
    case Kind::Authentication:
      return "the piece or key failed authentication (wrong key, or changed bytes)";
    case Kind::BadPublicKey:
      return "the master public key is not usable";
    case Kind::Randomness:
      return "no randomness from the system";
    case Kind::Io:
      return io_text_;
  }
  return {};
}

std::string SealError::debug() const {
  switch (kind_) {
    case Kind::NotAPiece:
      return "NotAPiece";
    case Kind::UnsupportedVersion:
      return "UnsupportedVersion(" + std::to_string(version_) + ")";
    case Kind::Truncated:
      return "Truncated";
    case Kind::Authentication:
      return "Authentication";
    case Kind::BadPublicKey:
      return "BadPublicKey";
    case Kind::Randomness:
      return "Randomness";
    case Kind::Io:
      return "Io(" + io_text_ + ")";
  }
  return {};
}

// ---- randomness and identifiers ---------------------------------------------------------------

SealResult<void> fill_random(std::span<std::uint8_t> out) {
  // getrandom may return fewer bytes than asked, so the loop continues from where it stopped. On
  // failure the part already filled is zeroed, leaving no half-random value behind.
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      cleanse(out.data(), done);
      return zuvo::Err{SealError::randomness()};
    }
    done += static_cast<std::size_t>(n);
  }
  return zuvo::ok;
}

SealResult<Uuid> new_recording_id() {
  using namespace std::chrono;
  const auto since_epoch = system_clock::now().time_since_epoch();
  const std::int64_t ms_signed = duration_cast<milliseconds>(since_epoch).count();
  // A clock set before 1970 counts as 0; converted directly, a negative count would wrap to a huge
  // value.
  const std::uint64_t ms = since_epoch.count() < 0 ? 0 : static_cast<std::uint64_t>(ms_signed);

  Uuid draw{};
  if (auto r = fill_random(draw); !r) return zuvo::Err{r.error()};
  Uuid id = draw;
  // The low 48 bits of the time replace the first six random bytes, highest byte first (shifts 40
  // down to 0), so identifiers sort by creation millisecond when compared bytewise.
  for (int i = 0; i < 6; ++i) id[i] = static_cast<std::uint8_t>(ms >> (8 * (5 - i)));
  // The high four bits become version 7 and, in byte 8, the high two become the variant: 0xAB
  // turns into 0x7B, 0xFF into 0xBF. Of the ten random bytes left, 80 bits, these six are fixed
  // and 74 stay random.
  id[6] = static_cast<std::uint8_t>((draw[6] & 0x0F) | 0x70);
  id[8] = static_cast<std::uint8_t>((draw[8] & 0x3F) | 0x80);
  return id;
}

std::string format_uuid(const Uuid& id) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < id.size(); ++i) {
    // Dashes precede bytes 4, 6, 8 and 10, which gives 32 digits and 4 dashes, the 36 characters
    // reserved.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[id[i] >> 4]);
    out.push_back(kHex[id[i] & 0x0F]);
  }
  return out;
}

namespace {
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::optional<Uuid> parse_uuid(std::string_view text) {
  Uuid id{};
  std::size_t digits = 0;
  for (char c : text) {
    if (c == '-') continue;
    const int v = hex_value(c);
    // The count is tested before storing, because a 33rd digit would write past the 16 bytes.
    if (v < 0 || digits >= 32) return std::nullopt;
    // The first digit of a pair sets the high half and the second fills the low half: "a5" stores
    // 0xa0, then 0xa5.
    if (digits % 2 == 0) {
      id[digits / 2] = static_cast<std::uint8_t>(v << 4);
    } else {
      id[digits / 2] = static_cast<std::uint8_t>(id[digits / 2] | v);
    }
    ++digits;
  }
  if (digits != 32) return std::nullopt;
  return id;
}

SealResult<SecretBytes> random_key() {
  SecretBytes key(KEY_BYTES);
  if (auto r = fill_random(key.bytes()); !r) return zuvo::Err{r.error()};
  return key;
}

// ---- wrapping ---------------------------------------------------------------------------------

namespace {
// Binds a wrapped key to its recording: 17 label bytes and 16 id bytes make 33. Wrapping and
// unwrapping must build the same bytes, or the tag does not verify.
std::array<std::uint8_t, 33> wrap_aad(const Uuid& recording_id) {
  std::array<std::uint8_t, 33> aad{};
  std::memcpy(aad.data(), WRAP_LABEL.data(), WRAP_LABEL.size());
  std::memcpy(aad.data() + WRAP_LABEL.size(), recording_id.data(), recording_id.size());
  return aad;
}
}  // namespace

SealResult<std::vector<std::uint8_t>> wrap_recording_key(std::span<const std::uint8_t> key,
                                                         std::span<const std::uint8_t> device_key,
                                                         const Uuid& recording_id) {
  // Layout: nonce at 0 to 11, encrypted key at 12 to 43, tag at 44 to 59. The nonce is drawn anew
  // on each call because one device key may wrap many recording keys, and GCM must not repeat a
  // nonce under the same key.
  std::vector<std::uint8_t> out(WRAPPED_KEY_BYTES);
  if (auto r = fill_random(std::span(out).first(12)); !r) return zuvo::Err{r.error()};
  // The ciphertext is as long as the key and has room for exactly 32 bytes before the tag, so this
  // must precede the encryption. The device key's length is checked by the cipher helper.
  if (key.size() != KEY_BYTES) return zuvo::Err{SealError::authentication()};
  const auto aad = wrap_aad(recording_id);
  if (!detail::aes_gcm_seal(device_key, std::span(out).first(12), aad, key, out.data() + 12, out.data() + 44))
    return zuvo::Err{SealError::authentication()};
  return out;
}

SealResult<SecretBytes> unwrap_recording_key(std::span<const std::uint8_t> wrapped,
                                             std::span<const std::uint8_t> device_key,
                                             const Uuid& recording_id) {
  // The exact length is established first, since the fixed offsets below rely on it.
  if (wrapped.size() != WRAPPED_KEY_BYTES) return zuvo::Err{SealError::truncated()};
  const auto aad = wrap_aad(recording_id);
  SecretBytes key(KEY_BYTES);
  if (!detail::aes_gcm_open(device_key, wrapped.first(12), aad, wrapped.subspan(12, 32), wrapped.subspan(44, 16),
                            key.data()))
    return zuvo::Err{SealError::authentication()};
  return key;
}

// ---- sealing to the master key ----------------------------------------------------------------

namespace {

// These deleters let unique_ptr free the OpenSSL objects on every return path.
struct PkeyFree {
  void operator()(EVP_PKEY* p) const noexcept { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* p) const noexcept { EVP_PKEY_CTX_free(p); }
};
struct KdfFree {
  void operator()(EVP_KDF* p) const noexcept { EVP_KDF_free(p); }
};
struct KdfCtxFree {
  void operator()(EVP_KDF_CTX* p) const noexcept { EVP_KDF_CTX_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

// Stretches input key material into `out`, whose size sets how many bytes are derived. The
// parameters point at the caller's buffers rather than owning them, so those must stay alive until
// the derive call.
bool hkdf_sha256(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm,
                 std::span<const std::uint8_t> info, std::span<std::uint8_t> out) {
  std::unique_ptr<EVP_KDF, KdfFree> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
  if (!kdf) return false;
  std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> ctx(EVP_KDF_CTX_new(kdf.get()));
  if (!ctx) return false;
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(ikm.data()), ikm.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<std::uint8_t*>(salt.data()), salt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<std::uint8_t*>(info.data()), info.size()),
      OSSL_PARAM_construct_end(),
  };
  return EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) == 1;
}

}  // namespace

SealResult<std::vector<std::uint8_t>> seal_to_master_key(std::span<const std::uint8_t> key,
                                                         const Uuid& recording_id,
                                                         std::span<const std::uint8_t> master_public_key) {
  SecretBytes secret(32);
  if (auto r = fill_random(secret.bytes()); !r) return zuvo::Err{r.error()};
  // Standard X25519 clamping: the low three bits and the top bit are cleared and the second
  // highest is set.
  secret.data()[0] &= 248;
  secret.data()[31] &= 127;
  secret.data()[31] |= 64;
  if (master_public_key.size() != 32) return zuvo::Err{SealError::bad_public_key()};
  if (key.size() != KEY_BYTES) return zuvo::Err{SealError::authentication()};

  Pkey ephemeral(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, secret.data(), secret.size()));
  Pkey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, master_public_key.data(), 32));
  if (!ephemeral || !peer) return zuvo::Err{SealError::bad_public_key()};

  // Layout: ephemeral public key at 0 to 31, encrypted key at 32 to 63, tag at 64 to 79. The
  // public half travels along because the opener needs it to compute the same shared secret.
  std::vector<std::uint8_t> out(SEALED_KEY_BYTES);
  std::size_t public_len = 32;
  if (EVP_PKEY_get_raw_public_key(ephemeral.get(), out.data(), &public_len) != 1 || public_len != 32)
    return zuvo::Err{SealError::bad_public_key()};

  // OpenSSL refuses an all-zero shared secret itself; the explicit check below keeps the rule
  // independent of that.
  SecretBytes shared(32);
  PkeyCtx ctx(EVP_PKEY_CTX_new(ephemeral.get(), nullptr));
  std::size_t shared_len = 32;
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
      EVP_PKEY_derive(ctx.get(), shared.data(), &shared_len) != 1 || shared_len != 32)
    return zuvo::Err{SealError::bad_public_key()};
  static constexpr std::uint8_t kZeros[32] = {};
  // A peer key of small order gives an all-zero result whatever the ephemeral secret, so the
  // derived key would not depend on any secret.
  if (CRYPTO_memcmp(shared.data(), kZeros, 32) == 0) return zuvo::Err{SealError::bad_public_key()};

  SecretBytes derived(32);
  const auto info = std::span(reinterpret_cast<const std::uint8_t*>(HKDF_INFO.data()), HKDF_INFO.size());
  // With the recording id as salt, opening under another id derives a different key and the tag
  // fails.
  if (!hkdf_sha256(recording_id, shared.bytes(), info, derived.bytes()))
    return zuvo::Err{SealError::authentication()};

  // A fixed nonce is acceptable only because each call derives its key from a new ephemeral
  // secret, so that key encrypts a single message. Reusing the ephemeral key would break this.
  static constexpr std::uint8_t kZeroNonce[12] = {};
  if (!detail::aes_gcm_seal(derived.bytes(), kZeroNonce, {}, key, out.data() + 32, out.data() + 64))
    return zuvo::Err{SealError::authentication()};
  return out;
}

// ---- base64 -----------------------------------------------------------------------------------

namespace {

int b64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}
}  // namespace

std::string encode_base64(std::span<const std::uint8_t> bytes) {
  // OpenSSL's block encoder: the standard alphabet with padding, no line breaks. It takes an int
  // length, so a long input goes in runs of whole three-byte groups.
  constexpr std::size_t kRun = std::size_t{3} << 28;
  // Each started group of three bytes takes four characters: 3 bytes give 4, and 4 bytes give 8.
  std::string out((bytes.size() + 2) / 3 * 4, '\0');
  std::size_t written = 0;
  for (std::size_t i = 0; i < bytes.size(); i += kRun) {
    const std::size_t n = std::min(kRun, bytes.size() - i);
    // EVP_EncodeBlock also writes a terminating NUL that its count leaves out. The next run
    // overwrites it, and the last one lands on the string's own terminator. Since a full run is a
    // multiple of three, padding can appear only at the very end.
    written += static_cast<std::size_t>(
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + written), bytes.data() + i, static_cast<int>(n)));
  }
  out.resize(written);
  return out;
}

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  // A lone final character carries 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    const int v = b64_value(c);
    if (v < 0) return std::nullopt;
    // Six bits enter per character and a byte leaves once eight are held. For "TWE" (19, 22, 4),
    // the first two give 1238 in 12 bits: 77 comes out and 6 stays in 4 bits. The third makes 388
    // in 10 bits: 97 comes out, so the result is "Ma".
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
      // Keeps just the bits not yet output, so the accumulator never holds more than 12 and cannot
      // overflow on long input.
      acc &= (1u << bits) - 1;
    }
  }
  // Low bits left over in a final short group are ignored.
  return out;
}

}  // namespace zuvo_seal
