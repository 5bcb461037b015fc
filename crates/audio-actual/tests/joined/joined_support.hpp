// Shared helpers of the joined-capture tests against real sound servers: one run time for the
// whole test program, starting and reading a CaptureStream under a real deadline, and the
// checks on what the stream yielded.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "zuvo/audio_actual/capture/recovery.hpp"
#include "zuvo/audio_actual/capture/stream.hpp"
#include "zuvo/runtime/runtime.hpp"
#include "zuvo/runtime/task.hpp"
#include "zuvo/test_servers/analysis.hpp"
#include "zuvo/test_servers/process.hpp"

namespace joined_test {

using namespace std::chrono_literals;
using namespace zuvo_audio_actual::capture;
using stream::CaptureStream;
using Task = zuvo::runtime::Task<void>;

// One run time for the whole program: a reader's wake-up stays bound to the run time it was
// first awaited on, and a side's ring may outlive its reader in the capture thread, so the run
// time must outlive every capture.
inline zuvo::runtime::Runtime& runtime() {
  static zuvo::runtime::Runtime rt(zuvo::runtime::Runtime::Options{.worker_threads = 4});
  return rt;
}

// An event with the moment the test read it.
struct Seen {
  CaptureEvent event;
  std::chrono::steady_clock::time_point at;
};

struct Reading {
  std::vector<Seen> seen;
  bool ended = false;      // the stream ended
  bool timed_out = false;  // the deadline passed first
  std::vector<CaptureError> errors;  // error items (a joined stream yields none)
};

inline CaptureStream start(CaptureStreamConfig config) {
  std::optional<CaptureStream> out;
  std::string error;
  runtime().block_on([&]() -> Task {
    auto started = stream::start_capture_stream(std::move(config));
    if (started) {
      out.emplace(std::move(*started));
    } else {
      error = started.error();
    }
    co_return;
  }());
  if (!out) throw std::runtime_error("start_capture_stream failed: " + error);
  return std::move(*out);
}

// Reads events into `r` until `done(r)` holds, the stream ends, or `limit` has passed (a real
// deadline: a capture that hangs fails the test instead of blocking it).
inline void read_until(CaptureStream& s, Reading& r, const std::function<bool(const Reading&)>& done,
                       std::chrono::milliseconds limit) {
  runtime().block_on([&]() -> Task {
    using namespace zuvo::runtime::awaitable_operators;
    auto& clock = zuvo::runtime::Runtime::current()->clock();
    const auto deadline = clock.now() + limit;
    while (!done(r)) {
      auto first = co_await (s.next() || clock.sleep_until(deadline));
      if (first.index() == 1) {
        r.timed_out = true;
        co_return;
      }
      auto& item = std::get<0>(first);
      if (!item) {
        r.ended = true;
        co_return;
      }
      if (auto* event = std::get_if<CaptureEvent>(&*item)) {
        r.seen.push_back(Seen{std::move(*event), std::chrono::steady_clock::now()});
      } else {
        r.errors.push_back(std::get<CaptureError>(*item));
      }
    }
  }());
}

// Drops the stream from a task, as the recorder does.
inline void drop(std::optional<CaptureStream>& s) {
  runtime().block_on([&]() -> Task {
    s.reset();
    co_return;
  }());
}

// ---- looking at what was read -----------------------------------------------------------------

inline const ChannelReadyEvent* as_ready(const Seen& s) { return std::get_if<ChannelReadyEvent>(&s.event); }
inline const ChannelFailedEvent* as_failed(const Seen& s) { return std::get_if<ChannelFailedEvent>(&s.event); }
inline const AudioEvent* as_audio(const Seen& s) { return std::get_if<AudioEvent>(&s.event); }
inline const GapEvent* as_gap(const Seen& s) { return std::get_if<GapEvent>(&s.event); }

// Index of the first ChannelReady of `channel` at or after `from`, or nullopt.
inline std::optional<std::size_t> find_ready(const Reading& r, CaptureChannel channel, std::size_t from = 0) {
  for (std::size_t i = from; i < r.seen.size(); ++i) {
    if (const auto* e = as_ready(r.seen[i]); e && e->channel == channel) return i;
  }
  return std::nullopt;
}
inline std::optional<std::size_t> find_failed(const Reading& r, CaptureChannel channel, std::size_t from = 0) {
  for (std::size_t i = from; i < r.seen.size(); ++i) {
    if (const auto* e = as_failed(r.seen[i]); e && e->channel == channel) return i;
  }
  return std::nullopt;
}

// Audio events after index `from`.
inline std::vector<AudioEvent> audio_after(const Reading& r, std::size_t from) {
  std::vector<AudioEvent> out;
  for (std::size_t i = from + 1; i < r.seen.size(); ++i) {
    if (const auto* a = as_audio(r.seen[i])) out.push_back(*a);
  }
  return out;
}

// Both sides ready and then `blocks` Audio events.
inline std::function<bool(const Reading&)> both_ready_then(std::size_t blocks) {
  return [blocks](const Reading& r) {
    auto mic = find_ready(r, CaptureChannel::Mic);
    auto spk = find_ready(r, CaptureChannel::Speaker);
    if (!mic || !spk) return false;
    return audio_after(r, std::max(*mic, *spk)).size() >= blocks;
  };
}

// A block carries tone `want` (amplitude above `min_level`) and hardly any of `other`.
inline bool carries(const Block& b, double want, double other, double min_level = 0.2) {
  if (!b || b->empty()) return false;
  return zuvo::test_servers::goertzel_power(*b, 48000, want) > min_level &&
         zuvo::test_servers::goertzel_power(*b, 48000, other) < 0.05;
}

// Audio and Gap blocks read so far, of both kinds.
inline std::size_t blocks_read(const Reading& r) {
  return static_cast<std::size_t>(std::count_if(r.seen.begin(), r.seen.end(),
                                                [](const Seen& s) { return as_audio(s) || as_gap(s); }));
}

// `more` Audio or Gap blocks beyond those read so far.
inline std::function<bool(const Reading&)> blocks_beyond(const Reading& now, std::size_t more) {
  return [target = blocks_read(now) + more](const Reading& r) { return blocks_read(r) >= target; };
}

// A stretch of one side that carries no tone, in 20 ms windows: where it lies in the joined
// output and when the test read the blocks it spans.
struct Dropout {
  CaptureChannel channel;
  double from_s;  // from the first sample of the joined output
  double to_s;
  std::chrono::steady_clock::time_point first_read_at, last_read_at;
};

// The runs of 20 ms windows (960 samples at 48 kHz) of each side's joined output, Audio and Gap
// blocks in order, from `from_s` seconds on, whose RMS is under `min_rms`.
inline std::vector<Dropout> silent_windows(const Reading& r, double from_s, double min_rms = 0.05) {
  constexpr std::size_t kWindow = 960;
  std::vector<float> mic, speaker;
  std::vector<std::pair<std::size_t, std::chrono::steady_clock::time_point>> ends;  // samples so far, read at
  for (const auto& s : r.seen) {
    const Block* m = nullptr;
    const Block* k = nullptr;
    if (const auto* a = as_audio(s)) {
      m = &a->mic, k = &a->speaker;
    } else if (const auto* g = as_gap(s)) {
      m = &g->mic, k = &g->speaker;
    } else {
      continue;
    }
    mic.insert(mic.end(), (*m)->begin(), (*m)->end());
    speaker.insert(speaker.end(), (*k)->begin(), (*k)->end());
    ends.emplace_back(mic.size(), s.at);
  }
  auto read_at = [&](std::size_t sample) {
    const auto end = std::upper_bound(ends.begin(), ends.end(), sample,
                                      [](std::size_t n, const auto& e) { return n < e.first; });
    return end == ends.end() ? ends.back().second : end->second;
  };
  std::vector<Dropout> out;
  const auto first = static_cast<std::size_t>(from_s * 48000.0) / kWindow * kWindow;
  for (const auto channel : {CaptureChannel::Mic, CaptureChannel::Speaker}) {
    const auto& samples = channel == CaptureChannel::Mic ? mic : speaker;
    bool open = false;
    for (std::size_t at = first; at + kWindow <= samples.size(); at += kWindow) {
      const bool silent = zuvo::test_servers::rms(std::span<const float>(samples.data() + at, kWindow)) < min_rms;
      if (silent && open) {
        out.back().to_s = double(at + kWindow) / 48000.0;
        out.back().last_read_at = read_at(at + kWindow - 1);
      } else if (silent) {
        out.push_back(Dropout{channel, double(at) / 48000.0, double(at + kWindow) / 48000.0, read_at(at),
                              read_at(at + kWindow - 1)});
      }
      open = silent;
    }
  }
  return out;
}

// Notes when this process was not run (a machine loaded beyond its cores): a thread that sleeps
// 10 ms at a time and keeps each wake-up that came more than `limit` late, as the span it slept
// through. Threads of the capture starved for that long deliver late, whatever the capture does.
class StallWatch {
 public:
  using Span = std::pair<std::chrono::steady_clock::time_point, std::chrono::steady_clock::time_point>;

