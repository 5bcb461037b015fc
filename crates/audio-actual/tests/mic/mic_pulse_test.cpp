// The microphone against a private PulseAudio server, reached as ALSA's "default" through the
// system's ALSA configuration and its pulse plugin: a tone played into "micfeed" comes out of
// the default source "mic".
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <future>
#include <thread>

#include "mic_test_support.hpp"
#include "zuvo/alsa/testing.hpp"
#include "zuvo/audio_actual/capture/starters.hpp"
#include "zuvo/audio_actual/mic.hpp"
#include "zuvo/audio_actual/pulse_client.hpp"
#include "zuvo/logging/testing.hpp"
#include "zuvo/test_servers/analysis.hpp"
#include "zuvo/test_servers/sound_server.hpp"

namespace mic = zuvo_audio_actual::mic;
namespace ts = zuvo::test_servers;
using namespace std::chrono_literals;

namespace {

using zuvo_audio_actual::capture::recovery::StartResult;

constexpr const char* kDefaultName = "Playback/recording through the PulseAudio sound server";

// A server for one test, with alsa-lib's configuration read afresh so that its pulse hook sees
// the server.
struct Server {
  std::unique_ptr<ts::PulseAudioServer> pa;
  explicit Server(ts::PulseAudioServer::Options options = {}) {
    auto started = ts::PulseAudioServer::start(options);
    if (!started) throw std::runtime_error(started.error());
    pa = std::move(*started);
    zuvo::alsa::testing::reload_config();
  }
  ~Server() {
    zuvo_audio_actual::mic::detail::wait_capture_threads_idle(10s);
    pa.reset();
    zuvo::alsa::testing::reload_config();
  }
  bool has_alsa_recorder() {
    return pa->pactl({"list", "source-outputs"}).value_or("").find("ALSA plug-in") != std::string::npos;
  }
  // Plays a tone into "micfeed" and polls the server until it lists the player's stream: paplay
  // starts in the background and, on a busy machine, can connect seconds later.
  bool play_tone_now(double freq_hz, double seconds) {
    auto tone = pa->play_tone("micfeed", freq_hz, seconds);
    if (!tone) return false;
    const std::string listed = "application.process.id = \"" + std::to_string(pa->client(*tone)->pid()) + "\"";
    for (int i = 0; i < 1500; ++i) {
      if (pa->pactl({"list", "sink-inputs"}).value_or("").find(listed) != std::string::npos) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  // Polls the server's state (not a timer) until `want` holds.
  bool wait_recorder(bool want) {
    for (int i = 0; i < 500; ++i) {
      if (has_alsa_recorder() == want) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
};

// Blocks of a 1 kHz tone at 48 kHz: at least `n` of them in `blocks`.
std::size_t tone_blocks(const std::vector<std::vector<float>>& blocks) {
  std::size_t n = 0;
  for (const auto& b : blocks) {
    if (ts::goertzel_power(b, 48000, 1000) > 0.2 && ts::goertzel_power(b, 48000, 440) < 0.05) ++n;
  }
  return n;
}

// Skips the blocks captured before now (the silence held while the test waited for its tone):
// reads until no block comes within 30 ms, a third of a block's length.
template <class Reader>
void skip_held_blocks(Reader& reader) {
  while (mic_test::read(reader, 1, 30ms).blocks.size() == 1) {
  }
}

// open_mic_source on a thread of its own, given up after `limit` (the thread is then left
// behind): a start that waits for an earlier capture fails the test instead of hanging it.
std::optional<StartResult> start_within(std::chrono::seconds limit) {
  auto promise = std::make_shared<std::promise<StartResult>>();
  auto future = promise->get_future();
  std::thread([promise] { promise->set_value(mic::open_mic_source(std::nullopt, {}, 4800, 48000)); }).detach();
  if (future.wait_for(limit) != std::future_status::ready) return std::nullopt;
  return future.get();
}

// A microphone capture on `server`, three blocks read, then the server killed. A second recorder
// that asks for 7 ms makes the source deliver in blocks of 336 frames, which do not line up with
// the periods that the plugin reads: at the kill it nearly always holds part of a block.
void capture_then_kill(Server& server, std::optional<StartResult>& started) {
  ASSERT_TRUE(server.pa->spawn_client({"parec", "--latency-msec=7", "-d", "mic", "/dev/null"}));
  started = start_within(20s);
  ASSERT_TRUE(started) << "the start waited for an earlier capture";
  ASSERT_TRUE(*started) << started->error() << "\n" << server.pa->logs();
  ASSERT_TRUE(server.pa->play_tone("micfeed", 1000, 10));
  ASSERT_EQ(mic_test::read((*started)->reader, 3).blocks.size(), 3u);
  server.pa->kill_daemon();
}

}  // namespace

TEST(MicPulse, ToneIntoMicfeedArrivesAsBlocksOfTheDefaultMicrophone) {
  Server server;
  EXPECT_EQ(mic::default_input_device_name(), kDefaultName);
  auto names = mic::list_input_device_names();
  EXPECT_NE(std::find(names.begin(), names.end(), kDefaultName), names.end());

  auto started = mic::open_mic_source(std::nullopt, {}, 4800, 48000);
  ASSERT_TRUE(started) << started.error() << "\n" << server.pa->logs();
  EXPECT_EQ(started->device_name, kDefaultName);
  EXPECT_TRUE(server.wait_recorder(true));
  ASSERT_TRUE(server.play_tone_now(1000, 4));
  skip_held_blocks(started->reader);
  auto got = mic_test::read(started->reader, 30);  // 3 s
  ASSERT_EQ(got.blocks.size(), 30u) << "ended=" << got.ended << " timed_out=" << got.timed_out;
  for (const auto& block : got.blocks) ASSERT_EQ(block.size(), 4800u);
  EXPECT_GE(tone_blocks(got.blocks), 15u);
}

// A reader held up for longer than its ring holds (about 1.4 s; here 3 s, as a run time starved on
// a loaded machine): the samples that did not fit are lost, the time is not. Silence of their
// length takes their place, so the blocks read over the stretch are as long as the stretch, and the
// tone goes on after that silence.
TEST(MicPulse, AReaderHeldUpLongerThanItsRingHoldsLosesNoTime) {
  Server server;
  zuvo::logging::testing::CaptureSink logs;
  auto started = mic::open_mic_source(std::nullopt, {}, 4800, 48000);
  ASSERT_TRUE(started) << started.error() << "\n" << server.pa->logs();
  ASSERT_TRUE(server.play_tone_now(1000, 30));
  skip_held_blocks(started->reader);
  const auto from = std::chrono::steady_clock::now();
  auto got = mic_test::read(started->reader, 10);
  ASSERT_EQ(got.blocks.size(), 10u);
  std::this_thread::sleep_for(3s);
  // Read on for 2 s (the silence owed enters the ring with the capture's next periods), then until
  // caught up: everything captured up to now has been read once no block comes within 30 ms.
  const auto resumed = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - resumed < 2s) {
    auto more = mic_test::read(started->reader, 1);
    ASSERT_EQ(more.blocks.size(), 1u);
    got.blocks.push_back(std::move(more.blocks.front()));
  }
  for (;;) {
    auto more = mic_test::read(started->reader, 1, 30ms);
    if (more.blocks.empty()) break;
    got.blocks.push_back(std::move(more.blocks.front()));
  }
  const double wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
  std::size_t samples = 0;
  for (const auto& b : got.blocks) samples += b.size();
  const double read_s = double(samples) / 48000.0;
  ASSERT_FALSE(logs.find("mic_samples_dropped", "zuvo_audio_actual::async_ring").empty()) << "the ring never overflowed";
  // The capture's own latency (a period of 100 ms and the part of a block not yet full) lies
  // between the two.
  EXPECT_NEAR(read_s, wall_s, 0.3) << "read " << read_s << " s of audio over " << wall_s << " s";
  // The held-up stretch is silence in the middle, and the tone is back after it.
  const std::vector<std::vector<float>> last(got.blocks.end() - 5, got.blocks.end());
  EXPECT_EQ(tone_blocks(last), 5u);
  std::size_t silent = 0;
  for (const auto& b : got.blocks) silent += ts::rms(b) < 0.01;
  EXPECT_GE(silent, 10u);
}

TEST(MicPulse, DroppingTheReaderClosesTheStream) {
  Server server;
  {
    auto started = mic::open_mic_source(std::nullopt, {}, 4800, 48000);
    ASSERT_TRUE(started) << started.error();
    ASSERT_TRUE(server.wait_recorder(true));
  }
  EXPECT_TRUE(server.wait_recorder(false));
}

TEST(MicPulse, MicrophoneOnlyStartCapturesTheTone) {
  Server server;
  auto reader = mic::start_mic_only_capture(std::nullopt, 48000);
  ASSERT_TRUE(reader) << reader.error();
  ASSERT_TRUE(server.play_tone_now(1000, 4));
  skip_held_blocks(*reader);
  auto got = mic_test::read(*reader, 30);
  ASSERT_EQ(got.blocks.size(), 30u);
  EXPECT_GE(tone_blocks(got.blocks), 15u);
}

TEST(MicPulse, ServerThatDiesEndsTheCaptureWithOneError) {
  Server server;
  zuvo::logging::testing::CaptureSink logs;
  auto started = mic::open_mic_source(std::nullopt, {}, 4800, 48000);
  ASSERT_TRUE(started) << started.error();
  auto first = mic_test::read(started->reader, 2);
  ASSERT_EQ(first.blocks.size(), 2u);
  ASSERT_EQ(::kill(server.pa->daemon_pid(), SIGKILL), 0);
  auto rest = mic_test::read(started->reader, 1000);
  EXPECT_TRUE(rest.ended) << "timed_out=" << rest.timed_out;
  EXPECT_EQ(logs.find("mic_stream_error", "zuvo_audio_actual::mic").size(), 1u);
}

// ALSA's pulse plugin exchanges audio with the server through shared memory (the default). When
// the server dies while the plugin holds part of a received block, libpulse's main loop waits
// under its lock for that block, and every later call of the plugin, its close included, waits
// for that lock: the stream never closes. The capture thread leaves such a close behind after
// its limit, so that mic_lock is free again and the next start, on a new server, proceeds.
TEST(MicPulse, ServerThatDiesMidCaptureNeverBlocksTheNextStart) {
  zuvo::logging::testing::CaptureSink logs;
  constexpr int kRounds = 6;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Server server;
    std::optional<StartResult> started;
    ASSERT_NO_FATAL_FAILURE(capture_then_kill(server, started));
    // The reader ends when the plugin reports the loss; when the plugin is stuck it just stops.
    mic_test::read((*started)->reader, 1000, 2s);
  }
  // And the microphone works on a server that stays.
  Server server;
  auto started = mic::open_mic_source(std::nullopt, {}, 4800, 48000);
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(server.play_tone_now(1000, 4));
  skip_held_blocks(started->reader);
  auto got = mic_test::read(started->reader, 20);
  ASSERT_EQ(got.blocks.size(), 20u);
  EXPECT_GE(tone_blocks(got.blocks), 10u);
  // How often the plugin got stuck varies from run to run; it is shown, not checked.
  std::printf("closes left behind: %zu of %d rounds\n",
              logs.find("mic_stream_close_stuck", "zuvo_audio_actual::mic").size(), kRounds);
}

// With every libpulse client of the process on the socket transport (what the program sets at
// start), a server that dies mid-capture, with the plugin holding part of a block as above, ends
// the microphone's stream with its error every time; the stream then closes in time, and the
// process has no more threads after the last outage than after the first.
TEST(MicPulse, ServerLossOverTheSocketTransportLeavesNoThreadBehind) {
  auto folder = ts::TempDir::create("zuvo-pulse-client-");
  ASSERT_TRUE(folder) << folder.error();
  ts::ScopedEnv env;
  env.set("PULSE_CLIENTCONFIG", "");  // put back as it was (unset) at the end
  ASSERT_TRUE(zuvo_audio_actual::pulse_client::use_socket_transport(folder->path()));
  zuvo::logging::testing::CaptureSink logs;
  constexpr int kRounds = 6;
  std::size_t threads_after_first = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    {
      Server server;
      std::optional<StartResult> started;
      ASSERT_NO_FATAL_FAILURE(capture_then_kill(server, started));
      const auto rest = mic_test::read((*started)->reader, 1000, 4s);
      EXPECT_TRUE(rest.ended) << "the plugin did not report the loss";
    }
    ASSERT_TRUE(mic::detail::wait_capture_threads_idle(5s)) << "a capture thread is still closing its stream";
    if (round == 0) threads_after_first = ts::thread_names().size();
  }
  EXPECT_TRUE(logs.find("mic_stream_close_stuck", "zuvo_audio_actual::mic").empty());
  EXPECT_EQ(logs.find("mic_stream_error", "zuvo_audio_actual::mic").size(), static_cast<std::size_t>(kRounds));
  EXPECT_EQ(ts::thread_names().size(), threads_after_first);
}
