// What the program's modules ask of the application shell and of the floating windows: events to
// the web views, the tray, the island and the prompt, and the meeting detection's record of the
// meeting being recorded. The shell provides the real port over the web-view application; tests
// use testing::RecordingShellPort, which keeps every call.
//
// Payloads are ordered JSON: keys keep the order in which the records are written.
//
// Threads: every member may be called from any thread (run-time workers, the piece writer); the
// port hands window work to the main thread itself and never waits for it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "zuvo/runtime/result.hpp"

namespace zuvo_desktop_lib {

class ShellPort {
 public:
  virtual ~ShellPort() = default;

  // Sends `event` with `payload` to every window; the framework's error text when it refuses.
  virtual zuvo::Result<void> emit(std::string_view event, const nlohmann::ordered_json& payload) = 0;
  // Sends `event` to the window `label` only.
  virtual zuvo::Result<void> emit_to(std::string_view label, std::string_view event,
                                     const nlohmann::ordered_json& payload) = 0;
  // Whether the window `label` exists now.
  virtual bool window_exists(std::string_view label) = 0;

  // Rebuilds the tray menu on the main thread.
  virtual void refresh_tray() = 0;

  // Hands `place_island` (build, place and show window `island`) to the main thread; the
  // hand-over's error.
  virtual zuvo::Result<void> place_island() = 0;
  // Sets or clears the Island state's hide-pending flag.
  virtual void set_island_hide_pending(bool pending) = 0;
  // Starts `hide_island_later`: after 600 ms the island is hidden unless a start cleared the flag.
  virtual void hide_island_later() = 0;
  // The island page's commands: hands the fitting of the window to the main thread; hides the
  // window when its hide is pending; brings window `main` forward and sends it ui:open-recording.
  virtual void fit_island(double width, double height) = 0;
  virtual void island_faded() = 0;
  virtual void island_open() = 0;

  // Hands show_prompt_window to the main thread: window `prompt` is built when missing, gets
  // `update` (the JSON text of a prompt update) as prompt:update, is placed and shown. The
  // hand-over's error.
  virtual zuvo::Result<void> show_prompt(const std::string& update) = 0;
  // Hands prepare_prompt_window to the main thread: window `prompt` is built hidden when missing,
  // so that its page is loaded before a card is due. A failed hand-over is dropped.
  virtual void prepare_prompt() = 0;
  // Hands the prompt's hide to the main thread, where window `prompt` is hidden unless a card is
  // current by then. A failed hand-over is dropped.
  virtual void hide_prompt() = 0;
  // Hands fit_prompt (the window's new height, then its place) to the main thread.
  virtual void fit_prompt(double height) = 0;
  // Window `main` to the front (open_main_window).
  virtual void open_main_window() = 0;

  // install_update: the refusal or failure text; on success the program restarts (none).
  virtual std::optional<std::string> install_update() = 0;

  // When meeting detection runs: empties the applications of the meeting being recorded and
  // aborts and clears a pending meeting-end check.
  virtual void end_meeting_recording() = 0;
};

}  // namespace zuvo_desktop_lib
