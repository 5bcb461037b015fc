// Meeting detection's state and settings, the island's saved placement and the update state:
// what the setup step builds and registers, and what the commands, the tray and the shell port
// read and change afterwards.
//
// Lifecycle: the setup step (main thread, once)
//   1. reads the settings: load_meeting_settings(app) (settings_path(app), the file's text,
//      read_settings(text)); any failure gives Settings{} silently;
//   2. builds the detection state: auto tracker = std::make_shared<meeting::Tracker>();
//      apply_meeting_settings(*tracker, settings);
//   3. registers Meeting: std::make_shared<meeting::Meeting>(tracker, settings) (detect_enabled
//      starts equal to settings.detect_meetings; the detector slot is empty), and starts the
//      detector into its slot: start_meeting_detector (whatever detectMeetings says);
//   4. registers Updates: std::make_shared<updates::Updates>(); the feed address is
//      updates::update_feed_address(base) with the build's
//      ZUVO_UPDATES_BASE, or a test build's UpdateSource (none: log line, no task);
//   5. reads island_placement_path(app) with island::load_placement and registers
//      std::make_shared<island::Island>(placement);
//   and publishes the three through MeetingStates, where the command bodies find them.
//
// settings.json and island.json are read only as lone regular files of at most
// recording::CONFIG_MAX_BYTES, never through a link and never waiting on a FIFO; their text
// may nest lists and objects at most detail::MAX_JSON_DEPTH levels deep. Anything else reads as
// unreadable.
//
// Locks: the tracker lock, the settings lock, the detector-slot lock and the watcher lock of
// Meeting are taken one at a time and never held across a wait, except that the detector slot
// stays locked while the exit path joins the detector thread (which never takes it); the settings
// lock is never held while another lock is taken. Island's three fields each have their own lock,
// held for a single read or write. Everything here may be called from any thread unless noted.
#pragma once

#include <atomic>
#include <bitset>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "zuvo/desktop/app.hpp"
#include "zuvo/desktop/commands.hpp"
#include "zuvo/detect/mic.hpp"
#include "zuvo/detect/tracker.hpp"
#include "zuvo/recording/file_io.hpp"
#include "zuvo/recording/records.hpp"
#include "zuvo/runtime/cancellation.hpp"
#include "zuvo/runtime/clock.hpp"
#include "zuvo/runtime/result.hpp"
#include "zuvo/runtime/runtime.hpp"
#include "zuvo/runtime/thread.hpp"
#include "zuvo/updater/updater.hpp"

namespace zuvo_desktop_lib::meeting {

using recording::InstalledApp;

// ---- settings -----------------------------------------------------------------------------------

// The user's meeting settings; JSON keys detectMeetings, respectFocus, ignoredApps,
// alwaysAskApps in this order. Lists are kept as given (order, duplicates and names unchecked).
struct Settings {
  bool detect_meetings = true;
  bool respect_focus = false;
  std::vector<InstalledApp> ignored_apps;
  std::vector<InstalledApp> always_ask_apps;
  bool operator==(const Settings&) const = default;
};

// The lenient reader, from the text of settings.json: an object (missing keys take their
// defaults, unknown keys are skipped, a repeated key is refused) or an array of up to four values
// in key order; white space around the value only. Each app is {"id","name"} (both required,
// others skipped) or ["id","name"]. Errors are the reader's message ("duplicate field
// `detectMeetings`", "missing field `name`", or the JSON parser's text for text that does not
// parse, "parse error at line 1, column 3: ...").
zuvo::Result<Settings> read_settings(std::string_view text);
// The same rules for a value that arrives already parsed (the command's argument), where no key
// can be repeated.
zuvo::Result<Settings> read_settings_value(const nlohmann::json& value);

// The JSON form: compact (answers and events) or two-space indented (settings.json, no final
// line break).
enum class JsonStyle { Compact, Indented };
nlohmann::ordered_json settings_json(const Settings& settings);
std::string write_meeting_settings(const Settings& settings, JsonStyle style);
// [{"id":…,"name":…},…]
nlohmann::ordered_json apps_json(const std::vector<InstalledApp>& apps);

// The configuration folder joined with settings.json; none when the folder is unknown.
std::optional<std::filesystem::path> settings_path(const AppHandle& app);
// settings.json as read at start: the defaults when there is no path or the file is unreadable
// or invalid. Logs nothing, writes nothing.
Settings load_meeting_settings(const AppHandle& app);
// Writes settings.json (indented) through settings.json.partial (made anew, never through a
// link), a sync and a rename, creating the folder first. Errors: "No config folder.", or the failing step's "<description> (os error <n>)".
// Logs nothing.
zuvo::Result<void> save_meeting_settings(const AppHandle& app, const Settings& settings);
// Sends meeting:settings with the compact record to every window; the shell's send result.
zuvo::Result<void> emit_meeting_settings(const AppHandle& app, const Settings& settings);

// ---- detection state ------------------------------------------------------------------------------

// The detection state and its hold timers live in zuvo::detect (zuvo_detect::tracker).
using zuvo_detect::tracker::cancel_mic_timer;
using zuvo_detect::tracker::HoldTimer;
using zuvo_detect::tracker::Tracker;
using zuvo_detect::tracker::TrackerState;

// Under the tracker lock: the ignored and always-ask id sets become the ids of the settings'
// lists, respect_focus is copied, and the holds of every ignored id and of every id that left the
// always-ask set are cancelled.
void apply_meeting_settings(Tracker& tracker, const Settings& settings);

// ---- Meeting ----------------------------------------------------------------------------------------

// The microphone-use detector thread's handle (zuvo_detect::mic::linux).
using zuvo_detect::mic::linux::DetectorHandle;

// The meeting watcher's record.
struct WatcherState {
  // Detected and not yet recorded, oldest first (a re-detected id moves to the end).
  std::vector<InstalledApp> pending_apps;
  // The applications of the meeting being recorded.
  std::vector<InstalledApp> meeting_apps;
  // The pending meeting-end check task.
  std::optional<zuvo::runtime::JoinHandle<void>> end_check;
};

// The managed state of meeting detection. Each group of fields is guarded by the mutex beside it.
class Meeting {
 public:
  // detect_enabled starts equal to settings.detect_meetings.
  Meeting(std::shared_ptr<Tracker> tracker, Settings settings);
  Meeting(const Meeting&) = delete;
  Meeting& operator=(const Meeting&) = delete;

