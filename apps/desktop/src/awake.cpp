/*
 * Blocks idle and sleep during a recording by running `systemd-inhibit` around a `cat` that waits
 * on a pipe. The guard owns the child's pid and the pipe's write end; closing that end gives `cat`
 * end of file, so both processes exit and the block is lifted. `sync_keep_awake` drives this from
 * the recording status: it takes or drops the guard first, then stores the status under a separate
 * lock.
 */
#include "zuvo/desktop/awake.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "zuvo/desktop/recording.hpp"
#include "zuvo/logging/log.hpp"
#include "zuvo/runtime/thread.hpp"

extern char** environ;

namespace zuvo_desktop_lib::awake {

namespace {

constexpr const char* kTarget = "zuvo_desktop_lib::awake";

void close_quietly(int fd) {
  if (fd >= 0) ::close(fd);
}

// Retries when a signal interrupts the wait. With WNOHANG, 0 means the child is still running.
pid_t wait_retrying(pid_t pid, int* status, int options) {
  for (;;) {
    const pid_t r = ::waitpid(pid, status, options);
    if (r >= 0 || errno != EINTR) return r;
  }
}

}  // namespace

// Takes the raw `waitpid` status, not an exit code: on Linux 256 gives "exit status: 1" and 9
// gives "signal: 9 (SIGKILL)".
std::string exit_status_text(int wait_status) {
  if (WIFEXITED(wait_status)) return "exit status: " + std::to_string(WEXITSTATUS(wait_status));
  if (WIFSIGNALED(wait_status)) {
    const int sig = WTERMSIG(wait_status);
    std::string text = "signal: " + std::to_string(sig);
    if (const char* abbrev = ::sigabbrev_np(sig)) text += std::string(" (SIG") + abbrev + ")";
    if (WCOREDUMP(wait_status)) text += " (core dumped)";
    return text;
  }
  return "unknown wait status " + std::to_string(wait_status);
}

// The source is left with -1 in both fields, so its destructor releases nothing.
AwakeGuard::AwakeGuard(AwakeGuard&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), input_(std::exchange(other.input_, -1)) {}

AwakeGuard& AwakeGuard::operator=(AwakeGuard&& other) noexcept {
  if (this != &other) {
    release_keep_awake(*this);
    pid_ = std::exchange(other.pid_, -1);
    input_ = std::exchange(other.input_, -1);
  }
  return *this;
}

AwakeGuard::~AwakeGuard() { release_keep_awake(*this); }

zuvo::Result<AwakeGuard> hold_keep_awake() {
  int fds[2];
  // Both ends close on exec: no other child may keep the inhibitor's input open.
  if (::pipe2(fds, O_CLOEXEC) != 0) return zuvo::Err{zuvo::runtime::os_error_text(errno)};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicate on stdin does not inherit close-on-exec, so it alone survives into the child.
  posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  char program[] = "systemd-inhibit";
  char what[] = "--what=idle:sleep";
  char who[] = "--who=Zuvo";
  char why[] = "--why=Recording";
  char mode[] = "--mode=block";
  char cat[] = "cat";
  char* argv[] = {program, what, who, why, mode, cat, nullptr};
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, program, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close_quietly(fds[0]);
  // `posix_spawnp` returns its error number, so `errno` is not consulted.
  if (rc != 0) {
    close_quietly(fds[1]);
    return zuvo::Err{zuvo::runtime::os_error_text(rc)};
  }
  return AwakeGuard(pid, fds[1]);
}

void release_keep_awake(AwakeGuard& guard) {
  // Emptying the guard first makes a second release do nothing.
  const pid_t pid = std::exchange(guard.pid_, -1);
  const int input = std::exchange(guard.input_, -1);
  if (pid <= 0) {
    close_quietly(input);
    return;
  }
  int status = 0;
  bool reaped = false;
  // Checked before the pipe closes: a child already gone by now stopped blocking sleep early,
  // whereas an exit after the close is expected.
  if (wait_retrying(pid, &status, WNOHANG) == pid) {
    reaped = true;
    ZUVO_WARN(kTarget, "awake_not_held_to_the_end", {"status", exit_status_text(status)});
  }
  close_quietly(input);
  // Must follow the close, or `cat` would keep reading and this wait would not return.
  if (!reaped) (void)wait_retrying(pid, &status, 0);
}

void sync_keep_awake(recording::Recordings& recordings, std::optional<recording::RecordingStatus> recording) {
  {
    std::optional<AwakeGuard> released;
    std::lock_guard lock(recordings.awake_mutex);
    if (!recording) {
      released = std::move(recordings.awake);
      recordings.awake.reset();
      released.reset();  // the child ends here, under the keep-awake lock
    } else if (!recordings.awake) {
      auto held = hold_keep_awake();
      if (held) {
        recordings.awake.emplace(std::move(*held));
      } else {
        // The recording goes on without the block; `awake` stays empty, so the next call with a
        // status tries again.
        ZUVO_WARN(kTarget, "awake_not_held", {"error", held.error()});
      }
    }
  }
  // Declared outside the lock's scope so the previous status is destroyed after `status_mutex` is
  // released.
  std::optional<recording::RecordingStatus> old;
  {
    std::lock_guard lock(recordings.status_mutex);
    old = std::exchange(recordings.status, std::move(recording));
  }
}

}  // namespace zuvo_desktop_lib::awake
