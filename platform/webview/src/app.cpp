/*
 * Carries the application from launch to exit. AppBuilder collects plugins, states and handlers,
 * and build() moves them into one shared AppCore, opens the display and creates the web context on
 * the calling thread. App is a handle on that core: building a window or tray demands that same
 * thread, while events and exits are posted to the core's queue. run() posts start(), spins the
 * GLib loop until begin_exit() quits it, then tears down and may replace the process with a fresh
 * one. Args reads the arguments of a page's command and words the errors.
 */
#include "zuvo/webview/app.hpp"

#include <glib.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>

#include "core.hpp"
#include "text.hpp"
#include "zuvo/logging/log.hpp"
#include "zuvo/webview/plugins/single_instance.hpp"

namespace zuvo::webview {

using detail::AppCore;
using detail::kLog;

// ---- plugins ----------------------------------------------------------------------------------

Result<void> Plugin::initialize_before_display(App&) { return ok; }
Result<void> Plugin::initialize(App&) { return ok; }
void Plugin::on_run_event(App&, const RunEvent&) {}
// False means the command is unknown here, and dispatch_framework() then rejects the call as not
// found. A plugin that returns true has taken charge of the answer.
bool Plugin::invoke(App&, std::string_view, Invocation&) { return false; }

// ---- names and launch -------------------------------------------------------------------------

bool is_valid_event_name(std::string_view name) noexcept {
  if (name.empty()) return false;
  for (char c : name) {
    // Plain ASCII ranges, so the locale has no say: "app:ready/1" passes, "app.ready" fails at the
    // dot.
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && c != '-' && c != '/' && c != ':' && c != '_') return false;
  }
  return true;
}

std::string invalid_event_name_text(std::string_view name) {
  return "Event name `" + std::string(name) +
         "` is invalid: only letters, digits, '-', '/', ':' and '_' are permitted";
}

