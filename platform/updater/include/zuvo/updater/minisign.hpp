// minisign signatures, checked over the exact bytes: the prehashed form ("ED": Ed25519 over the
// BLAKE2b-512 of the bytes) and the legacy form ("Ed": Ed25519 over the bytes themselves), and in
// both the global signature over the signature and the trusted comment.
//
// Texts: a public-key file is "untrusted comment: …" then the base64 key line; a signature file is
// "untrusted comment: …", the base64 signature line, "trusted comment: …", the base64 global
// signature line. Pure functions; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <optional>
#include <string_view>

#include "zuvo/runtime/result.hpp"

namespace zuvo::updater {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// From the text of a public-key file, or from its bare base64 key line.
Result<PublicKey> parse_public_key(std::string_view text);
// From the standard base64 of a whole public-key file (the application context's form).
Result<PublicKey> parse_public_key_base64(std::string_view base64_of_file);

// Ok when `signature_text` is a valid signature of `data` by `key`; otherwise the reason.
Result<void> verify_signature(std::span<const std::uint8_t> data, std::string_view signature_text,
                              const PublicKey& key);

// Standard base64 (padding required); none when the text is not base64.
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace zuvo::updater
