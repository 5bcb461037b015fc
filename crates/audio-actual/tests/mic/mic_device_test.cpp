// The microphone choice, lists and capture against real alsa-lib, on a test configuration of
// fake clocked capture devices (platform/alsa/tests/test_pcm_plugin.c), alsa-lib's null and
// file devices, and a device of a sound card that does not exist.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <thread>

#include "mic/capture_internal.hpp"
#include "mic_test_support.hpp"
#include "zuvo/alsa/testing.hpp"
#include "zuvo/audio_actual/capture/joined.hpp"
#include "zuvo/audio_actual/capture/starters.hpp"
#include "zuvo/audio_actual/capture/stream.hpp"
#include "zuvo/audio_actual/mic.hpp"
#include "zuvo/logging/testing.hpp"
#include "zuvo/test_servers/process.hpp"

namespace mic = zuvo_audio_actual::mic;
using zuvo::logging::testing::CaptureSink;
using zuvo_audio_actual::capture::CaptureError;
using namespace std::chrono_literals;

namespace {

const std::string kHost = mic_test::plugin_type() + R"cfg(
pcm.default { type zuvotest hint { show on description "Built-in Microphone" } }
pcm.null { type null hint { show on description "Discard all samples (playback) or generate zero samples (capture)" } }
pcm.speakermonitor { type zuvotest hint { show on description "Monitor of Speakers" } }
pcm.pamonitor { type zuvotest hint { show on description "alsa_output.pci-0000_00_1f.3.analog-stereo.Monitor" } }
pcm.NULL { type zuvotest hint { show on description "Studio Microphone" } }
pcm.namednull { type zuvotest rate 16000 hint { show on description "null" } }
pcm.discarding { type zuvotest rate 32000 hint { show on description "Mic that can discard all samples" } }
pcm.cheap { type zuvotest format "U8" hint { show on description "Cheap USB Mic" } }
pcm.broken { type hw card 7 hint { show on description "Broken Mic" } }
pcm.nodesc { type zuvotest hint { show on } }
pcm.blank { type zuvotest hint { show on description "" } }
pcm.twin1 { type zuvotest rate 44100 hint { show on description "Twin Mic" } }
pcm.twin2 { type zuvotest rate 22050 hint { show on description "Twin Mic" } }
pcm.filemic { type file slave.pcm { type null } file "/dev/null" infile "/dev/zero" format raw hint { show on description "File Mic" } }
pcm.speakers { type null hint { show on description "Speakers|IOIDOutput" } }
pcm.stuck { type zuvotest start_error 5 hint { show on description "Stuck Mic" } }
pcm.vanishing { type zuvotest disconnect_after_ms 300 hint { show on description "Vanishing Mic" } }
)cfg";

const std::vector<std::string> kAllNames = {
    "Built-in Microphone", "null", "Mic that can discard all samples", "Cheap USB Mic", "Broken Mic",
    "Unknown Microphone", "Twin Mic", "File Mic", "Stuck Mic", "Vanishing Mic", "Studio Microphone"};

// A FIFO in a fresh folder, both removed with the object: a fake device configured with it waits
// there until the test opens it for writing.
struct Gate {
  std::string dir = "/tmp/zuvo-gate-XXXXXX";
  std::string path;
  Gate() {
    if (::mkdtemp(dir.data()) == nullptr) return;
    path = dir + "/gate";
    if (::mkfifo(path.c_str(), 0600) != 0) path.clear();
  }
  ~Gate() {
    if (!path.empty()) ::unlink(path.c_str());
    ::rmdir(dir.c_str());
  }
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;
};

