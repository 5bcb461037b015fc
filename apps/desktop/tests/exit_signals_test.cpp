// SIGTERM and SIGINT end the running recording in order before the program's exit path runs.
#include <gtest/gtest.h>
#include <signal.h>

#include <future>

#include "desktop_support.hpp"
#include "zuvo/desktop/exit_signals.hpp"
#include "zuvo/desktop/meeting.hpp"

namespace {

using namespace zuvo_desktop_lib::desktop_testing;
using json = nlohmann::ordered_json;

TEST(ExitSignals, TheRunningRecordingIsSavedBeforeTheExit) {
  // Each pass builds its own program, watcher and promise, so SIGINT is tried on a fresh recording
  // and not on what SIGTERM left behind.
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    TestProgram program;
    std::promise<int> exited;
    // The watcher has to be in place before the raise below, as the default action of either
    // signal would end the test process. A promise takes one value, so a second run of this
    // callback would throw std::future_error.
    auto watch = zuvo_desktop_lib::watch_exit_signals(program.app, [&](int s) { exited.set_value(s); });
    ASSERT_TRUE(watch) << watch.error();

    Script script;
    script.tones(5);
    program.starter->add(script.take());
    auto started = program.start({{"source", "mic_and_system"}});
    ASSERT_TRUE(started);
    // The signal waits until the script is handled; the five tones then make up the single 500 ms
    // piece checked below, 100 ms each.
    script.wait_handled();

    ASSERT_EQ(::raise(sig), 0);
    auto done = exited.get_future();
    ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(done.get(), sig);
    // By then the run is saved: the last piece, the finish time, keep-awake and status released.
    const fs::path dir = (*started)["dir"].get<std::string>();
    json manifest = manifest_json(dir);
    EXPECT_FALSE(manifest["finishedAtMs"].is_null());
    ASSERT_EQ(manifest["pieces"].size(), 1u);
    EXPECT_EQ(manifest["pieces"][0]["durationMs"], 500);
    EXPECT_FALSE(program.current_recording());
    EXPECT_EQ(program.shell->events("recorder:stopped").size(), 1u);
    // A second signal while the program exits is absorbed.
    ASSERT_EQ(::raise(sig), 0);
  }
}

TEST(ExitSignals, TheMeetingDetectorIsStoppedOnTheWay) {
  TestProgram program;
  auto meeting = std::make_shared<zuvo_desktop_lib::meeting::Meeting>(
      std::make_shared<zuvo_desktop_lib::meeting::Tracker>(), zuvo_desktop_lib::meeting::Settings{});
  zuvo_desktop_lib::meeting::start_meeting_detector(*meeting, program.rt, [](auto) {});
  {
    // The lock ends with this block because the exit callback takes the same mutex. Without the
    // check, an empty slot at exit would prove nothing.
    std::lock_guard lock(meeting->detector_mutex);
    ASSERT_TRUE(meeting->detector.has_value());
  }
  // A separate services object carries the meeting states, and the watcher is given this one
  // instead of program.app.
  auto services = std::make_shared<zuvo_desktop_lib::AppServices>(*program.app);
  services->meeting_states = std::make_shared<zuvo_desktop_lib::meeting::MeetingStates>();
  services->meeting_states->publish(meeting);

  std::promise<bool> slot_empty_at_exit;
  // The slot is read inside the callback, since a look after the wait could miss a detector that
  // stopped too late.
  auto watch = zuvo_desktop_lib::watch_exit_signals(services, [&](int) {
    std::lock_guard lock(meeting->detector_mutex);
    slot_empty_at_exit.set_value(!meeting->detector.has_value());
  });
  ASSERT_TRUE(watch) << watch.error();
  ASSERT_EQ(::raise(SIGTERM), 0);
  auto done = slot_empty_at_exit.get_future();
  ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_TRUE(done.get()) << "the detector thread still runs when the exit path takes over";
}

}  // namespace
