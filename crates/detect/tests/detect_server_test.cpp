// The listing and the detector against a private sound server (PulseAudio, or PipeWire's
// PulseAudio interface when built with ZUVO_DETECT_ON_PIPEWIRE), with stand-in recording
// applications: parec clients carrying application.name and application.process.binary, and
// record streams of this process whose client claims another process id (so that they can be
// corked and named at will).
#include <gtest/gtest.h>
#include <pulse/context.h>
#include <pulse/proplist.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "zuvo/detect/list.hpp"
#include "zuvo/detect/mic.hpp"
#include "zuvo/logging/testing.hpp"
#include "zuvo/test_servers/gtest_environment.hpp"
#include "zuvo/test_servers/sound_server.hpp"

namespace zuvo_detect {
namespace {

using namespace std::chrono_literals;
using list::linux::list_mic_apps;
using mic::linux::DetectorHandle;
using mic::linux::MicEvent;
using zuvo::logging::testing::CaptureSink;
namespace ts = zuvo::test_servers;

#ifdef ZUVO_DETECT_ON_PIPEWIRE
using Server = ts::PipeWireServer;
ts::PipeWireServer::Options server_options() { return {}; }
#else
using Server = ts::PulseAudioServer;
ts::PulseAudioServer::Options server_options() {
  ts::PulseAudioServer::Options o;
  o.keep_alive = false;  // its readers would show up as recording applications
  return o;
}
#endif
using Env = ts::ServerEnvironment<Server>;
[[maybe_unused]] auto* const env = ::testing::AddGlobalTestEnvironment(new Env(server_options()));

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// A client of this process with its own connection; its streams record from the default source.
// Unless `own` is set, the client claims another process id, so the listing treats it as another
// program. Properties left out are set neither on the client nor on the stream.
// Starts the detector into `slot` and waits until it watches the server; `counters` are its own.
void start_watching(std::optional<DetectorHandle>& slot, mic::linux::MicEventCallback callback,
                    std::shared_ptr<mic::linux::DetectorCounters>& counters) {
  mic::linux::start_mic_detector(slot, std::move(callback));
  ASSERT_TRUE(slot);
  counters = slot->counters;
  ASSERT_TRUE(eventually([&] { return counters->watching.load(); }));
}

class StandIn {
 public:
  struct Props {
    std::optional<std::string> name;
    std::optional<std::string> binary;
    bool own = false;
  };
  explicit StandIn(Props props) {
    loop_ = pa_threaded_mainloop_new();
    pa_proplist* client = pa_proplist_new();
    if (!props.own) pa_proplist_sets(client, PA_PROP_APPLICATION_PROCESS_ID, "999999");
    pa_proplist_sets(client, PA_PROP_APPLICATION_NAME, props.name.value_or("stand-in").c_str());
    pa_proplist_sets(client, PA_PROP_APPLICATION_PROCESS_BINARY, props.binary.value_or("stand-in").c_str());
    context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), nullptr, client);
    pa_proplist_free(client);
    pa_context_set_state_callback(context_, [](pa_context*, void* l) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(l), 0); }, loop_);
    pa_context_connect(context_, nullptr, PA_CONTEXT_NOFLAGS, nullptr);
    pa_threaded_mainloop_start(loop_);
    pa_threaded_mainloop_lock(loop_);
    while (pa_context_get_state(context_) != PA_CONTEXT_READY && PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) {
      pa_threaded_mainloop_wait(loop_);
    }
    ready_ = pa_context_get_state(context_) == PA_CONTEXT_READY;
    pa_threaded_mainloop_unlock(loop_);
    props_ = std::move(props);
  }
  ~StandIn() {
    pa_threaded_mainloop_lock(loop_);
    for (auto* s : streams_) {
      pa_stream_disconnect(s);
      pa_stream_unref(s);
    }
    pa_context_disconnect(context_);
    pa_threaded_mainloop_unlock(loop_);
    pa_threaded_mainloop_stop(loop_);
    pa_context_unref(context_);
    pa_threaded_mainloop_free(loop_);
  }
  bool ready() const { return ready_; }

  // A new record stream (its properties: the client's, with `name` and `binary` on the stream
  // when given); its index among this client's streams.
  std::size_t record(std::optional<std::string> name = std::nullopt, std::optional<std::string> binary = std::nullopt,
                     bool corked = false) {
    pa_proplist* p = pa_proplist_new();
    if (name) pa_proplist_sets(p, PA_PROP_APPLICATION_NAME, name->c_str());
    if (binary) pa_proplist_sets(p, PA_PROP_APPLICATION_PROCESS_BINARY, binary->c_str());
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, 1};
    pa_threaded_mainloop_lock(loop_);
    pa_stream* s = pa_stream_new_with_proplist(context_, "stand-in capture", &spec, nullptr, p);
    pa_proplist_free(p);
    pa_stream_set_state_callback(s, [](pa_stream*, void* l) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(l), 0); }, loop_);
    pa_stream_set_read_callback(s, [](pa_stream* st, size_t, void*) {
      const void* data;
      size_t n;
      while (pa_stream_readable_size(st) > 0 && pa_stream_peek(st, &data, &n) == 0 && n > 0) pa_stream_drop(st);
    }, nullptr);
    pa_stream_connect_record(s, nullptr, nullptr, corked ? PA_STREAM_START_CORKED : PA_STREAM_NOFLAGS);
    while (pa_stream_get_state(s) != PA_STREAM_READY && PA_STREAM_IS_GOOD(pa_stream_get_state(s))) pa_threaded_mainloop_wait(loop_);
    streams_.push_back(s);
    pa_threaded_mainloop_unlock(loop_);
    return streams_.size() - 1;
  }
  // Corks or uncorks a stream and waits for the server's answer.
  void cork(std::size_t index, bool corked) {
    pa_threaded_mainloop_lock(loop_);
    pa_operation* op = pa_stream_cork(streams_.at(index), corked ? 1 : 0,
                                      [](pa_stream*, int, void* l) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(l), 0); }, loop_);
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop_);
    pa_operation_unref(op);
    pa_threaded_mainloop_unlock(loop_);
  }

 private:
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  std::vector<pa_stream*> streams_;
  Props props_;
  bool ready_ = false;
};

