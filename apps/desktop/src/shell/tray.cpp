// The tray's menu as a function of the program's state, its rebuild and its items' actions.
#include <fmt/format.h>

#include "zuvo/desktop/meeting.hpp"
#include "zuvo/desktop/prompt.hpp"
#include "zuvo/desktop/recording.hpp"
#include "zuvo/desktop/shell.hpp"
#include "zuvo/desktop/updates.hpp"
#include "zuvo/logging/log.hpp"

namespace zuvo_desktop_lib {

namespace wv = zuvo::webview;

namespace {

constexpr std::string_view kTrayTarget = "zuvo_desktop_lib::tray";
constexpr std::string_view kMain = "main";

std::shared_ptr<meeting::Meeting> meeting_of(const wv::App& app) { return app.state<meeting::Meeting>(); }

// The tray `ask` item: flips detectMeetings through the settings' change sequence.
void toggle_meeting_prompts(const wv::App& app) {
  auto meeting = meeting_of(app);
  AppHandle handle = services_of(app);
  // Either object may be absent from the app; the click then changes nothing.
  if (!meeting || !handle) return;
  auto changed = meeting::change_meeting_settings(
      handle, *meeting, [](meeting::Settings& s) { s.detect_meetings = !s.detect_meetings; });
  // The flipped value stays in force for this run; the menu is not rebuilt.
  if (!changed) ZUVO_WARN(kTrayTarget, "meeting_settings_save_failed", {"error", changed.error()});
}

// The ask card for the pending applications, the one detected last first.
void record_pending_meeting(const wv::App& app) {
  auto meeting = meeting_of(app);
  AppHandle handle = services_of(app);
  if (!meeting || !handle) return;
  // The pending list is read again at the click, so the card can show other applications than the
  // label the menu was built with.
  meeting::present_ask_card(handle, meeting::pending_meeting_apps(*meeting));
}

}  // namespace

// Each part comes from an object the app may not hold. A missing one leaves that part of
// TrayMenuState at its default, so a menu can be built at any time.
TrayMenuState read_tray_state(const wv::App& app) {
  TrayMenuState state;
  if (auto recordings = app.state<recording::Recordings>()) {
    state.recording = recording::current_recording(*recordings).has_value();
  }
  if (auto meeting = meeting_of(app)) {
    state.detect_meetings = meeting::meeting_settings_snapshot(*meeting).detect_meetings;
    state.pending_apps = meeting::pending_meeting_apps(*meeting);
  }
  if (auto updates = app.state<updates::Updates>()) state.ready_update = updates::ready_update_info(*updates);
  return state;
}

// No ready update gives no item. Recording is tested before `required`, so a required 2.4.0 still
// reads "Update to 2.4.0 after this recording" while one runs, and turns into "Update required:
// restart to update to 2.4.0" once it has ended.
std::optional<wv::MenuItem> tray_update_item(const std::optional<updates::UpdateInfo>& ready, bool recording) {
  if (!ready) return std::nullopt;
  if (recording) {
    return wv::MenuItem::item("update", fmt::format("Update to {} after this recording", ready->version), false);
  }
  if (ready->required) {
    return wv::MenuItem::item("update", fmt::format("Update required: restart to update to {}", ready->version));
  }
  return wv::MenuItem::item("update", fmt::format("Restart to update to {}", ready->version));
}

// Depends on `state` alone. The ids given here are the strings handle_tray_menu compares, so an id
// must change in both places.
std::vector<wv::MenuItem> tray_menu(const TrayMenuState& state) {
  std::vector<wv::MenuItem> items;
  items.push_back(wv::MenuItem::item("open", fmt::format("Open {}", kProductName)));
  // Exactly one of `stop`, `record_meeting` and `record` is shown. A running recording hides a
  // pending call, and the emptiness test is what allows front() below.
  if (state.recording) {
    items.push_back(wv::MenuItem::item("stop", "Stop recording"));
  } else if (!state.pending_apps.empty()) {
    items.push_back(wv::MenuItem::item("record_meeting", fmt::format("Record {} call", state.pending_apps.front().name)));
  } else {
    items.push_back(wv::MenuItem::item("record", "Record"));
  }
  items.push_back(wv::MenuItem::separator());
  items.push_back(wv::MenuItem::check("ask", "Ask when a meeting starts", state.detect_meetings));
  items.push_back(wv::MenuItem::separator());
  // The update brings its own separator; without one, `quit` directly follows the separator after
  // `ask`.
  if (auto update = tray_update_item(state.ready_update, state.recording)) {
    items.push_back(std::move(*update));
    items.push_back(wv::MenuItem::separator());
  }
  items.push_back(wv::MenuItem::item("quit", fmt::format("Quit {}", kProductName)));
  return items;
}

std::vector<wv::MenuItem> build_tray_menu(const wv::App& app) { return tray_menu(read_tray_state(app)); }

// An id that matches no branch is ignored.
void handle_tray_menu(wv::App& app, const std::string& id) {
  if (id == "open") {
    open_main_window(app);
  } else if (id == "record" || id == "stop") {
    // The page confirms with the user; the tray neither starts nor ends a recording itself.
    open_main_window(app);
    (void)emit_to_main(app, id == "record" ? "ui:confirm-start" : "ui:confirm-finish");
  } else if (id == "record_meeting") {
    record_pending_meeting(app);
  } else if (id == "ask") {
    toggle_meeting_prompts(app);
  } else if (id == "update") {
    // The optional holds the error: a value is a failure to log, and an empty one leaves nothing
    // to report.
    if (auto refused = updates::install_update(app)) {
      ZUVO_WARN(kTrayTarget, "update_install_failed", {"error", *refused});
    }
  } else if (id == "quit") {
    app.exit(0);
  }
}

// Replaces the whole menu with one built from the state at this moment. Without a tray there is
// nothing to do, and a failed replacement is only logged.
void apply_tray_menu(const wv::App& app) {
  auto tray = app.tray(kMain);
  if (!tray) return;
  if (auto set = tray->set_menu(build_tray_menu(app)); !set) {
    ZUVO_WARN(kTrayTarget, "tray_refresh_failed", {"error", set.error()});
  }
}

// The state is read when the posted task runs, not when this is called. The lambda holds its own
// `app`, because the caller's reference may be gone by then.
void refresh_tray(const wv::App& app) { (void)app.post([app] { apply_tray_menu(app); }); }

}  // namespace zuvo_desktop_lib
