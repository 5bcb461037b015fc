// Recording identifiers and keys: UUID version 7 identifiers, base64 inside JSON, recording
// keys wrapped under the device key (AES-256-GCM) and sealed to the service's master public
// key (X25519, HKDF-SHA256, AES-256-GCM).
//
// Every function here is free of shared state and may be called from any thread at once.
// Randomness comes from getrandom(2).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zuvo/runtime/result.hpp"
#include "zuvo/seal/secret_bytes.hpp"

namespace zuvo_seal {

using Uuid = std::array<std::uint8_t, 16>;

inline constexpr std::size_t KEY_BYTES = 32;
inline constexpr std::size_t WRAPPED_KEY_BYTES = 60;
inline constexpr std::size_t SEALED_KEY_BYTES = 80;

// Associated-data prefix of every wrapping (17 ASCII bytes) and HKDF info of every sealing
// (11 ASCII bytes). Every party that opens these values uses exactly the same two labels.
inline constexpr std::string_view WRAP_LABEL = "zuvo-local-key-v1";
inline constexpr std::string_view HKDF_INFO = "zuvo-seal-1";
static_assert(WRAP_LABEL.size() == 17 && HKDF_INFO.size() == 11);

// The error of the key operations. Its display text (to_string) reaches the web application
// unchanged.
class SealError {
 public:
  enum class Kind : std::uint8_t {
    NotAPiece,
    UnsupportedVersion,
    Truncated,
    Authentication,
    BadPublicKey,
    Randomness,
    Io,
  };

  static SealError not_a_piece() { return SealError(Kind::NotAPiece); }
  static SealError unsupported_version(std::uint8_t version) {
    SealError e(Kind::UnsupportedVersion);
    e.version_ = version;
    return e;
  }
  static SealError truncated() { return SealError(Kind::Truncated); }
  static SealError authentication() { return SealError(Kind::Authentication); }
  static SealError bad_public_key() { return SealError(Kind::BadPublicKey); }
  static SealError randomness() { return SealError(Kind::Randomness); }
  // An I/O error, by its own display text.
  static SealError io(std::string text) {
    SealError e(Kind::Io);
    e.io_text_ = std::move(text);
    return e;
  }

  Kind kind() const noexcept { return kind_; }
  // The display text, e.g. "the piece is cut short".
  std::string to_string() const;
  // The debug form: the variant's name, with the value in parentheses for UnsupportedVersion
  // and Io.
  std::string debug() const;

  bool operator==(const SealError&) const = default;

 private:
  explicit SealError(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::uint8_t version_ = 0;
  std::string io_text_;
};

template <class T>
using SealResult = zuvo::Result<T, SealError>;

// Fills `out` from the system random source (getrandom, retried on EINTR and short reads).
SealResult<void> fill_random(std::span<std::uint8_t> out);

// A new UUID version 7: 48-bit wall-clock milliseconds, version and variant bits, 74 random bits.
SealResult<Uuid> new_recording_id();
// 36 lower-case characters grouped 8-4-4-4-12.
std::string format_uuid(const Uuid& id);
// Drops every "-", then needs exactly 32 hexadecimal digits (either case).
std::optional<Uuid> parse_uuid(std::string_view text);

// 32 random bytes.
SealResult<SecretBytes> random_key();

// Keys are 32 bytes; a key of another length is refused as the cipher would refuse it
// (Authentication), a master public key of another length as BadPublicKey.
//
// nonce(12) ‖ AES-256-GCM(device key, recording key, aad = WRAP_LABEL ‖ recording id) ‖ tag(16).
SealResult<std::vector<std::uint8_t>> wrap_recording_key(std::span<const std::uint8_t> key,
                                                         std::span<const std::uint8_t> device_key,
                                                         const Uuid& recording_id);
// Truncated unless exactly 60 bytes; Authentication when the tag does not verify.
SealResult<SecretBytes> unwrap_recording_key(std::span<const std::uint8_t> wrapped,
                                             std::span<const std::uint8_t> device_key,
                                             const Uuid& recording_id);
// ephemeral X25519 public key(32) ‖ AES-256-GCM(HKDF-SHA256(shared, salt = id, info = HKDF_INFO),
// zero nonce, key) ‖ tag(16). BadPublicKey for a master key of small order.
SealResult<std::vector<std::uint8_t>> seal_to_master_key(std::span<const std::uint8_t> key,
                                                         const Uuid& recording_id,
                                                         std::span<const std::uint8_t> master_public_key);

// Standard alphabet with "=" padding.
std::string encode_base64(std::span<const std::uint8_t> bytes);
// Drops every trailing "=", then the standard alphabet only; a final group of one character,
// or any other character, makes the text invalid.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text);

// What a sealed run carries from the start of the run to the piece writer. Move-only; the
// recording key clears itself when released.
struct SealParams {
  std::vector<std::uint8_t> local_key;  // the 60-byte wrapped key
  Uuid recording_id{};
  Uuid device_id{};
  SecretBytes key;  // 32 bytes, the recording key in the clear
  std::uint16_t run = 0;
};

}  // namespace zuvo_seal
