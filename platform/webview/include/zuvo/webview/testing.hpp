// Test helpers for programs built on the framework: run an application on a GUI thread of its
// own, evaluate scripts in its pages, load pages of other origins, and take snapshots. For tests
// only: they reach past the framework's rules on purpose.
//
//   auto gui = AppThread::start([] { return AppBuilder().on_command(...).build(context()); });
//   auto value = evaluate(gui->app(), "main", "return await window.__ZUVO__.invoke('x');");
//   gui->stop();
//
// The helpers are called from the test's thread, never from the GUI thread.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "zuvo/runtime/result.hpp"
#include "zuvo/webview/app.hpp"

namespace zuvo::webview::testing {

using std::chrono::milliseconds;

class AppThread {
 public:
  // Builds the application with `build` on a new thread (which becomes its main thread) and runs
  // it; returns once the Ready event was sent (the setup hook has run). `on_run_event` sees every
  // run event on the GUI thread.
  static Result<std::unique_ptr<AppThread>> start(std::function<Result<App>()> build,
                                                  RunEventHandler on_run_event = {},
                                                  milliseconds timeout = milliseconds(30000));
  ~AppThread();

  App& app() { return *app_; }
  // exit(code), then waits until run() has returned; its exit code. The GUI thread itself stays
  // parked until the process ends: WebKit does not let its main thread end before that.
  int stop(int code = 0);

  // Runs `fn` on the GUI thread and waits for it.
  Result<void> run_on_main(std::function<void()> fn, milliseconds timeout = milliseconds(30000));

 private:
  AppThread() = default;
  std::thread thread_;
  std::shared_ptr<std::promise<int>> ended_ = std::make_shared<std::promise<int>>();
  std::optional<App> app_;
  int exit_code_ = 0;
  bool stopped_ = false;
};

// Runs `body`, the body of an async function (it may await and returns a JSON-able value), in the
// top frame of the window `label`; its result as JSON (undefined reads as null). A thrown error
// or a rejected promise is an error with its message.
Result<Json> evaluate(const App& app, std::string_view label, std::string_view body,
                      milliseconds timeout = milliseconds(30000));

// Evaluates `condition` (an expression) until it is true, every 20 ms.
Result<void> wait_until(const App& app, std::string_view label, std::string_view condition,
                        milliseconds timeout = milliseconds(15000));

// Loads `uri` in the window even when it leaves the application origin (once).
Result<void> load_foreign_uri(const App& app, std::string_view label, const std::string& uri);

// The answers kept for the window's current page to take in parts (too large for one reply).
struct HeldAnswer {
  std::size_t taken = 0;  // parts taken
  std::size_t count = 0;  // parts in all
  std::size_t bytes = 0;  // bytes still held
};
Result<std::vector<HeldAnswer>> held_answers(const App& app, std::string_view label);
// The visible part of the window's web view, written as a PNG file.
Result<void> snapshot_png(const App& app, std::string_view label, const std::string& path,
                          milliseconds timeout = milliseconds(30000));
// One pixel of that snapshot (x, y in the view's pixels).
Result<Rgba> snapshot_pixel(const App& app, std::string_view label, int x, int y,
                            milliseconds timeout = milliseconds(30000));

// What the user could see of a window at one moment: one pixel of the window as the X server
// holds it, and whether the window was on screen then (mapped, and not made fully transparent to
// the compositor through its opacity).
struct Frame {
  Rgba pixel;
  bool on_screen = false;
};
// From now on keeps the Frame at (x, y) after every frame GTK draws of window `label` (realizing
// the window if it was not); a later call for the same window starts over.
Result<void> record_frames(const App& app, std::string_view label, int x, int y);
// The frames kept so far for window `label`.
Result<std::vector<Frame>> recorded_frames(const App& app, std::string_view label);
// The window's Frame at (x, y) now.
Result<Frame> current_frame(const App& app, std::string_view label, int x, int y);
// The text of the tooltip the program shows now (GTK's tooltip window, whichever widget it is
// for); none while no tooltip is shown.
Result<std::optional<std::string>> shown_tooltip(const App& app, milliseconds timeout = milliseconds(30000));

}  // namespace zuvo::webview::testing
