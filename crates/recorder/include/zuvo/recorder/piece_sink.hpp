// The output of one piece file: no file (NoPiece), a plain file, or a sealed piece. The Ogg
// Opus stream writes its pages here; the piece writer swaps it at every cut.
//
// One thread at a time (the piece writer's).
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <variant>

#include "zuvo/runtime/result.hpp"
#include "zuvo/seal/file_writer.hpp"
#include "zuvo/seal/piece.hpp"

namespace zuvo_recorder {

class PieceSink {
 public:
  enum class Kind { NoPiece, Plain, Sealed };

  // NoPiece: every write and flush answers "no piece is open".
  PieceSink() = default;
  static PieceSink plain(zuvo_seal::FileWriter file);
  static PieceSink sealed(zuvo_seal::SealedPiece piece);

  PieceSink(PieceSink&&) noexcept = default;
  PieceSink& operator=(PieceSink&&) noexcept = default;

  Kind kind() const noexcept { return static_cast<Kind>(sink_.index()); }
  bool is_none() const noexcept { return kind() == Kind::NoPiece; }

  // All of `bytes` (interrupted writes are retried).
  zuvo::Result<void> write(std::span<const std::uint8_t> bytes);
  // Plain: buffered bytes go to the file. Sealed: the sealed chunks so far go to the file; the
  // partial chunk stays in memory.
  zuvo::Result<void> flush();
  // Plain: flush, fsync, close. Sealed: seal the last chunk, flush, fsync, close. The sink is
  // NoPiece afterwards whatever the outcome.
  zuvo::Result<void> finish();

 private:
  std::variant<std::monostate, zuvo_seal::FileWriter, zuvo_seal::SealedPiece> sink_;
};

}  // namespace zuvo_recorder
