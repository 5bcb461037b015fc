// Holds and ignore rules on the injected clock: a TestRuntime whose time moves only when the test
// says so, the detector callback fed by hand, the watcher stood in for by a recorder of events.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "zuvo/detect/tracker.hpp"
#include "zuvo/logging/testing.hpp"
#include "zuvo/runtime/test_runtime.hpp"

namespace zuvo_detect::tracker {
namespace {

using namespace std::chrono_literals;
using zuvo::logging::testing::CaptureSink;

// The tests feed MicEvents to the callback from spawn_detector_event_task and compare two results:
// the MeetingEvents collected by Watcher, and the holds left in the shared Tracker, read under its
// mutex. The Holds fixture drives one deterministic runtime, so each test is a timeline of starts,
// stops and clock steps. HoldOrder uses real worker threads instead, because the order of handling
// is its subject. The HoldFilter and ListingRules tests call plain functions on hand-made values
// and need no runtime.
const InstalledApp kZoom{"zoom", "Zoom"};
const InstalledApp kTeams{"teams", "Microsoft Teams"};

// What reached the meeting watcher.
class Watcher {
 public:
  void operator()(MeetingEvent event) {
    // HoldOrder delivers events from four worker threads while the test thread polls, so each
    // access to events_ takes the lock.
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }
  std::vector<MeetingEvent> take() {
    std::lock_guard lock(mutex_);
    // The exchange leaves the list empty, so each take() returns only what arrived since the one
    // before; later expectations in a test depend on that.
    return std::exchange(events_, {});
  }
  std::size_t stopped_count() {
    std::lock_guard lock(mutex_);
    // Counts without draining, so a polling loop can ask again and again.
    return std::count_if(events_.begin(), events_.end(), [](const auto& e) { return std::holds_alternative<AppsStopped>(e); });
  }

 private:
  std::mutex mutex_;
  std::vector<MeetingEvent> events_;
};

// 15 is the hold's threshold in seconds, the same value the log line carries as threshold_secs.
MeetingEvent detected(const InstalledApp& app) { return Detected{MicDetection{{app}, 15}}; }

class Holds : public ::testing::Test {
 protected:
  Holds() {
    // With auto-advance off, run_until_idle() cannot jump to the end of a pending hold; only
    // advance() moves time.
    rt.set_auto_advance(false);
    // The lambda holds its own shared_ptr to the watcher, so events land in the object the test
    // reads.
    context = {&rt, enabled, tracker, [w = watcher](MeetingEvent e) { (*w)(std::move(e)); }};
    callback = spawn_detector_event_task(context);
  }
  void start(const InstalledApp& app) {
    callback(MicEvent::started({app}));
    // Lets the runtime work off the event before the test looks at the tracker or the watcher.
    rt.run_until_idle();
  }
  void stop(const InstalledApp& app) {
    callback(MicEvent::stopped({app}));
    rt.run_until_idle();
  }
  // An id is in timers only while its hold runs: a cancelled or completed hold has left the map.
  bool holding(const std::string& id) {
    std::lock_guard lock(tracker->mutex);
    return tracker->state.timers.contains(id);
  }

  // Declared first and so destroyed last: context keeps a raw pointer to rt, and the callback was
  // spawned on it.
  zuvo::runtime::TestRuntime rt;
  std::shared_ptr<std::atomic<bool>> enabled = std::make_shared<std::atomic<bool>>(true);
  std::shared_ptr<Tracker> tracker = std::make_shared<Tracker>();
  std::shared_ptr<Watcher> watcher = std::make_shared<Watcher>();
  DetectorEventContext context;
  MicEventCallback callback;
  CaptureSink logs;
};

TEST_F(Holds, FifteenSecondsDetectOnceFourteenDoNot) {
  start(kZoom);
  rt.advance(14s);
  stop(kZoom);
  EXPECT_EQ(watcher->take(), std::vector<MeetingEvent>{AppsStopped{{kZoom}}});
  ASSERT_EQ(logs.find("cancelled_mic_active_timer", "zuvo_detect::tracker").size(), 1u);
  EXPECT_EQ(logs.find("cancelled_mic_active_timer")[0].field("app_id"), "zoom");
  // A timer that survived the stop would fire within the first second of this step.
  rt.advance(10min);
  EXPECT_TRUE(watcher->take().empty()) << "a cancelled hold never completes";

  // Held again at once: it never completed a hold.
  start(kZoom);
  // The second hold begins at 614 s, is still silent at 628 s and must complete at exactly 629 s.
  rt.advance(14s);
  EXPECT_TRUE(watcher->take().empty());
  rt.advance(1s);
  EXPECT_EQ(watcher->take(), std::vector<MeetingEvent>{detected(kZoom)});
  const auto lines = logs.find("mic_detected", "zuvo_detect::tracker");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].field("app_id"), "zoom");
  EXPECT_EQ(lines[0].field("threshold_secs"), "15");
  EXPECT_FALSE(holding("zoom"));
  // The application never stopped, so this also shows that a continuing recording is not detected
  // a second time.
  rt.advance(1h);
  EXPECT_TRUE(watcher->take().empty()) << "one detection per hold";
}

