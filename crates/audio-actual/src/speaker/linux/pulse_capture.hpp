// The PulseAudio back end of system-audio capture: a record stream on the monitor source of
// the chosen output device, polled by a thread of its own. libpulse runs its own main-loop
// thread for the connection; every call on the context or stream from the capture thread is
// made under the main-loop lock, which is released before sleeping and before pushing.
#pragma once

#include <atomic>
#include <memory>

#include "speaker/linux/backend_common.hpp"
#include "zuvo/audio_actual/async_ring.hpp"

namespace zuvo_audio_actual::speaker::linux {

// What the start hands the PulseAudio thread.
struct PulseAudioThreadItems {
  StartReportChannel::Sender report;
  async_ring::SampleProducer ring;
  std::shared_ptr<std::atomic<bool>> keep_running;  // cleared by the owner to stop the thread
  FaultFlag fault;                                  // set when the body is left by an exception
};

// The body of the PulseAudio thread. Reports its start once (success once the record stream is
// ready), reads until keep_running is cleared, and always leaves with the ring stopped.
void run_pulseaudio_capture_thread(PulseAudioThreadItems items) noexcept;

}  // namespace zuvo_audio_actual::speaker::linux
