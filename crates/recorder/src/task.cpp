#include "zuvo/recorder/task.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <span>
#include <utility>
#include <variant>
#include <vector>


namespace zuvo_recorder {

namespace {

using namespace zuvo::runtime::awaitable_operators;
namespace cap = zuvo_audio_actual::capture;
using zuvo::runtime::Task;
using zuvo_desktop_lib::recording::RecordingSource;

constexpr std::uint32_t kSideRate = 16000;
constexpr std::size_t kSideSamples = 1600;  // 100 ms at 16 kHz
// How long the stop waits for the capture to hand over what it had captured.
constexpr auto kDrainLimit = std::chrono::seconds(2);

class StreamInput final : public CaptureInput {
 public:
  explicit StreamInput(cap::stream::CaptureStream stream) : stream_(std::move(stream)) {}
  Task<std::optional<cap::CaptureItem>> next() override { co_return co_await stream_.next(); }
  std::optional<cap::CaptureItem> try_next() override { return stream_.try_next(); }
  Task<NextOrStop> next_unless(const zuvo::runtime::CancellationToken& stop, bool stop_first) override {
    co_return co_await stream_.next_unless(stop, stop_first);
  }
  bool drain(zuvo::runtime::TimePoint until) override {
    stream_.drain(until);
    return true;
  }

 private:
  cap::stream::CaptureStream stream_;
};

// The largest absolute sample, samples that are not a number skipped, at most 1.0.
float block_peak(const std::vector<float>& samples) {
  // Four running maxima side by side (the largest is the same in any order), which the compiler
  // can keep in one vector register; a NaN fails every comparison and is skipped.
  float lanes[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  const std::size_t n = samples.size();
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    for (std::size_t k = 0; k < 4; ++k) {
      const float a = std::fabs(samples[i + k]);
      lanes[k] = a > lanes[k] ? a : lanes[k];
    }
  }
  float peak = std::max(std::max(lanes[0], lanes[1]), std::max(lanes[2], lanes[3]));
  for (; i < n; ++i) {
    const float a = std::fabs(samples[i]);
    if (a > peak) peak = a;  // false for NaN
  }
  return std::min(peak, 1.0f);
}

RecordingChannel recording_channel(cap::CaptureChannel channel) {
  return channel == cap::CaptureChannel::Mic ? RecordingChannel::Mic : RecordingChannel::System;
}

class Recorder {
 public:
  explicit Recorder(RecorderInputs& in)
      : in_(in),
        two_channels_(in.config.two_channels),
        sample_rate_(in.config.sample_rate == 0 ? 1 : in.config.sample_rate),
        level_interval_(sample_rate_ / 10),
        decimation_(std::max<std::uint32_t>(sample_rate_ / kSideRate, 1)) {
    side_.reserve(kSideSamples);
  }

  // Handles one Audio or Gap block; false when the writer no longer takes blocks.
  bool block(const cap::Block& mic_block, const cap::Block& system_block, bool gap) {
    static const std::vector<float> kEmpty;
    const auto& mic = mic_block ? *mic_block : kEmpty;
    const auto& system = system_block ? *system_block : kEmpty;
    if (!two_channels_ && !mic_announced_) {
      mic_announced_ = true;
      emit(ChannelReady{RecordingChannel::Mic, in_.config.device});
    }
    if (in_.paused && in_.paused->load(std::memory_order_relaxed)) return true;

    const std::uint64_t frames = std::max(mic.size(), system.size());
    if (gap) gap_frames_ += frames;
    const float mp = block_peak(mic);
    mic_peak_since_level_ = std::max(mic_peak_since_level_, mp);
    mic_peak_ = std::max(mic_peak_, mp);
    if (two_channels_) {
      const float sp = block_peak(system);
      system_peak_since_level_ = std::max(system_peak_since_level_, sp);
      system_peak_ = std::max(system_peak_, sp);
    }
    frames_since_level_ += mic.size();

    if (in_.config.side_stream) side_stream(mic, system, two_channels_ ? frames : mic.size());

    total_frames_ += frames;
    if (frames_since_level_ >= level_interval_) {
      Level level;
      level.elapsed_ms = total_frames_ * 1000 / sample_rate_;
      level.mic = mic_peak_since_level_;
      if (two_channels_) level.system = system_peak_since_level_;
      emit(level);
      frames_since_level_ = 0;
      mic_peak_since_level_ = 0.0f;
      system_peak_since_level_ = 0.0f;
    }
    return in_.frames.send(FrameBlock{mic_block, system_block});
  }

  void emit(RecorderEvent event) {
    if (in_.on_event) in_.on_event(std::move(event));
  }