  // The detection state (its own lock inside).
  const std::shared_ptr<Tracker> tracker;
  // Mirror of detectMeetings, read without a lock by the detector's tasks.
  const std::shared_ptr<std::atomic<bool>> detect_enabled;

  // The detector slot: empty until the detector thread starts; emptied when it is stopped.
  std::mutex detector_mutex;
  std::optional<DetectorHandle> detector;

  // The current settings: the only copy the commands and the tray read.
  mutable std::mutex settings_mutex;
  Settings settings;

  // The watcher's record.
  mutable std::mutex watcher_mutex;
  WatcherState watcher;

  // When a recording ends: empties meeting_apps, aborts and clears end_check.
  void end_meeting_recording();
};

// Starts the microphone-use detector into the detector slot (under its lock), its events handled
// in order on `runtime` by the hold timers, which hand what they find to `on_detection` and tell
// `on_hold_began` (when given) of each hold that begins.
void start_meeting_detector(Meeting& meeting, zuvo::runtime::Runtime& runtime,
                            zuvo_detect::tracker::DetectionHandler on_detection,
                            zuvo_detect::tracker::HoldBeganHandler on_hold_began = {});
// Stops and joins the detector (under the slot's lock); nothing when none runs. Called on the
// exit path, the signal path included, before the running recording is ended.
void stop_meeting_detector(Meeting& meeting);

// A copy of the settings, taken under the settings lock.
Settings meeting_settings_snapshot(const Meeting& meeting);
// A copy of the pending applications, the most recently detected first.
std::vector<InstalledApp> pending_meeting_apps(const Meeting& meeting);

// The change sequence of every settings writer: under the settings lock `edit` changes the stored
// record and a copy is taken; detect_enabled is exchanged with its detectMeetings;
// apply_meeting_settings; save_meeting_settings; on success meeting:settings goes to every window
// (send errors ignored) and the tray is refreshed. The stored copy, or the save's error (the new
// settings then stay in force in memory, without event or tray refresh).
// Set: [&](Settings& s) { s = new_settings; }; tray `ask`: flip s.detect_meetings.
zuvo::Result<Settings> change_meeting_settings(const AppHandle& app, Meeting& meeting,
                                               const std::function<void(Settings&)>& edit);

}  // namespace zuvo_desktop_lib::meeting

namespace zuvo_desktop_lib::island {

// The island's saved placement: left and top edge in logical units, the monitor's name.
struct Placement {
  double x = 0;
  double y = 0;
  std::optional<std::string> monitor;
  bool operator==(const Placement&) const = default;
};

// From the text of island.json: {"x","y"} required numbers, "monitor" string or null (absent:
// none), other keys skipped, a repeated key refused; or an array of exactly x, y, monitor. White
// space around the value only.
zuvo::Result<Placement> read_placement(std::string_view text);

// The configuration folder joined with island.json; none when the folder is unknown.
std::optional<std::filesystem::path> island_placement_path(const AppHandle& app);
// island.json as read at start: none when there is no path or the file is unreadable or invalid.
std::optional<Placement> load_placement(const AppHandle& app);

// The managed state of the island window; each field behind its own lock.
class Island {
 public:
  explicit Island(std::optional<Placement> placement = std::nullopt) : placement_(std::move(placement)) {}
  Island(const Island&) = delete;
  Island& operator=(const Island&) = delete;