  explicit StallWatch(std::chrono::milliseconds limit = 200ms)
      : thread_([this, limit] {
          auto last = std::chrono::steady_clock::now();
          while (!done_.load()) {
            std::this_thread::sleep_for(10ms);
            const auto now = std::chrono::steady_clock::now();
            if (now - last > limit + 10ms) stalls_.emplace_back(last, now);
            last = now;
          }
        }) {}
  ~StallWatch() { stop(); }
  StallWatch(const StallWatch&) = delete;
  StallWatch& operator=(const StallWatch&) = delete;

  // Ends the thread; the spans seen.
  const std::vector<Span>& stop() {
    done_.store(true);
    if (thread_.joinable()) thread_.join();
    return stalls_;
  }

 private:
  std::atomic<bool> done_{false};
  std::vector<Span> stalls_;  // the watch thread's until stop()
  std::thread thread_;
};

inline std::string describe(const Reading& r) {
  std::string out = "ended=" + std::to_string(r.ended) + " timed_out=" + std::to_string(r.timed_out) + "\n";
  std::size_t audio = 0, gaps = 0;
  auto flush = [&] {
    if (audio) out += "  Audio x" + std::to_string(audio) + "\n";
    if (gaps) out += "  Gap x" + std::to_string(gaps) + "\n";
    audio = gaps = 0;
  };
  for (const auto& s : r.seen) {
    if (as_audio(s)) {
      if (gaps) flush();
      ++audio;
    } else if (as_gap(s)) {
      if (audio) flush();
      ++gaps;
    } else if (const auto* e = as_ready(s)) {
      flush();
      out += "  ChannelReady " + std::string(channel_name(e->channel)) + " " + e->device.value_or("(none)") + "\n";
    } else if (const auto* f = as_failed(s)) {
      flush();
      out += "  ChannelFailed " + std::string(channel_name(f->channel)) + " " + f->error.debug() + "\n";
    }
  }
  flush();
  return out;
}

// ---- threads ----------------------------------------------------------------------------------

// Names of this process's threads other than the run time's own workers and blocking pool (the
// capture threads, start-up workers, and the sound libraries' threads).
inline std::vector<std::string> capture_threads() {
  std::vector<std::string> out;
  for (auto& name : zuvo::test_servers::thread_names()) {
    if (name.rfind("zuvo-rt-", 0) != 0) out.push_back(std::move(name));
  }
  return out;
}

inline std::string join_names(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

// Polls (not a timer under test) until at most `count` such threads remain and no start of
// either side is pending, for at most `limit`.
inline bool wait_capture_ended(std::size_t count, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const bool idle = capture_threads().size() <= count && !recovery::pending_start(CaptureChannel::Mic) &&
                      !recovery::pending_start(CaptureChannel::Speaker);
    if (idle) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
}

}  // namespace joined_test
