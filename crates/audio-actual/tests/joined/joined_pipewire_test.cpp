// The joined capture against a private PipeWire daemon with WirePlumber and pipewire-pulse: the
// microphone through ALSA's "default" and the pulse plugin (served by pipewire-pulse), the
// system side through the native PipeWire stream. A 440 Hz tone plays into the default sink
// "spk" and a 1 kHz tone into "micfeed" (heard on the default source "mic"); the graph runs at
// 48 kHz, or at 44.1 kHz, and the blocks come out at 48 kHz either way.
#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "joined_support.hpp"
#include "server_fixture.hpp"
#include "zuvo/logging/testing.hpp"

namespace joined_test {
namespace {

using zuvo::logging::testing::CaptureSink;
using zuvo::test_servers::goertzel_power;
using zuvo::test_servers::PipeWireServer;

struct Case {
  unsigned clock_rate;
};

class JoinedPipeWire : public ::testing::TestWithParam<Case> {};

TEST_P(JoinedPipeWire, BothTonesArriveOnTheirSidesInBlocksOf4800At48000) {
  const unsigned rate = GetParam().clock_rate;
  PipeWireServer::Options options;
  options.clock_rate = rate;
  ServerFixture<PipeWireServer> pw(options);
  const auto threads_before = capture_threads().size();
  ASSERT_TRUE(pw->play_tone("spk", 440, 25, rate));
  ASSERT_TRUE(pw->play_tone("micfeed", 1000, 25, rate));
  ASSERT_TRUE(pw.wait_playing(2));
  CaptureSink logs;

  std::optional<CaptureStream> s = start(CaptureStreamConfig{std::nullopt, 4800, 48000, false});
  Reading r;
  read_until(*s, r, both_ready_then(20), 20s);
  ASSERT_FALSE(r.timed_out) << describe(r) << pw->logs();
  std::size_t both_ready_at = 0;
  ASSERT_NO_FATAL_FAILURE(expect_both_sides_up(r, both_ready_at));

  // The native PipeWire stream was used, at the graph's rate.
  EXPECT_TRUE(logs.find("pipewire_capture_unavailable", kSpeakerTarget).empty());
  const auto initialized = logs.find("pipewire_capture_initialized", kSpeakerTarget);
  ASSERT_EQ(initialized.size(), 1u);
  EXPECT_EQ(initialized[0].field("zuvo.audio.sample_rate_hz"), std::to_string(rate));

  for (const auto& a : audio_after(r, 0)) {
    ASSERT_EQ(a.mic->size(), 4800u);
    ASSERT_EQ(a.speaker->size(), 4800u);
  }
  // Measured at 48 kHz: the tones kept their pitch. Unconverted 44.1 kHz samples read as 48 kHz
  // would put them at 479 Hz and 1,088 Hz.
  const auto blocks = audio_after(r, both_ready_at);
  std::size_t mic_tone = 0, speaker_tone = 0;
  for (std::size_t i = 5; i < blocks.size(); ++i) {
    const auto& mic = *blocks[i].mic;
    const auto& spk = *blocks[i].speaker;
    mic_tone += goertzel_power(mic, 48000, 1000) > 0.2 && goertzel_power(mic, 48000, 440) < 0.05 &&
                goertzel_power(mic, 48000, 1088) < 0.05;
    speaker_tone += goertzel_power(spk, 48000, 440) > 0.2 && goertzel_power(spk, 48000, 1000) < 0.05 &&
                    goertzel_power(spk, 48000, 479) < 0.05;
  }
  EXPECT_GE(mic_tone, 13u) << "of " << blocks.size() - 5;
  EXPECT_GE(speaker_tone, 13u) << "of " << blocks.size() - 5;

  drop(s);
  EXPECT_TRUE(wait_capture_ended(threads_before, 10s)) << join_names(capture_threads());
}

std::string case_name(const ::testing::TestParamInfo<Case>& c) { return "Graph" + std::to_string(c.param.clock_rate); }

INSTANTIATE_TEST_SUITE_P(GraphRates, JoinedPipeWire, ::testing::Values(Case{48000}, Case{44100}), case_name);

}  // namespace
}  // namespace joined_test
