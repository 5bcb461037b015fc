// Internals of the microphone capture, shared with its tests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <span>
#include <optional>
#include <string>
#include <vector>

#include "zuvo/alsa/alsa.hpp"
#include "zuvo/audio_actual/async_ring.hpp"
#include "zuvo/audio_actual/mic.hpp"

namespace zuvo_audio_actual::mic::detail {

inline constexpr const char* kTarget = "zuvo_audio_actual::mic";
inline constexpr std::size_t kScratchSamples = 8192;
inline constexpr std::chrono::seconds kReportTimeout{5};
// How long a capture thread waits for its stream to close before it leaves the close behind.
inline constexpr std::chrono::seconds kStreamCloseLimit{2};

// The capture thread's stop channel: the first message, or the sender going away, wakes the
// thread; a message sent before the thread waits is kept for it.
struct StopSignal {
  std::mutex mutex;
  std::condition_variable cv;
  bool stopped = false;

  void send() noexcept {
    {
      std::lock_guard lock(mutex);
      stopped = true;
    }
    cv.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return stopped; });
  }
};

// What the data and error callbacks of one stream work on (made before the stream is built).
struct CallbackState {
  std::uint16_t channels;
  std::unique_ptr<float[]> scratch;  // kScratchSamples mono samples
  async_ring::SampleProducer producer;

  CallbackState(std::uint16_t ch, async_ring::SampleProducer p)
      : channels(ch), scratch(new float[kScratchSamples]), producer(std::move(p)) {}
};

template <class T>
constexpr float sample_factor() noexcept {
  if constexpr (std::is_same_v<T, std::int8_t>) return 0.0078125f;          // 2^-7
  else if constexpr (std::is_same_v<T, std::int16_t>) return 0.000030517578125f;  // 2^-15
  else if constexpr (std::is_same_v<T, std::int32_t>) return 1.0f / 2147483648.0f;  // 2^-31
  else return 1.0f;
}

// The data callback: averages each frame's channels into one f32 sample and pushes the result
// into the ring in steps of at most kScratchSamples frames; what does not fit is counted as
// dropped. A trailing partial frame is ignored. Real time: no wait, lock, allocation or log.
template <class T>
void push_input_frames(CallbackState& state, std::span<const T> samples) noexcept {
  const std::size_t channels = state.channels;
  if (channels == 0) return;
  const std::size_t frames = samples.size() / channels;
  const float factor = sample_factor<T>();
  float* out = state.scratch.get();
  std::size_t done = 0;
  while (done < frames) {
    const std::size_t step = std::min(frames - done, kScratchSamples);
    const T* in = samples.data() + done * channels;
    if (channels == 1) {
      for (std::size_t i = 0; i < step; ++i) out[i] = static_cast<float>(in[i]) * factor;
    } else {
      for (std::size_t i = 0; i < step; ++i) {
        float sum = 0.0f;
        for (std::size_t c = 0; c < channels; ++c) sum += static_cast<float>(in[i * channels + c]) * factor;
        out[i] = sum / static_cast<float>(channels);
      }
    }
    state.producer.push(std::span<const float>(out, step));
    done += step;
  }
}

// The error callback: logs, ends the capture as the reader sees it (it drains the ring, then
// ends) and wakes the reader. Called once, as the stream's last call.
void on_mic_stream_error(CallbackState& state, const zuvo::alsa::StreamError& error) noexcept;

// Builds the input stream for the configuration's format and starts it; the failure text
// otherwise (logged here).
zuvo::Result<zuvo::alsa::Stream, std::string> build_mic_input_stream(
    const zuvo::alsa::Device& device, const MicInputConfig& config,
    const std::shared_ptr<CallbackState>& callbacks);

// Closes `stream` on a new thread named "zuvo-mic-close" and waits up to `limit` for the close to
// return. A close that takes longer (a sound server's ALSA plugin can deadlock in its teardown
// when the server dies) is left to run on: WARN "mic_stream_close_stuck" with `waited_ms`, and
// that thread and the stream are never released. When no thread can be made the stream is
// closed on the calling thread.
void close_mic_stream(zuvo::alsa::Stream stream, std::chrono::steady_clock::duration limit) noexcept;

// The limit the capture threads give their stream's close (kStreamCloseLimit unless a test set
// another).
std::chrono::milliseconds stream_close_limit() noexcept;
void set_stream_close_limit(std::chrono::milliseconds limit) noexcept;

// Capture threads and stream closes that have not ended yet (nothing joins them); a close left
// behind after its limit no longer counts. Tests wait for them before they
// change alsa-lib's configuration under a thread that may still be closing its stream.
std::size_t capture_threads_running() noexcept;
// Waits until no capture thread runs, at most `limit`; whether none runs.
bool wait_capture_threads_idle(std::chrono::milliseconds limit);

// spawn_mic_capture with the time it waits for the capture thread's report.
zuvo::Result<MicCapture, CaptureError> spawn_mic_capture(const OpenedMic& mic,
                                                         std::chrono::steady_clock::duration report_timeout);

// The names the choice would try besides `name` (the default device's and every listed
// device's display names), so that passing them as failed devices leaves `name` the only
// candidate; none when no input device is listed under `name`. Takes mic_lock.
std::optional<std::vector<std::string>> candidates_besides(const std::string& name);

}  // namespace zuvo_audio_actual::mic::detail