  RecordingSummary summary(std::vector<Piece> pieces, std::optional<std::string> error) const {
    RecordingSummary s;
    s.dir = in_.config.dir;
    s.source = two_channels_ ? RecordingSource::MicAndSystem : RecordingSource::Mic;
    s.sample_rate = in_.config.sample_rate;
    s.pieces = std::move(pieces);
    s.duration_ms = total_frames_ * 1000 / sample_rate_;
    s.gap_ms = gap_frames_ * 1000 / sample_rate_;
    s.mic_peak = mic_peak_;
    if (two_channels_) s.system_peak = system_peak_;
    s.error = std::move(error);
    return s;
  }

  bool mic_announced_ = false;

 private:
  // The sum of both sides averaged over `decimation_` frames, as signed 16-bit samples; every
  // 1,600 samples go out as one `audio` event.
  void side_stream(const std::vector<float>& mic, const std::vector<float>& system, std::size_t n) {
    // Both sides usually hold every frame: then the frames up to the next side sample are summed
    // without a check per frame, in the same order (so to the same value) as the general case.
    const bool whole = mic.size() >= n && (!two_channels_ || system.size() >= n);
    for (std::size_t j = 0; j < n;) {
      const std::size_t end = std::min<std::size_t>(n, j + (decimation_ - count_));
      count_ += static_cast<std::uint32_t>(end - j);
      float sum = accumulator_;
      if (whole && two_channels_) {
        for (; j < end; ++j) sum += mic[j] + system[j];
      } else if (whole) {
        for (; j < end; ++j) sum += mic[j];
      } else {
        for (; j < end; ++j) {
          float x = j < mic.size() ? mic[j] : 0.0f;
          if (two_channels_) x += j < system.size() ? system[j] : 0.0f;
          sum += x;
        }
      }
      accumulator_ = sum;
      if (count_ == decimation_) {
        float v = accumulator_ / static_cast<float>(count_);
        accumulator_ = 0.0f;
        count_ = 0;
        if (std::isnan(v)) v = 0.0f;
        v = std::clamp(v, -1.0f, 1.0f) * 32767.0f;
        v = std::clamp(v, -32768.0f, 32767.0f);
        side_.push_back(static_cast<std::int16_t>(v));  // the fraction is cut towards zero
        if (side_.size() == kSideSamples) send_side_audio();
      }
    }
  }

  void send_side_audio() {
    std::uint8_t bytes[kSideSamples * 2];
    for (std::size_t i = 0; i < side_.size(); ++i) {
      const auto u = static_cast<std::uint16_t>(side_[i]);
      bytes[2 * i] = static_cast<std::uint8_t>(u & 0xFF);
      bytes[2 * i + 1] = static_cast<std::uint8_t>(u >> 8);
    }
    emit(SideAudio{zuvo_seal::encode_base64(std::span<const std::uint8_t>(bytes, side_.size() * 2))});
    side_.clear();
  }

