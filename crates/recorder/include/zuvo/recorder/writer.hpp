// The piece writer: one plain thread per recording run, "zuvo-piece-writer", fed by the
// recorder task over the frames channel. It keeps one Ogg Opus stream for the whole run, cuts
// it into pieces of exactly `piece_frames` frames (30 s), seals each piece (".acp", named by
// seq = index − 1) or writes it plain ("piece-{index}.opus"), enters every finished piece in the
// run's recording.json, reports it to the run's event sink, and at the end of the run closes the
// last piece with the end of the stream, stamps finishedAtMs and sends a WriterOutcome.
//
// Lifecycle: spawn_piece_writer() starts the thread; it ends after the recorder dropped its
// sender (or earlier, on its own first error, when it drops its receiver so that the
// recorder's next send fails). Its last act is the send on the outcome channel; a thread that
// ends without sending means "the piece writer stopped unexpectedly" to the recorder.
//
// A folder that cannot be opened ends the run at once with "writing a piece failed: {}".
//
// Errors (the first one counts): "writing a piece failed: {}" (receive loop and cuts, including
// the piece limit "a run holds at most 620 pieces"), "closing the last piece failed: {}",
// "saving the recording's record failed: {}". At the piece limit the last allowed piece is
// closed with the end of the stream before more audio is refused, so the run's stream stays
// complete.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "zuvo/recorder/events.hpp"
#include "zuvo/recorder/frames.hpp"
#include "zuvo/recorder/piece_cutter.hpp"
#include "zuvo/recording/file_io.hpp"
#include "zuvo/recording/manifest.hpp"
#include "zuvo/recording/records.hpp"
#include "zuvo/runtime/channel.hpp"
#include "zuvo/runtime/result.hpp"
#include "zuvo/runtime/thread.hpp"
#include "zuvo/seal/keys.hpp"

namespace zuvo_recorder {

struct WriterOutcome {
  std::vector<Piece> pieces;         // in the order they were finished
  std::optional<std::string> error;  // the run's first error
};

struct PieceWriterConfig {
  std::optional<zuvo_seal::SealParams> seal;       // present: sealed pieces; absent: plain
  std::filesystem::path dir;                       // the run's folder (exists)
  // The run's folder opened by its maker; when none, the writer opens `dir` itself (refusing a
  // link there). Every file of the run is reached through it.
  zuvo_desktop_lib::recording::UniqueFd folder;
  zuvo_desktop_lib::recording::Manifest manifest;  // replaced by the folder's record when readable
  std::uint16_t channels = 1;                      // 1 or 2
  std::uint32_t sample_rate = 48000;
  std::uint64_t piece_frames = PIECE_FRAMES;
  std::uint32_t next_index = 1;
  std::uint64_t frames_before = 0;
  std::vector<Piece> pieces;
  std::uint32_t max_pieces = MAX_PIECES_PER_RUN;
  EventSink on_event;
  FrameReceiver frames;
  std::optional<zuvo::runtime::OneshotSender<WriterOutcome>> outcome;
};

// The thread's body (blocks on the frames channel: never run it on the run time's workers).
// Never throws.
void run_piece_writer(PieceWriterConfig config) noexcept;

// Starts run_piece_writer on the thread "zuvo-piece-writer" (not to be joined). Fails with the
// system's text when the thread cannot be made; the configuration is then dropped.
zuvo::Result<zuvo::runtime::Thread> spawn_piece_writer(PieceWriterConfig config);

}  // namespace zuvo_recorder
