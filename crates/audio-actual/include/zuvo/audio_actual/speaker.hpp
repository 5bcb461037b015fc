// System-audio capture on Linux: the sound the computer plays, as the speaker side of a capture.
//
// Lifecycle: start_speaker_capture starts a back end on a thread of its own (PipeWire first,
// the PulseAudio monitor of the output device when PipeWire does not start within 5 s) and
// returns the side's reader, which owns that back end. Dropping the reader stops the back end
// and waits for its thread; that may block the dropping thread briefly.
//
// Threads: start_speaker_capture blocks its caller for up to 5 s per back end plus the time to
// join a failed back end; call it on a start-up worker, never on the run time's workers.
// Log target "zuvo_audio_actual::speaker::linux".
#pragma once

#include <cstdint>

#include "zuvo/audio_actual/capture/recovery.hpp"

namespace zuvo_audio_actual::speaker::linux {

enum class SpeakerBackend : std::uint8_t { PipeWire = 0, PulseAudio = 1 };

// Starts capturing the active output device's sound and returns a started source with no device
// name and a reader of `chunk_frames`-sample mono blocks at `target_rate`. Errors:
// SpeakerStreamInitializationFailed("PipeWire speaker capture failed: ...; PulseAudio speaker
// capture failed: ...") when neither back end starts, SpeakerStreamSetupFailed when the reader
// cannot be built for the back end's rate.
capture::recovery::StartResult start_speaker_capture(std::uint32_t target_rate,
                                                     std::uint64_t chunk_frames);

}  // namespace zuvo_audio_actual::speaker::linux