TEST_F(Holds, RedetectionAfterSixHundredSeconds) {
  start(kZoom);
  rt.advance(15s);
  ASSERT_EQ(watcher->take(), std::vector<MeetingEvent>{detected(kZoom)});
  stop(kZoom);
  // The detection fell at 15 s, so this start comes at 614 s, 599 s later; one more second brings
  // 615 s and the full 600.
  rt.advance(599s);
  start(kZoom);
  EXPECT_FALSE(holding("zoom")) << "599 s after its detection";
  stop(kZoom);
  rt.advance(1s);
  start(kZoom);
  EXPECT_TRUE(holding("zoom")) << "600 s after its detection";
  rt.advance(15s);
  const auto events = watcher->take();
  ASSERT_FALSE(events.empty());
  // The stops since the last take() can leave AppsStopped events in front, so only the last event
  // is compared.
  EXPECT_EQ(events.back(), detected(kZoom));
}

TEST_F(Holds, AStartDuringAHoldDoesNotRestartIt) {
  start(kZoom);
  rt.advance(10s);
  // Zoom has been held for 10 s and Teams begins now. Zoom must complete at 15 s and Teams at 25
  // s; a restarted Zoom hold would leave the watcher empty at 15 s.
  callback(MicEvent::started({kTeams, kZoom}));
  rt.run_until_idle();
  rt.advance(5s);
  EXPECT_EQ(watcher->take(), std::vector<MeetingEvent>{detected(kZoom)});
  rt.advance(10s);
  EXPECT_EQ(watcher->take(), std::vector<MeetingEvent>{detected(kTeams)});
}

TEST_F(Holds, DetectionOff) {
  // Off: a start leaves no trace; a stop still cancels and reaches the watcher.
  start(kTeams);
  enabled->store(false);
  start(kZoom);
  EXPECT_FALSE(holding("zoom"));
  stop(kTeams);
  EXPECT_EQ(watcher->take(), std::vector<MeetingEvent>{AppsStopped{{kTeams}}});
  // Exactly one line, for Teams: Zoom's start was dropped, so there was no second hold to cancel.
  EXPECT_EQ(logs.find("cancelled_mic_active_timer").size(), 1u);

  // A hold that elapses while off: logged, not sent, and the 600 s window starts all the same.
  enabled->store(true);
  start(kZoom);
  // The hold began while detection was on, so its timer runs on; the flag is looked at again when
  // the hold elapses.
  enabled->store(false);
  rt.advance(15s);
  EXPECT_TRUE(watcher->take().empty());
  ASSERT_EQ(logs.find("skip_mic_detected: detect_disabled").size(), 1u);
  EXPECT_EQ(logs.find("skip_mic_detected: detect_disabled")[0].field("app_id"), "zoom");
  // Only 300 s of the 600 have passed, so the start below is refused although the watcher never
  // received the detection.
  rt.advance(5min);
  enabled->store(true);
  stop(kZoom);
  start(kZoom);
  EXPECT_FALSE(holding("zoom"));
}

