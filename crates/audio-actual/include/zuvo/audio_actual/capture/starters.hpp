// The start functions of the two capture sides, as the joined capture calls them.
//
// Each is called on a start-up worker thread, may block, and returns the started side or its
// `CaptureError`. Dropping the returned reader stops that side's capture.
//
// The microphone start lives with the microphone module (mic), the speaker start with the
// system-audio module (speaker); their definition files include this header.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zuvo/audio_actual/capture/recovery.hpp"

namespace zuvo_audio_actual::mic {

// Opens the preferred microphone (none: the system default), passing over `failed_devices`,
// and returns its name and a reader of `chunk_frames`-sample blocks at `sample_rate`.
capture::recovery::StartResult open_mic_source(const std::optional<std::string>& device,
                                               const std::vector<std::string>& failed_devices,
                                               std::uint64_t chunk_frames,
                                               std::uint32_t sample_rate);

}  // namespace zuvo_audio_actual::mic

namespace zuvo_audio_actual::speaker {

// Starts system-audio capture (PipeWire, else the PulseAudio monitor) and returns a reader of
// `chunk_frames`-sample blocks at `sample_rate`; the device name is none.
capture::recovery::StartResult start_speaker_capture(std::uint64_t chunk_frames,
                                                     std::uint32_t sample_rate);

}  // namespace zuvo_audio_actual::speaker
