/*
 * Starts a PipeWire server at a given clock rate and talks to it through pactl. A tone played into
 * micfeed must be heard on mic, and one played into spk on spk.monitor; stopping the server must
 * then remove its runtime folder.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>

#include "zuvo/test_servers/analysis.hpp"
#include "zuvo/test_servers/sound_server.hpp"
#include "tone_wait.hpp"

namespace zuvo::test_servers {
namespace {

class PipeWireAtRate : public ::testing::TestWithParam<unsigned> {};

TEST_P(PipeWireAtRate, ToneIntoMicfeedIsRecordedFromMic) {
  const unsigned rate = GetParam();
  auto started = PipeWireServer::start({.clock_rate = rate});
  ASSERT_TRUE(started) << started.error();
  auto& pw = **started;
  EXPECT_FALSE(pw.bus_address().empty());

  auto info = pw.pactl({"info"});
  ASSERT_TRUE(info) << info.error();
  EXPECT_NE(info->find("PipeWire"), std::string::npos) << *info;
  EXPECT_NE(info->find("Default Sink: spk"), std::string::npos) << *info;
  EXPECT_NE(info->find("Default Source: mic"), std::string::npos) << *info;
  auto settings = run({"pw-metadata", "-n", "settings", "0", "clock.rate"}, {.env = pw.child_env()});
  ASSERT_TRUE(settings) << settings.error();
  EXPECT_NE(settings->out.find("value:'" + std::to_string(rate) + "'"), std::string::npos) << settings->out;

  // Long enough to outlast a slow start; stopped below.
  auto tone = pw.play_tone("micfeed", 1000, 60, rate, 2);
  ASSERT_TRUE(tone) << tone.error();
  // The player starts in the background, so recording before the tone arrives could capture
  // partial silence.
  ASSERT_TRUE(wait_for_tone(pw, "mic", 1000, rate, 1)) << pw.logs();
  auto mic = pw.record("mic", 1.0, rate, 1);
  ASSERT_TRUE(mic) << mic.error();
  EXPECT_NEAR(dominant_frequency(*mic, rate), 1000, 10);
  // wait_for_tone takes 0.25 as half the tone's peak, so a full recording should read near 0.5;
  // 0.2 leaves room for loss.
  EXPECT_GT(goertzel_power(*mic, rate, 1000), 0.2);
  pw.stop_tone(*tone);

  // A different pitch from the first tone, so a remnant of 1000 Hz cannot satisfy the wait below.
  auto music = pw.play_tone("spk", 440, 60, rate, 2);
  ASSERT_TRUE(music) << music.error();
  ASSERT_TRUE(wait_for_tone(pw, "spk.monitor", 440, rate, 1)) << pw.logs();
  auto system = pw.record("spk.monitor", 1.0, rate, 1);
  ASSERT_TRUE(system) << system.error();
  EXPECT_NEAR(dominant_frequency(*system, rate), 440, 10);

  std::string folder = pw.runtime_dir();
  pw.stop();
  EXPECT_FALSE(std::filesystem::exists(folder));
}

// Each rate runs as a separate test with its own server.
INSTANTIATE_TEST_SUITE_P(Rates, PipeWireAtRate, ::testing::Values(48000u, 44100u));

}  // namespace
}  // namespace zuvo::test_servers