// In a child process that may not create any thread (an unprivileged user with a process limit
// of zero): the spawn must fail with the system's text and leave no start pending.
[[noreturn]] void spawn_without_threads(const mic::OpenedMic& opened) {
  const rlimit none{0, 0};
  if (::setgid(65534) != 0 || ::setuid(65534) != 0 || ::setrlimit(RLIMIT_NPROC, &none) != 0) std::_Exit(3);
  auto capture = mic::spawn_mic_capture(opened);
  const bool ok = !capture &&
                  capture.error() ==
                      CaptureError::mic_initialization_failed("Resource temporarily unavailable (os error 11)") &&
                  !mic::mic_stream_starting();
  std::_Exit(ok ? 0 : 1);
}

}  // namespace

// ---- choice ---------------------------------------------------------------------------------------

TEST(MicChoice, CandidatesInOrderWithTheirSkipsAndLogs) {
  mic_test::AlsaHost config(kHost);
  struct Case {
    std::optional<std::string> preferred;
    std::vector<std::string> failed;
    std::string chosen_id;
    std::uint32_t rate;
    const char* logged;  // the one WARN/ERROR expected, if any
  };
  const Case cases[] = {
      {std::nullopt, {}, "default", 48000, nullptr},
      {"File Mic", {}, "filemic", 48000, nullptr},
      {"No Such Mic", {}, "default", 48000, "mic_candidate_device_unresolved"},
      {"Monitor of Speakers", {}, "default", 48000, nullptr},
      {"Broken Mic", {}, "default", 48000, "mic_default_input_config_failed"},
      {"Twin Mic", {}, "twin1", 44100, nullptr},
      {"null", {}, "namednull", 16000, nullptr},
      {"Studio Microphone", {}, "default", 48000, nullptr},  // identifier NULL: never chosen
      {"Mic that can discard all samples", {}, "discarding", 32000, nullptr},
      // The default failed: the listed names follow, monitors and the NULL device passed over.
      {std::nullopt, {"Built-in Microphone"}, "namednull", 16000, nullptr},
      {"Twin Mic", {"Twin Mic", "Built-in Microphone", "null"}, "discarding", 32000, nullptr},
  };
  for (const auto& c : cases) {
    CaptureSink logs;
    auto opened = mic::open_mic_device(c.preferred, c.failed);
    const std::string label = c.preferred.value_or("(none)");
    ASSERT_TRUE(opened) << label << ": " << opened.error();
    EXPECT_EQ(opened->device_handle->id(), c.chosen_id) << label;
    EXPECT_EQ(opened->input_config.sample_rate, c.rate) << label;
    auto info = logs.find("mic_input_initialized", "zuvo_audio_actual::mic");
    ASSERT_EQ(info.size(), 1u) << label;
    EXPECT_EQ(info[0].field("zuvo.audio.sample_rate_hz"), std::to_string(c.rate)) << label;
    std::size_t problems = 0;
    for (const auto& r : logs.records()) problems += r.level >= zuvo::logging::Level::Warn;
    EXPECT_EQ(problems, c.logged ? 1u : 0u) << label;
    if (c.logged) {
      auto record = logs.find(c.logged, "zuvo_audio_actual::mic");
      ASSERT_EQ(record.size(), 1u) << label;
      EXPECT_EQ(record[0].field("device_name"), c.preferred) << label;
    }
    mic::release_mic_device(std::move(*opened));
  }
}

TEST(MicChoice, UnreadableConfigurationIsLoggedWithItsKind) {
  mic_test::AlsaHost config(kHost);
  CaptureSink logs;
  auto opened = mic::open_mic_device("Broken Mic", {});
  ASSERT_TRUE(opened);
  auto error = logs.find("mic_default_input_config_failed");
  ASSERT_EQ(error.size(), 1u);
  EXPECT_EQ(error[0].level, zuvo::logging::Level::Error);
  EXPECT_EQ(error[0].field("error.type"), "device_not_available");
  EXPECT_NE(error[0].field("error")->find("snd_pcm_open(broken)"), std::string::npos) << *error[0].field("error");
  EXPECT_EQ(mic::device_display_name(*opened->device_handle), "Built-in Microphone");
}

