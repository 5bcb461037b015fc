// The sealed piece format: a 56-byte header beginning "ACP1", then the piece's bytes cut into
// chunks of 65,536 bytes, each sealed with AES-256-GCM under the recording key
// (nonce = nonce_prefix ‖ chunk index as big-endian u32, associated data = the 56 header bytes).
//
// Lifecycle of a SealedPiece: create() makes the file and writes the header; write() streams
// plaintext through it (every full chunk is sealed and handed to the file writer); flush()
// pushes the sealed chunks to the file (the partial chunk stays in memory); finish() seals the
// last chunk, flushes and fsyncs, and closes. Dropping an unfinished piece loses its partial
// chunk. The plaintext chunk buffer is zeroed after every chunk and before it is released.
// One thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "zuvo/runtime/result.hpp"
#include "zuvo/seal/file_writer.hpp"
#include "zuvo/seal/keys.hpp"
#include "zuvo/seal/secret_bytes.hpp"

namespace zuvo_seal {

inline constexpr std::string_view PIECE_MAGIC = "ACP1";
inline constexpr std::uint8_t PIECE_VERSION = 1;
inline constexpr std::size_t PIECE_HEADER_BYTES = 56;
inline constexpr std::size_t CHUNK_BYTES = 65536;
inline constexpr std::size_t TAG_BYTES = 16;
inline constexpr std::size_t SEALED_CHUNK_BYTES = CHUNK_BYTES + TAG_BYTES;

struct PieceHeader {
  Uuid recording_id{};
  Uuid device_id{};
  std::uint16_t run = 0;
  std::uint16_t seq = 0;
  std::array<std::uint8_t, 8> nonce_prefix{};

  // The 56 bytes as written (numbers big-endian, reserved bytes zero).
  std::array<std::uint8_t, PIECE_HEADER_BYTES> bytes() const;
};

// The 12-byte nonce of chunk `index`: prefix ‖ index (big-endian).
std::array<std::uint8_t, 12> chunk_nonce(const std::array<std::uint8_t, 8>& prefix, std::uint32_t index);
// Size of a sealed piece holding n plaintext bytes: 56 + n + 16 × max(1, ⌈n / 65,536⌉).
std::uint64_t encrypted_size(std::uint64_t plaintext_bytes);

class SealedPiece {
 public:
  // Creates the file (write-only, created or truncated, 0666 before the umask), writes the 56
  // header bytes through the file writer and keys the cipher with the 32-byte recording key.
  static zuvo::Result<SealedPiece> create(const std::filesystem::path& path,
                                          std::span<const std::uint8_t> key, const PieceHeader& header);
  // The same over an already opened writer (the header is written here).
  static zuvo::Result<SealedPiece> start(FileWriter file, std::span<const std::uint8_t> key,
                                         const PieceHeader& header);

  SealedPiece(SealedPiece&&) noexcept;
  SealedPiece& operator=(SealedPiece&&) noexcept;
  SealedPiece(const SealedPiece&) = delete;
  SealedPiece& operator=(const SealedPiece&) = delete;
  ~SealedPiece();

  // Plaintext bytes; every completed 64 KiB chunk is sealed and written.
  zuvo::Result<void> write(std::span<const std::uint8_t> bytes);
  // Sealed chunks so far reach the file; "the piece is already finished" once finished.
  zuvo::Result<void> flush();
  // Seals the last chunk (an empty one when nothing was written), flushes, fsyncs, closes.
  // Runs once: a second call answers "finish runs once".
  zuvo::Result<void> finish();

  std::uint32_t chunks_sealed() const noexcept;

 private:
  struct State;
  explicit SealedPiece(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace zuvo_seal