// A parec stand-in: a real recording program of another process, its stream named by properties.
int start_parec(const std::string& name, const std::string& binary) {
  auto id = Env::server().spawn_client({"parec", "--latency-msec=50", "--property=application.name=" + name,
                                        "--property=application.process.binary=" + binary, "/dev/null"});
  EXPECT_TRUE(id) << (id ? "" : id.error());
  return id ? *id : -1;
}

std::vector<InstalledApp> listed() {
  auto apps = list_mic_apps();
  EXPECT_TRUE(apps) << (apps ? "" : debug_text(apps.error()));
  return apps ? *apps : std::vector<InstalledApp>{};
}

// ---- the listing --------------------------------------------------------------------------------

TEST(Listing, NoStreamsIsAnEmptyList) { EXPECT_EQ(listed(), std::vector<InstalledApp>{}); }

TEST(Listing, NamesFilteringAndOrder) {
  StandIn browser({"Browser", "browser"});
  ASSERT_TRUE(browser.ready());
  browser.record("Firefox", "firefox");   // two live streams of one binary: the first name wins
  browser.record("Firefox 2", "firefox");
  browser.record("", "unnamed");          // an empty name is not replaced by the binary
  browser.record("Corked", "corked", true);
  StandIn meet({"meet", "meet"});
  meet.record();                          // lower case sorts after the capital letter
  StandIn zoom({"Zoom", "zoom"});
  zoom.record(std::nullopt, std::nullopt, true);  // corked, and a live one beside it
  zoom.record();
  StandIn own({"Own", "own", true});       // this process's own stream
  own.record();
  const int parec = start_parec("Teams", "teams");
  ASSERT_TRUE(eventually([] { return listed().size() >= 4; }));
  EXPECT_EQ(listed(), (std::vector<InstalledApp>{{"firefox", "Firefox"}, {"teams", "Teams"}, {"zoom", "Zoom"}, {"meet", "meet"}}));
  Env::server().stop_tone(parec);
}

