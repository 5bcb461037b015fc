// minisign signatures, checked over the exact bytes: the prehashed form ("ED": Ed25519 over the
// BLAKE2b-512 of the bytes) and the legacy form ("Ed": Ed25519 over the bytes themselves), and in
// both the global signature over the signature and the trusted comment.
//
// Texts: a public-key file is "untrusted comment: …" then the base64 key line; a signature file is
// "untrusted comment: …", the base64 signature line, "trusted comment: …", the base64 global
// signature line. Pure functions and objects of one thread at a time; any thread.
//
// The signed bytes may be given in parts (SignatureCheck), so that a large package is checked as
// it is read from its file: the prehashed form keeps only its running hash; the legacy form needs
// the whole message at once and keeps it, which is allowed up to LEGACY_MAX_BYTES.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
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

// The most bytes a legacy-form signature is checked over (they are held in memory).
inline constexpr std::size_t LEGACY_MAX_BYTES = std::size_t{16} << 20;

// A signature checked over bytes given in order, in any number of parts.
class SignatureCheck {
 public:
  // Reads the signature text and checks its layout, its form and its key id.
  static Result<SignatureCheck> start(std::string_view signature_text, const PublicKey& key);
  SignatureCheck(SignatureCheck&&) noexcept;
  SignatureCheck& operator=(SignatureCheck&&) noexcept;
  ~SignatureCheck();

  // The next part of the signed bytes.
  void update(std::span<const std::uint8_t> bytes);
  // Once all bytes were given: the trusted comment's text when the signature matches them and the
  // global signature matches the trusted comment; otherwise the reason.
  Result<std::string> finish();

 private:
  struct State;
  explicit SignatureCheck(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Ok with the trusted comment's text when `signature_text` is a valid signature of `data` by
// `key`; otherwise the reason.
Result<std::string> verify_signature(std::span<const std::uint8_t> data, std::string_view signature_text,
                                     const PublicKey& key);

// Standard base64 (padding required); none when the text is not base64.
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace zuvo::updater
