// Meeting settings: the record's JSON forms, settings.json, the detection state's ignore sets,
// the Meeting state and the two settings commands.
#include <algorithm>
#include <array>
#include <system_error>
#include <utility>

#include "command_args.hpp"
#include "json_read.hpp"
#include "zuvo/desktop/meeting.hpp"
#include "zuvo/logging/log.hpp"
#include "zuvo/recording/file_io.hpp"

namespace zuvo_desktop_lib::meeting {
namespace {

using detail::Field;
using detail::Node;

// Records arrive as file text or as a command argument, become one Node tree, and pass through the
// same field readers, so both sources obey the same rules. Output takes one path too:
// settings_json feeds the file, the page event and the command answers. A change runs through
// change_meeting_settings, which updates the copy in Meeting, then the detect flag and the
// Tracker, then the file, and last the pages and the tray. Each group of state has its own mutex
// (settings, watcher, detector, tracker), and the functions here hold one at a time.
constexpr std::string_view kSettingsEvent = "meeting:settings";

// Accepts an app as an object or as a two-element array. A scalar is refused before any field
// reader runs, since the code below picks its reader by Array or not Array.
zuvo::Result<InstalledApp> read_app(const Node& node) {
  if (node.kind != Node::Kind::Array && node.kind != Node::Kind::Object) {
    return zuvo::Err{detail::invalid_type(node, "struct InstalledApp")};
  }
  InstalledApp app;
  // Capturing the reference parameter by reference binds to the string it refers to, so the
  // returned reader stays valid after string_into returns. It must not outlive `app`, whose
  // members it writes.
  auto string_into = [](std::string& out) {
    return [&out](const Node& v) -> zuvo::Result<void> {
      auto s = detail::read_string(v);
      if (!s) return zuvo::Err{std::move(s).error()};
      out = std::move(*s);
      return zuvo::ok;
    };
  };
  // The order is part of the format: the array form fills fields by position, so ["a", "b"] gives
  // id "a" and name "b". With `least` at 2, ["a"] is refused as having length 1.
  const std::array<Field, 2> fields{Field{"id", string_into(app.id), true}, Field{"name", string_into(app.name), true}};
  // The array form is exactly id and name.
  auto read = node.kind == Node::Kind::Array ? detail::read_elements(node, fields, fields.size(), "InstalledApp")
                                             : detail::read_members(node, fields);
  if (!read) return zuvo::Err{std::move(read).error()};
  return app;
}

// One bad element refuses the whole list, so a caller gets either every app or an error. Order and
// repeated ids are kept; apply_meeting_settings folds repeats when it builds its sets.
zuvo::Result<std::vector<InstalledApp>> read_apps(const Node& node) {
  if (node.kind != Node::Kind::Array) return zuvo::Err{detail::invalid_type(node, "a sequence")};
  std::vector<InstalledApp> apps;
  apps.reserve(node.items.size());
  for (const Node& item : node.items) {
    auto app = read_app(item);
    if (!app) return zuvo::Err{std::move(app).error()};
    apps.push_back(std::move(*app));
  }
  return apps;
}

// Starts from a default Settings and overwrites just the fields that are present. A refused value
// discards the partly filled record, so no half-read settings reach the caller.
zuvo::Result<Settings> read_settings_node(const Node& node) {
  Settings s;
  auto bool_into = [](bool& out) {
    return [&out](const Node& v) -> zuvo::Result<void> {
      auto b = detail::read_bool(v);
      if (!b) return zuvo::Err{std::move(b).error()};
      out = *b;
      return zuvo::ok;
    };
  };
  auto apps_into = [](std::vector<InstalledApp>& out) {
    return [&out](const Node& v) -> zuvo::Result<void> {
      auto apps = read_apps(v);
      if (!apps) return zuvo::Err{std::move(apps).error()};
      out = std::move(*apps);
      return zuvo::ok;
    };
  };
  // Positions matter here as in read_app: [false] sets detect_meetings and leaves the other three
  // at their defaults. A new field belongs at the end, or existing array records would change
  // meaning.
  const std::array<Field, 4> fields{
      Field{"detectMeetings", bool_into(s.detect_meetings)},
      Field{"respectFocus", bool_into(s.respect_focus)},
      Field{"ignoredApps", apps_into(s.ignored_apps)},
      Field{"alwaysAskApps", apps_into(s.always_ask_apps)},
  };
  if (node.kind != Node::Kind::Array && node.kind != Node::Kind::Object) {
    return zuvo::Err{detail::invalid_type(node, "struct Settings")};
  }
  // Every key may be absent; in the array form, missing trailing values keep their defaults.
  auto read = node.kind == Node::Kind::Array ? detail::read_elements(node, fields, 0, "Settings")
                                             : detail::read_members(node, fields);
  if (!read) return zuvo::Err{std::move(read).error()};
  return s;
}

}  // namespace

// ---- settings -------------------------------------------------------------------------------------

zuvo::Result<Settings> read_settings(std::string_view text) {
  auto node = detail::parse_text(text);
  if (!node) return zuvo::Err{std::move(node).error()};
  return read_settings_node(*node);
}

zuvo::Result<Settings> read_settings_value(const nlohmann::json& value) { return read_settings_node(detail::from_json(value)); }

nlohmann::ordered_json apps_json(const std::vector<InstalledApp>& apps) {
  // Begins as an explicit array so that an empty list is written as [] and not as null, which
  // read_apps would refuse.
  auto out = nlohmann::ordered_json::array();
  for (const auto& app : apps) out.push_back(nlohmann::ordered_json{{"id", app.id}, {"name", app.name}});
  return out;
}

// ordered_json keeps insertion order, so the keys come out in the order of these assignments. The
// names must match the Field names in read_settings_node, or a saved value would be skipped as an
// unknown key on the next load.
nlohmann::ordered_json settings_json(const Settings& settings) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["detectMeetings"] = settings.detect_meetings;
  out["respectFocus"] = settings.respect_focus;
  out["ignoredApps"] = apps_json(settings.ignored_apps);
  out["alwaysAskApps"] = apps_json(settings.always_ask_apps);
  return out;
}

