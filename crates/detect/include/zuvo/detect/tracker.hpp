// Hold timers and ignore rules: between the microphone-use detector and the meeting watcher.
//
// A newly recording application is held when it is not ignored (the user's ignoredApps, the
// built-in table unless the user always asks about it), not already held and not detected in
// the last 600 s; a hold that lasts 15 s (on the run time's clock) becomes one Detected event. An
// application that stops during its hold is forgotten. Stops and sleep notices pass on unchanged.
//
// Order: the detector's events are handled one after the other in the order the detector raised
// them (spawn_detector_event_task queues them for one task at a time), so a stop can never be
// handled before the start it follows.
//
// Locks: every read and write of TrackerState happens under Tracker::mutex, never held across a
// wait. detect_enabled is read without a lock.
//
// Log target "zuvo_detect::tracker": INFO cancelled_mic_active_timer {app_id}, INFO mic_detected
// {app_id, threshold_secs}, INFO "skip_mic_detected: detect_disabled" {app_id}.
#pragma once

#include <array>
#include <atomic>
#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "zuvo/detect/mic.hpp"
#include "zuvo/runtime/cancellation.hpp"
#include "zuvo/runtime/clock.hpp"
#include "zuvo/runtime/runtime.hpp"

namespace zuvo_detect::tracker {

using zuvo_detect::InstalledApp;
using zuvo_detect::mic::linux::MicEvent;
using zuvo_detect::mic::linux::MicEventCallback;

// ---- the built-in ignore table ------------------------------------------------------------------

inline constexpr std::array<std::string_view, 6> kMakersApps{
    "com.velmark.stable",  "com.velmark.nightly",  "com.ostrovel.dev",
    "com.ostrovel.stable", "com.ostrovel.nightly", "com.ostrovel.staging"};
inline constexpr std::array<std::string_view, 7> kDictationApps{
    "com.electron.wispr-flow",   "com.seewillow.WillowMac", "com.superduper.superwhisper",
    "com.goodsnooze.macwhisper", "com.descript.beachcube",  "com.apple.VoiceMemos",
    "com.electron.aqua-voice"};
inline constexpr std::array<std::string_view, 4> kEditorsAndTerminals{
    "dev.warp.Warp-Stable", "com.exafunction.windsurf", "com.microsoft.VSCode", "com.todesktop.230313mzl4w4u92"};
inline constexpr std::array<std::string_view, 16> kScreenRecorders{
    "so.cap.desktop",
    "so.cap.desktop.dev",
    "com.timpler.screenstudio",
    "com.loom.desktop",
    "com.obsproject.obs-studio",
    "pl.maketheweb.cleanshotx",
    "com.getcleanshot.app-setapp",
    "com.wulkano.kap",
    "com.wulkano.kap.helper",
    "net.telestream.screenflow10",
    "com.techsmith.camtasia",
    "com.techsmith.camtasia2024",
    "com.TechSmith.Snagit",
    "com.TechSmith.Snagit2024",
    "com.apple.QuickTimePlayerX",
    "com.apple.screenshot.launcher"};
inline constexpr std::array<std::string_view, 3> kAssistants{"com.openai.chat", "com.openai.codex",
                                                              "com.anthropic.claudefordesktop"};
inline constexpr std::array<std::string_view, 3> kOtherApps{"com.raycast.macos", "com.apple.garageband10",
                                                             "com.apple.Sound-Settings.extension"};

// The six lists of application ids that are never held, compared byte for byte, in this order.
inline constexpr std::array<std::span<const std::string_view>, 6> BUILTIN_IGNORED_APPS{
    kMakersApps, kDictationApps, kEditorsAndTerminals, kScreenRecorders, kAssistants, kOtherApps};
// The list at which IGNORED_LAST_COMPONENTS also apply (the assistants).
inline constexpr std::size_t kLastComponentList = 4;
// Compared with the text after the last "/" of an id that contains one.
inline constexpr std::array<std::string_view, 2> IGNORED_LAST_COMPONENTS{"claude", "codex"};

// ---- state --------------------------------------------------------------------------------------

// A running hold: its cancellation and the generation that tells it from a later hold of the same
// application.
struct HoldTimer {
  zuvo::runtime::CancellationToken token;
  std::uint64_t generation = 0;
};

// The detection state, guarded by Tracker::mutex. The ignore sets come from the settings; the
// holds and re-detection times are written by the detector's tasks.
struct TrackerState {
  static constexpr std::size_t kBuiltinCategories = BUILTIN_IGNORED_APPS.size();
  static constexpr std::uint64_t kRedetectSecs = 600;

