// start_capture_stream with the real start functions of both sides.
#include "zuvo/audio_actual/capture/joined.hpp"
#include "zuvo/audio_actual/capture/starters.hpp"
#include "zuvo/audio_actual/speaker.hpp"

namespace zuvo_audio_actual::capture::stream {

zuvo::Result<CaptureStream, std::string> start_capture_stream(CaptureStreamConfig config) {
  // These are read out before config is moved away below. The starters hold them by value because
  // the keepers copy and run them on start-up threads after this call has returned. A zero in
  // either is refused by start_capture_stream_with before a starter runs.
  const std::uint64_t chunk_frames = config.chunk_frames;
  const std::uint32_t sample_rate = config.sample_rate;
  recovery::SourceStarter mic = [chunk_frames, sample_rate](
                                    const std::optional<std::string>& device,
                                    const std::vector<std::string>& failed_devices) {
    return mic::open_mic_source(device, failed_devices, chunk_frames, sample_rate);
  };
  // Both arguments are ignored, so a chosen or failed device has no effect on this side. The call
  // takes the sample rate first, the reverse of the microphone calls.
  recovery::SourceStarter speaker = [chunk_frames, sample_rate](const std::optional<std::string>&,
                                                                const std::vector<std::string>&) {
    return speaker::linux::start_speaker_capture(sample_rate, chunk_frames);
  };
  recovery::PreferredStarter mic_take_back = [chunk_frames, sample_rate](const std::string& device) {
    return mic::open_preferred_mic_source(device, chunk_frames, sample_rate);
  };
  return start_capture_stream_with(std::move(config), std::move(mic), std::move(speaker),
                                   std::move(mic_take_back));
}

}  // namespace zuvo_audio_actual::capture::stream
