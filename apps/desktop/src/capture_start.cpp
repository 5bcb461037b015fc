// The capture of a recording run on the real devices.
#include <utility>

#include "zuvo/audio_actual/capture/stream.hpp"
#include "zuvo/audio_actual/mic.hpp"
#include "zuvo/audio_utils/playback.hpp"
#include "zuvo/desktop/recording.hpp"
#include "zuvo/logging/log.hpp"
#include "zuvo/runtime/thread.hpp"

namespace zuvo_desktop_lib::recording {

namespace {

namespace cap = zuvo_audio_actual::capture;
namespace mic = zuvo_audio_actual::mic;
namespace playback = zuvo_audio_utils::playback;
using zuvo::runtime::Task;

constexpr std::uint32_t kRate = 48000;
constexpr std::uint64_t kBlockFrames = 4800;

// The joined capture as the recorder reads it, with the run's silence playback: the playback's
// output goes when its sound server does, so when the system side is ready again the playback
// is started again if it has ended.
class PlaybackFollowsSystemSide final : public zuvo_recorder::CaptureInput {
 public:
  PlaybackFollowsSystemSide(std::unique_ptr<zuvo_recorder::CaptureInput> inner,
                            std::shared_ptr<playback::SilencePlayback> playback)
      : inner_(std::move(inner)), playback_(std::move(playback)) {}

  Task<std::optional<cap::CaptureItem>> next() override {
    auto item = co_await inner_->next();
    follow(item);
    co_return item;
  }

  std::optional<cap::CaptureItem> try_next() override {
    auto item = inner_->try_next();
    follow(item);
    return item;
  }

  Task<NextOrStop> next_unless(const zuvo::runtime::CancellationToken& stop, bool stop_first) override {
    auto next = co_await inner_->next_unless(stop, stop_first);
    if (auto* item = std::get_if<std::optional<cap::CaptureItem>>(&next)) follow(*item);
    co_return next;
  }

  bool drain(zuvo::runtime::TimePoint until) override { return inner_->drain(until); }

 private:
  void follow(const std::optional<cap::CaptureItem>& item) {
    if (!item) return;
    const auto* event = std::get_if<cap::CaptureEvent>(&*item);
    const auto* ready = event ? std::get_if<cap::ChannelReadyEvent>(event) : nullptr;
    if (ready && ready->channel == cap::CaptureChannel::Speaker) {
      if (auto restarted = playback_->restart_if_ended(); !restarted) {
        ZUVO_WARN("zuvo_desktop_lib::recording", "playback_restart_failed", {"error", restarted.error()});
      }
    }
  }

  std::unique_ptr<zuvo_recorder::CaptureInput> inner_;
  std::shared_ptr<playback::SilencePlayback> playback_;
};

class DeviceCapture final : public CaptureStarter {
 public:
  Task<zuvo::Result<StartedCapture>> start(RecordingSource source, std::optional<std::string> device) override {
    if (source == RecordingSource::MicAndSystem) co_return start_joined(std::move(device));

    // The microphone alone. Opening, starting and releasing the device block their thread (the
    // start waits up to 5 s for the capture thread): they run on the blocking pool. The job is
    // made in a statement of its own and then awaited: made as a temporary inside the co_await
    // expression, GCC 12 destroyed the closure's device name wrongly ("free(): invalid pointer"
    // for a short name, a double free for a long one).
    auto opening = zuvo::runtime::spawn_blocking(
        [device = std::move(device)]() -> zuvo::Result<zuvo_audio_actual::async_ring::ChunkReader, cap::CaptureError> {
          auto opened = mic::open_mic_device(device, {});
          if (!opened) return zuvo::Err{cap::CaptureError(cap::CaptureError::Kind::MicOpenFailed)};
          auto capture = mic::spawn_mic_capture(*opened);
          if (!capture) {
            mic::release_mic_device(std::move(*opened));
            return zuvo::Err{std::move(capture).error()};
          }
          auto chunks = mic::mic_chunk_reader(std::move(*capture), kRate, kBlockFrames);
          mic::release_mic_device(std::move(*opened));
          if (!chunks) return zuvo::Err{cap::CaptureError(cap::CaptureError::Kind::MicStreamSetupFailed)};
          return std::move(*chunks);
        });
    auto reader = co_await std::move(opening);
    if (!reader) co_return zuvo::Err{reader.error().display()};
    auto stream = cap::stream::start_single_source_stream(std::move(*reader), cap::CaptureChannel::Mic);
    if (!stream) co_return zuvo::Err{std::move(stream).error()};
    co_return StartedCapture{zuvo_recorder::capture_input(std::move(*stream)), nullptr};
  }

 private:
  static zuvo::Result<StartedCapture> start_joined(std::optional<std::string> device) {
    // Silence playback keeps the output running while its sound is captured; it plays until
    // it is released with the run.
    auto started = playback::SilencePlayback::start();
    if (!started) return zuvo::Err{std::move(started).error()};
    std::shared_ptr<playback::SilencePlayback> silence = std::move(*started);
    cap::CaptureStreamConfig config;
    config.device = std::move(device);
    config.chunk_frames = kBlockFrames;
    config.sample_rate = kRate;
    config.echo_cancellation = false;
    auto stream = cap::stream::start_capture_stream(std::move(config));
    if (!stream) return zuvo::Err{std::move(stream).error()};
    return StartedCapture{
        std::make_unique<PlaybackFollowsSystemSide>(zuvo_recorder::capture_input(std::move(*stream)), silence),
        silence};
  }
};

}  // namespace

std::shared_ptr<CaptureStarter> device_capture() { return std::make_shared<DeviceCapture>(); }

}  // namespace zuvo_desktop_lib::recording
