/*
 * Exercises process launching with small Unix programs: one-shot runs that collect output,
 * long-lived children with piped output, and the scoped helpers for environment variables and
 * temporary folders. Much of it concerns cleanup: children must be ended and reaped on stop, on
 * destruction and when their parent dies, and variables and folders must go back to how they were.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "zuvo/test_servers/process.hpp"

namespace zuvo::test_servers {
namespace {

using namespace std::chrono_literals;

TEST(Run, CollectsBothOutputsAndTheStatus) {
  auto r = run({"sh", "-c", "echo out; echo err >&2; exit 3"});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->status, 3);
  EXPECT_EQ(r->out, "out\n");
  EXPECT_EQ(r->err, "err\n");
  EXPECT_FALSE(r->ok());
}

TEST(Run, ArgumentsAreNotInterpretedByAShell) {
  // printf repeats its format for every remaining argument, so the bars show where each argument
  // ended. A shell would have expanded $HOME and `id` and split at the semicolon.
  auto r = run({"printf", "%s|", "a b", "$HOME", "; rm -rf /", "`id`"});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out, "a b|$HOME|; rm -rf /|`id`|");
}

TEST(Run, GivenEnvironmentOnly) {
  Environment env;
  env.set("PATH", "/usr/bin:/bin").set("ZUVO_X", "1");
  auto r = run({"env"}, {.env = env});
  ASSERT_TRUE(r) << r.error();
  // Comparing the whole output shows that no variable of this process leaked into the child.
  EXPECT_EQ(r->out, "PATH=/usr/bin:/bin\nZUVO_X=1\n");
}

TEST(Run, MissingProgramAndTimeout) {
  auto missing = run({"zuvo-no-such-program"});
  // A program that cannot start, or runs out of time, gives an error and no result; a nonzero
  // exit, as in the first test, is still a result.
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("cannot start zuvo-no-such-program"), std::string::npos) << missing.error();

  auto slow = run({"sleep", "30"}, {}, 100ms);
  ASSERT_FALSE(slow);
  EXPECT_NE(slow.error().find("did not end within 100 ms"), std::string::npos) << slow.error();
}

TEST(Child, StopEndsAndReapsEvenWhenTermIsIgnored) {
  auto c = Child::spawn({"sh", "-c", "trap '' TERM; echo ready; while :; do sleep 1; done"},
                        {.stdout_to = Output::pipe()});
  ASSERT_TRUE(c) << c.error();
  // The shell prints this after setting its trap. Stopping it earlier could let SIGTERM end it,
  // giving 128 + 15 = 143 and not the 128 + 9 = 137 expected below.
  ASSERT_TRUE(c->read_stdout_line(5000ms)) << "no ready line";
  pid_t pid = c->pid();
  EXPECT_TRUE(c->running());
  auto status = c->stop(200ms);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 128 + SIGKILL);
  EXPECT_FALSE(c->running());
  EXPECT_EQ(::kill(pid, 0), -1);  // reaped: no zombie left
}

TEST(Child, DestructorStopsIt) {
  pid_t pid;
  {
    auto c = Child::spawn({"sleep", "30"});
    ASSERT_TRUE(c) << c.error();
    pid = c->pid();
  }
  EXPECT_EQ(::kill(pid, 0), -1);
}

// Gone or a zombie (nothing reaps orphans on some machines).
bool dead(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  // The name in parentheses may itself contain spaces or ')', so the search is for the last one;
  // the state letter is two characters on. In "123 (sleep) Z 1" the parenthesis is at 10 and Z at
  // 12.
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

TEST(Child, DiesWithTheProcessThatStartedIt) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  pid_t helper = ::fork();
  ASSERT_GE(helper, 0);
  if (helper == 0) {
    // A test process that crashes: ends without running any destructor.
    auto c = Child::spawn({"sh", "-c", "echo ready; exec sleep 30"},
                          {.stdout_to = Output::pipe(), .die_with_parent = true});
    // exec keeps the shell's pid, so this is the pid of sleep itself. -1 reports a failed start,
    // which the parent's check for a positive pid catches.
    pid_t pid = c && c->read_stdout_line(5000ms) ? c->pid() : -1;
    (void)!::write(p[1], &pid, sizeof pid);
    ::_exit(0);
  }
  ::close(p[1]);
  pid_t orphan = -1;
  ASSERT_EQ(::read(p[0], &orphan, sizeof orphan), static_cast<ssize_t>(sizeof orphan));
  ::close(p[0]);
  ::waitpid(helper, nullptr, 0);
  ASSERT_GT(orphan, 0);
  // Waits about 5 s at most (500 × 10 ms), well under the 30 s sleep, so a natural end cannot pass
  // for death with the parent.
  for (int i = 0; i < 500 && !dead(orphan); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(dead(orphan));
}

TEST(Child, ReadExactAndLines) {
  auto c = Child::spawn({"printf", "one\ntwo\nrest"}, {.stdout_to = Output::pipe()});
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->read_stdout_line(5000ms).value(), "one");
  EXPECT_EQ(c->read_stdout_exact(3, 5000ms).value(), "two");
  // The line read dropped its newline, but exact reads hand over raw bytes from where the last
  // read stopped, so the newline after "two" comes first here.
  EXPECT_EQ(c->read_stdout_exact(5, 5000ms).value(), "\nrest");
  auto more = c->read_stdout_exact(1, 5000ms);
  ASSERT_FALSE(more);
  EXPECT_NE(more.error().find("ended its output"), std::string::npos);
  EXPECT_EQ(c->wait(), 0);
}

TEST(ScopedEnv, PutsBackWhatWasThere) {
  ::setenv("ZUVO_A", "old", 1);
  ::unsetenv("ZUVO_B");
  {
    ScopedEnv env;
    env.set("ZUVO_A", "new");
    // Setting a variable twice must not replace the remembered value: "old" has to come back, not
    // "new".
    env.set("ZUVO_A", "newer");
    env.set("ZUVO_B", "b");
    EXPECT_STREQ(::getenv("ZUVO_A"), "newer");
    EXPECT_STREQ(::getenv("ZUVO_B"), "b");
    EXPECT_EQ(Environment::current().get("ZUVO_B"), "b");
  }
  EXPECT_STREQ(::getenv("ZUVO_A"), "old");
  EXPECT_EQ(::getenv("ZUVO_B"), nullptr);
  ::unsetenv("ZUVO_A");
}

TEST(TempDir, PrivateAndRemoved) {
  std::string path;
  {
    auto d = TempDir::create("zuvo-test-");
    ASSERT_TRUE(d) << d.error();
    path = d->path();
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type bits, leaving the permissions: access for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    auto sub = d->make_dir("a/b", 0700);
    ASSERT_TRUE(sub) << sub.error();
    ASSERT_TRUE(write_file(*sub + "/f", "x"));
    EXPECT_EQ(file_tail(*sub + "/f"), "x");
  }
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace zuvo::test_servers
