// Keep-awake: the inhibitor child, one per run, its release, and the published status.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include "desktop_support.hpp"
#include "zuvo/desktop/awake.hpp"
#include "zuvo/logging/testing.hpp"
#include "zuvo/test_servers/process.hpp"
#include "zuvo/test_servers/session.hpp"

namespace {

using namespace zuvo_desktop_lib::desktop_testing;
namespace rec = zuvo_desktop_lib::recording;
namespace awake = zuvo_desktop_lib::awake;

// Signal 0 delivers nothing and just asks whether the process could be signalled. A child that has
// ended but has not been waited for still passes, so a false answer after stop() shows that the
// child was reaped as well as ended.
bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

TEST(KeepAwake, OneInhibitorPerRunWithTheExactArguments) {
  zuvo::logging::testing::CaptureSink logs;
  FakeInhibit inhibit;
  ScopedSetEnv path("PATH", inhibit.dir().string() + ":" + ::getenv("PATH"));
  TestProgram program;

  for (int run = 1; run <= 2; ++run) {
    Script script;
    program.starter->add(script.take());
    ASSERT_TRUE(program.start({{"source", "mic_and_system"}}));
    // A repeated call with a recording keeps the one child.
    awake::sync_keep_awake(*program.recordings, program.current_recording());
    // The script writes its arguments before its process id, so once the ids are there the
    // argument lines of that run are complete too. The comparison after the loop depends on this.
    ASSERT_TRUE(inhibit.wait_for_pids(static_cast<std::size_t>(run)));
    const pid_t child = inhibit.pids().back();
    EXPECT_TRUE(alive(child));
    ASSERT_TRUE(program.stop());
    EXPECT_FALSE(alive(child)) << "the inhibitor outlived its run";
  }
  // No child is left, and each one was the stand-in itself (it became `cat`).
  const std::vector<std::string> one = {"--what=idle:sleep", "--who=Zuvo", "--why=Recording", "--mode=block", "cat"};
  // The script appends to one file, so two runs with one child each leave the same five lines
  // twice, ten in all. A second child in one run would add five more.
  std::vector<std::string> both = one;
  both.insert(both.end(), one.begin(), one.end());
  EXPECT_EQ(inhibit.args(), both);
  EXPECT_TRUE(logs.find("awake_not_held").empty());
  EXPECT_TRUE(logs.find("awake_not_held_to_the_end").empty());
}

TEST(KeepAwake, WithoutTheProgramTheRunGoesOn) {
  zuvo::logging::testing::CaptureSink logs;
  TempDir empty;
  // PATH is replaced, not extended, so the lookup fails even on a machine that has systemd-inhibit
  // installed.
  ScopedSetEnv path("PATH", empty.path().string());
  TestProgram program;
  for (int run = 1; run <= 2; ++run) {
    Script script;
    script.tones(2);
    program.starter->add(script.take());
    auto started = program.start({{"source", "mic"}});
    ASSERT_TRUE(started) << started.error();
    EXPECT_TRUE(program.status().value().is_object());
    script.wait_handled();
    auto stopped = program.stop();
    ASSERT_TRUE(stopped);
    EXPECT_EQ((*stopped)["pieces"].size(), 1u);
    auto warned = logs.find("awake_not_held", "zuvo_desktop_lib::awake");
    // The sink outlives the loop, so the warnings add up: one after the first run, two after the
    // second. Counting after stop() also catches a warning that the end of a run would add.
    ASSERT_EQ(warned.size(), static_cast<std::size_t>(run)) << "one warning at each start, none at the end";
    EXPECT_EQ(warned.back().field("error"), "No such file or directory (os error 2)");
  }
  EXPECT_TRUE(logs.find("awake_not_held_to_the_end").empty());
}

TEST(KeepAwake, AChildThatEndedDuringTheRunIsReportedAtTheEnd) {
  zuvo::logging::testing::CaptureSink logs;
  FakeInhibit inhibit;
  ScopedSetEnv path("PATH", inhibit.dir().string() + ":" + ::getenv("PATH"));
  rec::Recordings recordings;
  rec::RecordingStatus status;
  status.dir = "/r/a";
  awake::sync_keep_awake(recordings, status);
  ASSERT_TRUE(inhibit.wait_for_pids(1));
  ASSERT_EQ(::kill(inhibit.pids()[0], SIGKILL), 0);
  // Wait until it is a zombie (ended, not yet reaped by us).
  siginfo_t info{};
  // WNOWAIT leaves the ended child unreaped. A plain wait would collect its exit status here, and
  // the release below could no longer report signal 9.
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(inhibit.pids()[0]), &info, WEXITED | WNOWAIT), 0);
  awake::sync_keep_awake(recordings, std::nullopt);
  auto warned = logs.find("awake_not_held_to_the_end", "zuvo_desktop_lib::awake");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].field("status"), "signal: 9 (SIGKILL)");
  EXPECT_FALSE(rec::current_recording(recordings));
}

