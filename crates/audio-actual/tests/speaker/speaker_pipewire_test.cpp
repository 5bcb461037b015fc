// System-audio capture against a private PipeWire daemon (with WirePlumber and pipewire-pulse):
// the native stream is used, the graph's rate is followed, and a daemon that goes away ends
// the reader.
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "read_blocks.hpp"
#include "speaker/linux/backend_common.hpp"
#include "zuvo/audio_actual/speaker.hpp"
#include "zuvo/logging/testing.hpp"
#include "zuvo/test_servers/analysis.hpp"
#include "zuvo/test_servers/process.hpp"
#include "zuvo/test_servers/sound_server.hpp"

namespace zuvo_audio_actual::speaker::linux {
namespace {

using namespace std::chrono_literals;
using speaker_test::read_blocks;
using zuvo::logging::testing::CaptureSink;
using zuvo::test_servers::goertzel_power;
using zuvo::test_servers::PipeWireServer;

std::unique_ptr<PipeWireServer> start_server(unsigned clock_rate = 48000) {
  PipeWireServer::Options options;
  options.clock_rate = clock_rate;
  auto started = PipeWireServer::start(options);
  if (!started) {
    ADD_FAILURE() << started.error();
    return nullptr;
  }
  return std::move(*started);
}

TEST(PipeWireSpeaker, CapturesTheLeftChannelOfTheActiveSinkThroughPipeWire) {
  auto server = start_server();
  ASSERT_TRUE(server);
  // Left 440 Hz, right 1 kHz: only the first channel is kept.
  const std::string file = server->home() + "/left440-right1000.wav";
  auto made = zuvo::test_servers::run({"sox", "-n", "-r", "48000", "-c", "2", file, "synth", "20",
                                       "sine", "440", "sine", "1000", "vol", "0.5"});
  ASSERT_TRUE(made && made->ok());
  ASSERT_TRUE(server->play_file("spk", file));
  std::this_thread::sleep_for(300ms);
  CaptureSink logs;
  auto started = start_speaker_capture(48000, 4800);
  ASSERT_TRUE(started.has_value()) << started.error();

  EXPECT_TRUE(logs.find("pipewire_capture_unavailable", kLogTarget).empty());
  EXPECT_TRUE(logs.find("pulseaudio_capture_initialized", kLogTarget).empty());
  const auto target = logs.find("pipewire_targeting_sink", kLogTarget);
  ASSERT_EQ(target.size(), 1u);
  EXPECT_EQ(target[0].field("zuvo.audio.device"), "spk");
  const auto initialized = logs.find("pipewire_capture_initialized", kLogTarget);
  ASSERT_EQ(initialized.size(), 1u);
  EXPECT_EQ(initialized[0].field("zuvo.audio.sample_rate_hz"), "48000");
  EXPECT_FALSE(started->reader.resampling());

  auto outcome = read_blocks(started->reader, 12, 10s);
  ASSERT_EQ(outcome.blocks.size(), 12u);
  for (const auto& block : outcome.blocks) EXPECT_EQ(block.size(), 4800u);
  const auto samples = outcome.joined(2);
  EXPECT_GT(goertzel_power(samples, 48000, 440), 0.3);
  EXPECT_LT(goertzel_power(samples, 48000, 1000), 0.02);
}

TEST(PipeWireSpeaker, GraphAt44100IsResampledTo48000Blocks) {
  auto server = start_server(44100);
  ASSERT_TRUE(server);
  ASSERT_TRUE(server->play_tone("spk", 440, 20, 44100));
  std::this_thread::sleep_for(300ms);
  CaptureSink logs;
  auto started = start_speaker_capture(48000, 4800);
  ASSERT_TRUE(started.has_value()) << started.error();

  EXPECT_TRUE(logs.find("pipewire_capture_unavailable", kLogTarget).empty());
  const auto initialized = logs.find("pipewire_capture_initialized", kLogTarget);
  ASSERT_EQ(initialized.size(), 1u);
  EXPECT_EQ(initialized[0].field("zuvo.audio.sample_rate_hz"), "44100");
  EXPECT_TRUE(started->reader.resampling());
  EXPECT_EQ(started->reader.buffer_rate(), 44100u);

  auto outcome = read_blocks(started->reader, 12, 10s);
  ASSERT_EQ(outcome.blocks.size(), 12u);
  for (const auto& block : outcome.blocks) EXPECT_EQ(block.size(), 4800u);
  // 440 Hz at the 48 kHz output rate: the conversion kept the pitch. The level is checked
  // loosely: on a loaded machine the tone's player can underrun at the 44.1 kHz graph, which
  // thins the tone without moving it.
  const auto samples = outcome.joined(2);
  const double at_440 = goertzel_power(samples, 48000, 440);
  const double at_479 = goertzel_power(samples, 48000, 479);  // 440 * 48000 / 44100 if not converted
  EXPECT_GT(at_440, 0.1);
  EXPECT_GT(at_440, 10 * at_479);
  EXPECT_LT(at_479, 0.05);
}

TEST(PipeWireSpeaker, DaemonGoneMidCaptureEndsTheReader) {
  auto server = start_server();
  ASSERT_TRUE(server);
  ASSERT_TRUE(server->play_tone("spk", 440, 20));
  std::this_thread::sleep_for(300ms);
  CaptureSink logs;
  auto started = start_speaker_capture(48000, 4800);
  ASSERT_TRUE(started.has_value()) << started.error();
  ASSERT_EQ(read_blocks(started->reader, 3, 10s).blocks.size(), 3u);

  server->stop();
  auto after = read_blocks(started->reader, 1000, 10s);
  EXPECT_TRUE(after.ended);
  EXPECT_FALSE(after.error.has_value());
  const auto errors = logs.find("pipewire_stream_error", kLogTarget);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].level, zuvo::logging::Level::Error);
  // The reader keeps answering its end; releasing it joins the finished thread.
  EXPECT_TRUE(read_blocks(started->reader, 1, 1s).ended);
}

}  // namespace
}  // namespace zuvo_audio_actual::speaker::linux