// An indent of -1 puts everything on one line. Non-ASCII text stays as it is, and the `replace`
// handler swaps invalid UTF-8 for the replacement character where the default handler would throw.
std::string write_meeting_settings(const Settings& settings, JsonStyle style) {
  return settings_json(settings).dump(style == JsonStyle::Indented ? 2 : -1, ' ', false,
                                      nlohmann::ordered_json::error_handler_t::replace);
}

// None when there is no app, no config_folder callback, or the callback yields no folder. Loading
// then falls back to defaults, while saving reports an error.
std::optional<std::filesystem::path> settings_path(const AppHandle& app) {
  if (!app || !app->config_folder) return std::nullopt;
  auto folder = app->config_folder();
  if (!folder) return std::nullopt;
  return *folder / "settings.json";
}

// Never reports failure: text that can't be obtained, parsed or read as Settings gives the
// defaults. One invalid field therefore drops the whole file's values, not just its own.
Settings load_meeting_settings(const AppHandle& app) {
  if (auto text = detail::read_config_file(settings_path(app).value_or(std::filesystem::path()))) {
    if (auto read = read_settings(*text)) return std::move(*read);
  }
  return Settings{};
}

zuvo::Result<void> save_meeting_settings(const AppHandle& app, const Settings& settings) {
  const auto path = settings_path(app);
  if (!path) return zuvo::Err{std::string("No config folder.")};
  std::error_code ec;
  // A folder that already exists is no error here, so this serves the first save and later ones
  // alike.
  std::filesystem::create_directories(path->parent_path(), ec);
  if (ec) return zuvo::Err{zuvo::runtime::os_error_text(ec.value())};
  // Written, synced, then renamed over the file, so a reader (or the next start after a power
  // loss) sees either the old or the new content.
  recording::UniqueFd folder;
  if (const int e = recording::open_folder(path->parent_path(), recording::FolderLink::Follow, folder); e != 0) {
    return zuvo::Err{zuvo::runtime::os_error_text(e)};
  }
  // The new content goes to "settings.json.partial" beside "settings.json", both named relative to
  // the opened folder, which keeps the rename within one directory.
  const std::string name = path->filename().string();
  return recording::replace_file_at(folder.get(), name, name + ".partial",
                                    write_meeting_settings(settings, JsonStyle::Indented), 0666, /*sync=*/true);
}

