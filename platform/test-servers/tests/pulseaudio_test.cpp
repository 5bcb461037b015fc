/*
 * Runs private PulseAudio servers and follows sound through them: what is played into micfeed must
 * be recorded from mic and stay off the speaker, and what is played into spk must appear on its
 * monitor. Other tests cover loading modules, changing the default sink, tones that end by
 * themselves, clients that must end with their server, and two servers side by side. Recordings
 * are judged by frequency and level, after wait_for_tone has confirmed that the sound arrived.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "zuvo/test_servers/analysis.hpp"
#include "zuvo/test_servers/sound_server.hpp"
#include "tone_wait.hpp"

namespace zuvo::test_servers {
namespace {

using namespace std::chrono_literals;

std::string env_or_empty(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

TEST(PulseAudioServer, ToneIntoMicfeedIsRecordedFromMicAndNotFromTheSpeaker) {
  // Read before start(), which replaces the variable in this process; the last check compares
  // against it.
  const std::string runtime_before = env_or_empty("XDG_RUNTIME_DIR");
  auto started = PulseAudioServer::start();
  ASSERT_TRUE(started) << started.error();
  auto& pa = **started;

  EXPECT_EQ(env_or_empty("XDG_RUNTIME_DIR"), pa.runtime_dir());
  EXPECT_EQ(env_or_empty("PULSE_SERVER"), pa.pulse_server());
  auto info = pa.pactl({"info"});
  ASSERT_TRUE(info) << info.error();
  EXPECT_NE(info->find("Default Sink: spk"), std::string::npos) << *info;
  EXPECT_NE(info->find("Default Source: mic"), std::string::npos) << *info;

  // Long enough to outlast a slow start; stopped below.
  auto tone = pa.play_tone("micfeed", 1000, 60);
  ASSERT_TRUE(tone) << tone.error();
  ASSERT_TRUE(wait_for_tone(pa, "mic", 1000, 48000, 1)) << pa.logs();
  auto mic = pa.record("mic", 1.0);
  ASSERT_TRUE(mic) << mic.error();
  EXPECT_NEAR(dominant_frequency(*mic, 48000), 1000, 10);
  EXPECT_GT(goertzel_power(*mic, 48000, 1000), 0.2);
  // Recorded while the 1000 Hz tone is still playing. After stop_tone the speaker would be silent
  // anyway and the check would prove nothing.
  auto speaker = pa.record("spk.monitor", 0.5);
  ASSERT_TRUE(speaker) << speaker.error();
  EXPECT_LT(rms(*speaker), 0.001);
  pa.stop_tone(*tone);

  auto music = pa.play_tone("spk", 440, 60, 48000, 2);
  ASSERT_TRUE(music) << music.error();
  ASSERT_TRUE(wait_for_tone(pa, "spk.monitor", 440, 48000, 2)) << pa.logs();
  auto system = pa.record("spk.monitor", 1.0, 48000, 2);
  ASSERT_TRUE(system) << system.error();
  // Stereo samples are interleaved, so one channel is taken out first. Read as mono at 48000 Hz,
  // two equal channels would show each sample twice and 440 Hz would look like 220 Hz.
  auto left = channel_of(*system, 2, 0);
  EXPECT_NEAR(dominant_frequency(left, 48000), 440, 10);
  EXPECT_GT(rms(left), 0.2);

  // Pid and folder are copied while the server runs, because they are needed to check what stop()
  // left behind.
  pid_t daemon = pa.daemon_pid();
  std::string folder = pa.runtime_dir();
  pa.stop();
  EXPECT_EQ(::kill(daemon, 0), -1);
  EXPECT_FALSE(std::filesystem::exists(folder));
  EXPECT_EQ(env_or_empty("XDG_RUNTIME_DIR"), runtime_before);
}

TEST(PulseAudioServer, ModulesDefaultsAndShortTones) {
  auto started = PulseAudioServer::start({.keep_alive = false});
  ASSERT_TRUE(started) << started.error();
  auto& pa = **started;

  auto index = pa.load_module("module-null-sink", {"sink_name=extra", "rate=44100"});
  ASSERT_TRUE(index) << index.error();
  EXPECT_FALSE(index->empty());
  // The default moves away from spk, which the first test sees as the default; pactl then reads
  // the change back from the server.
  ASSERT_TRUE(pa.set_default_sink("extra"));
  auto info = pa.pactl({"info"});
  ASSERT_TRUE(info) << info.error();
  EXPECT_NE(info->find("Default Sink: extra"), std::string::npos) << *info;

  auto bad = pa.pactl({"load-module", "module-no-such-thing"});
  EXPECT_FALSE(bad);

  auto beep = pa.play_tone("extra", 880, 0.2, 44100, 1);
  ASSERT_TRUE(beep) << beep.error();
  // The tone lasts 0.2 s, so the 10 s limit is just a bound for a slow machine. A successful wait
  // also retires the id, which is why the second wait fails.
  auto status = pa.wait_tone(*beep, 10s);
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(*status, 0);
  EXPECT_FALSE(pa.wait_tone(*beep, 1s));  // already gone
}

TEST(PulseAudioServer, ClientsAreStoppedWithTheServer) {
  pid_t client;
  {
    auto started = PulseAudioServer::start({.keep_alive = false});
    ASSERT_TRUE(started) << started.error();
    auto id = (*started)->spawn_client({"parec", "--client-name=FakeMeetingApp", "-d", "mic"});
    ASSERT_TRUE(id) << id.error();
    client = (*started)->client(*id)->pid();
    // The client connects some time after it is spawned, so the list is polled for roughly 4 s
    // (200 × 20 ms). Running out of tries does not fail here; the expectation after the loop
    // decides.
    for (int i = 0; i < 200; ++i) {
      auto list = (*started)->pactl({"list", "source-outputs"});
      ASSERT_TRUE(list) << list.error();
      if (list->find("FakeMeetingApp") != std::string::npos) break;
      std::this_thread::sleep_for(20ms);
    }
    EXPECT_NE((*started)->pactl({"list", "source-outputs"}).value().find("application.name = \"FakeMeetingApp\""),
              std::string::npos);
  }
  // Nothing stopped the client explicitly: destroying the server at the end of the block must have
  // ended and reaped it.
  EXPECT_EQ(::kill(client, 0), -1);
}

}  // namespace
}  // namespace zuvo::test_servers

namespace zuvo::test_servers {
namespace {

// Two servers at once (as when suites run in parallel on one session bus) must not clash.
TEST(PulseAudioServer, TwoAtOnce) {
  // Neither server exports its environment, as both would otherwise set the same variables in this
  // process. Each is reached through its own object instead.
  auto a = PulseAudioServer::start({.keep_alive = false, .export_environment = false});
  ASSERT_TRUE(a) << a.error();
  auto b = PulseAudioServer::start({.keep_alive = false, .export_environment = false});
  ASSERT_TRUE(b) << b.error();
  EXPECT_NE((*a)->runtime_dir(), (*b)->runtime_dir());
  EXPECT_TRUE((*a)->pactl({"info"}));
  EXPECT_TRUE((*b)->pactl({"info"}));
}

}  // namespace
}  // namespace zuvo::test_servers
