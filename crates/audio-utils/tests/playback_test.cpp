// Silence playback against a private PulseAudio server, through alsa-lib's pulse plugin.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "zuvo/alsa/testing.hpp"
#include "zuvo/audio_utils/playback.hpp"
#include "zuvo/logging/testing.hpp"
#include "zuvo/test_servers/gtest_environment.hpp"
#include "zuvo/test_servers/sound_server.hpp"

namespace playback = zuvo_audio_utils::playback;
using namespace std::chrono_literals;
using Pa = zuvo::test_servers::ServerEnvironment<zuvo::test_servers::PulseAudioServer>;

// GoogleTest takes ownership of the environment and sets it up before the first test runs, so the
// tests can use Pa::server() without starting it.
static auto* const pa_env = ::testing::AddGlobalTestEnvironment(new Pa());

namespace {

// Polls `pactl list sink-inputs` (the server's state, not a timer) until `want` holds.
std::string sink_inputs() { return Pa::server().pactl({"list", "sink-inputs"}).value_or(""); }

// Gives up with false after 10 s, so a missing stream fails the test instead of hanging it. `want`
// is called on a fresh listing each round and may run many times.
bool wait_for_sink_inputs(const std::function<bool(const std::string&)>& want) {
  const auto limit = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < limit) {
    if (want(sink_inputs())) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// "Sink: <n>" for the sink called `name`, as `pactl list sink-inputs` shows it.
std::string sink_line(const std::string& name) {
  const std::string sinks = Pa::server().pactl({"list", "short", "sinks"}).value_or("");
  // The tabs on both sides make the whole column match, so a sink whose name merely contains
  // `name` is not taken. For a first line "0<tab>spk<tab>…" no newline precedes the match, the
  // text from position 0 up to the tab is "0", and the result is "Sink: 0".
  const auto at = sinks.find("\t" + name + "\t");
  if (at == std::string::npos) return "?";
  const auto start = sinks.rfind('\n', at);
  return "Sink: " + sinks.substr(start == std::string::npos ? 0 : start + 1, at - (start == std::string::npos ? 0 : start + 1));
}

bool has_our_stream(const std::string& inputs) {
  // The quotes belong to the search text: process 12 must not match a stream of process 123.
  return inputs.find("application.process.id = \"" + std::to_string(::getpid()) + "\"") != std::string::npos;
}

// Runs the playback on its own thread until `stop` is called.
struct PlaybackRun {
  // Optional so that a test can destroy the sender early, which is itself one of the ways to stop
  // the playback.
  std::optional<playback::StopSender> sender;
  std::thread thread;

  PlaybackRun() {
    auto [tx, rx] = playback::stop_channel();
    sender.emplace(std::move(tx));
    thread = std::thread([rx = std::move(rx)]() mutable { playback::run_playback_thread(std::move(rx)); });
  }
  ~PlaybackRun() {
    // The sender has to go before the join, which would otherwise wait for a thread nobody stops.
    // This also covers a test that leaves early through a failed ASSERT; a test that joined the
    // thread itself leaves nothing to join.
    sender.reset();
    if (thread.joinable()) thread.join();
  }
};

}  // namespace

TEST(SilencePlayback, PlaysOnTheDefaultOutputUntilStopped) {
  zuvo::alsa::testing::ConfigScope alsa_config("pcm.default { type pulse }\n");
  PlaybackRun run;
  ASSERT_TRUE(wait_for_sink_inputs(has_our_stream)) << sink_inputs();
  EXPECT_NE(sink_inputs().find(sink_line("spk")), std::string::npos);  // on the default sink
  run.sender->send();
  run.thread.join();
  // The join shows that the thread returned; the server may drop the stream from its list a little
  // later, so the list is polled.
  EXPECT_TRUE(wait_for_sink_inputs([](const std::string& s) { return !has_our_stream(s); }));
}

TEST(SilencePlayback, DroppingTheSenderStopsIt) {
  zuvo::alsa::testing::ConfigScope alsa_config("pcm.default { type pulse }\n");
  PlaybackRun run;
  ASSERT_TRUE(wait_for_sink_inputs(has_our_stream));
  run.sender.reset();
  run.thread.join();
  EXPECT_TRUE(wait_for_sink_inputs([](const std::string& s) { return !has_our_stream(s); }));
}

TEST(SilencePlayback, FallsBackToTheFirstOutputDeviceThatOpens) {
  // Of the configured outputs only "speakers" leads to the sound server, so a stream with this
  // process's id proves that the search went past the default device and the "gone" entry.
  zuvo::alsa::testing::ConfigScope alsa_config(R"cfg(
pcm.default { type hw card 7 }
pcm.gone { type hw card 8 hint { show on description "Unplugged speakers|IOIDOutput" } }
pcm.mic { type hw card 9 hint { show on description "A microphone|IOIDInput" } }
pcm.speakers { type pulse hint { show on description "Speakers|IOIDOutput" } }
)cfg");
  zuvo::logging::testing::CaptureSink logs;
  PlaybackRun run;
  ASSERT_TRUE(wait_for_sink_inputs(has_our_stream)) << sink_inputs();
  run.sender->send();
  run.thread.join();
  EXPECT_TRUE(logs.find("error getting list of output devices").empty());
}

TEST(SilencePlayback, UnreadableDeviceListEndsThePlaybackWithAWarning) {
  // The missing closing brace makes the configuration unparsable, so opening the default device
  // and listing the devices both fail.
  zuvo::alsa::testing::ConfigScope alsa_config("pcm.default { type pulse \n");
  zuvo::logging::testing::CaptureSink logs;
  // `tx` stays alive until the end of the test, so the return below cannot come from a destroyed
  // sender.
  auto [tx, rx] = playback::stop_channel();
  playback::run_playback_thread(std::move(rx));  // returns by itself: nothing to stop
  auto warnings = logs.find("error getting list of output devices", "zuvo_audio_utils::playback");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].level, zuvo::logging::Level::Warn);
  EXPECT_NE(warnings[0].field("error")->find("snd_device_name_hint"), std::string::npos);
}

