// Recording runs in real time on a private PulseAudio: a 440 Hz tone on the microphone source
// and a 1 kHz tone on the default sink. The pieces are unsealed with the device key, joined and
// decoded, and each side's tone is found on its own channel.
#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "desktop_support.hpp"
#include "zuvo/test_servers/analysis.hpp"
#include "zuvo/test_servers/gtest_environment.hpp"
#include "zuvo/test_servers/sound_server.hpp"

namespace {

using namespace zuvo_desktop_lib::desktop_testing;
using namespace zuvo_recorder::run_testing;
namespace rec = zuvo_desktop_lib::recording;
using json = nlohmann::ordered_json;
using Pa = zuvo::test_servers::ServerEnvironment<zuvo::test_servers::PulseAudioServer>;

auto* const pa_env = ::testing::AddGlobalTestEnvironment(new Pa());

constexpr double kMicTone = 440.0;
constexpr double kSystemTone = 1000.0;

// The run's audio: every piece opened with the recording key (unwrapped with the device key),
// joined in seq order, decoded.
Decoded decode_run(TestProgram& program, const fs::path& dir, const json& summary) {
  json manifest = manifest_json(dir);
  auto identity = program.app->devices->load_or_create(program.app->data_folder);
  EXPECT_TRUE(identity);
  auto id = zuvo_seal::parse_uuid(manifest["recordingId"].get<std::string>());
  auto wrapped = zuvo_seal::decode_base64(manifest["localKey"].get<std::string>());
  EXPECT_TRUE(id && wrapped);
  auto key = zuvo_seal::unwrap_recording_key(*wrapped, (*identity)->key.bytes(), *id);
  EXPECT_TRUE(key) << "the recording key does not open with the device key";
  Bytes stream;
  for (const auto& piece : summary["pieces"]) {
    auto opened = open_sealed_piece(read_file(piece["path"].get<std::string>()), key->data());
    EXPECT_TRUE(opened) << piece["path"];
    if (opened) stream.insert(stream.end(), opened->begin(), opened->end());
  }
  EXPECT_TRUE(ends_with_eos(stream));
  return decode(stream);
}

std::vector<float> seconds_of(const std::vector<float>& mono, double from, double to) {
  const auto a = static_cast<std::size_t>(from * 48000), b = static_cast<std::size_t>(to * 48000);
  if (mono.size() < b) return {};
  return std::vector<float>(mono.begin() + static_cast<long>(a), mono.begin() + static_cast<long>(b));
}

class RealRecording : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& pa = Pa::server();
    auto mic = pa.play_tone("micfeed", kMicTone, 60);
    ASSERT_TRUE(mic) << mic.error();
    auto system = pa.play_tone("spk", kSystemTone, 60);
    ASSERT_TRUE(system) << system.error();
    // The players connect in the background, and the system side records the sink something
    // plays to: a capture started while only the microphone's tone plays would follow "micfeed".
    // Both players' streams are on the server before the test starts one.
    const std::string players[] = {std::to_string(pa.client(*mic)->pid()), std::to_string(pa.client(*system)->pid())};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::string inputs;
    for (;;) {
      inputs = pa.pactl({"list", "sink-inputs"}).value_or("");
      if (std::all_of(std::begin(players), std::end(players), [&](const std::string& pid) {
            return inputs.find("application.process.id = \"" + pid + "\"") != std::string::npos;
          })) {
        break;
      }
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the tones are not both playing:\n" << inputs;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  void TearDown() override { Pa::server().stop_tones(); }

  FakeInhibit inhibit;
  ScopedSetEnv path{"PATH", inhibit.dir().string() + ":" + ::getenv("PATH")};
};

TEST_F(RealRecording, MicAndSystemForThirtyFiveSeconds) {
  TestProgram program(rec::device_capture());
  auto started = program.start({{"source", "mic_and_system"}});
  ASSERT_TRUE(started) << started.error();
  const fs::path dir = (*started)["dir"].get<std::string>();

  // 35 s of audio: 350 level events, one per 100 ms block.
  program.shell->wait_for_event("recorder:level", 350);
  auto stopped = program.stop();
  ASSERT_TRUE(stopped) << stopped.error();
  const json& summary = *stopped;
  EXPECT_TRUE(summary["error"].is_null()) << summary["error"];
  ASSERT_EQ(summary["pieces"].size(), 2u);
  EXPECT_EQ(summary["pieces"][0]["durationMs"], 30000);
  EXPECT_EQ(summary["pieces"][1]["startMs"], 30000);
  EXPECT_GE(summary["pieces"][1]["durationMs"].get<int>(), 5000);
  EXPECT_GT(summary["micPeak"].get<double>(), 0.2);
  EXPECT_GT(summary["systemPeak"].get<double>(), 0.2);

  // recording.json lists both pieces with the sizes of their files.
  json manifest = manifest_json(dir);
  ASSERT_EQ(manifest["pieces"].size(), 2u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(manifest["pieces"][i]["seq"], i);
    EXPECT_EQ(manifest["pieces"][i]["file"], i == 0 ? "0000.acp" : "0001.acp");
    EXPECT_EQ(manifest["pieces"][i]["bytes"], fs::file_size(dir / manifest["pieces"][i]["file"].get<std::string>()));
    EXPECT_EQ(manifest["pieces"][i]["bytes"], summary["pieces"][i]["bytes"]);
  }
  EXPECT_FALSE(manifest["finishedAtMs"].is_null());

  // The events, in order: started, both sides ready, the pieces as they were finished, stopped;
  // in between, for every block its 16 kHz audio, then its level.
  auto names = program.shell->event_names(true);
  ASSERT_GE(names.size(), 5u);
  EXPECT_EQ(names.back(), "recorder:stopped");
  std::vector<std::string> pieces_and_stop(names.end() - 3, names.end());
  EXPECT_EQ(pieces_and_stop, (std::vector<std::string>{"recorder:piece", "recorder:piece", "recorder:stopped"}));
  const auto started_at = std::find(names.begin(), names.end(), "recorder:started");
  ASSERT_NE(started_at, names.end());
  EXPECT_EQ(std::count(names.begin(), names.end(), "recorder:status"), 2);
  std::vector<std::string> ready;
  for (const auto& s : program.shell->events("recorder:status")) ready.push_back(s["channel"]);
  std::sort(ready.begin(), ready.end());
  EXPECT_EQ(ready, (std::vector<std::string>{"mic", "system"}));
  std::string last;
  int pairs = 0;
  for (const auto& e : program.shell->event_names()) {
    if (e != "recorder:audio" && e != "recorder:level") continue;
    if (e == "recorder:level") {
      EXPECT_EQ(last, "recorder:audio");
      ++pairs;
    }
    last = e;
  }
  EXPECT_GE(pairs, 350);
  // The stop drains the capture: its last blocks, shorter than the level's 100 ms, may follow
  // the last level event.
  const auto last_level = program.shell->events("recorder:level").back()["elapsedMs"].get<std::uint64_t>();
  EXPECT_LE(last_level, summary["durationMs"].get<std::uint64_t>());
  EXPECT_LT(summary["durationMs"].get<std::uint64_t>() - last_level, 200u);

  // Both tones, each on its own channel.
  auto decoded = decode_run(program, dir, summary);
  ASSERT_TRUE(decoded.ok);
  ASSERT_EQ(decoded.channels, 2);
  EXPECT_GE(decoded.frames_read, 35 * 48000);
  for (auto [from, to] : {std::pair{5.0, 10.0}, std::pair{31.0, 34.0}}) {
    SCOPED_TRACE(from);
    auto mic = seconds_of(channel_of(decoded.samples, 2, 0), from, to);
    auto system = seconds_of(channel_of(decoded.samples, 2, 1), from, to);
    EXPECT_GT(zuvo::test_servers::goertzel_power(mic, 48000, kMicTone), 0.15);
    EXPECT_LT(zuvo::test_servers::goertzel_power(mic, 48000, kSystemTone), 0.02);
    EXPECT_GT(zuvo::test_servers::goertzel_power(system, 48000, kSystemTone), 0.15);
    EXPECT_LT(zuvo::test_servers::goertzel_power(system, 48000, kMicTone), 0.02);
  }
}

TEST_F(RealRecording, MicrophoneAloneGivesOneChannel) {
  TestProgram program(rec::device_capture());
  auto started = program.start({{"source", "mic"}});
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ((*started)["channels"], 1);
  const fs::path dir = (*started)["dir"].get<std::string>();
  program.shell->wait_for_event("recorder:level", 30);
  auto stopped = program.stop();
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_TRUE((*stopped)["systemPeak"].is_null());
  auto statuses = program.shell->events("recorder:status");
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses[0], json::parse(R"({"kind":"channelReady","channel":"mic","device":null})"));
  auto decoded = decode_run(program, dir, *stopped);
  ASSERT_TRUE(decoded.ok);
  EXPECT_EQ(decoded.channels, 1);
  auto mic = seconds_of(decoded.samples, 1.0, 2.5);
  EXPECT_GT(zuvo::test_servers::goertzel_power(mic, 48000, kMicTone), 0.15);
  EXPECT_LT(zuvo::test_servers::goertzel_power(mic, 48000, kSystemTone), 0.02);
}

// Page-given device names on a microphone-only start: short names (kept inside the string
// object itself), the sound server's own names, a long one and odd bytes, each started and
// stopped a few times over. Every start answers (a status or an error text) and nothing breaks.
TEST_F(RealRecording, MicrophoneStartsTakeAnyDeviceNameRepeatedly) {
  TestProgram program(rec::device_capture());
  const std::vector<std::string> names = {"short", "default", "pulse", "", "x", std::string(300, 'd'),
                                          "bad\xff\xfe name", "with spaces and \xc3\xa9"};
  for (const auto& name : names) {
    for (int i = 0; i < 3; ++i) {
      auto started = program.start({{"source", "mic"}, {"device", name}});
      if (!started) {
        EXPECT_FALSE(started.error().empty()) << name;
        continue;
      }
      EXPECT_EQ((*started)["channels"], 1) << name;
      auto stopped = program.stop();
      EXPECT_TRUE(stopped) << name << ": " << stopped.error();
    }
  }
  EXPECT_FALSE(program.current_recording());
}

}  // namespace