TEST(KeepAwake, ReleaseWithoutAGuardOnlyClearsTheStatus) {
  zuvo::logging::testing::CaptureSink logs;
  rec::Recordings recordings;
  {
    // The block ends the lock before the calls below, which work on the same status.
    std::lock_guard lock(recordings.status_mutex);
    recordings.status.emplace();
  }
  awake::sync_keep_awake(recordings, std::nullopt);
  EXPECT_FALSE(rec::current_recording(recordings));
  EXPECT_TRUE(logs.records().empty() || logs.find("awake_not_held_to_the_end").empty());
}

TEST(KeepAwake, ExitStatusTexts) {
  // The argument is a raw wait status: the exit code sits in the second byte, so 1 << 8 (256)
  // means exit code 1, while a bare 15 in the low bits means ended by SIGTERM.
  EXPECT_EQ(awake::exit_status_text(1 << 8), "exit status: 1");
  EXPECT_EQ(awake::exit_status_text(0), "exit status: 0");
  EXPECT_EQ(awake::exit_status_text(SIGTERM), "signal: 15 (SIGTERM)");
}

// The real systemd-inhibit, against a login manager of our own on a private bus: the inhibitor
// is taken with our arguments while the run goes and given back when it ends.
TEST(KeepAwake, RealSystemdInhibitHoldsAndReleasesTheLock) {
  if (::access("/usr/bin/systemd-inhibit", X_OK) != 0) GTEST_SKIP() << "no systemd-inhibit here";
  zuvo::logging::testing::CaptureSink logs;
  auto bus = zuvo::test_servers::SessionBus::start({.export_environment = false});
  ASSERT_TRUE(bus) << bus.error();
  // The inhibitor child inherits this variable, which leads it to the private bus instead of the
  // machine's own login manager.
  ScopedSetEnv system_bus("DBUS_SYSTEM_BUS_ADDRESS", (*bus)->address());
  const std::string fake = std::string(ZUVO_DESKTOP_TEST_DIR) + "/fake_logind.py";
  zuvo::test_servers::ChildOptions options;
  options.stdout_to = zuvo::test_servers::Output::pipe();
  auto logind = zuvo::test_servers::Child::spawn({"/usr/bin/python3", fake, (*bus)->address()}, options);
  ASSERT_TRUE(logind) << logind.error();
  auto ready = logind->read_stdout_line(std::chrono::seconds(20));
  ASSERT_TRUE(ready) << ready.error();
  // The inhibitor is taken after this line has arrived, so the login manager is up before
  // systemd-inhibit calls it.
  ASSERT_EQ(*ready, "ready");

  rec::Recordings recordings;
  rec::RecordingStatus status;
  awake::sync_keep_awake(recordings, status);
  auto inhibited = logind->read_stdout_line(std::chrono::seconds(20));
  ASSERT_TRUE(inhibited) << inhibited.error();
  // The four fields are the values of --what, --who, --why and --mode, as the first test expects
  // them on the command line.
  EXPECT_EQ(*inhibited, "inhibit idle:sleep|Zuvo|Recording|block");
  awake::sync_keep_awake(recordings, std::nullopt);
  auto released = logind->read_stdout_line(std::chrono::seconds(20));
  ASSERT_TRUE(released) << released.error();
  EXPECT_EQ(*released, "released");
  EXPECT_TRUE(logs.find("awake_not_held").empty());
  EXPECT_TRUE(logs.find("awake_not_held_to_the_end").empty());
}

}  // namespace
