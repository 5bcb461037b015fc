/*
 * Writes one run's audio to piece files on a thread of its own and keeps the run's manifest in
 * step. Writer::run takes blocks from the queue in receive_loop and pushes them to the
 * PieceCutter, which calls record_finished_piece for each piece it closes. Whether the loop ends
 * by a closed queue or an error, end_of_run then closes a piece still open, saves the manifest and
 * sends the one outcome, with the pieces and the first error.
 */
#include "zuvo/recorder/writer.hpp"

#include <algorithm>
#include <exception>
#include <span>
#include <utility>

#include "zuvo/logging/log.hpp"
#include "zuvo/recording/json_out.hpp"
#include "zuvo/seal/file_writer.hpp"

namespace zuvo_recorder {

namespace {

namespace rec = zuvo_desktop_lib::recording;

constexpr const char* kTarget = "zuvo_recorder::writer";

// Invalid UTF-8 is replaced: the record is JSON text.
std::string lossy_file_name(const std::filesystem::path& path) { return rec::json::lossy_utf8(path.filename().string()); }

// The configured folder, or `dir` opened without following a link there; the errno on failure.
rec::UniqueFd open_run_folder(PieceWriterConfig& config, int& error) {
  error = 0;
  if (config.folder) return std::move(config.folder);
  rec::UniqueFd fd;
  error = rec::open_folder(config.dir, rec::FolderLink::Refuse, fd);
  return fd;
}

class Writer {
 public:
  // Members are set in the order they are declared, not listed, so folder_ and dir_ are ready when
  // cutter_, declared after them, uses them. The cutter only borrows the folder's descriptor;
  // folder_ is destroyed after it and so outlives it.
  explicit Writer(PieceWriterConfig config)
      : folder_(open_run_folder(config, folder_error_)),
        dir_(std::move(config.dir)),
        manifest_(std::move(config.manifest)),
        channels_(config.channels),
        sample_rate_(config.sample_rate == 0 ? 1 : config.sample_rate),
        piece_frames_(config.piece_frames),
        max_pieces_(config.max_pieces),
        first_index_(config.next_index),
        frames_before_(config.frames_before),
        pieces_(std::move(config.pieces)),
        on_event_(std::move(config.on_event)),
        frames_(std::move(config.frames)),
        outcome_(std::move(config.outcome)),
        cutter_(PieceCutterConfig{dir_, folder_.get(), channels_, std::move(config.seal), piece_frames_, max_pieces_,
                                  config.next_index}) {}

  void run() {
    if (!folder_) {
      set_error("writing a piece failed: " + zuvo_seal::os_error_text(folder_error_));
    } else {
      // A manifest found in the folder replaces the configured one, so the pieces it lists survive
      // the rewrite; if none can be read, the configured one stands.
      if (auto read = rec::read_manifest_at(folder_.get())) manifest_ = std::move(*read);
      receive_loop();
    }
    // Runs even when the folder did not open, so the outcome is still sent.
    end_of_run();
  }

 private:
  void set_error(std::string text) {
    if (!error_) error_ = std::move(text);
  }

  // Times come from frame totals, not from summed milliseconds, so rounding does not build up:
  // 1,440,000 earlier frames at 48,000 per second give a start of 30,000 ms. The piece is
  // announced only after the manifest holding it has been written.
  zuvo::Result<void> record_finished_piece(const FinishedPiece& done) {
    Piece piece;
    piece.index = done.index;
    piece.seq = done.seq;
    piece.path = done.path;
    piece.start_ms = frames_before_ * 1000 / sample_rate_;
    piece.duration_ms = done.frames * 1000 / sample_rate_;
    piece.bytes = done.bytes;
    frames_before_ += done.frames;
    manifest_.pieces.push_back(
        rec::ManifestPiece{done.seq, lossy_file_name(done.path), piece.start_ms, piece.duration_ms, piece.bytes});
    if (auto r = rec::write_run_manifest_at(folder_.get(), manifest_); !r) return r;
    if (on_event_) on_event_(PieceFinished{piece});
    pieces_.push_back(std::move(piece));
    return zuvo::ok;
  }