  RecorderInputs& in_;
  const bool two_channels_;
  const std::uint32_t sample_rate_;
  const std::uint64_t level_interval_;
  const std::uint32_t decimation_;
  std::uint64_t frames_since_level_ = 0;
  float mic_peak_since_level_ = 0.0f;
  float system_peak_since_level_ = 0.0f;
  float mic_peak_ = 0.0f;
  float system_peak_ = 0.0f;
  std::uint64_t total_frames_ = 0;
  std::uint64_t gap_frames_ = 0;
  float accumulator_ = 0.0f;
  std::uint32_t count_ = 0;
  std::vector<std::int16_t> side_;
};

}  // namespace

RecorderConfig RecorderConfig::copy() const {
  RecorderConfig c;
  c.dir = dir;
  c.device = device;
  if (seal) {
    zuvo_seal::SealParams s;
    s.local_key = seal->local_key;
    s.recording_id = seal->recording_id;
    s.device_id = seal->device_id;
    s.key = seal->key.copy();
    s.run = seal->run;
    c.seal.emplace(std::move(s));
  }
  c.sample_rate = sample_rate;
  c.piece_seconds = piece_seconds;
  c.two_channels = two_channels;
  c.side_stream = side_stream;
  return c;
}

zuvo::Result<void> check_recorder_config(const RecorderConfig& config) {
  if (config.sample_rate != 48000) return zuvo::Err{"pieces are Opus: capture at 48 kHz"};
  if (config.piece_seconds == 0) return zuvo::Err{"pieces must be at least a second long"};
  return zuvo::ok;
}

Task<CaptureInput::NextOrStop> CaptureInput::next_unless(const zuvo::runtime::CancellationToken& stop,
                                                         bool stop_first) {
  if (stop_first) {
    auto first = co_await (stop.cancelled() || next());
    if (first.index() == 0) co_return Stopped{};
    co_return std::move(std::get<1>(first));
  }
  auto first = co_await (next() || stop.cancelled());
  if (first.index() == 1) co_return Stopped{};
  co_return std::move(std::get<0>(first));
}

std::unique_ptr<CaptureInput> capture_input(cap::stream::CaptureStream stream) {
  return std::make_unique<StreamInput>(std::move(stream));
}

// Under the sanitizers GCC 12 inlines the input's coroutine frame into this one, sees Asio's
// frame-recycling operator new end in std::aligned_alloc and then flags its own class operator
// delete (which caches the block or frees it) as mismatched: a false alarm of
// -Wmismatched-new-delete.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
Task<RecordingSummary> run_recorder(RecorderInputs in) {
  Recorder rec(in);
  std::optional<std::string> run_error;
  bool ended = false;
  // When the stop and an item are both ready, either may be looked at first.
  std::minstd_rand coin(std::random_device{}());

  // One event of the capture; false when the writer no longer takes blocks.
  auto handle = [&rec](cap::CaptureEvent& event) {
    if (auto* audio = std::get_if<cap::AudioEvent>(&event)) return rec.block(audio->mic, audio->speaker, false);
    if (auto* gap = std::get_if<cap::GapEvent>(&event)) return rec.block(gap->mic, gap->speaker, true);
    if (auto* ready = std::get_if<cap::ChannelReadyEvent>(&event)) {
      if (ready->channel == cap::CaptureChannel::Mic) rec.mic_announced_ = true;
      rec.emit(ChannelReady{recording_channel(ready->channel), std::move(ready->device)});
    } else if (auto* failed = std::get_if<cap::ChannelFailedEvent>(&event)) {
      rec.emit(ChannelFailed{recording_channel(failed->channel), failed->error.display()});
    }
    return true;
  };

  bool stopped = false;
  for (;;) {
    // A block already there is taken without a wait; the stop is still looked at first half of
    // the time, so that an input that always has an item ready cannot hold the stop off.
    const bool stop_first = (coin() & 1) != 0;
    if (stop_first && in.stop.is_cancelled()) {
      stopped = true;
      break;
    }
    std::optional<cap::CaptureItem> item = in.capture->try_next();
    if (!item) {
      auto next = co_await in.capture->next_unless(in.stop, stop_first);
      if (next.index() == 0) {
        stopped = true;
        break;
      }
      item = std::move(std::get<1>(next));
    }
    if (!item) {
      run_error = "the capture ended";
      ended = true;
      break;
    }
    if (const auto* error = std::get_if<cap::CaptureError>(&*item)) {
      run_error = error->display();
      ended = true;
      break;
    }
    if (!handle(std::get<cap::CaptureEvent>(*item))) {
      ended = true;
      break;
    }
  }

  // Stopped from outside: the audio captured up to the stop's moment is still the run's (the
  // blocks on their way and the block in the making), so the capture is drained rather than
  // dropped. The end of the capture is expected here and is no error of the run.
  if (stopped) {
    auto& clock = zuvo::runtime::current_clock();
    if (in.capture->drain(clock.now())) {
      const auto deadline = clock.now() + kDrainLimit;
      for (;;) {
        std::optional<cap::CaptureItem> item = in.capture->try_next();
        if (!item) {
          auto got = co_await (in.capture->next() || clock.sleep_until(deadline));
          if (got.index() == 1) break;
          item = std::move(std::get<0>(got));
        }
        if (!item || !std::holds_alternative<cap::CaptureEvent>(*item)) break;
        if (!handle(std::get<cap::CaptureEvent>(*item))) break;
      }
    }
  }

  // Finishing: stop the capture and the playback, let the writer close the run.
  in.capture.reset();
  in.playback_stop.reset();
  in.frames = FrameSender();
  std::optional<WriterOutcome> outcome;
  if (in.writer_outcome) outcome = co_await in.writer_outcome->recv();
  in.writer_outcome.reset();
  std::vector<Piece> pieces;
  std::optional<std::string> error;
  if (outcome) {
    pieces = std::move(outcome->pieces);
    error = std::move(outcome->error);
  } else {
    error = "the piece writer stopped unexpectedly";
  }
  if (!error) error = std::move(run_error);
  if (ended) rec.emit(Ended{error});
  RecordingSummary result = rec.summary(std::move(pieces), std::move(error));
  in.config.seal.reset();
  in.on_event = nullptr;
  co_return result;
}
#pragma GCC diagnostic pop

zuvo::runtime::JoinHandle<RecordingSummary> spawn_recorder(zuvo::runtime::Runtime& runtime, RecorderInputs inputs) {
  return runtime.spawn(run_recorder(std::move(inputs)));
}

}  // namespace zuvo_recorder
