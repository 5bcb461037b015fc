// The shared fixture of the GUI tests: a private home, session bus, X display, unlocked keyring,
// fake desktop handlers and file manager, and one test application on a GUI thread.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "zuvo/test_servers/process.hpp"
#include "zuvo/test_servers/session.hpp"
#include "zuvo/webview/app.hpp"
#include "zuvo/webview/testing.hpp"

namespace zuvo::webview::gui_test {

using std::chrono::milliseconds;

// What the test application saw, written on the GUI thread, read by the tests.
struct Record {
  std::mutex mutex;
  std::vector<std::string> plugin_order;
  std::vector<std::string> run_events;
  bool main_existed_at_setup = false;
  std::vector<std::pair<std::string, std::string>> calls;  // window, command
  struct WindowEventSeen {
    std::string window, kind;
    double x = 0, y = 0;
  };
  std::vector<WindowEventSeen> window_events;
  std::vector<std::string> tray_clicks;
  std::vector<std::pair<std::vector<std::string>, std::string>> second_launches;
  RawBody last_raw;
  Headers last_headers;
  Responder held;  // the last `large_held` call, answered by the test

  template <class F>
  auto with(F f) {
    std::lock_guard lock(mutex);
    return f(*this);
  }
};

// The value of the `large` commands: `strings` strings of about `bytes` bytes each, of tokens that
// JSON escapes and characters outside ASCII, picked by `seed`. large_answer_text is its JSON text
// cut into pieces at awkward places (inside characters too); kLargeValueJs, the same value built by
// the page: `largeValue(strings, bytes, seed)`.
std::vector<std::string> large_answer_text(std::size_t strings, std::size_t bytes, std::uint64_t seed);
extern const char* const kLargeValueJs;

class GuiEnvironment : public ::testing::Environment {
 public:
  void SetUp() override;
  void TearDown() override;

  static GuiEnvironment& get() { return *instance_; }
  App& app() { return gui_->app(); }
  testing::AppThread& gui() { return *gui_; }
  Record& record() { return record_; }
  const std::string& root() const { return root_.path(); }
  // Lines written by the fake browser (one per opened URL) and the fake file manager.
  std::vector<std::string> opened_urls() const;
  std::vector<std::string> revealed_items();
  const std::string& link_handler_output() const { return link_output_; }
  const std::string& link_handler_program() const { return link_program_; }

 private:
  static inline GuiEnvironment* instance_ = nullptr;
  test_servers::TempDir root_;
  test_servers::ScopedEnv env_;
  std::unique_ptr<test_servers::SessionBus> bus_;
  std::unique_ptr<test_servers::XvfbDisplay> display_;
  test_servers::Child keyring_;
  test_servers::Child file_manager_;
  std::unique_ptr<testing::AppThread> gui_;
  Record record_;
  std::string link_output_;
  std::string link_program_;
};

inline App& app() { return GuiEnvironment::get().app(); }

// Evaluates `body` in window `label`, failing the test on an error.
Json js(std::string_view label, std::string_view body);
// Builds a window of the test application on its GUI thread and waits until its page has the bridge.
std::optional<Window> open_window(const WindowDescription& description, bool wait_for_bridge = true);
void close_window(std::string_view label);
// Holds back (or lets go) the test pages' image "/held.gif": held, its request is answered only
// once it is let go.
void hold_asset(bool held);

// Waits until `predicate` holds (polling every 20 ms), up to `timeout`.
bool eventually(const std::function<bool()>& predicate, milliseconds timeout = milliseconds(15000));

}  // namespace zuvo::webview::gui_test