// hold_began hears of every hold that begins, once, after the tracker lock, with the hold
// already in place; starts that begin no hold (ignored, already held, detection off) stay silent.
TEST_F(Holds, HoldBeganHearsOfEachHoldThatBegins) {
  // Taken down inside the callback, since the lock and the timers may look different by the time
  // the test checks them.
  struct Heard {
    std::string id;
    bool unlocked;
    bool held;
  };
  auto heard = std::make_shared<std::vector<Heard>>();
  context.hold_began = [heard, tracker = tracker](const InstalledApp& app) {
    std::unique_lock lock(tracker->mutex, std::try_to_lock);
    // The && reads timers only with the lock in hand; without it, held is recorded as false too.
    heard->push_back({app.id, lock.owns_lock(), lock.owns_lock() && tracker->state.timers.contains(app.id)});
  };
  // The fixture's callback was spawned before hold_began was set, so a new one is made from the
  // changed context.
  callback = spawn_detector_event_task(context);
  {
    std::lock_guard lock(tracker->mutex);
    tracker->state.ignored_ids = {"ignored"};
  }
  // Of the four, one is on the ignored list set above and one on a built-in list, which leaves
  // Zoom and Teams, heard in the order of the event.
  callback(MicEvent::started({kZoom, {"ignored", "Ignored"}, {"com.microsoft.VSCode", "Code"}, kTeams}));
  rt.run_until_idle();
  start(kZoom);  // already held
  enabled->store(false);
  start({"late", "Late"});
  enabled->store(true);
  ASSERT_EQ(heard->size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ((*heard)[i].id, (i == 0 ? kZoom : kTeams).id);
    EXPECT_TRUE((*heard)[i].unlocked) << "called under the tracker lock";
    EXPECT_TRUE((*heard)[i].held);
  }
  // A cancelled hold begins again at the next start.
  stop(kTeams);
  start(kTeams);
  EXPECT_EQ(heard->size(), 3u);
}

TEST_F(Holds, SleepPassesOn) {
  callback(MicEvent::sleep_state_changed(true));
  rt.run_until_idle();
  EXPECT_EQ(watcher->take(), std::vector<MeetingEvent>{Sleep{true}});
}

TEST_F(Holds, ControlCharactersOfAnIdAreEscapedInTheLog) {
  // \xc2\x9b is the UTF-8 form of the single control character U+009B, so it must come out as one
  // escape, not two; the printable [2J stays as it is.
  const InstalledApp odd{"evil\n\x1b[2J\xc2\x9b", "Evil"};
  start(odd);
  stop(odd);
  const auto lines = logs.find("cancelled_mic_active_timer");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].field("app_id"), "evil\\n\\u{1b}[2J\\u{9b}");
}

// The detector raises a start and then a stop for an application that recorded only briefly;
// handled in another order, the stop would find no hold and the start would raise a detection
// for an application that no longer records.
TEST(HoldOrder, EventsAreHandledInTheOrderTheyArrive) {
  // Nothing advances this clock, so no hold can elapse: a timer goes away only through its stop.
  auto clock = std::make_shared<zuvo::runtime::ManualClock>();
  zuvo::runtime::Runtime rt(zuvo::runtime::Runtime::Options{.worker_threads = 4, .clock = clock});
  auto watcher = std::make_shared<Watcher>();
  auto tracker = std::make_shared<Tracker>();
  auto callback = spawn_detector_event_task(
      {&rt, std::make_shared<std::atomic<bool>>(true), tracker, [watcher](MeetingEvent e) { (*watcher)(std::move(e)); }});
  constexpr int kApps = 300;
  for (int i = 0; i < kApps; ++i) {
    const InstalledApp app{"app" + std::to_string(i), "App"};
    callback(MicEvent::started({app}));
    callback(MicEvent::stopped({app}));
  }
  // The wait uses real time because the manual clock stands still; the limit turns a lost event
  // into a failed check instead of a hang.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (watcher->stopped_count() < kApps && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(watcher->stopped_count(), std::size_t{kApps});
  std::lock_guard lock(tracker->mutex);
  // A stop handled ahead of its start would leave that start's timer here.
  EXPECT_TRUE(tracker->state.timers.empty()) << tracker->state.timers.size() << " holds outlived their stop";
}

// ---- the filter ---------------------------------------------------------------------------------

