// The application shell over the web-view application: the setup step, the window and run-event
// handlers, the main window's operations, the tray and the shell port that the program's modules
// reach the windows through. Log target "zuvo_desktop_lib" (and its sub-paths).
//
// Two handles meet here: the web-view application (zuvo::webview::App: windows, events, trays,
// managed state) and the program's AppHandle (run time, folders, recordings, shell port). The
// shell manages the AppHandle in the application as `Services`, so that every handler that gets
// the application reaches it.
//
// Threads: setup_app, the handlers, focus_main_window and apply_tray_menu run on the main thread.
// open_main_window, emit_to_main and refresh_tray may be called from any thread; they hand the
// window work to the main thread and never wait for it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zuvo/desktop/app.hpp"
#include "zuvo/desktop/meeting.hpp"
#include "zuvo/desktop/shell_port.hpp"
#include "zuvo/runtime/result.hpp"
#include "zuvo/runtime/task.hpp"
#include "zuvo/webview/app.hpp"

namespace zuvo_desktop_lib {

// Managed state: the program's handle, for the handlers that get the web-view application.
struct Services {
  AppHandle handle;
};

// The product's name in window titles and the tray.
inline constexpr std::string_view kProductName = "Zuvo";

// The program's handle as the application manages it; null before it is managed.
AppHandle services_of(const zuvo::webview::App& app);

// ---- setup and handlers ---------------------------------------------------------------------------

// The setup step: link schemes, window `main`, meeting settings, updates, the island's placement
// and the tray. An error ends start-up (window `main` or the tray cannot be built).
zuvo::Result<void> setup_app(zuvo::webview::App& app);

// A close request of window `main` is cancelled and the window hides; a move of the island that
// is not the program's own is saved (island::save_island_move); other events are ignored.
void handle_window_event(zuvo::webview::App& app, zuvo::webview::Window& window,
                         zuvo::webview::WindowEvent& event);

// On the exit event: stops the detector, then ends a running recording and blocks the main thread
// until it is saved. Every other run event is ignored.
void handle_run_event(zuvo::webview::App& app, const zuvo::webview::RunEvent& event);

// The bridge's command handler: the dispatcher, or "Command {} not found".
void handle_command(zuvo::webview::App& app, zuvo::webview::Invocation invocation);

// ---- exit -----------------------------------------------------------------------------------------

// Stops and joins the meeting detector when Meeting is registered.
void stop_detector_on_exit(const zuvo::webview::App& app);
// end_recording without a folder; its result (summary or error text) is dropped silently.
zuvo::runtime::Task<void> stop_recording_on_exit(AppHandle app);

// ---- the main window ------------------------------------------------------------------------------

// A second launch (its command line, program path first): the link handling, then window `main`
// to the front (unminimise, show, focus). No window-opened.
void focus_main_window(zuvo::webview::App& app, const std::vector<std::string>& args, const std::string& cwd);
// Window `main` to the front; window-opened to every window when it was hidden before. Any thread.
void open_main_window(const zuvo::webview::App& app);
// Sends `event` with a null payload to window `main`; an invalid name or a failed send is an error.
zuvo::Result<void> emit_to_main(const zuvo::webview::App& app, std::string_view event);

// ---- the prompt window ----------------------------------------------------------------------------

// Sets a window's title to the product name (the prompt and the island).
void with_product_title(zuvo::webview::WindowDescription& description);
// Window `prompt`: prompt.html, 384 x 168, floating (see apply_floating_flags), titled "Zuvo".
zuvo::webview::WindowDescription prompt_window_description();
// Main thread. Builds window `prompt` when missing (ERROR prompt_window_failed {error} and
// nothing more when that fails), sends it `update` as prompt:update, places and shows it.
void show_prompt_window(const zuvo::webview::App& app, const std::string& update);
// Main thread. Builds window `prompt` hidden when missing (ERROR prompt_window_failed {error}
// when that fails; the next show tries again); an existing window is left as it is.
void prepare_prompt_window(const zuvo::webview::App& app);
// Main thread. Moves the window to the top right of the work area of the monitor under the
// pointer (else the primary one); without a monitor it stays where it is.
void place_prompt_window(const zuvo::webview::Window& window);
// Main thread. 384 wide, the height clamped to [60, 480], then placed again; nothing without the
// window.
void fit_prompt_window(const zuvo::webview::App& app, double height);
// Main thread. Hides window `prompt` unless a card is current.
void hide_prompt_window(const zuvo::webview::App& app);

// ---- tray -----------------------------------------------------------------------------------------

// What the tray menu shows, read afresh at each build.
struct TrayMenuState {
  bool recording = false;       // the published status is present
  bool detect_meetings = true;  // true while Meeting is not registered
  // The pending detected applications, the one added last first; none without Meeting.
  std::vector<recording::InstalledApp> pending_apps;
  std::optional<updates::UpdateInfo> ready_update;
};

// The state as the menu reads it: the published status, the meeting settings' detectMeetings,
// the pending applications and the ready update, each under its own lock, one after the other.
TrayMenuState read_tray_state(const zuvo::webview::App& app);
// The menu for a state: open, stop | record_meeting | record, separator, ask (check), separator,
// [update, separator], quit. Item texts are plain text.
std::vector<zuvo::webview::MenuItem> tray_menu(const TrayMenuState& state);
// The `update` item, none when no update is ready; disabled while a recording runs.
std::optional<zuvo::webview::MenuItem> tray_update_item(const std::optional<updates::UpdateInfo>& ready,
                                                        bool recording);
// tray_menu(read_tray_state(app)).
std::vector<zuvo::webview::MenuItem> build_tray_menu(const zuvo::webview::App& app);
// The menu's handler (main thread): open, record, stop, record_meeting, ask, update, quit; other
// ids: nothing.
void handle_tray_menu(zuvo::webview::App& app, const std::string& id);
// Main thread: rebuilds the menu of tray `main` (WARN tray_refresh_failed when that fails).
void apply_tray_menu(const zuvo::webview::App& app);
// Any thread: hands apply_tray_menu to the main thread; a failed hand-over is dropped.
void refresh_tray(const zuvo::webview::App& app);

// ---- updates --------------------------------------------------------------------------------------

// This build's update base (the ZUVO_UPDATES_BASE build setting), none when the build has none.
std::optional<std::string> build_update_base();

// ---- the shell port -------------------------------------------------------------------------------

// The shell port over the web-view application. The application is attached once it is built;
// before that, and after the event loop ended, events are refused with the framework's text.
class WebviewShellPort final : public ShellPort {
 public:
  WebviewShellPort() = default;
  void attach(zuvo::webview::App app);

  zuvo::Result<void> emit(std::string_view event, const nlohmann::ordered_json& payload) override;
  zuvo::Result<void> emit_to(std::string_view label, std::string_view event,
                             const nlohmann::ordered_json& payload) override;
  bool window_exists(std::string_view label) override;
  void refresh_tray() override;
  zuvo::Result<void> place_island() override;
  void set_island_hide_pending(bool pending) override;
  void hide_island_later() override;
  void fit_island(double width, double height) override;
  void island_faded() override;
  void island_open() override;
  zuvo::Result<void> show_prompt(const std::string& update) override;
  void prepare_prompt() override;
  void hide_prompt() override;
  void fit_prompt(double height) override;
  void open_main_window() override;
  void end_meeting_recording() override;
  std::optional<std::string> install_update() override;

 private:
  std::optional<zuvo::webview::App> app() const;
  mutable std::mutex mutex_;
  std::optional<zuvo::webview::App> app_;  // under mutex_
};

}  // namespace zuvo_desktop_lib