TEST(Listing, NoServer) {
  ts::ScopedEnv no_server;
  no_server.set("PULSE_SERVER", "unix:/nonexistent/zuvo-detect-test/native");
  const auto before = std::chrono::steady_clock::now();
  auto apps = list_mic_apps();
  ASSERT_FALSE(apps);
  const DetectError failed_before_ready{DetectError::Kind::PulseOperation, "context failed before becoming ready"};
  EXPECT_TRUE(apps.error().kind == DetectError::Kind::PulseConnect || apps.error() == failed_before_ready)
      << debug_text(apps.error());
  EXPECT_LT(std::chrono::steady_clock::now() - before, 3s);
}

// ---- the detector -------------------------------------------------------------------------------

// The detector's callback: events in order, and an optional gate that holds the detector thread
// inside the callback until the test opens it.
class Events {
 public:
  mic::linux::MicEventCallback callback() {
    return [this](MicEvent e) {
      std::unique_lock lock(mutex_);
      events_.push_back(std::move(e));
      cv_.notify_all();
      cv_.wait(lock, [&] { return !gate_closed_; });
    };
  }
  // Waits for the next event.
  std::optional<MicEvent> next(std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, limit, [&] { return !events_.empty(); })) return std::nullopt;
    MicEvent e = std::move(events_.front());
    events_.pop_front();
    return e;
  }
  bool none_pending() {
    std::lock_guard lock(mutex_);
    return events_.empty();
  }
  void close_gate() {
    std::lock_guard lock(mutex_);
    gate_closed_ = true;
  }
  void open_gate() {
    {
      std::lock_guard lock(mutex_);
      gate_closed_ = false;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<MicEvent> events_;
  bool gate_closed_ = false;
};

class Detector : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(start_watching(slot, events.callback(), counters));
  }
  void TearDown() override {
    events.open_gate();
    mic::linux::stop_mic_detector(slot);
  }
  // Waits until the detector has run `n` more listings than `from` and has gone back to waiting.
  bool listings_reach(std::uint64_t n) {
    return eventually([&] { return counters->listings.load() >= n; });
  }

  CaptureSink logs;
  Events events;
  std::optional<DetectorHandle> slot;
  std::shared_ptr<mic::linux::DetectorCounters> counters;
};

TEST_F(Detector, ReportsStartsAndStopsOfParecStandIns) {
  const int zoom = start_parec("Zoom Meeting", "zoom");
  auto started = events.next();
  ASSERT_TRUE(started);
  EXPECT_EQ(*started, MicEvent::started({{"zoom", "Zoom Meeting"}}));
  ASSERT_GE(logs.find("detected", "zuvo_detect::mic::linux").size(), 1u);
  EXPECT_EQ(logs.find("detected")[0].field("event"), "MicStarted([InstalledApp { id: \"zoom\", name: \"Zoom Meeting\" }])");

  // One application starts while another stops: the start comes first.
  const int teams = start_parec("Teams", "teams");
  ASSERT_TRUE(events.next());  // teams started
  Env::server().stop_tone(zoom);
  auto stopped = events.next();
  ASSERT_TRUE(stopped);
  EXPECT_EQ(*stopped, MicEvent::stopped({{"zoom", "Zoom Meeting"}}));
  Env::server().stop_tone(teams);
  auto last = events.next();
  ASSERT_TRUE(last);
  EXPECT_EQ(*last, MicEvent::stopped({{"teams", "Teams"}}));
}

