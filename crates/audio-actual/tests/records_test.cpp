/*
 * Pins the numbers and texts that capture errors and channel names turn into, comparing them with
 * literal values. One table runs each error kind through its tag, display text and debug form; a
 * second test covers the choice of side, equality and the escaping of quoted text. The cases share
 * no state and need no order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zuvo/audio_actual/capture/types.hpp"

namespace {

using zuvo_audio_actual::capture::CaptureChannel;
using zuvo_audio_actual::capture::CaptureError;
using zuvo_audio_actual::capture::channel_name;
using Kind = CaptureError::Kind;

// One row of the table. A bare Kind converts to a CaptureError here; the two kinds that carry a
// text are built by their factory functions instead.
struct ErrorCase {
  CaptureError error;
  int tag;
  std::string display;
  std::string debug;
};

TEST(CaptureRecords, ErrorTagsTextsAndDebugForms) {
  const std::vector<ErrorCase> cases = {
      {Kind::NoInputDevice, 0, "no input device found", "NoInputDevice"},
      {Kind::MicOpenFailed, 1, "mic_open_failed", "MicOpenFailed"},
      {Kind::MicStreamSetupFailed, 2, "mic_stream_setup_failed", "MicStreamSetupFailed"},
      {CaptureError::mic_initialization_failed("audio stream ended"), 3,
       "microphone capture initialization failed: audio stream ended",
       "MicStreamInitializationFailed(\"audio stream ended\")"},
      {Kind::SpeakerStreamSetupFailed, 4, "speaker_stream_setup_failed", "SpeakerStreamSetupFailed"},
      {CaptureError::speaker_initialization_failed("audio stream ended"), 5,
       "system audio capture initialization failed: audio stream ended",
       "SpeakerStreamInitializationFailed(\"audio stream ended\")"},
      {Kind::MicResampleFailed, 6, "mic_resample_failed", "MicResampleFailed"},
      {Kind::SpeakerResampleFailed, 7, "speaker_resample_failed", "SpeakerResampleFailed"},
      {Kind::MicStreamEnded, 8, "mic_stream_ended", "MicStreamEnded"},
      {Kind::SpeakerStreamEnded, 9, "speaker_stream_ended", "SpeakerStreamEnded"},
  };
  for (const auto& c : cases) {
    // The debug form labels a failed tag check, since the loop alone would not tell which row it
    // was.
    EXPECT_EQ(c.error.tag(), c.tag) << c.debug;
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
}

TEST(CaptureRecords, InitializationFailureBySideAndQuotedDebugText) {
  EXPECT_EQ(CaptureError::initialization_failed(CaptureChannel::Mic, "retry requested"),
            CaptureError::mic_initialization_failed("retry requested"));
  // The side picks the kind: Speaker gives tag 5, where Mic would give 3.
  EXPECT_EQ(CaptureError::initialization_failed(CaptureChannel::Speaker, "x").tag(), 5);
  // Equality covers the text as well as the kind.
  EXPECT_NE(CaptureError::mic_initialization_failed("a"), CaptureError::mic_initialization_failed("b"));
  EXPECT_EQ(CaptureError::mic_initialization_failed("say \"hi\"\\").debug(),
            "MicStreamInitializationFailed(\"say \\\"hi\\\"\\\\\")");
  EXPECT_EQ(channel_name(CaptureChannel::Mic), "Mic");
  EXPECT_EQ(channel_name(CaptureChannel::Speaker), "Speaker");
  EXPECT_EQ(static_cast<int>(CaptureChannel::Speaker), 1);
}

}  // namespace
