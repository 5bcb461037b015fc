// The running system-audio back end as its reader owns it, and the start with its seams.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "speaker/linux/backend_common.hpp"
#include "speaker/linux/pipewire_capture.hpp"
#include "zuvo/audio_actual/speaker.hpp"

namespace zuvo_audio_actual::speaker::linux {

// One running back end. The speaker reader holds it as its guard; releasing it stops the back
// end and joins its thread (stop_speaker_capture).
struct SpeakerCapture {
  explicit SpeakerCapture(SpeakerBackend which) : backend(which) {}
  SpeakerCapture(const SpeakerCapture&) = delete;
  SpeakerCapture& operator=(const SpeakerCapture&) = delete;
  ~SpeakerCapture();

  SpeakerBackend backend;
  std::thread thread;                                // empty once joined
  std::shared_ptr<TerminateChannel> terminate;       // PipeWire's control
  std::shared_ptr<std::atomic<bool>> keep_running;   // PulseAudio's control
  FaultFlag fault = std::make_shared<std::atomic<bool>>(false);
};

// Stops the back end (terminate message or keep_running cleared) and joins its thread, logging
// ERROR failed_to_join_pipewire_thread / failed_to_join_pulseaudio_thread when it ended by a
// fault. Blocks until the thread has ended. Idempotent.
void stop_speaker_capture(SpeakerCapture& capture) noexcept;

struct SpeakerStartOptions {
  std::chrono::milliseconds pipewire_limit = std::chrono::seconds(5);
  std::chrono::milliseconds pulseaudio_limit = std::chrono::seconds(5);
  // Called just before a back end's thread is created; a std::system_error thrown here is
  // handled as that thread's creation failure (tests).
  std::function<void(SpeakerBackend)> before_spawn;
};

capture::recovery::StartResult start_speaker_capture_with(std::uint32_t target_rate,
                                                          std::uint64_t chunk_frames,
                                                          const SpeakerStartOptions& options);

}  // namespace zuvo_audio_actual::speaker::linux