TEST(MicChoice, NothingToChooseGivesNoInputDeviceOrMicOpenFailed) {
  {
    mic_test::AlsaHost config(kHost);
    CaptureSink logs;
    auto all_failed = mic::open_mic_device(std::nullopt, kAllNames);
    ASSERT_FALSE(all_failed);
    EXPECT_EQ(all_failed.error(), CaptureError(CaptureError::Kind::MicOpenFailed));
    EXPECT_TRUE(logs.records().empty());
  }
  {
    mic_test::AlsaHost config("");
    CaptureSink logs;
    auto none = mic::open_mic_device(std::nullopt, {});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), CaptureError(CaptureError::Kind::NoInputDevice));
    EXPECT_TRUE(logs.records().empty());
  }
  {
    // A default device that cannot be described, and nothing else.
    mic_test::AlsaHost config(mic_test::plugin_type() + "pcm.default { type zuvotest }\n");
    auto undescribed = mic::open_mic_device(std::nullopt, {});
    ASSERT_FALSE(undescribed);
    EXPECT_EQ(undescribed.error(), CaptureError(CaptureError::Kind::MicOpenFailed));
  }
}

// ---- lists -------------------------------------------------------------------------------------

TEST(MicLists, NamesInHostOrderWithoutMonitorsOrPseudoDevices) {
  mic_test::AlsaHost config(kHost);
  EXPECT_EQ(mic::list_input_device_names(),
            (std::vector<std::string>{"Built-in Microphone", "null", "Mic that can discard all samples",
                                      "Cheap USB Mic", "Broken Mic", "Unknown Microphone", "", "Twin Mic",
                                      "Twin Mic", "File Mic", "Stuck Mic", "Vanishing Mic"}));
  EXPECT_EQ(mic::default_input_device_name(), "Built-in Microphone");
}

TEST(MicLists, DefaultNameFallsBackToUnknownMicrophone) {
  const char* defaults[] = {
      "",                                                                                 // none
      "pcm.default { type null }\n",                                                      // undescribed
      "pcm.default { type null hint { show on description \"\" } }\n",                   // empty
      "pcm.default { type null hint { show on description \"Monitor of Speakers\" } }\n",  // excluded
  };
  for (const char* text : defaults) {
    mic_test::AlsaHost config(text);
    EXPECT_EQ(mic::default_input_device_name(), "Unknown Microphone") << text;
  }
}

TEST(MicLists, FailingEnumerationGivesAnEmptyListAndOneError) {
  mic_test::AlsaHost config("pcm.default { type null \n");
  CaptureSink logs;
  EXPECT_TRUE(mic::list_input_device_names().empty());
  auto errors = logs.find("mic_list_devices_failed", "zuvo_audio_actual::mic");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].level, zuvo::logging::Level::Error);
  EXPECT_NE(errors[0].field("error")->find("snd_device_name_hint"), std::string::npos);
  EXPECT_EQ(mic::default_input_device_name(), "Unknown Microphone");
}

// ---- capture -----------------------------------------------------------------------------------

TEST(MicSource, DeliversToneBlocksOfTheTargetSize) {
  mic_test::AlsaHost config(kHost);
  auto started = mic::open_mic_source(std::nullopt, {}, 4800, 48000);
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(started->device_name, "Built-in Microphone");
  EXPECT_FALSE(started->reader.resampling());
  auto got = mic_test::read(started->reader, 3);
  ASSERT_EQ(got.blocks.size(), 3u);
  for (const auto& block : got.blocks) {
    ASSERT_EQ(block.size(), 4800u);
    EXPECT_NEAR(zuvo::test_servers::goertzel_power(block, 48000, 1000), 0.5, 0.02);
    EXPECT_LT(zuvo::test_servers::goertzel_power(block, 48000, 440), 0.02);
  }
}

