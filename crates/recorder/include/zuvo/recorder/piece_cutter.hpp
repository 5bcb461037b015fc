// Cuts one recording run's audio into piece files of exactly `piece_frames` frames (30 s at
// 48 kHz), as slices of one Ogg Opus stream, sealed (".acp", named by seq = index − 1) or plain
// ("piece-{index}.opus").
//
// The piece writer thread feeds push_block() with each capture block (mono microphone and
// system samples; the two sides may differ in length, a missing sample is 0.0) and calls
// finish() at the end of the run. A piece is opened when its first frame arrives and cut only
// when the frame after a full piece arrives, or at the end of the run: a run ending exactly on
// a piece boundary has no empty extra piece. Each closed piece (file finished and fsynced) is
// handed to the `record` callback at once, before any later frame is encoded; an error from it
// stops the block there, like any other error. Errors are the plain texts of the failing step
// ("a run holds at most 620 pieces", "opus encode failed (-1)", "no randomness from the
// system", the operating system's text...); the caller adds its own prefix.
//
// After an error the caller stops feeding and calls finish(), which closes a piece still open
// (end-of-stream page) or drops the stream without further pages when none is open.
// Piece files are made anew inside the run's folder (through `dir_fd` when given): whatever has
// the piece's name is removed first without being followed, and the file is created exclusively.
//
// One thread at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "zuvo/recorder/opus.hpp"
#include "zuvo/runtime/result.hpp"
#include "zuvo/seal/keys.hpp"

namespace zuvo_recorder {

inline constexpr std::uint64_t PIECE_FRAMES = 1'440'000;  // 48,000 × 30
inline constexpr std::uint32_t MAX_PIECES_PER_RUN = 620;

struct PieceCutterConfig {
  std::filesystem::path dir;                 // the run's folder
  int dir_fd = -1;                           // the run's folder opened (borrowed); -1: reached by `dir`
  std::uint16_t channels = 1;                // 1: microphone only; 2: microphone and system audio
  std::optional<zuvo_seal::SealParams> seal; // present: sealed ".acp" pieces; absent: plain ".opus"
  std::uint64_t piece_frames = PIECE_FRAMES;
  std::uint32_t max_pieces = MAX_PIECES_PER_RUN;
  std::uint32_t next_index = 1;
};

// A piece whose file is finished (flushed, fsynced, closed).
struct FinishedPiece {
  std::uint32_t index = 0;         // 1-based
  std::uint16_t seq = 0;           // index − 1
  std::filesystem::path path;      // full path of the file
  std::uint64_t frames = 0;        // frames of the run in this piece
  std::uint64_t bytes = 0;         // file size as the file system reports it, 0 if unreadable
};

class PieceCutter {
 public:
  using Record = std::function<zuvo::Result<void>(const FinishedPiece&)>;

  explicit PieceCutter(PieceCutterConfig config);
  PieceCutter(PieceCutter&&) noexcept;
  PieceCutter& operator=(PieceCutter&&) noexcept;
  ~PieceCutter();

  // One capture block. With one channel the system side is ignored. A block of 0 frames does
  // nothing.
  zuvo::Result<void> push_block(std::span<const float> mic, std::span<const float> system, const Record& record);
  // The end of the run: closes the open piece (padded, end of stream) and records it.
  zuvo::Result<void> finish(const Record& record);

  bool piece_open() const noexcept;
  std::uint32_t next_index() const noexcept;
  // Frames of the run pushed so far, over all pieces.
  std::uint64_t frames_total() const noexcept;
  // The run's stream, once the first piece was opened.
  const opus::OpusStream* stream() const noexcept;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace zuvo_recorder
