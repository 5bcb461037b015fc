// The setup step, the window and run-event handlers, the main window, the tray and the shell port.
#include "zuvo/desktop/shell.hpp"

#include <fmt/format.h>

#include <exception>
#include <string>
#include <variant>

#include "zuvo/desktop/dispatch.hpp"
#include "zuvo/desktop/island.hpp"
#include "zuvo/desktop/meeting.hpp"
#include "zuvo/desktop/prompt.hpp"
#include "zuvo/desktop/recording.hpp"
#include "zuvo/desktop/updates.hpp"
#include "zuvo/logging/log.hpp"
#include "zuvo/webview/plugins/deep_link.hpp"

#ifndef ZUVO_UPDATES_BASE
#define ZUVO_UPDATES_BASE ""
#endif

namespace zuvo_desktop_lib {

namespace wv = zuvo::webview;

namespace {

constexpr std::string_view kTarget = "zuvo_desktop_lib";
constexpr std::string_view kStartTarget = "zuvo_desktop_lib::start_up";
constexpr std::string_view kMain = "main";

// Unminimise, show, focus; each failure is ignored.
void bring_forward(const wv::Window& window) {
  (void)window.unminimize();
  (void)window.show();
  (void)window.set_focus();
}

// Builds the first window entry labelled main from the context. Other entries are passed over, and
// a context without such an entry counts as success with no window.
zuvo::Result<void> build_main_window(const wv::App& app) {
  for (const auto& entry : app.context().windows) {
    if (entry.label != kMain) continue;
    // The context's entry is read-only here, so a copy is changed: the main window has no system
    // decorations, whatever the entry says.
    wv::WindowDescription description = entry;
    description.decorations = false;
    auto built = app.build_window(description);
    if (!built) return zuvo::Err{built.error()};
    return zuvo::ok;
  }
  return zuvo::ok;
}

// settings.json read by the lenient rules (any failure: the defaults, silently), the detection
// state with them applied, and Meeting.
zuvo::Result<std::shared_ptr<meeting::Meeting>> set_up_meeting(const wv::App& app, const AppHandle& handle) {
  meeting::Settings settings = meeting::load_meeting_settings(handle);
  auto tracker = std::make_shared<meeting::Tracker>();
  // The settings must reach the tracker before the next line moves them into Meeting; afterwards
  // this local no longer holds them.
  meeting::apply_meeting_settings(*tracker, settings);
  auto state = std::make_shared<meeting::Meeting>(tracker, std::move(settings));
  if (auto managed = app.manage(state); !managed) return zuvo::Err{managed.error()};
  return state;
}

// island.json (any failure: no saved placement, silently) and Island.
zuvo::Result<std::shared_ptr<island::Island>> set_up_island(const wv::App& app, const AppHandle& handle) {
  std::optional<island::Placement> placement = island::load_placement(handle);
  auto state = std::make_shared<island::Island>(std::move(placement));
  if (auto managed = app.manage(state); !managed) return zuvo::Err{managed.error()};
  return state;
}

zuvo::Result<void> create_main_tray(const wv::App& app) {
  wv::TrayOptions options;
  options.id = std::string(kMain);
  options.tooltip = std::string(kProductName);
  options.menu = build_tray_menu(app);
  options.on_menu = &handle_tray_menu;
  // Without a default icon in the context the option keeps its own default, and the tray is still
  // created.
  if (app.context().default_window_icon) options.icon = app.context().default_window_icon;
  auto tray = app.create_tray(std::move(options));
  if (!tray) return zuvo::Err{tray.error()};
  return zuvo::ok;
}

}  // namespace

// Null when Services is not managed, so callers test the handle before using it.
AppHandle services_of(const wv::App& app) {
  auto services = app.state<Services>();
  return services ? services->handle : nullptr;
}

// ---- setup and handlers ---------------------------------------------------------------------------

zuvo::Result<void> setup_app(wv::App& app) {
  AppHandle handle = services_of(app);
  // The states, the detector and the exit path all work through this handle, so set-up fails here
  // before a window is built.
  if (!handle) return zuvo::Err{std::string("the program's services are not registered")};

  // The main window first: its page loads in WebKit's own processes while the rest is set up.
  if (auto built = build_main_window(app); !built) return built;
  ZUVO_DEBUG(kStartTarget, "main_window_built");
  if (auto* links = app.plugin<wv::DeepLink>()) {
    // A failed registration costs just the links: it is logged and set-up continues, unlike the
    // errors returned below.
    if (auto registered = links->register_schemes(app); !registered) {
      ZUVO_WARN(kTarget, fmt::format("zuvo:// links not registered: {}", registered.error()));
    }
  }

  // The state is managed and published before the detector starts, so it is in place when the
  // first detection arrives.
  auto meeting_state = set_up_meeting(app, handle);
  if (!meeting_state) return zuvo::Err{meeting_state.error()};
  if (handle->meeting_states) handle->meeting_states->publish(*meeting_state);
  // Without a run time neither the detector here nor the update task below is started; the
  // windows' states and the tray are still set up.
  if (handle->runtime != nullptr) {
    // A finished hold shows its card in window `prompt`: the window and its page are made ready
    // while the hold runs, so the card does not wait for them.
    meeting::start_meeting_detector(
        **meeting_state, *handle->runtime,
        [handle](meeting::MeetingEvent event) { meeting::start_detection_handler(handle, std::move(event)); },
        [handle](const auto&) { handle->shell->prepare_prompt(); });
    ZUVO_DEBUG(kTarget, "meeting_watcher_started: detections go to the prompt");
  }

  // Managed before the task is spawned, because update_task looks it up and ends at once if it is
  // missing. It is managed even when there is no feed address, so an install request then gets the
  // answer that no update is ready.
  auto update_state = std::make_shared<updates::Updates>();
  if (auto managed = app.manage(update_state); !managed) return managed;
  if (handle->meeting_states) handle->meeting_states->publish(update_state);
  if (auto feed = updates::update_feed_address(updates::update_base(app, build_update_base()));
      feed && handle->runtime != nullptr) {
    (void)handle->runtime->spawn(updates::update_task(app, *feed));
  }

  auto island_state = set_up_island(app, handle);
  if (!island_state) return zuvo::Err{island_state.error()};
  if (handle->meeting_states) handle->meeting_states->publish(*island_state);

  // The tray comes last, so the states managed above are already in the application when
  // build_tray_menu runs.
  if (auto tray = create_main_tray(app); !tray) return tray;
  ZUVO_DEBUG(kStartTarget, "tray_created");
  return zuvo::ok;
}

// Closing the main window hides it and leaves the program running in the tray, with a recording
// undisturbed. Close requests of other windows pass through unchanged, and a move of the island is
// saved.
void handle_window_event(wv::App& app, wv::Window& window, wv::WindowEvent& event) {
  if (auto* close = std::get_if<wv::CloseRequested>(&event); close != nullptr && window.label() == kMain) {
    close->prevent();
    (void)window.hide();
  } else if (std::holds_alternative<wv::Moved>(event) && window.label() == island::kIslandLabel) {
    island::save_island_move(app, window);
  }
}

// Work is done on Exit alone: the detector stops first, then block_on holds the exit until the
// recording has ended. run() leaves through _Exit right after the loop, which runs no destructors,
// so what must be saved has to be finished here.
void handle_run_event(wv::App& app, const wv::RunEvent& event) {
  if (event.kind != wv::RunEvent::Kind::Exit) return;
  stop_detector_on_exit(app);
  AppHandle handle = services_of(app);
  if (!handle || handle->runtime == nullptr) return;
  // An exception while saving is logged and goes no further, so the program can still leave.
  try {
    handle->runtime->block_on(stop_recording_on_exit(handle));
  } catch (const std::exception& e) {
    ZUVO_ERROR(kTarget, "stop_recording_on_exit_failed", {"error", e.what()});
  }
}

// A true result from dispatch_command means the command was taken, and the responder is left
// alone. Otherwise, and also when the services are missing, the page gets a rejection instead of
// waiting for an answer.
void handle_command(wv::App& app, wv::Invocation invocation) {
  AppHandle handle = services_of(app);
  if (handle && dispatch_command(handle, invocation)) return;
  invocation.responder.reject(command_not_found(invocation.command));
}

// ---- exit -----------------------------------------------------------------------------------------

void stop_detector_on_exit(const wv::App& app) {
  // Reached from the normal exit and from the restart after an update. If set-up failed before
  // Meeting was managed there is nothing to stop.
  if (auto state = app.state<meeting::Meeting>()) meeting::stop_meeting_detector(*state);
}

// The handle is taken by value so the coroutine's frame keeps the services alive while it is
// suspended. Both callers wait for it with block_on.
zuvo::runtime::Task<void> stop_recording_on_exit(AppHandle app) {
  co_await recording::end_recording_for_exit(std::move(app));
}

// ---- the main window ------------------------------------------------------------------------------

void focus_main_window(wv::App& app, const std::vector<std::string>& args, const std::string&) {
  // Links among the arguments are handled before the window is brought forward, and they are
  // handled even if there is no main window.
  if (auto* links = app.plugin<wv::DeepLink>()) links->handle_args(app, args);
  if (auto main = app.window(kMain)) bring_forward(*main);
}

void open_main_window(const wv::App& app) {
  (void)app.post([app] {
    auto main = app.window(kMain);
    if (!main) return;
    // Read before bring_forward, which would make the answer true every time.
    auto visible = main->is_visible();
    // A failed query counts as visible. A hidden window gives false and "window-opened" is emitted
    // after it is shown; a visible or unreadable one is brought forward without the event.
    const bool was_visible = !visible || *visible;
    bring_forward(*main);
    if (!was_visible) (void)app.emit("window-opened", nullptr);
  });
}

zuvo::Result<void> emit_to_main(const wv::App& app, std::string_view event) {
  if (!wv::is_valid_event_name(event)) return zuvo::Err{wv::invalid_event_name_text(event)};
  return app.emit_to(kMain, event, nullptr);
}

// ---- updates --------------------------------------------------------------------------------------

std::optional<std::string> build_update_base() {
  const std::string_view base = ZUVO_UPDATES_BASE;
  // An empty base is turned into no value, so callers need not test for empty text.
  if (base.empty()) return std::nullopt;
  return std::string(base);
}

// ---- the shell port -------------------------------------------------------------------------------

void WebviewShellPort::attach(wv::App app) {
  // The port exists before the application does: run() makes it first and attaches the application
  // once built. The mutex lets other threads call the port meanwhile.
  std::lock_guard lock(mutex_);
  app_ = std::move(app);
}

// Returns a copy, so the lock is released before the caller uses it. Until attach has run the copy
// is empty; methods that can report say the event loop is not running, and the others do nothing.
std::optional<wv::App> WebviewShellPort::app() const {
  std::lock_guard lock(mutex_);
  return app_;
}

zuvo::Result<void> WebviewShellPort::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  auto a = app();
  if (!a) return zuvo::Err{std::string("the event loop is not running")};
  return a->emit(event, payload);
}