TEST(SilencePlayback, NoOutputThatOpensEndsThePlaybackSilently) {
  // Here the configuration is readable but no entry reaches the sound server, so the search runs
  // through the whole list and the listing warning must be absent.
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

namespace {

// Searches for the name SilencePlayback::spawn gives its thread. That thread is detached and
// cannot be joined, so its name is how a test learns that it has ended.
bool playback_thread_alive() {
  const auto names = zuvo::test_servers::thread_names();
  return std::find(names.begin(), names.end(), "zuvo-playback") != names.end();
}

bool eventually(const std::function<bool()>& condition) {
  const auto limit = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < limit) {
    if (condition()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

}  // namespace

// The server goes away while the silence plays: one warning, the output is released and the
// thread ends. Asked again once the server is back, the playback starts anew; asked while it
// plays, nothing happens.
TEST(SilencePlayback, EndsWithItsServerAndStartsAgainWhenAsked) {
  zuvo::alsa::testing::ConfigScope alsa_config("pcm.default { type pulse }\n");
  zuvo::logging::testing::CaptureSink logs;
  auto playback = playback::SilencePlayback::start();
  ASSERT_TRUE(playback) << playback.error();
  ASSERT_TRUE(wait_for_sink_inputs(has_our_stream)) << sink_inputs();
  EXPECT_EQ((*playback)->restart_if_ended(), zuvo::Result<bool>(false));

  Pa::server().kill_daemon();
  // This wait must come before the restart below: until the thread has dropped its receiver,
  // restart_if_ended returns false and starts nothing.
  EXPECT_TRUE(eventually([] { return !playback_thread_alive(); })) << "the playback thread kept its dead output";
  EXPECT_EQ(logs.find("audio output stream error", "zuvo_audio_utils::playback").size(), 1u);

  auto back = Pa::server().restart();
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ((*playback)->restart_if_ended(), zuvo::Result<bool>(true));
  EXPECT_TRUE(wait_for_sink_inputs(has_our_stream)) << sink_inputs();
  EXPECT_EQ((*playback)->restart_if_ended(), zuvo::Result<bool>(false));

  // Resets the unique_ptr inside the Result, which destroys the SilencePlayback; its sender then
  // stops the thread.
  playback->reset();
  EXPECT_TRUE(wait_for_sink_inputs([](const std::string& s) { return !has_our_stream(s); }));
  EXPECT_TRUE(eventually([] { return !playback_thread_alive(); }));
}