LaunchInfo LaunchInfo::current() {
  LaunchInfo info;
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t start = 0;
  // Arguments are separated by NUL bytes. "a\0\0b\0" gives "a", "" and "b": an empty argument in
  // the middle is kept, and the final NUL adds none because start then equals the size.
  while (start < all.size()) {
    const auto end = all.find('\0', start);
    info.args.push_back(all.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // With a null buffer glibc allocates the result itself, hence the free(). On failure cwd stays
  // empty.
  if (char* cwd = ::getcwd(nullptr, 0)) {
    info.cwd = cwd;
    std::free(cwd);
  }
  return info;
}

// ---- App --------------------------------------------------------------------------------------

const Identity& App::identity() const noexcept { return core_->context.identity; }
const AppContext& App::context() const noexcept { return core_->context; }
const LaunchInfo& App::launch() const noexcept { return core_->launch; }
detail::StateMap& App::states() const noexcept { return core_->states; }

std::vector<Plugin*> App::plugins() const {
  std::vector<Plugin*> out;
  // The core keeps ownership, so these pointers hold only as long as it lives.
  for (const auto& p : core_->plugins) out.push_back(p.get());
  return out;
}

Result<void> App::post(std::function<void()> fn) const { return core_->queue->post(std::move(fn)); }

Result<void> App::emit(std::string_view event, const Json& payload) const {
  // Checked before posting, so the caller learns of a bad name at once. Success only means that
  // the event was queued; whether a window listens is decided later in emit_now().
  if (!is_valid_event_name(event)) return Err{invalid_event_name_text(event)};
  return post([core = core_, name = std::string(event), payload] { core->emit_now(std::nullopt, name, payload); });
}

Result<void> App::emit_to(std::string_view label, std::string_view event, const Json& payload) const {
  if (!is_valid_event_name(event)) return Err{invalid_event_name_text(event)};
  return post([core = core_, target = std::string(label), name = std::string(event), payload] {
    core->emit_now(target, name, payload);
  });
}

void App::exit(int code) const {
  (void)post([core = core_, code] { core->begin_exit(code, false); });
}

void App::restart() const {
  (void)post([core = core_] { core->begin_exit(0, true); });
}

namespace {
// Only composes the path; nothing is created on disk.
Result<std::filesystem::path> folder(const char* base, const std::string& identifier) {
  if (base == nullptr || *base == '\0') return Err{"unknown path"};
  return std::filesystem::path(base) / identifier;
}
}  // namespace

Result<std::filesystem::path> App::config_dir() const {
  return folder(g_get_user_config_dir(), identity().identifier);
}

Result<std::filesystem::path> App::data_dir() const { return folder(g_get_user_data_dir(), identity().identifier); }

Result<std::filesystem::path> App::download_dir() const {
  // GLib returns null when the user has no such folder configured. Unlike the two folders above,
  // this one is shared, so the identifier is not appended.
  const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (dir == nullptr || *dir == '\0') return Err{"unknown path"};
  return std::filesystem::path(dir);
}

Result<Window> App::build_window(const WindowDescription& description) const {
  if (auto r = core_->require_main_thread(); !r) return Err{r.error()};
  return core_->build_window(description);
}

std::optional<Window> App::window(std::string_view label) const {
  // The windows map belongs to the main thread. Elsewhere the answer is nullopt even for an
  // existing label, so other threads should ask has_window().
  if (!core_->on_main_thread()) return std::nullopt;
  auto it = core_->windows.find(label);
  if (it == core_->windows.end()) return std::nullopt;
  return it->second->handle();
}

bool App::has_window(std::string_view label) const {
  // Reads the mutex-guarded set of labels instead of the windows map, which makes the question
  // possible from other threads.
  std::lock_guard lock(core_->labels_mutex);
  return core_->window_labels.find(label) != core_->window_labels.end();
}

std::vector<Window> App::windows() const {
  std::vector<Window> out;
  if (!core_->on_main_thread()) return out;
  for (auto& [label, w] : core_->windows) out.push_back(w->handle());
  return out;
}

Result<Tray> App::create_tray(TrayOptions options) const {
  if (auto r = core_->require_main_thread(); !r) return Err{r.error()};
  return core_->create_tray(std::move(options));
}

std::optional<Tray> App::tray(std::string_view id) const {
  if (!core_->on_main_thread()) return std::nullopt;
  auto it = core_->trays.find(id);
  if (it == core_->trays.end()) return std::nullopt;
  return it->second->handle();
}

int App::run(RunEventHandler handler) {
  // This copy keeps the core alive until run() returns, even if the App it was called on goes
  // away.
  auto core = core_;
  if (!core->on_main_thread() || core->ran) {
    ZUVO_ERROR(kLog, "run_misused", {"error", "run() is called once, on the thread that built the app"});
    return 1;
  }
  core->ran = true;
  core->run_handler = std::move(handler);
  // The loop must exist before start() is posted, because begin_exit() can only quit a loop it
  // finds here.
  core->loop = g_main_loop_new(nullptr, FALSE);
  (void)core->queue->post([core] { core->start(); });
  g_main_loop_run(core->loop);
  // Teardown comes after the loop has ended and before a restart, so windows, trays and the queue
  // are gone by the time exec_self() replaces the process.
  core->teardown();
  g_main_loop_unref(core->loop);
  core->loop = nullptr;
  if (core->restart) core->exec_self();
  return core->exit_code;
}

// ---- AppCore ----------------------------------------------------------------------------------

namespace detail {

bool is_app_uri(const char* uri) {
  if (uri == nullptr) return false;
  const std::string_view text(uri);
  // The slash is part of the comparison: without it, a longer host name that merely begins with
  // the origin's would match too.
  const std::string prefix = std::string(kAppOrigin) + "/";
  return text.substr(0, prefix.size()) == prefix;
}

Result<void> AppCore::require_main_thread() const {
  if (!on_main_thread()) return Err{"must be called on the main thread"};
  return ok;
}

// Keeps the label set that has_window() reads in step with the windows. Inserting a known label or
// erasing an unknown one changes nothing.
void AppCore::note_window(const std::string& label, bool exists) {
  std::lock_guard lock(labels_mutex);
  if (exists) {
    window_labels.insert(label);
  } else {
    window_labels.erase(label);
  }
}

// Plugins hear the event first, in the order they were added, then the run handler. An exception
// is logged and contained here, so one failing plugin does not keep the event from the others.
void AppCore::dispatch_run_event(const RunEvent& event) {
  App app = handle();
  for (auto& plugin : plugins) {
    try {
      plugin->on_run_event(app, event);
    } catch (const std::exception& e) {
      ZUVO_ERROR(kLog, "run_event_failed", {"plugin", std::string(plugin->name())}, {"error", e.what()});
    }
  }
  if (!run_handler) return;
  try {
    run_handler(app, event);
  } catch (const std::exception& e) {
    ZUVO_ERROR(kLog, "run_event_failed", {"error", e.what()});
  }
}

void AppCore::start() {
  // An exit may have been handled before this posted call got its turn; then no window is built.
  if (exiting) return;
  App app = handle();
  try {
    // Described windows come before the setup hook, so the hook can already look them up by label.
    // A failure in either ends the process with abort(), since run() has no way to report it.
    for (const auto& description : context.windows) {
      if (!description.create) continue;
      if (auto built = build_window(description); !built) {
        std::fprintf(stderr, "Failed to setup app: %s\n", built.error().c_str());
        std::fflush(stderr);
        std::abort();
      }
    }
    if (setup) {
      if (auto r = setup(app); !r) {
        std::fprintf(stderr, "Failed to setup app: %s\n", r.error().c_str());
        std::fflush(stderr);
        std::abort();
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Failed to setup app: %s\n", e.what());
    std::fflush(stderr);
    std::abort();
  }
  ZUVO_DEBUG(kStartLog, "setup_done");
  // If an exit began while the windows or the hook ran, Ready would arrive after Exit, so it is
  // left out.
  if (!exiting) dispatch_run_event(RunEvent{RunEvent::Kind::Ready, 0});
}

void AppCore::begin_exit(int code, bool restart_after) {
  // The first request wins: after exit(3), a later restart() changes neither the code nor the
  // restart flag. The flag is set before the events go out, so a handler that asks to exit again
  // does not start a second round.
  if (exiting) return;
  exiting = true;
  exit_code = code;
  restart = restart_after;
  dispatch_run_event(RunEvent{RunEvent::Kind::ExitRequested, code});
  dispatch_run_event(RunEvent{RunEvent::Kind::Exit, code});
  if (loop != nullptr) g_main_loop_quit(loop);
}

void AppCore::teardown() {
  // Destroying a widget can run handlers that change the windows map. The copy keeps the iteration
  // valid and the windows alive until each has been handled.
  auto all_windows = windows;
  for (auto& [label, w] : all_windows) {
    if (w->window != nullptr) gtk_widget_destroy(w->window);
  }
  windows.clear();
  {
    std::lock_guard lock(labels_mutex);
    window_labels.clear();
  }
  for (auto& [id, t] : trays) t->release();
  trays.clear();
  queue->close();
  release_late_replies();
  // Dropped last, after the windows whose views use it.
  if (web_context != nullptr) {
    g_object_unref(web_context);
    web_context = nullptr;
  }
}

void AppCore::exec_self() {
  // Has to happen before execv(), which does not return on success and leaves no later chance.
  if (SingleInstance* single = single_instance()) single->release_name();
  std::vector<std::string> args = launch.args;
  if (args.empty()) args.push_back(executable);
  std::vector<char*> argv;
  // argv points into the strings of args, so args must not change from here until execv().
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // A successful execv() discards whatever stdio still holds in its buffers.
  std::fflush(stdout);
  std::fflush(stderr);
  ::execv(executable.c_str(), argv.data());
  // Reached only when execv() failed. errno is saved first, because logging may overwrite it.
  // _Exit() then skips destructors and exit handlers, as teardown has already run.
  const int error = errno;
  ZUVO_ERROR(kLog, "restart_failed", {"error", std::string(std::strerror(error))});
  std::_Exit(1);
}

SingleInstance* AppCore::single_instance() const {
  for (const auto& p : plugins) {
    if (auto* s = dynamic_cast<SingleInstance*>(p.get())) return s;
  }
  return nullptr;
}

// ---- Args -------------------------------------------------------------------------------------

std::string json_kind(const Json& value) {
  // Names the kind for error messages: true gives "boolean `true`" and 7 gives "integer `7`".
  // Strings, arrays and objects are named without their content, so page data does not end up in
  // the text.
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean `" + value.dump() + "`";
    case Json::value_t::string: return "a string";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + value.dump() + "`";
    case Json::value_t::array: return "a sequence";
    case Json::value_t::object: return "a map";
    default: return "a value";
  }
}

std::string Args::error(std::string_view key, std::string_view reason) const {
  return "invalid args `" + std::string(key) + "` for command `" + invocation_.command + "`: " + std::string(reason);
}

// The pointer leads into the invocation's request and is valid only while that lives. A missing
// optional key succeeds with a null pointer, which callers must test; a bytes payload is an error
// even for an optional key.
Result<const Json*> Args::value(std::string_view key, bool required) const {
  const Json* args = invocation_.request.json();
  if (args == nullptr) {
    return Err{error(key, "command " + invocation_.command + " expected a value for key " + std::string(key) +
                              " but the IPC call used a bytes payload")};
  }
  // Arguments that are not an object, such as an array, count as having no keys.
  if (args->is_object()) {
    auto it = args->find(std::string(key));
    if (it != args->end()) return &*it;
  }
  if (!required) return static_cast<const Json*>(nullptr);
  return Err{error(key, "command " + invocation_.command + " missing required key " + std::string(key))};
}

Result<std::string> Args::string(std::string_view key) const {
  auto v = value(key);
  if (!v) return Err{v.error()};
  if (!(*v)->is_string()) return Err{error(key, "invalid type: " + json_kind(**v) + ", expected a string")};
  return (*v)->get<std::string>();
}

Result<std::optional<std::string>> Args::optional_string(std::string_view key) const {
  auto v = value(key, false);
  if (!v) return Err{v.error()};
  // A missing key and an explicit null mean the same here: no value.
  if (*v == nullptr || (*v)->is_null()) return std::optional<std::string>();
  if (!(*v)->is_string()) return Err{error(key, "invalid type: " + json_kind(**v) + ", expected a string")};
  return std::optional<std::string>((*v)->get<std::string>());
}

Result<std::uint64_t> Args::unsigned_integer(std::string_view key) const {
  auto v = value(key);
  if (!v) return Err{v.error()};
  if ((*v)->is_number_unsigned()) return (*v)->get<std::uint64_t>();
  // Parsed JSON stores 5 as unsigned, but a value built in code from an int is signed and is
  // accepted when not negative. -1 and 5.0 are both refused.
  if ((*v)->is_number_integer() && (*v)->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>((*v)->get<std::int64_t>());
  }
  return Err{error(key, "invalid type: " + json_kind(**v) + ", expected u64")};
}

}  // namespace detail

// ---- AppBuilder -------------------------------------------------------------------------------

struct AppBuilder::Parts {
  std::vector<std::unique_ptr<Plugin>> plugins;
  std::vector<std::pair<const std::type_info*, std::shared_ptr<void>>> states;
  SetupHook setup;
  WindowEventHandler window_handler;
  CommandHandler command_handler;
  // When empty, build() reads the launch details of the running process.
  std::optional<LaunchInfo> launch;
};

AppBuilder::AppBuilder() : parts_(std::make_unique<Parts>()) {}
// Defined here, where Parts is complete, as unique_ptr needs that to delete it.
AppBuilder::~AppBuilder() = default;
AppBuilder::AppBuilder(AppBuilder&&) noexcept = default;
AppBuilder& AppBuilder::operator=(AppBuilder&&) noexcept = default;

AppBuilder& AppBuilder::plugin(std::unique_ptr<Plugin> plugin) {
  // A null plugin is ignored. The order of the calls is the order of initialization and of event
  // delivery.
  if (plugin) parts_->plugins.push_back(std::move(plugin));
  return *this;
}

void AppBuilder::add_state(const std::type_info& type, std::shared_ptr<void> value) {
  // Keeping the address is enough, since type_info objects live as long as the program.
  parts_->states.emplace_back(&type, std::move(value));
}

AppBuilder& AppBuilder::setup(SetupHook hook) {
  parts_->setup = std::move(hook);
  return *this;
}

AppBuilder& AppBuilder::on_window_event(WindowEventHandler handler) {
  parts_->window_handler = std::move(handler);
  return *this;
}

AppBuilder& AppBuilder::on_command(CommandHandler handler) {
  parts_->command_handler = std::move(handler);
  return *this;
}

AppBuilder& AppBuilder::launch(LaunchInfo launch) {
  parts_->launch = std::move(launch);
  return *this;
}

Result<App> AppBuilder::build(AppContext context) {
  if (!parts_) return Err{"the builder was already used"};
  // Taking the parts makes the builder single-use, even when a later step fails. The setters need
  // them, so they belong before build().
  auto parts = std::move(parts_);
  auto core = std::make_shared<AppCore>();
  for (auto& [type, value] : parts->states) {
    if (auto r = core->states.insert(*type, std::move(value)); !r) return Err{r.error()};
  }
  if (!context.assets) return Err{"the application context has no assets"};
  core->context = std::move(context);
  core->launch = parts->launch ? std::move(*parts->launch) : LaunchInfo::current();
  {
    std::error_code ec;
    // Resolved now, because Linux appends " (deleted)" to the link once the binary is replaced on
    // disk, and a restart needs the plain path. If reading fails, the first launch argument stands
    // in.
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    core->executable = ec ? (core->launch.args.empty() ? std::string() : core->launch.args.front()) : exe.string();
  }
  // The thread that calls build() becomes the main thread, which run() and the window and tray
  // calls check against.
  core->main_thread = std::this_thread::get_id();
  core->queue = detail::MainQueue::create(nullptr);
  core->plugins = std::move(parts->plugins);
  core->setup = std::move(parts->setup);
  core->window_handler = std::move(parts->window_handler);
  core->command_handler = std::move(parts->command_handler);

  // The single-instance hand-over happens here, so that a second launch without a display
  // still reaches the first instance.
  for (auto& plugin : core->plugins) {
    App early = core->handle();
    try {
      // GTK is not initialized yet, so plugins must not touch it in this step. An error ends the
      // build before the display is opened.
      if (auto r = plugin->initialize_before_display(early); !r) return Err{r.error()};
    } catch (const std::exception& e) {
      return Err{std::string(plugin->name()) + ": " + e.what()};
    }
  }

  ZUVO_DEBUG(detail::kStartLog, "single_instance_checked");
  // Unlike gtk_init(), this reports a missing display instead of ending the process.
  if (!gtk_init_check(nullptr, nullptr)) return Err{"cannot open the display"};
  ZUVO_DEBUG(detail::kStartLog, "display_opened");
  if (auto r = core->create_web_context(); !r) return Err{r.error()};
  ZUVO_DEBUG(detail::kStartLog, "web_context_created");

  // The pixbuf reads width * 4 bytes per row, so the buffer must match exactly: 32 by 32 pixels
  // need 4096 bytes. An icon that does not fit is skipped without failing the build.
  if (const auto& icon = core->context.default_window_icon;
      icon && icon->width > 0 && icon->height > 0 &&
      icon->rgba.size() == static_cast<std::size_t>(icon->width) * icon->height * 4) {
    // g_bytes_new() copies the pixels, the pixbuf holds its own reference to them and GTK its own
    // to the pixbuf, so both local references are dropped below.
    GBytes* bytes = g_bytes_new(icon->rgba.data(), icon->rgba.size());
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon->width, icon->height, icon->width * 4);
    gtk_window_set_default_icon(pixbuf);
    g_object_unref(pixbuf);
    g_bytes_unref(bytes);
  }

  App app = core->handle();
  // The second round runs with the display and web context ready. The first error ends the build,
  // and the remaining plugins are not initialized.
  for (auto& plugin : core->plugins) {
    try {
      if (auto r = plugin->initialize(app); !r) return Err{r.error()};
    } catch (const std::exception& e) {
      return Err{std::string(plugin->name()) + ": " + e.what()};
    }
  }
  return app;
}

}  // namespace zuvo::webview