  void receive_loop() {
    const auto record = [this](const FinishedPiece& p) { return record_finished_piece(p); };
    // Frames this run may still hold: the pieces left up to the limit, all full.
    const std::uint64_t capacity =
        max_pieces_ >= first_index_ ? std::uint64_t{max_pieces_ - first_index_ + 1} * piece_frames_ : 0;
    while (auto block = frames_.recv()) {
      static const std::vector<float> kEmpty;
      const auto& mic = block->mic ? *block->mic : kEmpty;
      const auto& system = block->system ? *block->system : kEmpty;
      const std::size_t frames = channels_ == 2 ? std::max(mic.size(), system.size()) : mic.size();
      if (frames == 0) continue;
      const std::uint64_t taken = cutter_.frames_total();
      // With max_pieces 3, a first index of 2 and 100 frames per piece the capacity is 200; after
      // 190 a block of 30 has 10 that fit. taken cannot pass capacity, as only blocks within it
      // get beyond this test, so the subtraction does not wrap.
      if (taken + frames > capacity) {
        // The last allowed piece takes what fits, then ends the stream properly; the rest of the
        // audio is refused.
        const std::size_t fits = static_cast<std::size_t>(capacity - taken);
        if (fits > 0) {
          auto r = cutter_.push_block(std::span(mic).first(std::min(fits, mic.size())),
                                      std::span(system).first(std::min(fits, system.size())), record);
          if (!r) {
            set_error("writing a piece failed: " + r.error());
            return;
          }
        }
        // The cutter leaves a just-filled piece open until more audio comes, so it is closed here;
        // none is open if the run had no room for a piece at all.
        if (cutter_.piece_open()) {
          if (auto r = cutter_.finish(record); !r) {
            set_error("closing the last piece failed: " + r.error());
            return;
          }
        }
        set_error("writing a piece failed: a run holds at most " + std::to_string(max_pieces_) + " pieces");
        return;
      }
      if (auto r = cutter_.push_block(mic, system, record); !r) {
        set_error("writing a piece failed: " + r.error());
        return;
      }
    }
  }

  void end_of_run() {
    const auto record = [this](const FinishedPiece& p) { return record_finished_piece(p); };
    frames_ = FrameReceiver();  // queued blocks are discarded; the recorder's next send fails
    const bool open = cutter_.piece_open();
    auto closed = cutter_.finish(record);  // without an open piece: drops the stream, no pages
    if (open && !closed) set_error("closing the last piece failed: " + closed.error());
    manifest_.finished_at_ms = rec::now_ms();
    if (auto r = rec::write_run_manifest_at(folder_.get(), manifest_); !r) {
      set_error("saving the recording's record failed: " + r.error());
    }
    // Sent last, so it can carry an error from closing the piece or saving the manifest. A failed
    // send is ignored.
    if (outcome_) (void)outcome_->send(WriterOutcome{std::move(pieces_), std::move(error_)});
    outcome_.reset();
  }

  int folder_error_ = 0;  // before folder_: set while it is opened
  rec::UniqueFd folder_;
  std::filesystem::path dir_;
  rec::Manifest manifest_;
  std::uint16_t channels_;
  std::uint32_t sample_rate_;
  std::uint64_t piece_frames_;
  std::uint32_t max_pieces_;
  std::uint32_t first_index_;
  // Frames in pieces already finished, starting from the configured count so that start times
  // carry on from it.
  std::uint64_t frames_before_;
  std::vector<Piece> pieces_;
  EventSink on_event_;
  FrameReceiver frames_;
  std::optional<zuvo::runtime::OneshotSender<WriterOutcome>> outcome_;
  PieceCutter cutter_;  // holds the seal (its key copy clears itself when released)
  std::optional<std::string> error_;
};

}  // namespace

void run_piece_writer(PieceWriterConfig config) noexcept {
  try {
    Writer writer(std::move(config));
    writer.run();
  } catch (const std::exception& e) {
    // The outcome sender is gone unsent: the recorder reports the writer as stopped unexpectedly.
    ZUVO_ERROR(kTarget, "piece_writer_panicked", {"error", e.what()});
  } catch (...) {
    ZUVO_ERROR(kTarget, "piece_writer_panicked", {"error", "unknown exception"});
  }
}

// The thread's function owns the config and moves it on, so it can run only once.
zuvo::Result<zuvo::runtime::Thread> spawn_piece_writer(PieceWriterConfig config) {
  return zuvo::runtime::spawn_thread(
      "zuvo-piece-writer", [config = std::move(config)]() mutable { run_piece_writer(std::move(config)); });
}

}  // namespace zuvo_recorder
