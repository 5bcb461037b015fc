// The web-view application framework over GTK 3 and WebKitGTK 4.1.
//
// Lifecycle:
//   1. AppBuilder: add plugins (initialised in this order), managed state (one value per type),
//      the setup hook, the window-event handler and the command handler.
//   2. build(context) on the thread that will run the event loop (the main thread): the plugins'
//      work before the display (a second launch ends there, inside the single-instance plugin,
//      display or not), then GTK, the web context with the application origin, then the plugins'
//      initialisation in order.
//   3. App::run(handler) runs the event loop: when it is ready the framework builds the context's
//      windows marked `create`, runs the setup hook once (an error aborts the program with
//      "Failed to setup app: <error>"), then sends Ready. Every run event goes to the plugins,
//      then to the handler.
//   4. exit(code) (any thread) sends ExitRequested then Exit (the handler may block there), tears
//      down the windows and trays and makes run() return `code`; restart() does the same and then
//      replaces the process with a new start of the same executable and arguments.
//
// Threads: GTK, WebKit, windows and trays belong to the main thread. post() hands closures to it
// from any thread; they run one at a time in posting order. emit, emit_to, state, manage, exit
// and restart may be called from any thread. Commands are delivered on the main thread.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "zuvo/runtime/result.hpp"
#include "zuvo/webview/assets.hpp"
#include "zuvo/webview/detail/state_map.hpp"
#include "zuvo/webview/grants.hpp"
#include "zuvo/webview/ipc.hpp"
#include "zuvo/webview/plugin.hpp"
#include "zuvo/webview/tray.hpp"
#include "zuvo/webview/window.hpp"

namespace zuvo::webview {

namespace detail {
struct AppCore;
}

struct Identity {
  std::string product_name;  // "Zuvo"
  std::string version;       // "0.2.0"
  std::string identifier;    // "app.zuvo": the folders' name and the single-instance bus name
};

// The build-time description of the application.
// A certificate the web views accept for one host although no authority vouches for it. Only
// test programs give any (a throwaway certificate of a loopback stand-in service).
struct TrustedCertificate {
  std::string host;  // as in the URL, without the port: "127.0.0.1"
  std::string pem;   // the certificate, PEM text
};

struct AppContext {
  Identity identity;
  std::vector<WindowDescription> windows;
  std::shared_ptr<const AssetProvider> assets;
  GrantTable grants;
  std::optional<Icon> default_window_icon;
  std::vector<std::string> deep_link_schemes;  // handed to the desktop by the deep-link plugin
  std::vector<TrustedCertificate> trusted_certificates;
  // Script run in every application page at document start, after the bridge: a test program's
  // run-time settings for its pages. Empty in the shipped program.
  std::string page_start_script;
};

// This process's command line (the program path first) and working folder.
struct LaunchInfo {
  std::vector<std::string> args;
  std::string cwd;
  static LaunchInfo current();
};

struct RunEvent {
  enum class Kind { Ready, ExitRequested, Exit };
  Kind kind = Kind::Ready;
  int exit_code = 0;  // ExitRequested, Exit
};

using SetupHook = std::function<Result<void>(App&)>;
// Every event of every window, on the main thread.
using WindowEventHandler = std::function<void(App&, Window&, WindowEvent&)>;
// The application's command handler: receives every call whose name is not a framework command
// ("plugin:<group>|<name>"), on the main thread, and answers it through the responder, at once or
// later from any thread. It also answers names it does not know.
using CommandHandler = std::function<void(App&, Invocation)>;
using RunEventHandler = std::function<void(App&, const RunEvent&)>;

// True for a valid event name: not empty; letters, digits, '-', '/', ':' and '_' only.
bool is_valid_event_name(std::string_view name) noexcept;
// The error text for an invalid event name.
std::string invalid_event_name_text(std::string_view name);

// A handle to the running application; cheap to copy, valid on any thread.
class App {
 public:
  const Identity& identity() const noexcept;
  const AppContext& context() const noexcept;
  const LaunchInfo& launch() const noexcept;

  // Any thread. Runs `fn` on the main thread after everything posted before it. Fails only when
  // the event loop has ended ("the event loop is not running").
  Result<void> post(std::function<void()> fn) const;
  // Any thread. Sends an event to every window, or to the window `label` (nothing happens when
  // there is none); the page's listeners of `event` receive {event, id, payload}.
  Result<void> emit(std::string_view event, const Json& payload) const;
  Result<void> emit_to(std::string_view label, std::string_view event, const Json& payload) const;

  // Any thread. The managed value of type T, or nullptr.
  template <class T>
  std::shared_ptr<T> state() const {
    return std::static_pointer_cast<T>(states().find(typeid(T)));
  }
  // Any thread. Manages `value`; an error naming T when a T is managed already.
  template <class T>
  Result<void> manage(std::shared_ptr<T> value) const {
    return states().insert(typeid(T), std::move(value));
  }

  // The registered plugin of type P, or nullptr.
  template <class P>
  P* plugin() const {
    for (Plugin* p : plugins()) {
      if (auto* found = dynamic_cast<P*>(p)) return found;
    }
    return nullptr;
  }

  // Any thread: ends the event loop; run() returns `code`.
  void exit(int code) const;
  // Any thread: ends the event loop, then starts this executable again in this process.
  void restart() const;

  // The desktop's per-user configuration and data folders joined with the identifier, and the
  // user's download folder; "unknown path" when a folder cannot be determined.
  Result<std::filesystem::path> config_dir() const;
  Result<std::filesystem::path> data_dir() const;
  Result<std::filesystem::path> download_dir() const;

  // Main thread only.
  Result<Window> build_window(const WindowDescription& description) const;
  std::optional<Window> window(std::string_view label) const;
  std::vector<Window> windows() const;
  // Any thread: whether a window labelled `label` exists now.
  bool has_window(std::string_view label) const;
  Result<Tray> create_tray(TrayOptions options) const;
  std::optional<Tray> tray(std::string_view id) const;

  // Main thread (the one that built the application), once. Returns the exit code.
  int run(RunEventHandler handler = {});

 private:
  friend class AppBuilder;
  friend struct detail::AppCore;
  explicit App(std::shared_ptr<detail::AppCore> core) : core_(std::move(core)) {}
  detail::StateMap& states() const noexcept;
  std::vector<Plugin*> plugins() const;

  std::shared_ptr<detail::AppCore> core_;
};

class AppBuilder {
 public:
  AppBuilder();
  ~AppBuilder();
  AppBuilder(AppBuilder&&) noexcept;
  AppBuilder& operator=(AppBuilder&&) noexcept;

  AppBuilder& plugin(std::unique_ptr<Plugin> plugin);
  template <class T>
  AppBuilder& manage(std::shared_ptr<T> value) {
    add_state(typeid(T), std::move(value));
    return *this;
  }
  AppBuilder& setup(SetupHook hook);
  AppBuilder& on_window_event(WindowEventHandler handler);
  AppBuilder& on_command(CommandHandler handler);
  // The command line and folder of this launch (default: LaunchInfo::current()).
  AppBuilder& launch(LaunchInfo launch);

  // On the main thread, once. Errors: a type managed twice ("state for type `T` is already
  // managed"), no display, a plugin's initialisation error.
  Result<App> build(AppContext context);

 private:
  void add_state(const std::type_info& type, std::shared_ptr<void> value);
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace zuvo::webview
