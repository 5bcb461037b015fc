// System-audio capture against a private PulseAudio server (no PipeWire daemon): the choice of
// the output device to record and the monitor-source fallback of the capture.
#include <unistd.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "read_blocks.hpp"
#include "speaker/linux/backend_common.hpp"
#include "speaker/linux/pulse_handles.hpp"
#include "speaker/linux/sink_target.hpp"
#include "zuvo/audio_actual/speaker.hpp"
#include "zuvo/logging/testing.hpp"
#include "zuvo/test_servers/analysis.hpp"
#include "zuvo/test_servers/sound_server.hpp"

namespace zuvo_audio_actual::speaker::linux {
namespace {

using namespace std::chrono_literals;
using speaker_test::read_blocks;
using zuvo::test_servers::goertzel_power;
using zuvo::test_servers::PulseAudioServer;

// Waits until `ready` holds, checking every 20 ms, for at most `limit`.
template <class Ready>
bool wait_until(Ready ready, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// How many streams the server lists as playing into sink `name` (from `pactl list short`: a
// sink's first column is its index, a sink input's second column the index of its sink).
std::size_t streams_on(PulseAudioServer& server, const std::string& name) {
  auto column = [](const std::string& line, std::size_t n) {
    std::istringstream words(line);
    std::string word;
    for (std::size_t i = 0; i <= n && words >> word;) ++i;
    return word;
  };
  auto lines = [](const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  };
  std::string index;
  for (const auto& line : lines(server.pactl({"list", "short", "sinks"}).value_or(""))) {
    if (column(line, 1) == name) index = column(line, 0);
  }
  if (index.empty()) return 0;
  std::size_t count = 0;
  for (const auto& line : lines(server.pactl({"list", "short", "sink-inputs"}).value_or(""))) {
    count += column(line, 1) == index;
  }
  return count;
}

// A private PulseAudio server (default sink "spk") with a second null sink "other".
std::unique_ptr<PulseAudioServer> start_server() {
  auto started = PulseAudioServer::start();
  if (!started) {
    ADD_FAILURE() << started.error();
    return nullptr;
  }
  auto server = std::move(*started);
  auto other = server->load_module("module-null-sink", {"sink_name=other", "rate=48000"});
  if (!other) {
    ADD_FAILURE() << other.error();
    return nullptr;
  }
  // Like the fixture's own sinks: a low-latency reader keeps the null sink from rendering in
  // blocks of up to 2 s.
  auto keep_alive = server->spawn_client(
      {"parec", "--latency-msec=10", "--client-name=test-keepalive", "-d", "other.monitor", "--raw"});
  if (!keep_alive) {
    ADD_FAILURE() << keep_alive.error();
    return nullptr;
  }
  std::this_thread::sleep_for(2200ms);
  return server;
}

std::unique_ptr<PulseClient> connect_ready(const char* name) {
  auto connected = PulseClient::connect(name);
  if (auto* error = std::get_if<std::string>(&connected)) {
    ADD_FAILURE() << *error;
    return nullptr;
  }
  auto client = std::get<std::unique_ptr<PulseClient>>(std::move(connected));
  const auto failure = wait_for_context_ready(client->loop(), client->context());
  EXPECT_FALSE(failure.has_value()) << *failure;
  return client;
}

// A playback stream of this test process on `sink`. `process_id` replaces the stream's
// "application.process.id" (none keeps this process's own id).
class Playback {
 public:
  Playback(PulseClient& client, const std::string& sink, bool corked,
           std::optional<std::string> process_id)
      : client_(client) {
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, 1};
    pa_proplist* properties = pa_proplist_new();
    if (process_id) pa_proplist_sets(properties, "application.process.id", process_id->c_str());
    PaLoopLock lock(client_.loop());
    stream_.reset(pa_stream_new_with_proplist(client_.context(), "test-playback", &spec, nullptr,
                                              properties));
    pa_proplist_free(properties);
    const auto flags = corked ? PA_STREAM_START_CORKED : PA_STREAM_NOFLAGS;
    pa_stream_connect_playback(stream_.get(), sink.c_str(), nullptr, flags, nullptr, nullptr);
  }
  ~Playback() {
    PaLoopLock lock(client_.loop());
    pa_stream_disconnect(stream_.get());
    stream_.reset();
  }

  bool ready() {
    PaLoopLock lock(client_.loop());
    return pa_stream_get_state(stream_.get()) == PA_STREAM_READY;
  }

 private:
  PulseClient& client_;
  PaStreamPtr stream_;
};

class PulseAudioSpeakerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = start_server(); }
  static void TearDownTestSuite() { server_.reset(); }
  void SetUp() override { ASSERT_TRUE(server_) << "no PulseAudio server"; }
  static std::unique_ptr<PulseAudioServer> server_;
};
std::unique_ptr<PulseAudioServer> PulseAudioSpeakerTest::server_;

