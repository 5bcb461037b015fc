// TEMPORARY: a stand-in for the microphone start function until the microphone (mic) module defines it.
// It fails with the side's initialization error and never reports success. Delete this file
// when the real definition is in (the build picks the file up only while it exists).
#include "zuvo/audio_actual/capture/starters.hpp"

namespace zuvo_audio_actual::mic {

capture::recovery::StartResult open_mic_source(const std::optional<std::string>&,
                                               const std::vector<std::string>&, std::uint64_t,
                                               std::uint32_t) {
  return zuvo::Err{capture::CaptureError::mic_initialization_failed(
      "microphone capture is not built yet")};
}

}  // namespace zuvo_audio_actual::mic
