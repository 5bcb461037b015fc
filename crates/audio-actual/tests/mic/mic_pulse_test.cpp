// The microphone against a private PulseAudio server, reached as ALSA's "default" through the
// system's ALSA configuration and its pulse plugin: a tone played into "micfeed" comes out of
// the default source "mic".
#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "mic_test_support.hpp"
#include "zuvo/alsa/testing.hpp"
#include "zuvo/audio_actual/capture/starters.hpp"
#include "zuvo/audio_actual/mic.hpp"
#include "zuvo/logging/testing.hpp"
#include "zuvo/test_servers/analysis.hpp"
#include "zuvo/test_servers/sound_server.hpp"

namespace mic = zuvo_audio_actual::mic;
namespace ts = zuvo::test_servers;
using namespace std::chrono_literals;

namespace {

constexpr const char* kDefaultName = "Playback/recording through the PulseAudio sound server";

// A server for one test, with alsa-lib's configuration read afresh so that its pulse hook sees
// the server.
struct Server {
  std::unique_ptr<ts::PulseAudioServer> pa;
  Server() {
    auto started = ts::PulseAudioServer::start();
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
  ASSERT_TRUE(server.pa->play_tone("micfeed", 1000, 4));
  auto got = mic_test::read(started->reader, 30);  // 3 s
  ASSERT_EQ(got.blocks.size(), 30u) << "ended=" << got.ended << " timed_out=" << got.timed_out;
  for (const auto& block : got.blocks) ASSERT_EQ(block.size(), 4800u);
  EXPECT_GE(tone_blocks(got.blocks), 15u);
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
  ASSERT_TRUE(server.pa->play_tone("micfeed", 1000, 4));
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