TEST_F(PulseAudioSpeakerTest, ActiveSinkIsTheOneAnotherClientPlaysTo) {
  auto client = connect_ready("zuvo-test-player");
  ASSERT_TRUE(client);
  const std::string foreign = "1";  // not this process
  const std::string own = std::to_string(::getpid());

  struct Stream {
    const char* sink;
    bool corked;
    std::optional<std::string> process_id;
  };
  struct Case {
    const char* name;
    std::vector<Stream> streams;
    std::optional<std::string> chosen;
    bool logged;
  };
  const Case cases[] = {
      {"nothing plays", {}, std::nullopt, false},
      {"only this process plays", {{"other", false, own}}, std::nullopt, false},
      {"a paused stream does not count", {{"other", true, foreign}}, std::nullopt, false},
      {"one sink plays, not the default", {{"other", false, foreign}}, "other", true},
      {"several streams on one sink", {{"other", false, foreign}, {"other", false, "2"}}, "other",
       true},
      {"the default among the active sinks",
       {{"other", false, foreign}, {"spk", false, foreign}}, "spk", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::unique_ptr<Playback>> playing;
    for (const auto& s : c.streams) {
      playing.push_back(std::make_unique<Playback>(*client, s.sink, s.corked, s.process_id));
    }
    for (auto& p : playing) {
      ASSERT_TRUE(wait_until([&] { return p->ready(); }, 5s));
    }
    zuvo::logging::testing::CaptureSink logs;
    auto chooser = connect_ready("zuvo-speaker-list");
    ASSERT_TRUE(chooser);
    const auto chosen = find_active_sink(chooser->loop(), chooser->context());
    if (c.chosen) {
      ASSERT_TRUE(chosen.has_value());
      EXPECT_EQ(chosen->name, *c.chosen);
      EXPECT_EQ(chosen->monitor_source, *c.chosen + ".monitor");
    } else {
      EXPECT_FALSE(chosen.has_value());
    }
    const auto lines = logs.find("speaker_capture_following_active_sink", kLogTarget);
    if (c.logged) {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].level, zuvo::logging::Level::Info);
      EXPECT_EQ(lines[0].field("zuvo.audio.device"), *c.chosen);
    } else {
      EXPECT_TRUE(lines.empty());
    }
  }
}

TEST_F(PulseAudioSpeakerTest, DefaultSinkIsTheServersDefault) {
  auto client = connect_ready("zuvo-speaker-list");
  ASSERT_TRUE(client);
  EXPECT_EQ(query_default_sink(client->loop(), client->context()), "spk");
}

