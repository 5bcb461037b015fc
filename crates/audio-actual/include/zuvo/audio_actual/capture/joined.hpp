// The joined capture with its start functions given by the caller: start_capture_stream passes
// the microphone and speaker starts; tests pass scripted ones.
#pragma once

#include <string>

#include "zuvo/audio_actual/capture/recovery.hpp"
#include "zuvo/audio_actual/capture/stream.hpp"

namespace zuvo_audio_actual::capture::stream {

// As start_capture_stream, with `mic` (called with the preferred device, initially
// config.device) and `speaker` as the sides' start functions, and `mic_take_back` as the
// microphone's start of its chosen device alone (none: a microphone on another device stays
// there).
zuvo::Result<CaptureStream, std::string> start_capture_stream_with(
    CaptureStreamConfig config, recovery::SourceStarter mic, recovery::SourceStarter speaker,
    recovery::PreferredStarter mic_take_back = {});

}  // namespace zuvo_audio_actual::capture::stream