  std::optional<Placement> placement() const;
  void set_placement(Placement placement);

  // Set when a recording ends, cleared when one starts.
  bool hide_pending() const;
  void set_hide_pending(bool pending);

  // When the program itself last moved or resized the island (monotonic), none at start.
  std::optional<zuvo::runtime::TimePoint> placed_at() const;
  void stamp_placed(zuvo::runtime::TimePoint now);

  // The place and the size the program last asked of the window, none before it asked. The window
  // system may carry out a move before the resize asked with it, so a fit works from these rather
  // than from what the window shows at that moment; a move the user makes replaces the place.
  struct Asked {
    std::optional<std::pair<double, double>> position, size;
  };
  Asked asked() const;
  void set_asked_position(double x, double y);
  void set_asked_size(double width, double height);

 private:
  mutable std::mutex placement_mutex_;
  std::optional<Placement> placement_;
  mutable std::mutex hide_mutex_;
  bool hide_pending_ = false;
  mutable std::mutex placed_mutex_;
  std::optional<zuvo::runtime::TimePoint> placed_at_;
  Asked asked_;
};

}  // namespace zuvo_desktop_lib::island

namespace zuvo_desktop_lib::updates {

// The updater's record of a found update: version, notes, the feed's raw JSON, the running
// version, the package's address and its signature.
using UpdateRecord = zuvo::updater::Update;

// A downloaded update, ready to install: its package is an unnamed file of the data folder
// (open for reading and writing; it goes when the last descriptor closes, and with the process).
struct ReadyUpdate {
  UpdateRecord update;
  recording::UniqueFd package;
};

// The managed update state: the ready slot behind its lock, the retry flag (read and written
// without the lock; true while a required update was found but not yet downloaded).
class Updates {
 public:
  Updates() = default;
  Updates(const Updates&) = delete;
  Updates& operator=(const Updates&) = delete;

  std::mutex mutex;
  std::optional<ReadyUpdate> ready;
  std::atomic<bool> retry{false};
};

// The record of a ready update as the pages and the tray see it; JSON keys version, notes,
// required in this order.
struct UpdateInfo {
  std::string version;
  std::optional<std::string> notes;
  bool required = false;
  bool operator==(const UpdateInfo&) const = default;
};

// True when the feed's top-level "minimum" is a string, it and the running version both parse as
// semantic versions, and the running version is lower (semantic-version order: major, minor,
// patch, pre-release, build metadata). Every other case: false.
bool is_update_required(const UpdateRecord& update);
// version and notes copied, required computed.
UpdateInfo update_info(const UpdateRecord& update);
// Under the Updates lock: the ready update's UpdateInfo, or none.
std::optional<UpdateInfo> ready_update_info(Updates& updates);
// {"version":…,"notes":…|null,"required":…}
nlohmann::ordered_json write_update_info(const UpdateInfo& info);

// "{base}/desktop/stable/{{target}}-{{arch}}.json" from the untrimmed base. A base that is absent,
// empty or only white space gives none and logs INFO
// "updates_off: no ZUVO_UPDATES_BASE in this build" (target zuvo_desktop_lib::updates), once per
// call.
std::optional<std::string> update_feed_address(const std::optional<std::string>& base);

}  // namespace zuvo_desktop_lib::updates

namespace zuvo_desktop_lib::meeting {

// Where the command bodies find the states that the setup step registers. The shell keeps one
// holder in AppServices (field `meeting_states`) from the start and publishes each state once,
// at setup; until then the getters answer null.
class MeetingStates {
 public:
  void publish(std::shared_ptr<Meeting> meeting);
  void publish(std::shared_ptr<island::Island> island);
  void publish(std::shared_ptr<updates::Updates> updates);

  std::shared_ptr<Meeting> meeting() const;
  std::shared_ptr<island::Island> island() const;
  std::shared_ptr<updates::Updates> updates() const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<Meeting> meeting_;
  std::shared_ptr<island::Island> island_;
  std::shared_ptr<updates::Updates> updates_;
};

}  // namespace zuvo_desktop_lib::meeting

namespace zuvo_desktop_lib::commands {

// meeting_settings: no arguments; the current settings (compact, key order as written).
Answer meeting_settings(const AppHandle& app, meeting::Meeting& meeting, const Json& args);
// set_meeting_settings: argument `settings`; runs the change sequence and answers the stored
// record, or the argument error ("invalid args `settings` for command `set_meeting_settings`: …",
// nothing changed), or the save's error text (the settings stay in force in memory).
Answer set_meeting_settings(const AppHandle& app, meeting::Meeting& meeting, const Json& args);
// The same, finding Meeting in `states`; "Meeting detection is not set up yet." before setup.
Answer meeting_settings(const AppHandle& app, const meeting::MeetingStates& states, const Json& args);
Answer set_meeting_settings(const AppHandle& app, const meeting::MeetingStates& states, const Json& args);

}  // namespace zuvo_desktop_lib::commands