  // Built-in ignore lists in force (all six).
  std::bitset<kBuiltinCategories> builtin_categories = std::bitset<kBuiltinCategories>().set();
  std::unordered_set<std::string> ignored_ids;
  // Bypass the built-in table.
  std::unordered_set<std::string> always_ask_ids;
  // A copy of respectFocus; no rule consults it.
  bool respect_focus = false;
  std::unordered_map<std::string, HoldTimer> timers;
  std::uint64_t next_generation = 0;
  // When each application last completed its hold (the run time's monotonic clock).
  std::unordered_map<std::string, zuvo::runtime::TimePoint> last_detected;
  std::uint64_t threshold_secs = 15;
};

// TrackerState behind its one lock; shared by Meeting, the detector callback and the hold tasks.
struct Tracker {
  mutable std::mutex mutex;
  TrackerState state;
};

// ---- what goes to the meeting watcher -----------------------------------------------------------

// A completed hold: exactly the one application, and the hold time.
struct MicDetection {
  std::vector<InstalledApp> apps;
  std::uint64_t threshold_secs = 0;
  bool operator==(const MicDetection&) const = default;
};
struct Detected {
  MicDetection detection;
  bool operator==(const Detected&) const = default;
};
struct AppsStopped {
  std::vector<InstalledApp> apps;
  bool operator==(const AppsStopped&) const = default;
};
struct Sleep {
  bool value = false;
  bool operator==(const Sleep&) const = default;
};
using MeetingEvent = std::variant<Detected, AppsStopped, Sleep>;

// Hands a MeetingEvent to the meeting watcher; returns at once. Called on the run time's workers.
using DetectionHandler = std::function<void(MeetingEvent)>;
// Told that the hold of an application has just begun, so that whatever a finished hold will need
// can be made ready meanwhile; returns at once. Called on the run time's workers, outside the
// tracker lock.
using HoldBeganHandler = std::function<void(const InstalledApp&)>;

// What the detector callback and its tasks share.
struct DetectorEventContext {
  zuvo::runtime::Runtime* runtime = nullptr;  // runs the tasks; its clock times the holds
  std::shared_ptr<std::atomic<bool>> detect_enabled;
  std::shared_ptr<Tracker> tracker;
  DetectionHandler start_detection_handler;
  HoldBeganHandler hold_began;  // optional
};

// ---- operations ---------------------------------------------------------------------------------

// The applications of `started` to hold, in order: not in ignored_ids; in always_ask_ids or not in
// the built-in table (nor, at the assistants' list, with a last path component "claude" or
// "codex"); not held already; not detected less than 600 whole seconds before `now` (a stale
// re-detection time is removed). Caller holds the tracker lock.
std::vector<InstalledApp> filter_ignored_apps(const std::vector<InstalledApp>& started, TrackerState& state,
                                              zuvo::runtime::TimePoint now);

// Removes the hold of `id`; when there was one, cancels it and logs INFO
// cancelled_mic_active_timer {app_id}. Caller holds the tracker lock. Whether a hold was cancelled.
bool cancel_mic_timer(std::unordered_map<std::string, HoldTimer>& timers, const std::string& id);

// One detector event, on the calling thread (it never waits):
//   MicStarted: dropped while detection is off; else under the lock each application that passes
//     the filter gets a hold (a new token and generation) and its track_app task; after the lock
//     hold_began hears of each of them, in order.
//   MicStopped: under the lock the holds of its applications are cancelled; then AppsStopped with
//     the whole list goes to the watcher, whatever detect_enabled says.
//   SleepStateChanged: Sleep goes to the watcher.
void handle_detector_event(const DetectorEventContext& context, MicEvent event);

// The hold: waits threshold_secs on the run time's clock or until the token is cancelled. When the
// hold elapsed and its timer entry still carries `generation`, the entry is removed, the
// re-detection time set, and (detection on) Detected goes to the watcher with INFO mic_detected;
// (detection off) INFO "skip_mic_detected: detect_disabled" and nothing is sent.
zuvo::runtime::Task<void> track_app(DetectorEventContext context, InstalledApp app,
                                    zuvo::runtime::CancellationToken token, std::uint64_t generation,
                                    std::uint64_t threshold_secs);

// The detector's callback: queues each event and returns at once; one task at a time on the run
// time handles the queue in arrival order (handle_detector_event).
MicEventCallback spawn_detector_event_task(DetectorEventContext context);

}  // namespace zuvo_detect::tracker
