// SIGTERM and SIGINT end the running recording in order before the program's exit path runs.
#include <gtest/gtest.h>
#include <signal.h>

#include <future>

#include "desktop_support.hpp"
#include "zuvo/desktop/exit_signals.hpp"

namespace {

using namespace zuvo_desktop_lib::desktop_testing;
using json = nlohmann::ordered_json;

TEST(ExitSignals, TheRunningRecordingIsSavedBeforeTheExit) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    TestProgram program;
    std::promise<int> exited;
    auto watch = zuvo_desktop_lib::watch_exit_signals(program.app, [&](int s) { exited.set_value(s); });
    ASSERT_TRUE(watch) << watch.error();

    Script script;
    script.tones(5);
    program.starter->add(script.take());
    auto started = program.start({{"source", "mic_and_system"}});
    ASSERT_TRUE(started);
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

}  // namespace