zuvo::Result<void> WebviewShellPort::emit_to(std::string_view label, std::string_view event,
                                             const nlohmann::ordered_json& payload) {
  auto a = app();
  if (!a) return zuvo::Err{std::string("the event loop is not running")};
  return a->emit_to(label, event, payload);
}

bool WebviewShellPort::window_exists(std::string_view label) {
  auto a = app();
  return a && a->has_window(label);
}

void WebviewShellPort::refresh_tray() {
  if (auto a = app()) zuvo_desktop_lib::refresh_tray(*a);
}

zuvo::Result<void> WebviewShellPort::place_island() {
  auto a = app();
  if (!a) return zuvo::Err{std::string("the event loop is not running")};
  // Success means the placement was handed to the event loop, not that it has taken place.
  return a->post([app = *a] { island::place_island(app); });
}

void WebviewShellPort::set_island_hide_pending(bool pending) {
  auto a = app();
  if (!a) return;
  if (auto state = a->state<island::Island>()) state->set_hide_pending(pending);
}

void WebviewShellPort::hide_island_later() {
  auto a = app();
  // A missing application gives a null handle, so one test covers no application, no services and
  // no run time.
  AppHandle handle = a ? services_of(*a) : nullptr;
  if (!handle || handle->runtime == nullptr) return;
  // The call makes the coroutine and the run time carries it on, so this method returns without
  // waiting for the island to hide.
  auto later = island::hide_island_later(*a, handle->runtime->clock());
  (void)handle->runtime->spawn(std::move(later));
}

void WebviewShellPort::fit_island(double width, double height) {
  if (auto a = app()) (void)a->post([app = *a, width, height] { island::fit_island(app, width, height); });
}

void WebviewShellPort::island_faded() {
  if (auto a = app()) island::hide_island_if_pending(*a);
}

void WebviewShellPort::island_open() {
  auto a = app();
  if (!a) return;
  // Opening just posts its work, so the event below does not wait for the window to be shown.
  zuvo_desktop_lib::open_main_window(*a);
  (void)emit_to_main(*a, "ui:open-recording");
}

void WebviewShellPort::end_meeting_recording() {
  auto a = app();
  if (!a) return;
  if (auto state = a->state<meeting::Meeting>()) state->end_meeting_recording();
}

// The text says why nothing was installed; no value means the restart was asked for. The package
// is written on the calling thread, which also waits there if a recording has to be ended first.
std::optional<std::string> WebviewShellPort::install_update() {
  auto a = app();
  if (!a) return std::string("the event loop is not running");
  return updates::install_update(*a);
}

}  // namespace zuvo_desktop_lib
