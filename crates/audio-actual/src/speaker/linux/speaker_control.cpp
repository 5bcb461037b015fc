/*
 * Starts system-audio capture on PipeWire, falls back to PulseAudio when PipeWire does not start,
 * and stops either again. An attempt gives the back end's thread the producing end of a sample
 * ring and a report sender, then waits for the report. On success the consuming end goes into a
 * chunk reader, with the SpeakerCapture handed along as its guard. Stopping is a signal, a
 * terminate message for PipeWire or a cleared flag for PulseAudio, followed by a join.
 */
#include "speaker/linux/speaker_control.hpp"

#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

#include "speaker/linux/pulse_capture.hpp"
#include "zuvo/logging/log.hpp"

namespace zuvo_audio_actual::speaker::linux {
namespace {

using capture::CaptureError;
using capture::recovery::StartResult;
using capture::recovery::StartedSource;

// The ring's rate until a back end sets the stream's own, and the fallback when the consumer gives
// none.
constexpr std::uint32_t kInitialDeviceRate = 48000;

// A back end that reported a successful start.
struct Started {
  std::shared_ptr<SpeakerCapture> capture;
  async_ring::SampleConsumer consumer;
};

// Joins a back end that failed to start. Whether it ended by a fault is not looked at.
void discard(SpeakerCapture& capture) noexcept {
  if (capture.backend == SpeakerBackend::PipeWire) {
    if (capture.terminate) send_terminate(*capture.terminate);
  } else if (capture.keep_running) {
    capture.keep_running->store(false);
  }
  // The join may outlast the attempt's limit, as the PulseAudio thread looks at the flag's value
  // only once its set-up is over. Afterwards the thread is not joinable, so the destructor finds
  // nothing left to join.
  if (capture.thread.joinable()) capture.thread.join();
}

struct BackendTexts {
  const char* timed_out;
  const char* stopped;
};

constexpr BackendTexts kPipeWireTexts{"Timed out initializing PipeWire speaker capture",
                                      "PipeWire speaker capture stopped during initialization"};
constexpr BackendTexts kPulseAudioTexts{
    "Timed out initializing PulseAudio speaker capture",
    "PulseAudio speaker capture stopped during initialization"};

// Starts one back end on a new unnamed thread and waits at most `limit` for its report.
std::variant<Started, std::string> attempt(SpeakerBackend backend,
                                           std::chrono::milliseconds limit,
                                           const SpeakerStartOptions& options) {
  async_ring::SampleRingOptions ring_options;
  ring_options.running_flag = true;
  ring_options.device_rate = kInitialDeviceRate;
  auto ring = async_ring::SampleRing::create(ring_options);
  auto [report_sender, report_receiver] = StartReportChannel::make();
  auto capture = std::make_shared<SpeakerCapture>(backend);
  const BackendTexts& texts =
      backend == SpeakerBackend::PipeWire ? kPipeWireTexts : kPulseAudioTexts;

  try {
    if (options.before_spawn) options.before_spawn(backend);
    if (backend == SpeakerBackend::PipeWire) {
      auto channel = TerminateChannel::create();
      if (auto* failure = std::get_if<std::string>(&channel)) return std::move(*failure);
      capture->terminate = std::get<std::shared_ptr<TerminateChannel>>(std::move(channel));
      // The terminate channel and the fault flag are shared with the thread: the capture keeps its
      // own references to signal the stop and to read the flag after the join.
      PipeWireThreadItems items{std::move(report_sender), std::move(ring.producer),
                                capture->terminate, capture->fault};
      capture->thread = std::thread(
          [items = std::move(items)]() mutable { run_pipewire_capture_thread(std::move(items)); });
    } else {
      capture->keep_running = std::make_shared<std::atomic<bool>>(true);
      PulseAudioThreadItems items{std::move(report_sender), std::move(ring.producer),
                                  capture->keep_running, capture->fault};
      capture->thread = std::thread([items = std::move(items)]() mutable {
        run_pulseaudio_capture_thread(std::move(items));
      });
    }
  } catch (const std::system_error& error) {
    // std::thread throws this when it cannot make a thread. Returned as text, it counts as a
    // failed attempt, so PulseAudio is still tried after PipeWire.
    return os_error_text(error.code().value());
  }

  auto received = report_receiver.receive_for(limit);
  std::string failure;
  switch (received.status) {
    case StartReportChannel::Status::Value:
      if (received.value->ok) return Started{std::move(capture), std::move(ring.consumer)};
      failure = std::move(received.value->failure);
      break;
    case StartReportChannel::Status::TimedOut:
      failure = texts.timed_out;
      break;
    case StartReportChannel::Status::Closed:
      // The sender was closed without a report, as when the PulseAudio thread cannot connect: the
      // reason is logged there, and the caller gets this general text.
      failure = texts.stopped;
      break;
  }
  discard(*capture);
  return failure;
}

// Builds the reader around a started back end; a refused reader stops the back end again.
StartResult finish(Started started, std::uint32_t target_rate, std::uint64_t chunk_frames) {
  // Read before the consumer is moved into the builder. If PulseAudio settled on 44100 Hz, the
  // reader is built with 44100, not 48000.
  const std::uint32_t device_rate = started.consumer.device_rate().value_or(kInitialDeviceRate);
  async_ring::ChunkReaderBuilder builder(std::move(started.consumer));
  builder.label("samples_dropped")
      .device_rate(device_rate)
      .target_rate(target_rate)
      .chunk_frames(chunk_frames)
      .guard(std::move(started.capture));
  auto built = std::move(builder).build();
  if (!built) return zuvo::Err{CaptureError(CaptureError::Kind::SpeakerStreamSetupFailed)};
  return StartedSource{std::nullopt, std::move(built).value()};
}

}  // namespace

// A std::thread destroyed while joinable ends the program, so the join must happen here at the
// latest.
SpeakerCapture::~SpeakerCapture() { stop_speaker_capture(*this); }

// May be called again: after the first join the call returns before the fault check, so a fault is
// logged at most once. Not to be called on the capture thread, which would then join itself.
void stop_speaker_capture(SpeakerCapture& capture) noexcept {
  if (capture.backend == SpeakerBackend::PulseAudio) {
    if (capture.keep_running) capture.keep_running->store(false);
  } else if (capture.terminate) {
    send_terminate(*capture.terminate);
  }
  if (!capture.thread.joinable()) return;
  capture.thread.join();
  if (capture.fault && capture.fault->load()) {
    ZUVO_ERROR(kLogTarget,
               capture.backend == SpeakerBackend::PulseAudio ? "failed_to_join_pulseaudio_thread"
                                                             : "failed_to_join_pipewire_thread",
               {"error", "the capture thread ended by a fault"});
  }
}

// Gives each back end its own limit. PulseAudio is tried only when PipeWire failed to start: if
// PipeWire started but its reader is refused, that error is returned at once. When both fail, the
// error carries both texts, PipeWire's first.
StartResult start_speaker_capture_with(std::uint32_t target_rate, std::uint64_t chunk_frames,
                                       const SpeakerStartOptions& options) {
  auto pipewire = attempt(SpeakerBackend::PipeWire, options.pipewire_limit, options);
  if (auto* started = std::get_if<Started>(&pipewire)) {
    return finish(std::move(*started), target_rate, chunk_frames);
  }
  const std::string pipewire_error = std::get<std::string>(std::move(pipewire));
  ZUVO_WARN(kLogTarget, "pipewire_capture_unavailable", {"error", pipewire_error});

  auto pulseaudio = attempt(SpeakerBackend::PulseAudio, options.pulseaudio_limit, options);
  if (auto* started = std::get_if<Started>(&pulseaudio)) {
    return finish(std::move(*started), target_rate, chunk_frames);
  }
  return zuvo::Err{CaptureError::speaker_initialization_failed(
      "PipeWire speaker capture failed: " + pipewire_error +
      "; PulseAudio speaker capture failed: " + std::get<std::string>(pulseaudio))};
}

StartResult start_speaker_capture(std::uint32_t target_rate, std::uint64_t chunk_frames) {
  return start_speaker_capture_with(target_rate, chunk_frames, SpeakerStartOptions{});
}

}  // namespace zuvo_audio_actual::speaker::linux
