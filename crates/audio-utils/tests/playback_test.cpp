// Silence playback against a private PulseAudio server, through alsa-lib's pulse plugin.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "private_pulse.hpp"
#include "zuvo/alsa/testing.hpp"
#include "zuvo/audio_utils/playback.hpp"
#include "zuvo/logging/testing.hpp"

namespace playback = zuvo_audio_utils::playback;
using namespace std::chrono_literals;

namespace {

// Polls `pactl list sink-inputs` (the server's state, not a timer) until `want` holds.
bool wait_for_sink_inputs(zuvo_test::PrivatePulse& pulse, const std::function<bool(const std::string&)>& want) {
  const auto limit = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < limit) {
    if (want(pulse.pactl("list sink-inputs"))) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

bool has_our_stream(const std::string& inputs) {
  return inputs.find("application.process.id = \"" + std::to_string(::getpid()) + "\"") != std::string::npos;
}

// Runs the playback on its own thread until `stop` is called.
struct PlaybackRun {
  std::optional<playback::StopSender> sender;
  std::thread thread;

  PlaybackRun() {
    auto [tx, rx] = playback::stop_channel();
    sender.emplace(std::move(tx));
    thread = std::thread([rx = std::move(rx)]() mutable { playback::run_playback_thread(std::move(rx)); });
  }
  ~PlaybackRun() {
    sender.reset();
    if (thread.joinable()) thread.join();
  }
};

}  // namespace

TEST(SilencePlayback, PlaysOnTheDefaultOutputUntilStopped) {
  zuvo_test::PrivatePulse pulse;
  zuvo::alsa::testing::ConfigScope alsa_config("pcm.default { type pulse }\n");
  PlaybackRun run;
  ASSERT_TRUE(wait_for_sink_inputs(pulse, has_our_stream)) << pulse.pactl("list sink-inputs");
  EXPECT_NE(pulse.pactl("list sink-inputs").find("Sink: 0"), std::string::npos);  // on "spk"
  run.sender->send();
  run.thread.join();
  EXPECT_TRUE(wait_for_sink_inputs(pulse, [](const std::string& s) { return !has_our_stream(s); }));
}

TEST(SilencePlayback, DroppingTheSenderStopsIt) {
  zuvo_test::PrivatePulse pulse;
  zuvo::alsa::testing::ConfigScope alsa_config("pcm.default { type pulse }\n");
  PlaybackRun run;
  ASSERT_TRUE(wait_for_sink_inputs(pulse, has_our_stream));
  run.sender.reset();
  run.thread.join();
  EXPECT_TRUE(wait_for_sink_inputs(pulse, [](const std::string& s) { return !has_our_stream(s); }));
}

TEST(SilencePlayback, FallsBackToTheFirstOutputDeviceThatOpens) {
  zuvo_test::PrivatePulse pulse;
  zuvo::alsa::testing::ConfigScope alsa_config(R"cfg(
pcm.default { type hw card 7 }
pcm.gone { type hw card 8 hint { show on description "Unplugged speakers|IOIDOutput" } }
pcm.mic { type hw card 9 hint { show on description "A microphone|IOIDInput" } }
pcm.speakers { type pulse hint { show on description "Speakers|IOIDOutput" } }
)cfg");
  zuvo::logging::testing::CaptureSink logs;
  PlaybackRun run;
  ASSERT_TRUE(wait_for_sink_inputs(pulse, has_our_stream)) << pulse.pactl("list sink-inputs");
  run.sender->send();
  run.thread.join();
  EXPECT_TRUE(logs.find("error getting list of output devices").empty());
}

TEST(SilencePlayback, UnreadableDeviceListEndsThePlaybackWithAWarning) {
  zuvo::alsa::testing::ConfigScope alsa_config("pcm.default { type pulse \n");
  zuvo::logging::testing::CaptureSink logs;
  auto [tx, rx] = playback::stop_channel();
  playback::run_playback_thread(std::move(rx));  // returns by itself: nothing to stop
  auto warnings = logs.find("error getting list of output devices", "zuvo_audio_utils::playback");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].level, zuvo::logging::Level::Warn);
  EXPECT_NE(warnings[0].field("error")->find("snd_device_name_hint"), std::string::npos);
}

TEST(SilencePlayback, NoOutputThatOpensEndsThePlaybackSilently) {
  zuvo::alsa::testing::ConfigScope alsa_config(
      "pcm.default { type hw card 7 }\npcm.gone { type hw card 8 hint { show on description \"Gone|IOIDOutput\" } }\n");
  zuvo::logging::testing::CaptureSink logs;
  auto [tx, rx] = playback::stop_channel();
  playback::run_playback_thread(std::move(rx));
  EXPECT_TRUE(logs.find("error getting list of output devices").empty());
}

TEST(SilencePlayback, StreamErrorsAreWarnings) {
  zuvo::logging::testing::CaptureSink logs;
  playback::on_output_stream_error({zuvo::alsa::StreamError::Kind::BackendSpecific, "snd_pcm_writei(x): Broken"});
  auto warnings = logs.find("audio output stream error", "zuvo_audio_utils::playback");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].field("error"), "snd_pcm_writei(x): Broken");
}