TEST_F(Detector, CorkingIsAStopAndOwnStreamsNeverCount) {
  StandIn meet({"Meet", "meet"});
  const auto first = meet.record();
  ASSERT_EQ(events.next(), MicEvent::started({{"meet", "Meet"}}));
  const auto second = meet.record();  // a second stream of the same application: no event
  meet.cork(first, true);
  meet.cork(second, true);
  ASSERT_EQ(events.next(), MicEvent::stopped({{"meet", "Meet"}}));
  meet.cork(second, false);
  ASSERT_EQ(events.next(), MicEvent::started({{"meet", "Meet"}}));

  const auto before = counters->listings.load();
  StandIn own({"Own", "own", true});
  own.record();
  ASSERT_TRUE(listings_reach(before + 1));
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(events.none_pending()) << "this process's own stream was reported";
}

// A burst of notifications while the detector is busy is one further listing.
TEST_F(Detector, ABurstIsOneListing) {
  StandIn app({"Burst", "burst"});
  events.close_gate();
  app.record();  // the detector reports it and stays in the callback until the gate opens
  ASSERT_TRUE(eventually([&] { return !events.none_pending(); }));
  const auto before = counters->listings.load();
  std::vector<std::size_t> streams;
  for (int i = 0; i < 10; ++i) streams.push_back(app.record());
  for (auto s : streams) app.cork(s, true);
  std::this_thread::sleep_for(200ms);  // let the notifications reach the detector's connection
  events.open_gate();
  ASSERT_TRUE(listings_reach(before + 1));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(counters->listings.load(), before + 1);
}

TEST_F(Detector, StopFromInsideTheCallbackDoesNotDeadlock) {
  mic::linux::stop_mic_detector(slot);
  ASSERT_FALSE(slot);
  std::optional<DetectorHandle> inner;
  std::mutex slot_mutex;
  std::atomic<bool> called{false};
  mic::linux::start_mic_detector(inner, [&](MicEvent) {
    std::lock_guard lock(slot_mutex);
    mic::linux::stop_mic_detector(inner);
    called = true;
  });
  std::shared_ptr<mic::linux::DetectorCounters> c;
  {
    std::lock_guard lock(slot_mutex);
    ASSERT_TRUE(inner);
    c = inner->counters;
  }
  ASSERT_TRUE(eventually([&] { return c->watching.load(); }));
  StandIn app({"Inner", "inner"});
  app.record();
  ASSERT_TRUE(eventually([&] { return called.load(); }));
  EXPECT_TRUE(eventually([&] { return c->ended.load(); })) << "the thread ends after a stop from its own callback";
  std::lock_guard lock(slot_mutex);
  EXPECT_FALSE(inner);
  mic::linux::stop_mic_detector(inner);  // a second stop finds the slot empty
}

TEST_F(Detector, StopJoinsTheThread) {
  const auto thread_counters = counters;
  const auto before = std::chrono::steady_clock::now();
  mic::linux::stop_mic_detector(slot);
  const auto took = std::chrono::steady_clock::now() - before;
  EXPECT_FALSE(slot);
  EXPECT_TRUE(thread_counters->ended.load());
  EXPECT_LT(took, 1s);
  std::cout << "stop joined the detector thread in "
            << std::chrono::duration_cast<std::chrono::microseconds>(took).count() << " us\n";
}

