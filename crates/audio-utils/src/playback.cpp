/*
 * Keeps an output stream of silence open until a shared state object says to stop. Both ends of a
 * stop channel hold that state: the sender sets its stopped flag, the stream's error callback sets
 * output_failed, and the receiver's destruction sets ended, which the sender reads back. The
 * playback thread opens a stream, sleeps on the condition variable until one of the two flags is
 * set, and releases the stream before its receiver goes. SilencePlayback keeps the sender of its
 * latest detached thread and starts another thread once that sender reports the end.
 */
#include "zuvo/audio_utils/playback.hpp"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <vector>

#include "zuvo/logging/log.hpp"
#include "zuvo/runtime/thread.hpp"

namespace zuvo_audio_utils::playback {
namespace alsa = zuvo::alsa;

namespace {
constexpr const char* kTarget = "zuvo_audio_utils::playback";

// The silence asked of the player: 2 channels at 48,000 Hz. Silence converts to silence in
// every format, so the stream simply writes the output format's silence.
constexpr std::uint16_t kSilenceChannels = 2;
constexpr std::uint32_t kSilenceRate = 48000;

void write_silence(const alsa::OutputBuffer& buffer) {
  alsa::fill_silence(buffer.format, buffer.data, buffer.samples);
}

// A started output stream on `config`, or none.
std::optional<alsa::Stream> start_output(const alsa::Device& device,
                                         const alsa::SupportedStreamConfig& config,
                                         const alsa::ErrorCallback& on_error) {
  auto stream = device.build_output_stream({config.channels, config.sample_rate, std::nullopt},
                                           config.sample_format, write_silence, on_error);
  if (!stream) return std::nullopt;
  // A stream that opens but does not start counts as a failure; it is destroyed on return, so the
  // caller can try the next configuration.
  if (!stream->play()) return std::nullopt;
  return std::move(*stream);
}

// The device's default configuration, then the player's fallbacks.
std::optional<alsa::Stream> open_with_fallbacks(const alsa::Device& device, const alsa::ErrorCallback& on_error) {
  std::vector<alsa::SupportedStreamConfig> configs;
  if (auto def = device.default_output_config()) configs.push_back(*def);
  // Three formats, two rates and two channel counts add 12 fallbacks: F32 at 48000 Hz in stereo,
  // then mono, then F32 at 44100 Hz, and so on. The first that starts wins, so the nesting order
  // is the order of preference.
  for (auto format : {alsa::SampleFormat::F32, alsa::SampleFormat::I16, alsa::SampleFormat::I32}) {
    for (std::uint32_t rate : {kSilenceRate, 44100u}) {
      for (std::uint16_t channels : {kSilenceChannels, std::uint16_t{1}}) {
        configs.push_back({channels, rate, format});
      }
    }
  }
  for (const auto& config : configs) {
    if (auto stream = start_output(device, config, on_error)) return stream;
  }
  return std::nullopt;
}

// The default device is tried with its default configuration alone; the fallbacks are used for
// devices from the list. An unreadable list is logged, while a list where nothing opens gives an
// empty result without a message from here.
std::optional<alsa::Stream> open_output(const alsa::ErrorCallback& on_error) {
  const alsa::Host host = alsa::default_host();
  if (auto device = host.default_output_device()) {
    if (auto config = device->default_output_config()) {
      if (auto stream = start_output(*device, *config, on_error)) return stream;
    }
  }
  auto devices = host.output_devices();
  if (!devices) {
    ZUVO_WARN(kTarget, "error getting list of output devices", {"error", devices.error().display()});
    return std::nullopt;
  }
  for (const auto& device : *devices) {
    if (auto stream = open_with_fallbacks(device, on_error)) return stream;
  }
  return std::nullopt;
}

}  // namespace

namespace detail {
struct StopState {
  std::mutex mutex;
  std::condition_variable cv;
  bool stopped = false;
  bool output_failed = false;   // the running output reported an error: its I/O has ended
  // Read by the sender without the mutex, hence atomic.
  std::atomic<bool> ended{false};  // the receiving side is gone

  void stop() noexcept { set(stopped); }
  void fail() noexcept { set(output_failed); }