TEST(MicSource, ResamplesAnotherDeviceRate) {
  mic_test::AlsaHost config(kHost);
  auto started = mic::open_mic_source("Twin Mic", {}, 4800, 48000);  // 44,100 Hz
  ASSERT_TRUE(started) << started.error();
  EXPECT_TRUE(started->reader.resampling());
  auto got = mic_test::read(started->reader, 3);
  ASSERT_EQ(got.blocks.size(), 3u);
  EXPECT_EQ(got.blocks[2].size(), 4800u);
  EXPECT_GT(zuvo::test_servers::goertzel_power(got.blocks[2], 48000, 1000), 0.4);
}

TEST(MicSource, DeviceThatCannotBeCapturedIsPassedOver) {
  struct Case {
    const char* preferred;
    const char* logged;
    const char* text;
  };
  for (const Case& c : {Case{"Cheap USB Mic", "unsupported", nullptr},
                        Case{"Stuck Mic", "mic_stream_start_failed",
                             "device not available (snd_pcm_start(stuck): Input/output error (-5))"}}) {
    mic_test::AlsaHost config(kHost);
    CaptureSink logs;
    auto started = mic::open_mic_source(c.preferred, {}, 4800, 48000);
    ASSERT_TRUE(started) << c.preferred << ": " << started.error();
    EXPECT_EQ(started->device_name, "Built-in Microphone") << c.preferred;
    auto problem = logs.find(c.logged, "zuvo_audio_actual::mic");
    ASSERT_EQ(problem.size(), 1u) << c.preferred;
    EXPECT_EQ(problem[0].level, zuvo::logging::Level::Error);
    if (c.text) EXPECT_EQ(problem[0].field("error"), c.text);
    else EXPECT_EQ(problem[0].field("sample_format"), "U8");
    EXPECT_EQ(mic_test::read(started->reader, 1).blocks.size(), 1u);
  }
}

TEST(MicSource, RetriesWithoutExclusionsWhenEveryDeviceFailedBefore) {
  mic_test::AlsaHost config(kHost);
  auto started = mic::open_mic_source(std::nullopt, kAllNames, 4800, 48000);
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(started->device_name, "Built-in Microphone");
}

TEST(MicSource, DisconnectEndsTheReaderAfterOneError) {
  mic_test::AlsaHost config(kHost);
  CaptureSink logs;
  auto started = mic::open_mic_source("Vanishing Mic", {}, 4800, 48000);
  ASSERT_TRUE(started) << started.error();
  auto got = mic_test::read(started->reader, 1000);
  EXPECT_TRUE(got.ended);
  EXPECT_GE(got.blocks.size(), 2u);  // about 300 ms came before
  auto errors = logs.find("mic_stream_error", "zuvo_audio_actual::mic");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].field("error")->find("(vanishing)"), std::string::npos) << *errors[0].field("error");
}

TEST(MicOnly, StartFailureIsAnInitializationFailureWithTheBackEndsText) {
  mic_test::AlsaHost config(kHost);
  CaptureSink logs;
  auto reader = mic::start_mic_only_capture("Stuck Mic", 48000);
  ASSERT_FALSE(reader);
  EXPECT_EQ(reader.error(), CaptureError::mic_initialization_failed(
                                "failed to start microphone stream: device not available "
                                "(snd_pcm_start(stuck): Input/output error (-5))"));
  EXPECT_EQ(reader.error().display(),
            "microphone capture initialization failed: failed to start microphone stream: device not "
            "available (snd_pcm_start(stuck): Input/output error (-5))");
  EXPECT_EQ(logs.find("mic_input_initialized").size(), 1u);  // no other device is tried
  EXPECT_FALSE(mic::mic_stream_starting());
}

TEST(MicOnly, UnsupportedFormatAndWorkingDevice) {
  mic_test::AlsaHost config(kHost);
  auto cheap = mic::start_mic_only_capture("Cheap USB Mic", 48000);
  ASSERT_FALSE(cheap);
  EXPECT_EQ(cheap.error(), CaptureError::mic_initialization_failed("unsupported microphone sample format: U8"));
  auto good = mic::start_mic_only_capture(std::nullopt, 48000);
  ASSERT_TRUE(good) << good.error();
  auto got = mic_test::read(*good, 2);
  ASSERT_EQ(got.blocks.size(), 2u);
  EXPECT_EQ(got.blocks[1].size(), 4800u);
}

