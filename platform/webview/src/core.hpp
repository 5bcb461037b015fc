// The framework's inner state: the application core, its windows and trays.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "answer_parts.hpp"
#include "main_queue.hpp"
#include "zuvo/logging/log.hpp"
#include "zuvo/webview/app.hpp"

namespace zuvo::webview {
class SingleInstance;
}

namespace zuvo::webview::detail {

inline constexpr std::string_view kLog = "zuvo::webview";
inline constexpr std::string_view kIpcLog = "zuvo::webview::ipc";
// The start-up's steps and each window's loads (debug), timed by the log's timestamps.
inline constexpr std::string_view kStartLog = "zuvo::webview::start_up";
// How long a window being shown waits for its page to paint before it is shown regardless.
// Long enough for a page on a loaded machine (about 4 s measured), short enough that a window
// whose page cannot paint is not lost.
inline constexpr std::chrono::milliseconds kPaintWait{10000};
// The name of the script-message handler of the bridge.
inline constexpr std::string_view kMessageHandler = "zuvoIpc";

// Runs `body` inside a C callback: whatever it throws is logged, never passed on to GTK.
template <class F>
void guarded(std::string_view where, F&& body) noexcept {
  try {
    body();
  } catch (const std::exception& e) {
    ZUVO_ERROR(kLog, "callback_failed", {"where", where}, {"error", e.what()});
  } catch (...) {
    ZUVO_ERROR(kLog, "callback_failed", {"where", where});
  }
}

// Whether `uri` is on the application origin (zuvo-app://localhost/...).
bool is_app_uri(const char* uri);

struct AppCore;

struct Listener {
  std::string event;
  std::uint64_t handler = 0;  // the page's callback id
};

struct WindowCore : std::enable_shared_from_this<WindowCore> {
  std::weak_ptr<AppCore> app;
  std::string label;
  GtkWidget* window = nullptr;  // the toplevel; GTK owns it until it is destroyed
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;  // one reference held here
  std::string token;  // the bridge's secret of this view
  std::map<std::uint64_t, Listener> listeners;  // by event id
  // Counts the view's committed loads: the page an answer was asked by.
  std::uint64_t page = 0;
  // Answers too large for one reply, by id, each waiting for the current page to ask for its
  // parts; dropped with that page.
  std::map<std::uint64_t, AnswerParts> parted_answers;

  struct Press {
    bool valid = false;
    guint button = 0;
    gint x_root = 0, y_root = 0;
    guint32 time = 0;
  } press;
  bool minimized = false, maximized = false, fullscreen = false;
  // Not resizable by the user: the size hints hold the window at the size the program gives it.
  bool fixed_size = false;
  std::optional<std::pair<int, int>> position, size;
  bool allow_next_foreign_load = false;  // tests only

  // A window is shown to the user only once its page has painted: WebKit draws nothing for a view
  // that is not mapped, so a window being shown is mapped veiled (fully transparent to the
  // compositor, and its frames cleared) until its page reports a paint of what it shows now.
  bool page_painted = false;  // the page of the current load has had its first contentful paint
  bool veiled = false;
  std::uint64_t paint_serial = 0;  // the paint the veil waits for
  guint veil_timeout = 0;          // the fallback that shows a page that does not paint
  bool unveil_after_draw = false;  // made opaque once the next frame is drawn

  Window handle() { return Window(weak_from_this(), label); }
  ~WindowCore();
};

struct TrayCore : std::enable_shared_from_this<TrayCore> {
  std::weak_ptr<AppCore> app;
  std::string id;
  GObject* indicator = nullptr;
  std::function<void(App&, const std::string&)> on_menu;
  std::vector<std::string> icon_files;
  unsigned icon_serial = 0;
  std::string title;

  Tray handle() { return Tray(weak_from_this(), id); }
  void release();  // main thread
};

struct AppCore : std::enable_shared_from_this<AppCore> {
  AppContext context;
  LaunchInfo launch;
  std::string executable;  // this program's path, for a restart
  std::thread::id main_thread;
  std::shared_ptr<MainQueue> queue;
  StateMap states;
  std::vector<std::unique_ptr<Plugin>> plugins;
  SetupHook setup;
  WindowEventHandler window_handler;
  CommandHandler command_handler;
  RunEventHandler run_handler;

  // Main thread only from here on.
  WebKitWebContext* web_context = nullptr;
  std::map<std::string, std::shared_ptr<WindowCore>, std::less<>> windows;
  // The labels of `windows`, readable from any thread (App::has_window).
  mutable std::mutex labels_mutex;
  std::set<std::string, std::less<>> window_labels;
  void note_window(const std::string& label, bool exists);
  std::map<std::string, std::shared_ptr<TrayCore>, std::less<>> trays;
  GMainLoop* loop = nullptr;
  bool ran = false;
  bool exiting = false;
  bool restart = false;
  int exit_code = 0;
  std::uint64_t next_event_id = 0;

