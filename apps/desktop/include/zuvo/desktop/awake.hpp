// Keep-awake while a recording runs: one child process
//   systemd-inhibit --what=idle:sleep --who=Zuvo --why=Recording --mode=block cat
// (found through PATH) holds the login manager's blocking inhibitor for as long as `cat` reads
// its standard input, a pipe that the AwakeGuard keeps open. Closing the pipe releases it.
//
// sync_keep_awake() is called by the start of a run (with its status: the inhibitor is held and
// the status published) and by its end (with none: released, cleared). Log target
// "zuvo_desktop_lib::awake": WARN awake_not_held {error} when the child cannot start (the run
// goes on without it), WARN awake_not_held_to_the_end {status} when the child had ended before
// the release.
//
// Threads: any thread; the release waits (blocking) for the child to end, which follows within
// moments of closing its input.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "zuvo/recording/records.hpp"
#include "zuvo/runtime/result.hpp"

namespace zuvo_desktop_lib::recording {
class Recordings;
}

namespace zuvo_desktop_lib::awake {

// One running child and the write end of its standard input. Move-only; dropping it is
// release_keep_awake.
class AwakeGuard {
 public:
  AwakeGuard(AwakeGuard&& other) noexcept;
  AwakeGuard& operator=(AwakeGuard&& other) noexcept;
  AwakeGuard(const AwakeGuard&) = delete;
  AwakeGuard& operator=(const AwakeGuard&) = delete;
  ~AwakeGuard();

  pid_t pid() const noexcept { return pid_; }

 private:
  friend zuvo::Result<AwakeGuard> hold_keep_awake();
  friend void release_keep_awake(AwakeGuard& guard);
  AwakeGuard(pid_t pid, int input) noexcept : pid_(pid), input_(input) {}
  pid_t pid_ = -1;
  int input_ = -1;
};

// Starts the child. The error is the start's display text, e.g. "No such file or directory
// (os error 2)" when systemd-inhibit is missing.
zuvo::Result<AwakeGuard> hold_keep_awake();

// Ends the guard's child: logs when it had ended already, closes its input, waits for it. A
// guard whose child was taken already does nothing.
void release_keep_awake(AwakeGuard& guard);

// With a status: holds the inhibitor unless a guard is held already (one child serves the whole
// run), then publishes the status. With none: releases the guard, then clears the status. The
// keep-awake lock and the published-status lock are never held together.
void sync_keep_awake(recording::Recordings& recordings, std::optional<recording::RecordingStatus> recording);

// "exit status: 1", or "signal: 9 (SIGKILL)" for a child ended by a signal (from waitpid).
std::string exit_status_text(int wait_status);

}  // namespace zuvo_desktop_lib::awake