zuvo::Result<void> emit_meeting_settings(const AppHandle& app, const Settings& settings) {
  return app->shell->emit(kSettingsEvent, settings_json(settings));
}

// ---- detection state --------------------------------------------------------------------------------

void apply_meeting_settings(Tracker& tracker, const Settings& settings) {
  // The new sets are built before the lock is taken, so the tracker is held just for the
  // comparison and the swap.
  std::unordered_set<std::string> ignored;
  for (const auto& app : settings.ignored_apps) ignored.insert(app.id);
  std::unordered_set<std::string> always_ask;
  for (const auto& app : settings.always_ask_apps) always_ask.insert(app.id);

  std::lock_guard lock(tracker.mutex);
  TrackerState& state = tracker.state;
  // Ids that were always-ask and no longer are. This must run while the state still holds the old
  // set: with old {a, b} and new {b}, it yields a.
  std::vector<std::string> left_always_ask;
  for (const auto& id : state.always_ask_ids) {
    if (!always_ask.contains(id)) left_always_ask.push_back(id);
  }
  // Pending timers go for every ignored id and for those that left always-ask, under the same lock
  // that installs the new sets. The loop has to come before `ignored` is moved into the state,
  // which would leave nothing to walk.
  for (const auto& id : ignored) cancel_mic_timer(state.timers, id);
  for (const auto& id : left_always_ask) cancel_mic_timer(state.timers, id);
  state.ignored_ids = std::move(ignored);
  state.always_ask_ids = std::move(always_ask);
  state.respect_focus = settings.respect_focus;
}

// ---- Meeting ------------------------------------------------------------------------------------------

Meeting::Meeting(std::shared_ptr<Tracker> tracker_state, Settings initial)
    : tracker(std::move(tracker_state)),
      detect_enabled(std::make_shared<std::atomic<bool>>(initial.detect_meetings)),
      settings(std::move(initial)) {}

// Forgets the apps tied to the recording and cancels the pending end check, if there is one.
// Calling it again with nothing pending does no harm.
void Meeting::end_meeting_recording() {
  std::optional<zuvo::runtime::JoinHandle<void>> check;
  {
    std::lock_guard lock(watcher_mutex);
    watcher.meeting_apps.clear();
    // Moving from an optional leaves it engaged with a moved-from handle, hence the reset. The
    // handle is taken out under the lock and aborted after it is released, so abort never runs
    // with watcher_mutex held.
    check = std::move(watcher.end_check);
    watcher.end_check.reset();
  }
  if (check) check->abort();
}

void start_meeting_detector(Meeting& meeting, zuvo::runtime::Runtime& runtime,
                            zuvo_detect::tracker::DetectionHandler on_detection,
                            zuvo_detect::tracker::HoldBeganHandler on_hold_began) {
  // The task is given the same detect_enabled flag and tracker that change_meeting_settings
  // updates, so new settings reach a running detector without a restart.
  auto callback = zuvo_detect::tracker::spawn_detector_event_task(
      {&runtime, meeting.detect_enabled, meeting.tracker, std::move(on_detection), std::move(on_hold_began)});
  std::lock_guard lock(meeting.detector_mutex);
  zuvo_detect::mic::linux::start_mic_detector(meeting.detector, std::move(callback));
}

void stop_meeting_detector(Meeting& meeting) {
  std::lock_guard lock(meeting.detector_mutex);
  zuvo_detect::mic::linux::stop_mic_detector(meeting.detector);
}

Settings meeting_settings_snapshot(const Meeting& meeting) {
  std::lock_guard lock(meeting.settings_mutex);
  return meeting.settings;
}

// Copies the list in reverse of its stored order, so the last element of pending_apps comes first.
std::vector<InstalledApp> pending_meeting_apps(const Meeting& meeting) {
  std::lock_guard lock(meeting.watcher_mutex);
  return {meeting.watcher.pending_apps.rbegin(), meeting.watcher.pending_apps.rend()};
}