// The server drops the detector's connection: a WARN line says so and the thread pauses to
// connect again. The detector reaches the server through a second socket, whose module is then
// unloaded.
TEST(DetectorConnection, ALostConnectionIsLogged) {
#ifdef ZUVO_DETECT_ON_PIPEWIRE
  GTEST_SKIP() << "pipewire-pulse loads no second native socket";
#endif
  const std::string socket = Env::server().runtime_dir() + "/detect-lost.sock";
  auto module = Env::server().load_module("module-native-protocol-unix", {"socket=" + socket, "auth-anonymous=1"});
  ASSERT_TRUE(module) << module.error();
  ts::ScopedEnv second;
  second.set("PULSE_SERVER", "unix:" + socket);
  CaptureSink logs;
  std::optional<DetectorHandle> slot;
  std::shared_ptr<mic::linux::DetectorCounters> counters;
  ASSERT_NO_FATAL_FAILURE(start_watching(slot, [](MicEvent) {}, counters));
  ASSERT_TRUE(Env::server().pactl({"unload-module", *module}));
  ASSERT_TRUE(eventually([&] { return !logs.find("pulseaudio_connection_lost", "zuvo_detect::mic::linux").empty(); }));
  EXPECT_EQ(logs.find("pulseaudio_connection_lost")[0].level, zuvo::logging::Level::Warn);
  EXPECT_EQ(logs.find("pulseaudio_connection_lost")[0].field("state"), "Failed");
  EXPECT_TRUE(eventually([&] { return !counters->watching.load(); }));
  mic::linux::stop_mic_detector(slot);
  EXPECT_TRUE(counters->ended.load());
}

#ifndef ZUVO_DETECT_ON_PIPEWIRE
// Failed attempts to connect again (refused at once, or failed before ready), in order.
std::vector<zuvo::logging::Record> failed_attempts(const CaptureSink& logs) {
  std::vector<zuvo::logging::Record> out;
  for (const auto& r : logs.records()) {
    if (r.target != "zuvo_detect::mic::linux") continue;
    if (r.message == "failed_to_connect_to_pulseaudio" || r.message == "pulseaudio_context_connection_failed") {
      out.push_back(r);
    }
  }
  return out;
}

// The server is killed and started again: the detector connects anew (after 1, 2 then 4 s),
// subscribes again, reports the application that stopped with the old server, and detections
// go on. A failed attempt is a warning once, then a debug line.
TEST(DetectorConnection, DetectionResumesAfterTheServerRestarts) {
  CaptureSink logs;
  Events events;
  std::optional<DetectorHandle> slot;
  mic::linux::start_mic_detector(slot, events.callback());
  ASSERT_TRUE(slot);
  auto counters = slot->counters;
  const auto subscribed = [&] { return logs.find("subscribed_to_pulseaudio_source_output_events", "zuvo_detect::mic::linux").size(); };
  ASSERT_TRUE(eventually([&] { return counters->watching.load() && subscribed() == 1; }));
  EXPECT_EQ(logs.find("subscribed_to_pulseaudio_source_output_events")[0].level, zuvo::logging::Level::Info);
  start_parec("Before", "before");
  ASSERT_EQ(events.next(), MicEvent::started({{"before", "Before"}}));

  Env::server().kill_daemon();
  ASSERT_TRUE(eventually([&] { return !logs.find("pulseaudio_connection_lost").empty(); }));
  ASSERT_TRUE(eventually([&] { return failed_attempts(logs).size() >= 2; }, 20s));
  const auto failures = failed_attempts(logs);
  EXPECT_EQ(failures[0].level, zuvo::logging::Level::Warn);
  EXPECT_EQ(failures[1].level, zuvo::logging::Level::Debug);
  EXPECT_FALSE(counters->ended.load());
  auto restarted = Env::server().restart();
  ASSERT_TRUE(restarted) << restarted.error();

  ASSERT_TRUE(eventually([&] { return counters->connections.load() == 2 && subscribed() == 2; }, 30s));
  EXPECT_EQ(events.next(), MicEvent::stopped({{"before", "Before"}})) << "it stopped with the old server";
  const int after = start_parec("After", "after");
  EXPECT_EQ(events.next(), MicEvent::started({{"after", "After"}}));
  Env::server().stop_tone(after);
  EXPECT_EQ(events.next(), MicEvent::stopped({{"after", "After"}}));
  mic::linux::stop_mic_detector(slot);
  EXPECT_EQ(subscribed(), 2u);
}