TEST(HoldFilter, IgnoreRules) {
  struct Case {
    std::string id;
    std::vector<std::string> ignored, always_ask;
    bool held;
  };
  // The cases fix the precedence: ignored beats always_ask, and always_ask beats the built-in
  // entries. For an id with a slash the part after the last one also counts, so "a/b/codex" is
  // dropped, while "tools/claude/" ends in an empty part and is kept.
  const std::vector<Case> cases = {
      {"zoom", {}, {}, true},
      {"zoom", {"zoom"}, {}, false},
      {"com.microsoft.VSCode", {}, {}, false},  // built-in, each list
      {"com.velmark.stable", {}, {}, false},
      {"com.electron.aqua-voice", {}, {}, false},
      {"com.apple.screenshot.launcher", {}, {}, false},
      {"com.anthropic.claudefordesktop", {}, {}, false},
      {"com.apple.Sound-Settings.extension", {}, {}, false},
      {"com.microsoft.vscode", {}, {}, true},  // compared byte for byte
      {"com.microsoft.VSCode", {}, {"com.microsoft.VSCode"}, true},
      {"com.microsoft.VSCode", {"com.microsoft.VSCode"}, {"com.microsoft.VSCode"}, false},
      {"zoom", {"zoom"}, {"zoom"}, false},
      {"/usr/bin/claude", {}, {}, false},
      {"a/b/codex", {}, {}, false},
      {"/usr/bin/claude", {}, {"/usr/bin/claude"}, true},
      {"claude", {}, {}, true},  // no slash: only exact entries count
      {"tools/claude/", {}, {}, true},
      {"tools/Claude", {}, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    TrackerState state;
    state.ignored_ids = {c.ignored.begin(), c.ignored.end()};
    state.always_ask_ids = {c.always_ask.begin(), c.always_ask.end()};
    // The state has no timers and no detection times, so the id lists alone decide.
    const auto kept = filter_ignored_apps({{c.id, "Name"}}, state, zuvo::runtime::TimePoint(1h));
    EXPECT_EQ(kept.size(), c.held ? 1u : 0u);
  }
}

TEST(HoldFilter, RunningHoldsAndDetectionTimes) {
  const auto now = zuvo::runtime::TimePoint(1h);
  TrackerState state;
  // The key's presence is enough to mark a running hold; the timer itself stays default.
  state.timers["held"] = HoldTimer{};
  // 599.999 s must count as 599; rounding up would give 600 and let the application through.
  state.last_detected["recent"] = now - 599s - 999ms;  // 599 whole seconds
  state.last_detected["stale"] = now - 600s;
  // A detection time ahead of now still blocks the start, as a recent one does.
  state.last_detected["future"] = now + 1s;
  const std::vector<InstalledApp> started = {{"stale", "S"}, {"held", "H"}, {"recent", "R"}, {"future", "F"}, {"new", "N"}};
  const auto kept = filter_ignored_apps(started, state, now);
  // The kept applications stay in the order they were given.
  EXPECT_EQ(kept, (std::vector<InstalledApp>{{"stale", "S"}, {"new", "N"}}));
  EXPECT_FALSE(state.last_detected.contains("stale")) << "a stale time is removed";
  EXPECT_TRUE(state.last_detected.contains("recent"));
}

}  // namespace
}  // namespace zuvo_detect::tracker

namespace zuvo_detect::list::linux {
namespace {

TEST(ListingRules, ApplicationFromStreamProperties) {
  using O = std::optional<std::string>;
  struct Case {
    O name, binary;
    std::optional<InstalledApp> expected;
  };
  // The id comes from the binary and falls back to the name; the name falls back to the binary. An
  // empty string is not treated as absent: it yields no application even when the other value is
  // usable.
  const std::vector<Case> cases = {
      {"Zoom Meeting", "zoom", InstalledApp{"zoom", "Zoom Meeting"}},
      {"Zoom Meeting", std::nullopt, InstalledApp{"Zoom Meeting", "Zoom Meeting"}},
      {std::nullopt, "zoom", InstalledApp{"zoom", "zoom"}},
      {"", "zoom", std::nullopt},
      {"Zoom", "", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(app_from_properties(c.name, c.binary), c.expected) << c.name.value_or("<none>") << " / " << c.binary.value_or("<none>");
  }
}

TEST(ListingRules, DifferenceById) {
  const std::vector<InstalledApp> apps = {{"a", "A"}, {"b", "B"}, {"c", "C"}};
  // Only ids are compared, and the remaining applications keep their order.
  EXPECT_EQ(apps_not_in(apps, {"b"}), (std::vector<InstalledApp>{{"a", "A"}, {"c", "C"}}));
  EXPECT_TRUE(apps_not_in(apps, {"a", "b", "c"}).empty());
}

TEST(ListingRules, DebugFormsEscapeWhatOtherProgramsName) {
  EXPECT_EQ(debug_text(InstalledApp{"zoom", "Say \"hi\"\n\x1b[31m"}),
            "InstalledApp { id: \"zoom\", name: \"Say \\\"hi\\\"\\n\\u{1b}[31m\" }");
  EXPECT_EQ(debug_text(mic::linux::MicEvent::stopped({{"a", "A"}, {"b", "B"}})),
            "MicStopped([InstalledApp { id: \"a\", name: \"A\" }, InstalledApp { id: \"b\", name: \"B\" }])");
  EXPECT_EQ(debug_text(DetectError{DetectError::Kind::PulseOperation, "timed out waiting for context readiness"}),
            "PulseOperation(\"timed out waiting for context readiness\")");
}

}  // namespace
}  // namespace zuvo_detect::list::linux