// A microphone-only recording is not kept alive by a keeper: a device that falls silent without
// reporting an error must still end its stream, so that the recording ends instead of running on
// without sound.
TEST(MicOnly, DeviceThatFallsSilentWithoutAnErrorEndsTheRecordingStream) {
  using namespace zuvo::runtime::awaitable_operators;
  namespace stream = zuvo_audio_actual::capture::stream;
  mic_test::AlsaHost config(
      kHost + "pcm.frozen { type zuvotest freeze_after_ms 500 hint { show on description \"Frozen Mic\" } }\n");
  CaptureSink logs;
  auto reader = mic::start_mic_only_capture("Frozen Mic", 48000);
  ASSERT_TRUE(reader) << reader.error();
  auto& rt = mic_test::test_runtime();
  std::size_t blocks = 0;
  std::vector<std::string> after;  // what came after the blocks
  rt.block_on([&]() -> zuvo::runtime::Task<void> {
    auto s = stream::start_single_source_stream(std::move(*reader), zuvo_audio_actual::capture::CaptureChannel::Mic);
    if (!s) {
      ADD_FAILURE() << s.error();
      co_return;
    }
    const auto deadline = rt.clock().now() + 20s;
    for (;;) {
      auto got = co_await (s->next() || rt.clock().sleep_until(deadline));
      if (got.index() == 1) {
        after.push_back("nothing for 20 s");
        break;
      }
      auto item = std::move(std::get<0>(got));
      if (!item) {
        after.push_back("end");
        break;
      }
      if (auto* error = std::get_if<CaptureError>(&*item)) {
        after.push_back(error->debug());
      } else if (after.empty()) {
        ++blocks;
      } else {
        after.push_back("audio after the error");
      }
    }
  }());
  EXPECT_GE(blocks, 3u);  // the 500 ms before the device fell silent
  EXPECT_EQ(after, (std::vector<std::string>{"MicStreamEnded", "end"}));
  auto stalled = logs.find("single_source_stalled", "zuvo_audio_actual::capture::stream");
  ASSERT_EQ(stalled.size(), 1u);
  EXPECT_EQ(stalled[0].field("channel"), "Mic");
  EXPECT_FALSE(mic::mic_stream_starting());
}

