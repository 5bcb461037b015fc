/*
 * Turns blocks of float samples into a row of Opus files of at most piece_frames frames each,
 * plain or sealed. One Opus stream runs across the files: push_block has open_piece give it a
 * sink, feeds it interleaved samples, and has cut take the sink back and close the file at a
 * boundary. A full piece is cut only when more audio comes, so the caller must end the run with
 * finish. Each file closed without error is reported through the caller's record callback.
 */
#include "zuvo/recorder/piece_cutter.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "zuvo/recording/file_io.hpp"
#include "zuvo/seal/file_writer.hpp"
#include "zuvo/seal/piece.hpp"

namespace zuvo_recorder {

namespace {

struct CurrentPiece {
  std::string name;  // inside the run's folder
  std::filesystem::path path;
  std::uint64_t frames = 0;
  std::uint32_t index = 0;
};

namespace rec = zuvo_desktop_lib::recording;

// The folder's descriptor, or AT_FDCWD with the names made full paths.
int folder_fd(const PieceCutterConfig& config) { return config.dir_fd >= 0 ? config.dir_fd : AT_FDCWD; }
std::filesystem::path name_in(const PieceCutterConfig& config, const std::string& name) {
  return config.dir_fd >= 0 ? std::filesystem::path(name) : config.dir / name;
}

std::uint64_t file_size_or_zero(const PieceCutterConfig& config, const std::string& name) {
  struct stat st {};
  if (::fstatat(folder_fd(config), name_in(config, name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

zuvo::Result<zuvo_seal::FileWriter> create_piece_file(const PieceCutterConfig& config, const std::string& name) {
  rec::UniqueFd fd;
  if (const int e = rec::create_new_at(folder_fd(config), name_in(config, name).c_str(), 0666, fd); e != 0) {
    return zuvo::Err{zuvo_seal::os_error_text(e)};
  }
  return zuvo_seal::FileWriter::adopt(fd.release());
}

std::string four_digits(std::uint32_t n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04u", n);
  return buf;
}

}  // namespace

struct PieceCutter::State {
  PieceCutterConfig config;
  std::optional<CurrentPiece> open;
  std::optional<opus::OpusStream> stream;
  std::vector<float> scratch;
  // Counts over all pieces, silence padding included; a cut does not reset it.
  std::uint64_t frames_total = 0;

  zuvo::Result<void> open_piece() {
    // next_index is the number about to be used, so with max_pieces 3 the pieces 1, 2 and 3 open
    // and 4 is refused. It moves on before the file is created, so a failed attempt uses its
    // number up.
    if (config.next_index > config.max_pieces)
      return zuvo::Err{"a run holds at most " + std::to_string(config.max_pieces) + " pieces"};
    const std::uint32_t index = config.next_index++;
    std::string name;
    PieceSink sink;
    if (config.seal) {
      const auto& seal = *config.seal;
      // Sealed names and seq count from 0 while index counts from 1: index 1 becomes 0000.acp, but
      // piece-0001.opus when plain.
      name = four_digits(index - 1) + ".acp";
      zuvo_seal::PieceHeader header;
      header.recording_id = seal.recording_id;
      header.device_id = seal.device_id;
      header.run = seal.run;
      header.seq = static_cast<std::uint16_t>(index - 1);
      // The pieces of a run share one key, so each draws its own random prefix, and it must be in
      // the header before start takes it.
      if (auto r = zuvo_seal::fill_random(header.nonce_prefix); !r) return zuvo::Err{r.error().to_string()};
      auto file = create_piece_file(config, name);
      if (!file) return zuvo::Err{std::move(file).error()};
      auto piece = zuvo_seal::SealedPiece::start(std::move(*file), seal.key.bytes(), header);
      if (!piece) return zuvo::Err{std::move(piece).error()};
      sink = PieceSink::sealed(std::move(*piece));
    } else {
      name = "piece-" + four_digits(index) + ".opus";
      auto file = create_piece_file(config, name);
      if (!file) return zuvo::Err{std::move(file).error()};
      sink = PieceSink::plain(std::move(*file));
    }
    if (stream) {
      stream->replace_sink(std::move(sink));
    } else {
      auto opened = opus::open_opus_stream(std::move(sink), config.channels);
      if (!opened) return zuvo::Err{std::move(opened).error()};
      stream.emplace(std::move(*opened));
    }
    std::filesystem::path path = config.dir / name;
    open = CurrentPiece{std::move(name), std::move(path), 0, index};
    return zuvo::ok;
  }

  zuvo::Result<void> record_piece(const CurrentPiece& piece, const Record& record) {
    FinishedPiece done;
    done.index = piece.index;
    done.seq = static_cast<std::uint16_t>(piece.index - 1);
    done.path = piece.path;
    done.frames = piece.frames;
    done.bytes = file_size_or_zero(config, piece.name);
    return record ? record(done) : zuvo::Result<void>(zuvo::ok);
  }

  // Needs an open piece and a stream. The piece is marked closed first, so after a failure finish
  // does not try to close it again. The file is finished before record_piece reads its size.
  zuvo::Result<void> cut(const Record& record) {
    CurrentPiece piece = std::move(*open);
    open.reset();
    auto sink = stream->end_piece_page();
    if (!sink) return zuvo::Err{std::move(sink).error()};
    if (auto r = sink->finish(); !r) return r;
    return record_piece(piece, record);
  }
};

PieceCutter::PieceCutter(PieceCutterConfig config) : state_(std::make_unique<State>()) {
  state_->config = std::move(config);
}
PieceCutter::PieceCutter(PieceCutter&&) noexcept = default;
PieceCutter& PieceCutter::operator=(PieceCutter&&) noexcept = default;
PieceCutter::~PieceCutter() = default;

zuvo::Result<void> PieceCutter::push_block(std::span<const float> mic, std::span<const float> system,
                                           const Record& record) {
  State& s = *state_;
  const std::uint16_t channels = s.config.channels;
  const std::size_t frames = channels == 2 ? std::max(mic.size(), system.size()) : mic.size();
  std::size_t k = 0;
  while (k < frames) {
    if (!s.open) {
      if (auto r = s.open_piece(); !r) return r;
      continue;
    }
    // Testing here, with frames still to place, keeps a run that ends exactly on a boundary from
    // leaving an empty piece behind.
    if (s.open->frames >= s.config.piece_frames) {
      if (auto r = s.cut(record); !r) return r;
      continue;
    }
    // Takes what fits: with piece_frames 100, 90 already in and 30 coming, the first pass takes
    // 10, then the piece is cut and the next one takes 20.
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(s.config.piece_frames - s.open->frames, frames - k));
    s.scratch.resize(n * channels);
    float* out = s.scratch.data();
    if (channels == 2) {
      // Both sides present (nearly always all of it): a plain interleave the compiler vectorises;
      // then a side that ran short is padded with silence.
      const std::size_t paired = std::clamp(std::min(mic.size(), system.size()), k, k + n);
      // With 5 mic and 3 system frames from k = 0, paired is 3 and the last two frames get system
      // silence. The clamp leaves this loop empty when k is already past the shorter side.
      for (std::size_t i = k; i < paired; ++i) {
        out[0] = mic[i];
        out[1] = system[i];
        out += 2;
      }
      for (std::size_t i = paired; i < k + n; ++i) {
        *out++ = i < mic.size() ? mic[i] : 0.0f;
        *out++ = i < system.size() ? system[i] : 0.0f;
      }
    } else {
      for (std::size_t i = k; i < k + n; ++i) *out++ = i < mic.size() ? mic[i] : 0.0f;
    }
    if (auto r = s.stream->push_samples(s.scratch); !r) return r;
    s.open->frames += n;
    s.frames_total += n;
    k += n;
  }
  return zuvo::ok;
}

// Open piece and stream are both dropped before errors are looked at, so a second call does
// nothing and a later push_block starts a new stream.
zuvo::Result<void> PieceCutter::finish(const Record& record) {
  State& s = *state_;
  if (!s.open) {
    s.stream.reset();
    return zuvo::ok;
  }
  CurrentPiece piece = std::move(*s.open);
  s.open.reset();
  auto sink = s.stream->finish_opus_stream();
  s.stream.reset();
  if (!sink) return zuvo::Err{std::move(sink).error()};
  if (auto r = sink->finish(); !r) return r;
  return s.record_piece(piece, record);
}

bool PieceCutter::piece_open() const noexcept { return state_->open.has_value(); }
std::uint32_t PieceCutter::next_index() const noexcept { return state_->config.next_index; }
std::uint64_t PieceCutter::frames_total() const noexcept { return state_->frames_total; }
// Null before the first piece and after finish. The stream lives in the heap state, so moving the
// cutter elsewhere leaves the pointer valid.
const opus::OpusStream* PieceCutter::stream() const noexcept {
  return state_->stream ? &*state_->stream : nullptr;
}

}  // namespace zuvo_recorder
