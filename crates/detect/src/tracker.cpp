// Hold timers and ignore rules.
#include "zuvo/detect/tracker.hpp"

#include <algorithm>
#include <chrono>
#include <deque>
#include <exception>

#include "zuvo/logging/log.hpp"

namespace zuvo_detect::tracker {
namespace {

// Microphone events from a detector become detection notices once an app has held the microphone
// for a threshold time. The callback queues each event and a single drain coroutine feeds them to
// the handler. A start passes the ignore rules and gets a timer coroutine; a stop cancels that
// timer and is passed on. Timers, generations and detection times live in one shared tracker
// state, which the handler and the timers touch under the tracker mutex, releasing it before they
// call out.
constexpr std::string_view kTarget = "zuvo_detect::tracker";

bool in_list(std::span<const std::string_view> list, std::string_view id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}

// Only categories whose bit is set are searched. In the kLastComponentList category the text after
// the last slash is tried too: "a/b" also matches on "b", while "a/" leaves nothing to try.
bool builtin_ignored(const TrackerState& state, const std::string& id) {
  for (std::size_t i = 0; i < BUILTIN_IGNORED_APPS.size(); ++i) {
    if (!state.builtin_categories.test(i)) continue;
    if (in_list(BUILTIN_IGNORED_APPS[i], id)) return true;
    if (i == kLastComponentList) {
      if (const auto slash = id.rfind('/'); slash != std::string::npos) {
        const std::string_view last = std::string_view(id).substr(slash + 1);
        if (!last.empty() && in_list(IGNORED_LAST_COMPONENTS, last)) return true;
      }
    }
  }
  return false;
}

// The events of one detector, handled one after the other.
struct EventQueue {
  std::mutex mutex;
  std::deque<MicEvent> events;
  // Set by the push that spawns a drain and cleared by that drain when it finds the queue empty,
  // so at most one drain runs per queue.
  bool draining = false;
};

zuvo::runtime::Task<void> drain_events(DetectorEventContext context, std::shared_ptr<EventQueue> queue) {
  for (;;) {
    MicEvent event;
    {
      std::lock_guard lock(queue->mutex);
      if (queue->events.empty()) {
        // Cleared under the same lock as the empty check: a concurrent push is either seen by this
        // loop or finds the flag false and spawns a new drain.
        queue->draining = false;
        co_return;
      }
      event = std::move(queue->events.front());
      queue->events.pop_front();
    }
    try {
      // Runs without the queue lock, so new events can be queued meanwhile. A std::exception is
      // logged and the loop goes on to the next event.
      handle_detector_event(context, std::move(event));
    } catch (const std::exception& e) {
      ZUVO_ERROR(kTarget, "detector_event_failed", {"error", e.what()});
    }
  }
}

}  // namespace

// Call with the tracker mutex held: this also erases detection times that have expired.
std::vector<InstalledApp> filter_ignored_apps(const std::vector<InstalledApp>& started, TrackerState& state,
                                              zuvo::runtime::TimePoint now) {
  std::vector<InstalledApp> kept;
  for (const auto& app : started) {
    if (state.ignored_ids.contains(app.id)) continue;
    // always_ask_ids overrides the built-in lists but not ignored_ids, which was checked first.
    if (!state.always_ask_ids.contains(app.id) && builtin_ignored(state, app.id)) continue;
    if (state.timers.contains(app.id)) continue;
    if (auto it = state.last_detected.find(app.id); it != state.last_detected.end()) {
      // A detection time ahead of now still suppresses the app, and keeps elapsed from being
      // negative when it is cast to unsigned.
      if (it->second > now) continue;
      const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - it->second).count();
      if (static_cast<std::uint64_t>(elapsed) < TrackerState::kRedetectSecs) continue;
      state.last_detected.erase(it);
    }
    kept.push_back(app);
  }
  return kept;
}