TEST_F(PulseAudioSpeakerTest, CapturesTheMonitorOfTheSinkBeingPlayedTo) {
  struct Case {
    const char* sink;
    const char* monitor;
  };
  for (const Case c : {Case{"spk", "spk.monitor"}, Case{"other", "other.monitor"}}) {
    SCOPED_TRACE(c.sink);
    auto tone = server_->play_tone(c.sink, 440, 20);
    ASSERT_TRUE(tone) << tone.error();
    // paplay connects in the background: the capture follows the sink being played to only once
    // the server lists the tone's stream on it.
    ASSERT_TRUE(wait_until([&] { return streams_on(*server_, c.sink) > 0; }, 30s)) << c.sink;
    zuvo::logging::testing::CaptureSink logs;
    auto started = start_speaker_capture(48000, 4800);
    ASSERT_TRUE(started.has_value()) << started.error();
    EXPECT_FALSE(started->device_name.has_value());

    const auto unavailable = logs.find("pipewire_capture_unavailable", kLogTarget);
    ASSERT_EQ(unavailable.size(), 1u);
    EXPECT_EQ(unavailable[0].level, zuvo::logging::Level::Warn);
    EXPECT_EQ(unavailable[0].field("error"), "Failed to connect to PipeWire core");
    const auto monitor = logs.find("connecting_to_monitor_device", kLogTarget);
    ASSERT_EQ(monitor.size(), 1u);
    EXPECT_EQ(monitor[0].field("zuvo.audio.device"), c.monitor);
    const auto initialized = logs.find("pulseaudio_capture_initialized", kLogTarget);
    ASSERT_EQ(initialized.size(), 1u);
    EXPECT_EQ(initialized[0].field("zuvo.audio.sample_rate_hz"), "48000");
    // The capture's connection never takes audio through shared memory.
    const auto clients = server_->pactl({"list", "clients"});
    ASSERT_TRUE(clients) << clients.error();
    const auto capture_client = clients->find("application.name = \"zuvo-speaker-capture\"");
    ASSERT_NE(capture_client, std::string::npos) << *clients;
    const auto block = clients->rfind("Client #", capture_client);
    const auto next_client = clients->find("Client #", capture_client);
    ASSERT_NE(block, std::string::npos);
    EXPECT_NE(clients->substr(block, next_client - block)
                  .find("context.force.disable.shm = \"true\""),
              std::string::npos)
        << *clients;

    auto outcome = read_blocks(started->reader, 15, 10s);
    ASSERT_EQ(outcome.blocks.size(), 15u);
    for (const auto& read : outcome.blocks) EXPECT_EQ(read.size(), 4800u);
    // The first blocks may hold the silence from before the tone reached the monitor.
    const auto samples = outcome.joined(5);
    EXPECT_GT(goertzel_power(samples, 48000, 440), 0.3);
    EXPECT_LT(goertzel_power(samples, 48000, 1000), 0.02);
    server_->stop_tone(*tone);
  }
}

TEST_F(PulseAudioSpeakerTest, ReaderThatCannotBeBuiltStopsTheBackEnd) {
  // A target rate of 0 gives a conversion ratio the reader refuses.
  auto started = start_speaker_capture(0, 4800);
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error(),
            capture::CaptureError(capture::CaptureError::Kind::SpeakerStreamSetupFailed));
  // The monitor stream that had started is gone again.
  auto outputs = server_->pactl({"list", "source-outputs"});
  ASSERT_TRUE(outputs) << outputs.error();
  EXPECT_EQ(outputs->find("zuvo-capture"), std::string::npos) << *outputs;
}

TEST(PulseAudioSpeakerStop, ServerGoneMidCaptureNeitherCrashesNorHangs) {
  auto server = start_server();
  ASSERT_TRUE(server);
  ASSERT_TRUE(server->play_tone("spk", 440, 20));
  std::this_thread::sleep_for(300ms);
  auto started = start_speaker_capture(48000, 4800);
  ASSERT_TRUE(started.has_value()) << started.error();
  ASSERT_EQ(read_blocks(started->reader, 3, 10s).blocks.size(), 3u);

  server->stop();
  // The monitor stream's loop keeps polling the dead connection: the reader yields what was
  // left in the ring, then nothing, without ending (the keeper's watchdog decides).
  read_blocks(started->reader, 100, 1s);
  const auto later = read_blocks(started->reader, 1, 500ms);
  EXPECT_TRUE(later.blocks.empty());
  EXPECT_FALSE(later.ended);
  // Releasing the reader still stops the back end and joins its thread at once.
  const auto before_release = std::chrono::steady_clock::now();
  { auto released = std::move(started->reader); }
  EXPECT_LT(std::chrono::steady_clock::now() - before_release, 2s);
}

}  // namespace
}  // namespace zuvo_audio_actual::speaker::linux