// Runs `edit` exactly once, under settings_mutex, so it must not call anything that takes that
// mutex again. Returns the settings as they stood right after the edit.
zuvo::Result<Settings> change_meeting_settings(const AppHandle& app, Meeting& meeting,
                                               const std::function<void(Settings&)>& edit) {
  Settings copy;
  {
    std::lock_guard lock(meeting.settings_mutex);
    edit(meeting.settings);
    // The rest works on this copy, so neither the tracker's lock nor the file write happens while
    // settings_mutex is held.
    copy = meeting.settings;
  }
  meeting.detect_enabled->exchange(copy.detect_meetings);
  apply_meeting_settings(*meeting.tracker, copy);
  // By now memory, the flag and the tracker have the new values. If the save fails they keep them,
  // and the event and the tray refresh are skipped.
  if (auto saved = save_meeting_settings(app, copy); !saved) return zuvo::Err{std::move(saved).error()};
  (void)emit_meeting_settings(app, copy);
  app->shell->refresh_tray();
  return copy;
}

// ---- MeetingStates ----------------------------------------------------------------------------------

void MeetingStates::publish(std::shared_ptr<Meeting> meeting) {
  std::lock_guard lock(mutex_);
  meeting_ = std::move(meeting);
}
void MeetingStates::publish(std::shared_ptr<island::Island> island) {
  std::lock_guard lock(mutex_);
  island_ = std::move(island);
}
void MeetingStates::publish(std::shared_ptr<updates::Updates> updates) {
  std::lock_guard lock(mutex_);
  updates_ = std::move(updates);
}
// Null until a Meeting is published. The caller's shared pointer keeps the object alive even if
// another is published meanwhile.
std::shared_ptr<Meeting> MeetingStates::meeting() const {
  std::lock_guard lock(mutex_);
  return meeting_;
}
std::shared_ptr<island::Island> MeetingStates::island() const {
  std::lock_guard lock(mutex_);
  return island_;
}
std::shared_ptr<updates::Updates> MeetingStates::updates() const {
  std::lock_guard lock(mutex_);
  return updates_;
}

}  // namespace zuvo_desktop_lib::meeting

// ---- commands ---------------------------------------------------------------------------------------

namespace zuvo_desktop_lib::commands {
namespace {

constexpr std::string_view kNotSetUp = "Meeting detection is not set up yet.";

}  // namespace

Answer meeting_settings(const AppHandle&, meeting::Meeting& meeting, const Json&) {
  return meeting::settings_json(meeting::meeting_settings_snapshot(meeting));
}

Answer set_meeting_settings(const AppHandle& app, meeting::Meeting& meeting, const Json& args) {
  constexpr std::string_view kCommand = "set_meeting_settings";
  constexpr std::string_view kKey = "settings";
  const Json* value = command_args::find(args, kKey);
  if (!value) return zuvo::Err{command_args::args_error(kKey, kCommand, command_args::missing_key(kKey, kCommand))};
  auto settings = meeting::read_settings_value(*value);
  if (!settings) return zuvo::Err{command_args::args_error(kKey, kCommand, settings.error())};
  // Moving out of `settings` inside the callback relies on change_meeting_settings calling it just
  // once. The whole record is replaced, so keys absent from the argument go back to defaults and
  // do not keep their current values.
  auto stored = meeting::change_meeting_settings(
      app, meeting, [&](meeting::Settings& current) { current = std::move(*settings); });
  if (!stored) return zuvo::Err{std::move(stored).error()};
  return meeting::settings_json(*stored);
}

Answer meeting_settings(const AppHandle& app, const meeting::MeetingStates& states, const Json& args) {
  // The local shared pointer holds the Meeting for the whole call, as the overload below works on
  // a plain reference.
  auto meeting = states.meeting();
  if (!meeting) return zuvo::Err{std::string(kNotSetUp)};
  return meeting_settings(app, *meeting, args);
}

Answer set_meeting_settings(const AppHandle& app, const meeting::MeetingStates& states, const Json& args) {
  auto meeting = states.meeting();
  if (!meeting) return zuvo::Err{std::string(kNotSetUp)};
  return set_meeting_settings(app, *meeting, args);
}

}  // namespace zuvo_desktop_lib::commands
