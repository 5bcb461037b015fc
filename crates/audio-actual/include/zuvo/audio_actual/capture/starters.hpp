// The start functions of the two capture sides, as the joined capture calls them.
//
// Each is called on a start-up worker thread, may block, and returns the started side or its
// `CaptureError`. Dropping the returned reader stops that side's capture.
//
// The microphone start is defined by the microphone module (mic), whose definition file includes
// this header; the speaker start is zuvo_audio_actual::speaker::linux::start_speaker_capture
// (speaker.hpp).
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

// Opens this microphone and no other (the keeper's take-back of the chosen device): fails with
// MicOpenFailed, without a log line, when no input device is listed under that name, and with
// the device's own error when it cannot be opened or started.
capture::recovery::StartResult open_preferred_mic_source(const std::string& device,
                                                         std::uint64_t chunk_frames,
                                                         std::uint32_t sample_rate);

}  // namespace zuvo_audio_actual::mic