bool cancel_mic_timer(std::unordered_map<std::string, HoldTimer>& timers, const std::string& id) {
  auto it = timers.find(id);
  if (it == timers.end()) return false;
  const HoldTimer timer = std::move(it->second);
  timers.erase(it);
  timer.token.cancel();
  ZUVO_INFO(kTarget, "cancelled_mic_active_timer", {"app_id", escape_controls(id)});
  return true;
}

void handle_detector_event(const DetectorEventContext& context, MicEvent event) {
  switch (event.kind) {
    case MicEvent::Kind::MicStarted: {
      if (!context.detect_enabled->load()) return;
      std::vector<InstalledApp> held;
      {
        std::lock_guard lock(context.tracker->mutex);
        TrackerState& state = context.tracker->state;
        const auto now = context.runtime->clock().now();
        held = filter_ignored_apps(event.apps, state, now);
        for (const auto& app : held) {
          zuvo::runtime::CancellationToken token;
          const std::uint64_t generation = state.next_generation++;
          // An id listed twice in one event passes the filter twice, since no timer existed yet;
          // the later entry replaces the earlier timer.
          if (auto it = state.timers.find(app.id); it != state.timers.end()) it->second.token.cancel();
          state.timers[app.id] = HoldTimer{token, generation};
          context.runtime->spawn(track_app(context, app, token, generation, state.threshold_secs));
        }
      }
      if (context.hold_began) {
        for (const auto& app : held) context.hold_began(app);
      }
      return;
    }
    case MicEvent::Kind::MicStopped: {
      {
        std::lock_guard lock(context.tracker->mutex);
        // Apps without a timer are skipped here but still reported as stopped below.
        for (const auto& app : event.apps) cancel_mic_timer(context.tracker->state.timers, app.id);
      }
      context.start_detection_handler(AppsStopped{std::move(event.apps)});
      return;
    }
    case MicEvent::Kind::SleepStateChanged:
      context.start_detection_handler(Sleep{event.value});
      return;
  }
}

// Parameters are taken by value because the coroutine outlives the caller's loop variables.
zuvo::runtime::Task<void> track_app(DetectorEventContext context, InstalledApp app,
                                    zuvo::runtime::CancellationToken token, std::uint64_t generation,
                                    std::uint64_t threshold_secs) {
  using namespace zuvo::runtime::awaitable_operators;
  auto& clock = context.runtime->clock();
  const auto deadline = clock.now() + std::chrono::seconds(threshold_secs);
  const auto first = co_await (token.cancelled() || clock.sleep_until(deadline));
  // Index 0 means the cancellation finished first.
  if (first.index() == 0) co_return;

  std::unique_lock lock(context.tracker->mutex);
  TrackerState& state = context.tracker->state;
  auto it = state.timers.find(app.id);
  // A cancel can land after the deadline passed but before the lock was taken. The generation
  // check stops this old timer from erasing a newer one for the same app.
  if (it == state.timers.end() || it->second.generation != generation) co_return;
  state.timers.erase(it);
  // Recorded even when detection turns out to be disabled, so the app stays suppressed for
  // kRedetectSecs either way.
  state.last_detected[app.id] = clock.now();
  if (!context.detect_enabled->load()) {
    ZUVO_INFO(kTarget, "skip_mic_detected: detect_disabled", {"app_id", escape_controls(app.id)});
    co_return;
  }
  MicDetection detection{{app}, threshold_secs};
  lock.unlock();
  ZUVO_INFO(kTarget, "mic_detected", {"app_id", escape_controls(app.id)}, {"threshold_secs", threshold_secs});
  context.start_detection_handler(Detected{std::move(detection)});
}

MicEventCallback spawn_detector_event_task(DetectorEventContext context) {
  auto queue = std::make_shared<EventQueue>();
  return [context = std::move(context), queue](MicEvent event) {
    {
      std::lock_guard lock(queue->mutex);
      queue->events.push_back(std::move(event));
      // The running drain will pick this event up.
      if (queue->draining) return;
      queue->draining = true;
    }
    context.runtime->spawn(drain_events(context, queue));
  };
}

}  // namespace zuvo_detect::tracker
