// AES-256-GCM with a 96-bit nonce and a 128-bit tag, over OpenSSL's EVP interface.
#pragma once

#include <cstdint>
#include <span>

namespace zuvo_seal::detail {

// Encrypts `plaintext` into `ciphertext` (same length; may be the same memory) and writes the
// 16-byte tag. False when the cipher refuses (for example a key that is not 32 bytes).
bool aes_gcm_seal(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                  std::span<const std::uint8_t> aad, std::span<const std::uint8_t> plaintext,
                  std::uint8_t* ciphertext, std::uint8_t* tag);

// Decrypts and verifies; false when the tag does not verify (plaintext then zeroed).
bool aes_gcm_open(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                  std::span<const std::uint8_t> aad, std::span<const std::uint8_t> ciphertext,
                  std::span<const std::uint8_t> tag, std::uint8_t* plaintext);

}  // namespace zuvo_seal::detail
