// An orderly end on SIGTERM and SIGINT: the first of them stops the meeting detector (when
// Meeting is published), then ends the running recording and waits
// until it is saved (end_recording without a folder; its result is dropped), then runs `then`
// with the signal's number, which leads into the program's exit path. Further signals while this
// runs are absorbed, so a second Ctrl-C cannot cut the saving short.
//
// Lifecycle: watch_exit_signals() installs the handlers (on the run time's executor); the
// watch's destruction removes them. One watch at a time per process.
#pragma once

#include <functional>
#include <memory>

#include "zuvo/desktop/app.hpp"
#include "zuvo/runtime/result.hpp"

namespace zuvo_desktop_lib {

class ExitSignalWatch {
 public:
  struct State;
  explicit ExitSignalWatch(std::shared_ptr<State> state) noexcept : state_(std::move(state)) {}
  ExitSignalWatch(ExitSignalWatch&&) noexcept = default;
  ExitSignalWatch& operator=(ExitSignalWatch&&) noexcept = default;
  ~ExitSignalWatch();

 private:
  std::shared_ptr<State> state_;
};

// Fails with the system's text when the handlers cannot be installed.
zuvo::Result<ExitSignalWatch> watch_exit_signals(AppHandle app, std::function<void(int signal)> then);

}  // namespace zuvo_desktop_lib