// Stopping the detector while it pauses before connecting again does not wait the pause out:
// the stop comes after the second failed attempt, at the start of a 4 s pause.
TEST(DetectorConnection, AStopDuringThePauseIsPrompt) {
  CaptureSink logs;
  std::optional<DetectorHandle> slot;
  std::shared_ptr<mic::linux::DetectorCounters> counters;
  ASSERT_NO_FATAL_FAILURE(start_watching(slot, [](MicEvent) {}, counters));
  Env::server().kill_daemon();
  ASSERT_TRUE(eventually([&] { return failed_attempts(logs).size() >= 2; }, 20s));
  const auto before = std::chrono::steady_clock::now();
  mic::linux::stop_mic_detector(slot);
  const auto took = std::chrono::steady_clock::now() - before;
  EXPECT_TRUE(counters->ended.load());
  EXPECT_LT(took, 2s) << "the stop waited for the pause";
  auto restarted = Env::server().restart();
  ASSERT_TRUE(restarted) << restarted.error();
}
#endif

// A detector thread that dies of an escaped exception (here its callback's) says so at once, not
// only when it is joined at exit; the line is written once.
TEST(DetectorThread, ADeathIsLoggedWhenItHappens) {
  CaptureSink logs;
  std::optional<DetectorHandle> slot;
  std::shared_ptr<mic::linux::DetectorCounters> counters;
  ASSERT_NO_FATAL_FAILURE(start_watching(slot, [](MicEvent) { throw std::runtime_error("callback failed"); }, counters));
  StandIn app({"Thrower", "thrower"});
  app.record();
  ASSERT_TRUE(eventually([&] { return counters->ended.load(); }));
  const auto lines = logs.find("pulseaudio_detector_thread_panicked", "zuvo_detect::mic::linux");
  ASSERT_EQ(lines.size(), 1u) << "not logged when the thread died";
  EXPECT_EQ(lines[0].level, zuvo::logging::Level::Error);
  EXPECT_EQ(lines[0].field("error"), "callback failed");
  mic::linux::stop_mic_detector(slot);
  EXPECT_EQ(logs.find("pulseaudio_detector_thread_panicked").size(), 1u);
}

// What already records when the detector starts is not reported as started, only as stopped.
TEST(DetectorSeed, AppsRecordingAtStartAreReportedOnlyWhenTheyStop) {
  StandIn early({"Early", "early"});
  early.record();
  ASSERT_TRUE(eventually([] { return !listed().empty(); }));
  Events events;
  std::optional<DetectorHandle> slot;
  std::shared_ptr<mic::linux::DetectorCounters> counters;
  ASSERT_NO_FATAL_FAILURE(start_watching(slot, events.callback(), counters));
  StandIn late({"Late", "late"});
  const auto stream = late.record();
  EXPECT_EQ(events.next(), MicEvent::started({{"late", "Late"}})) << "the early one is not reported";
  late.cork(stream, true);
  EXPECT_EQ(events.next(), MicEvent::stopped({{"late", "Late"}}));
  early.cork(0, true);
  EXPECT_EQ(events.next(), MicEvent::stopped({{"early", "Early"}}));
  mic::linux::stop_mic_detector(slot);
}

TEST(DetectorWithoutServer, OneWarningAndNoEvents) {
  ts::ScopedEnv no_server;
  no_server.set("PULSE_SERVER", "unix:/nonexistent/zuvo-detect-test/native");
  CaptureSink logs;
  std::atomic<int> events{0};
  std::optional<DetectorHandle> slot;
  mic::linux::start_mic_detector(slot, [&](MicEvent) { ++events; });
  ASSERT_TRUE(slot);
  auto counters = slot->counters;
  ASSERT_TRUE(eventually([&] { return counters->ended.load(); }));
  const auto warnings = logs.find("failed_to_connect_to_pulseaudio").size() +
                        logs.find("pulseaudio_context_connection_failed").size();
  EXPECT_EQ(warnings, 1u);
  EXPECT_EQ(events.load(), 0);
  mic::linux::stop_mic_detector(slot);
}

}  // namespace
}  // namespace zuvo_detect
