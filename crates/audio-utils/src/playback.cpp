#include "zuvo/audio_utils/playback.hpp"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <vector>

#include "zuvo/logging/log.hpp"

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
                                         const alsa::SupportedStreamConfig& config) {
  auto stream = device.build_output_stream({config.channels, config.sample_rate, std::nullopt},
                                           config.sample_format, write_silence,
                                           on_output_stream_error);
  if (!stream) return std::nullopt;
  if (!stream->play()) return std::nullopt;
  return std::move(*stream);
}

// The device's default configuration, then the player's fallbacks.
std::optional<alsa::Stream> open_with_fallbacks(const alsa::Device& device) {
  std::vector<alsa::SupportedStreamConfig> configs;
  if (auto def = device.default_output_config()) configs.push_back(*def);
  for (auto format : {alsa::SampleFormat::F32, alsa::SampleFormat::I16, alsa::SampleFormat::I32}) {
    for (std::uint32_t rate : {kSilenceRate, 44100u}) {
      for (std::uint16_t channels : {kSilenceChannels, std::uint16_t{1}}) {
        configs.push_back({channels, rate, format});
      }
    }
  }
  for (const auto& config : configs) {
    if (auto stream = start_output(device, config)) return stream;
  }
  return std::nullopt;
}

std::optional<alsa::Stream> open_output() {
  const alsa::Host host = alsa::default_host();
  if (auto device = host.default_output_device()) {
    if (auto config = device->default_output_config()) {
      if (auto stream = start_output(*device, *config)) return stream;
    }
  }
  auto devices = host.output_devices();
  if (!devices) {
    ZUVO_WARN(kTarget, "error getting list of output devices", {"error", devices.error().display()});
    return std::nullopt;
  }
  for (const auto& device : *devices) {
    if (auto stream = open_with_fallbacks(device)) return stream;
  }
  return std::nullopt;
}

}  // namespace

namespace detail {
struct StopState {
  std::mutex mutex;
  std::condition_variable cv;
  bool stopped = false;

  void stop() noexcept {
    {
      std::lock_guard lock(mutex);
      stopped = true;
    }
    cv.notify_all();
  }
};
}  // namespace detail

StopSender& StopSender::operator=(StopSender&& other) noexcept {
  if (this != &other) {
    send();
    state_ = std::move(other.state_);
  }
  return *this;
}

StopSender::~StopSender() { send(); }

void StopSender::send() noexcept {
  if (state_) state_->stop();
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
    std::optional<alsa::Stream> stream = open_output();
    if (!stream) return;
    stop.wait();
    (void)stream->pause();
    stream.reset();
  } catch (const std::exception& e) {
    ZUVO_ERROR(kTarget, "playback_thread_failed", {"error", e.what()});
  } catch (...) {
    ZUVO_ERROR(kTarget, "playback_thread_failed");
  }
}

}  // namespace zuvo_audio_utils::playback