  static App handle(std::shared_ptr<AppCore> core) { return App(std::move(core)); }
  static const std::shared_ptr<AppCore>& of(const App& app) { return app.core_; }
  App handle() { return App(shared_from_this()); }
  bool on_main_thread() const { return std::this_thread::get_id() == main_thread; }
  Result<void> require_main_thread() const;

  // Web context with the application origin (main thread, at build).
  Result<void> create_web_context();
  Result<Window> build_window(const WindowDescription& description);
  Result<Tray> create_tray(TrayOptions options);

  void start();  // the ready sequence, first thing in the loop
  void dispatch_run_event(const RunEvent& event);
  void begin_exit(int code, bool restart_after);
  void teardown();
  [[noreturn]] void exec_self();

  // Events (main thread).
  void emit_now(const std::optional<std::string>& label, const std::string& event, const Json& payload);
  void deliver(WindowCore& window, const std::string& event, const Json& payload);

  // The bridge (main thread).
  void handle_message(WindowCore& window, JSCValue* value, WebKitScriptMessageReply* reply);
  void dispatch(WindowCore& window, Invocation invocation);
  void dispatch_framework(WindowCore& window, Invocation& invocation);
  // The answer of one message of `window`'s current page, sent on the main thread.
  Responder make_responder(WindowCore& window, const std::string& command, WebKitScriptMessageReply* reply);
  // The reply's text for an answer given as `pieces` to page `page` of `asker`: the answer itself,
  // or, for one too large for a single reply, a note of its parts (kept in the window for the
  // page to ask for); none when that page is gone.
  std::optional<std::string> reply_text(const std::weak_ptr<WindowCore>& asker, std::uint64_t page,
                                        std::vector<std::string> pieces);
  // Answers the page's request for the next part of a parted answer.
  void send_part(WindowCore& window, const Json& message, WebKitScriptMessageReply* reply);
  std::uint64_t next_parted_answer = 0;
  // Answers `reply` of window `label` (its reference is taken) with `text`, built in WebKit's
  // current script context.
  void send_reply(const std::string& label, WebKitScriptMessageReply* reply, std::string text);
  // Asks the first page of `labels` (from the back) that can answer for a value in WebKit's
  // current script context, and sends the late replies in it; `tries` pages have failed so far.
  void fetch_reply_context(std::vector<std::string> labels, int tries);
  // The labels of the windows other than `label`.
  std::vector<std::string> other_windows(const std::string& label) const;
  void release_late_replies();
  // The script context of the message being handled, while it is.
  JSCContext* message_context = nullptr;
  // Answers sent after their message was handled, waiting for a context (with their references).
  struct LateReply {
    WebKitScriptMessageReply* reply;
    std::string text;
  };
  std::vector<LateReply> late_replies;
  std::set<std::string, std::less<>> fetching_reply_context;  // the windows asked
  void window_event(WindowCore& window, WindowEvent& event);
  // Shows (and with `focus` presents) a window; one that was hidden stays veiled until its page
  // has painted.
  void show_window(WindowCore& window, bool focus);
  void hide_window(WindowCore& window);
  // The page reported a paint: 0 for its first contentful paint, else the serial it was asked for.
  void paint_reported(WindowCore& window, std::uint64_t serial);
  // Lifts the veil; `painted` false when the fallback gave up waiting for the page.
  void reveal(WindowCore& window, bool painted);
  // A close request: the window-event handler may prevent it, else the window is destroyed.
  void request_close(WindowCore& window);

  SingleInstance* single_instance() const;
};

// Reading the named arguments of a framework command, with the dispatcher's texts.
class Args {
 public:
  explicit Args(const Invocation& invocation) : invocation_(invocation) {}
  Result<const Json*> value(std::string_view key, bool required = true) const;
  Result<std::string> string(std::string_view key) const;
  Result<std::optional<std::string>> optional_string(std::string_view key) const;
  Result<std::uint64_t> unsigned_integer(std::string_view key) const;

 private:
  std::string error(std::string_view key, std::string_view reason) const;
  const Invocation& invocation_;
};

// A JSON type's name as the reader reports it ("a string", "null", ...).
std::string json_kind(const Json& value);

// A monitor's work area in physical pixels (GDK's application pixels times its scale factor),
// with the name the window system gives it.
MonitorArea monitor_area(GdkMonitor* monitor);

}  // namespace zuvo::webview::detail