 private:
  // The flag changes under the mutex so that a waiter between checking its condition and falling
  // asleep cannot miss the notification. Flags are not cleared again: each playback gets a fresh
  // state.
  void set(bool& flag) noexcept {
    {
      std::lock_guard lock(mutex);
      flag = true;
    }
    cv.notify_all();
  }
};
}  // namespace detail

StopSender& StopSender::operator=(StopSender&& other) noexcept {
  if (this != &other) {
    // The old playback must be told to stop before its state is let go, or its thread would wait
    // with no sender left to wake it.
    send();
    state_ = std::move(other.state_);
  }
  return *this;
}

StopSender::~StopSender() { send(); }

void StopSender::send() noexcept {
  if (state_) state_->stop();
}

bool StopSender::ended() const noexcept { return !state_ || state_->ended.load(std::memory_order_acquire); }

StopReceiver& StopReceiver::operator=(StopReceiver&& other) noexcept {
  if (this != &other) {
    if (state_) state_->ended.store(true, std::memory_order_release);
    state_ = std::move(other.state_);
  }
  return *this;
}

StopReceiver::~StopReceiver() {
  // Moving a receiver leaves its pointer null, so the moved-from copies made on the way into the
  // thread do not report an end.
  if (state_) state_->ended.store(true, std::memory_order_release);
}

void StopReceiver::wait() {
  std::unique_lock lock(state_->mutex);
  state_->cv.wait(lock, [&] { return state_->stopped; });
}

std::pair<StopSender, StopReceiver> stop_channel() {
  auto state = std::make_shared<detail::StopState>();
  return {StopSender(state), StopReceiver(state)};
}

void on_output_stream_error(const alsa::StreamError& error) noexcept {
  try {
    ZUVO_WARN(kTarget, "audio output stream error", {"error", error.display()});
  } catch (...) {
  }
}

void run_playback_thread(StopReceiver stop) noexcept {
  try {
    // The parameter `stop` outlives the locals of this block, so by the time the sender sees
    // ended() the stream has been released.
    const std::shared_ptr<detail::StopState> state = stop.state_;
    // The layer's I/O thread has ended when it reports an error: the playback is over and the
    // thread releases the output rather than hold a dead stream for the rest of the run.
    const alsa::ErrorCallback on_error = [state](const alsa::StreamError& error) {
      on_output_stream_error(error);
      state->fail();
    };
    std::optional<alsa::Stream> stream = open_output(on_error);
    if (!stream) return;
    {
      std::unique_lock lock(state->mutex);
      // The condition is checked before sleeping, so a stop sent while the output was still being
      // opened ends the playback at once.
      state->cv.wait(lock, [&] { return state->stopped || state->output_failed; });
    }
    (void)stream->pause();
    stream.reset();
  } catch (const std::exception& e) {
    ZUVO_ERROR(kTarget, "playback_thread_failed", {"error", e.what()});
  } catch (...) {
    ZUVO_ERROR(kTarget, "playback_thread_failed");
  }
}

zuvo::Result<std::unique_ptr<SilencePlayback>> SilencePlayback::start() {
  std::unique_ptr<SilencePlayback> playback(new SilencePlayback());
  if (auto spawned = playback->spawn(); !spawned) return zuvo::Err{spawned.error()};
  return playback;
}

zuvo::Result<bool> SilencePlayback::restart_if_ended() {
  // Held over both the check and the spawn, so two callers cannot both find the playback ended and
  // start a thread each.
  std::lock_guard lock(mutex_);
  if (sender_ && !sender_->ended()) return false;
  if (auto spawned = spawn(); !spawned) return zuvo::Err{spawned.error()};
  return true;
}

zuvo::Result<void> SilencePlayback::spawn() {
  auto [stop, stop_rx] = stop_channel();
  auto thread = zuvo::runtime::spawn_thread(
      "zuvo-playback", [rx = std::move(stop_rx)]() mutable { run_playback_thread(std::move(rx)); });
  // On failure sender_ is left as it was, so a later restart_if_ended still sees the ended
  // playback and tries again.
  if (!thread) return zuvo::Err{std::move(thread).error()};
  thread->detach();
  sender_.emplace(std::move(stop));
  return zuvo::ok;
}

}  // namespace zuvo_audio_utils::playback