TEST(MicCapture, StartStillBuildingAfterTheWaitBlocksTheNextStart) {
  const Gate gate_fifo;
  ASSERT_FALSE(gate_fifo.path.empty());
  const std::string& gate = gate_fifo.path;
  mic_test::AlsaHost config(kHost + "pcm.slow { type zuvotest start_gate \"" + gate +
                                          "\" hint { show on description \"Slow Mic\" } }\n");
  auto slow = mic::open_mic_device("Slow Mic", {});
  ASSERT_TRUE(slow);
  ASSERT_EQ(slow->device_handle->id(), "slow");
  // Its capture thread now waits inside snd_pcm_start; nobody waits for its report.
  auto timed_out = mic::detail::spawn_mic_capture(*slow, 0s);
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error(), CaptureError::mic_initialization_failed("timed out while starting the microphone stream"));
  EXPECT_TRUE(mic::mic_stream_starting());

  auto pending = CaptureError::mic_initialization_failed("previous microphone startup is still pending");
  auto again = mic::spawn_mic_capture(*slow);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), pending);
  {
    CaptureSink logs;
    auto source = mic::open_mic_source(std::nullopt, {}, 4800, 48000);
    ASSERT_FALSE(source);
    EXPECT_EQ(source.error(), pending);
    EXPECT_TRUE(logs.records().empty());  // no device work at all
  }
  // Let the start finish: the thread finds its stop message and ends. (Releasing the device
  // before would wait for mic_lock, which the building thread holds.)
  const int fd = ::open(gate.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ::close(fd);
  mic::release_mic_device(std::move(*slow));
  for (int i = 0; i < 500 && mic::mic_stream_starting(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(mic::mic_stream_starting());
  auto next = mic::open_mic_source(std::nullopt, {}, 4800, 48000);
  EXPECT_TRUE(next) << next.error();
}

TEST(MicCapture, ThreadThatCannotBeCreatedFailsTheStart) {
  mic_test::AlsaHost config(kHost);
  auto opened = mic::open_mic_device(std::nullopt, {});
  ASSERT_TRUE(opened);
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to drop to an unprivileged user";
  EXPECT_EXIT(spawn_without_threads(*opened), ::testing::ExitedWithCode(0), "");
  mic::release_mic_device(std::move(*opened));
}

namespace {

// Whether a thread of this process has the name `name`.
bool thread_alive(const std::string& name) {
  const auto names = zuvo::test_servers::thread_names();
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Waits up to `limit` until whether a thread named `name` is alive is `alive`; whether it came
// to be. The thread list lags what the threads do: a clean-up thread is done with its work a
// moment before it is gone from the list, and a new thread takes its name only once it runs
// (which on a busy machine can be after its waiter gave up on it).
bool thread_comes_to(const std::string& name, bool alive, std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (thread_alive(name) != alive) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Restores the capture threads' close limit when the test ends.
struct CloseLimit {
  explicit CloseLimit(std::chrono::milliseconds limit) { mic::detail::set_stream_close_limit(limit); }
  ~CloseLimit() { mic::detail::set_stream_close_limit(mic::detail::kStreamCloseLimit); }
};

}  // namespace

TEST(MicCapture, CloseThatHangsIsLeftBehindAndTheNextStartProceeds) {
  const Gate gate_fifo;
  ASSERT_FALSE(gate_fifo.path.empty());
  const std::string& gate = gate_fifo.path;
  mic_test::AlsaHost config(kHost + "pcm.hanging { type zuvotest close_gate \"" + gate +
                            "\" hint { show on description \"Hanging Mic\" } }\n");
  const auto release_gate = [&] {
    const int fd = ::open(gate.c_str(), O_WRONLY);  // waits for the close at the gate
    if (fd >= 0) ::close(fd);
  };
  CloseLimit limit(50ms);
  CaptureSink logs;

  {
    auto hanging = mic::open_mic_source("Hanging Mic", {}, 4800, 48000);
    ASSERT_TRUE(hanging) << hanging.error();
    ASSERT_EQ(hanging->device_name, "Hanging Mic");
    ASSERT_EQ(mic_test::read(hanging->reader, 1).blocks.size(), 1u);
  }  // the capture thread closes the stream, which now hangs in the device's close

  // The next start does not wait for that close. (Without the limit it would wait for ever;
  // then the gate is opened so that the test fails instead of hanging.)
  auto next = std::async(std::launch::async, [] { return mic::open_mic_source(std::nullopt, {}, 4800, 48000); });
  if (next.wait_for(10s) != std::future_status::ready) {
    release_gate();
    FAIL() << "the next start waited for the hanging close";
  }
  auto started = next.get();
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(started->device_name, "Built-in Microphone");
  EXPECT_EQ(mic_test::read(started->reader, 1).blocks.size(), 1u);

  const auto stuck = logs.find("mic_stream_close_stuck", "zuvo_audio_actual::mic");
  ASSERT_EQ(stuck.size(), 1u);
  EXPECT_EQ(stuck[0].level, zuvo::logging::Level::Warn);
  // Held at the gate, the clean-up thread stays.
  EXPECT_TRUE(thread_comes_to("zuvo-mic-close", true));

  // Once the device lets go, the clean-up thread ends by itself.
  release_gate();
  EXPECT_TRUE(thread_comes_to("zuvo-mic-close", false));
}

TEST(MicCapture, CloseWithinTheLimitLogsNothing) {
  mic_test::AlsaHost config(kHost);
  CaptureSink logs;
  for (int round = 0; round < 3; ++round) {
    auto started = mic::open_mic_source(std::nullopt, {}, 4800, 48000);
    ASSERT_TRUE(started) << started.error();
    ASSERT_EQ(mic_test::read(started->reader, 1).blocks.size(), 1u);
  }
  EXPECT_TRUE(mic::detail::wait_capture_threads_idle(10s));
  EXPECT_TRUE(logs.find("mic_stream_close_stuck", "zuvo_audio_actual::mic").empty());
  // Every close finished (the count is idle), so each clean-up thread is ending by itself.
  EXPECT_TRUE(thread_comes_to("zuvo-mic-close", false));
}

// ---- recovery on real devices -----------------------------------------------------------------

// The chosen microphone goes away during a recording and comes back: the capture goes on with
// the next device meanwhile, and returns to the chosen one once it works again.
TEST(MicRecovery, TheChosenDeviceIsTakenBackOnceItWorksAgain) {
  namespace cap = zuvo_audio_actual::capture;
  namespace recovery = cap::recovery;
  using zuvo::runtime::Task;
  using namespace zuvo::runtime::awaitable_operators;
  std::string dir = "/tmp/zuvo-outage-XXXXXX";
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  const std::string outage = dir + "/gone";
  {
    mic_test::AlsaHost config(mic_test::plugin_type() + R"cfg(
pcm.default { type zuvotest frequency 440 hint { show on description "Built-in Microphone" } }
pcm.chosen { type zuvotest outage_file ")cfg" + outage + R"cfg(" hint { show on description "Chosen Mic" } }
)cfg");
    recovery::SourceStarter mic = [](const std::optional<std::string>& device, const std::vector<std::string>& failed) {
      return mic::open_mic_source(device, failed, 4800, 48000);
    };
    recovery::SourceStarter speaker = [](const std::optional<std::string>&, const std::vector<std::string>&) -> recovery::StartResult {
      return zuvo::Err{CaptureError(CaptureError::Kind::SpeakerStreamSetupFailed)};
    };
    recovery::PreferredStarter take_back = [](const std::string& device) {
      return mic::open_preferred_mic_source(device, 4800, 48000);
    };
    auto& rt = mic_test::test_runtime();
    std::vector<std::string> readies;
    rt.block_on([&]() -> Task<void> {
      auto s = cap::stream::start_capture_stream_with(cap::CaptureStreamConfig{"Chosen Mic", 4800, 48000, false},
                                                      mic, speaker, take_back);
      if (!s) {
        ADD_FAILURE() << s.error();
        co_return;
      }
      auto& clock = rt.clock();
      // The device of the microphone's next ChannelReady, reading past everything else.
      auto next_ready = [&]() -> Task<std::string> {
        const auto deadline = clock.now() + 30s;
        for (;;) {
          auto got = co_await (s->next() || clock.sleep_until(deadline));
          if (got.index() == 1) co_return "(none within 30 s)";
          auto& item = std::get<0>(got);
          if (!item) co_return "(end)";
          const auto* event = std::get_if<cap::CaptureEvent>(&*item);
          const auto* ready = event ? std::get_if<cap::ChannelReadyEvent>(event) : nullptr;
          if (ready && ready->channel == cap::CaptureChannel::Mic) co_return ready->device.value_or("-");
        }
      };
      readies.push_back(co_await next_ready());
      std::ofstream(outage).put('x');  // the chosen device goes away
      readies.push_back(co_await next_ready());
      ::unlink(outage.c_str());  // and comes back
      readies.push_back(co_await next_ready());
    }());
    EXPECT_EQ(readies, (std::vector<std::string>{"Chosen Mic", "Built-in Microphone", "Chosen Mic"}));
  }
  ::unlink(outage.c_str());
  ::rmdir(dir.c_str());
}
