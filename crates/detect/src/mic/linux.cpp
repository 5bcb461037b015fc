// The microphone-use detector thread over a threaded PulseAudio main loop.
#include <pthread.h>
#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <thread>
#include <unordered_set>

#include "zuvo/detect/mic.hpp"
#include "zuvo/logging/log.hpp"

namespace zuvo_detect::mic::linux {
namespace {

constexpr std::string_view kTarget = "zuvo_detect::mic::linux";
constexpr const char* kClientName = "zuvo-mic-detector";
constexpr const char* kThreadName = "pulseaudio-mic-detector";
constexpr auto kPollSleep = std::chrono::milliseconds(10);

// What the thread owns.
struct DetectorThreadInput {
  std::shared_ptr<WakeChannel> wake;
  MicEventCallback callback;
  std::shared_ptr<std::atomic<bool>> stop_flag;
  std::shared_ptr<DetectorCounters> counters;
};

// Shared with the callbacks of the main loop's thread; they run under the main loop's lock.
struct Subscription {
  std::shared_ptr<WakeChannel> wake;
  bool ready = false;
  std::atomic<bool> lost{false};
};

std::string state_name(pa_context_state_t state) {
  switch (state) {
    case PA_CONTEXT_UNCONNECTED: return "Unconnected";
    case PA_CONTEXT_CONNECTING: return "Connecting";
    case PA_CONTEXT_AUTHORIZING: return "Authorizing";
    case PA_CONTEXT_SETTING_NAME: return "SettingName";
    case PA_CONTEXT_READY: return "Ready";
    case PA_CONTEXT_FAILED: return "Failed";
    case PA_CONTEXT_TERMINATED: return "Terminated";
  }
  return "Unknown";
}

std::string error_text(int code) { return std::to_string(code) + " (" + pa_strerror(code) + ")"; }

void on_source_output_change(pa_context*, pa_subscription_event_type_t type, uint32_t, void* userdata) {
  const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
  const auto operation = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
  if (facility != PA_SUBSCRIPTION_EVENT_SOURCE_OUTPUT) return;
  if (operation != PA_SUBSCRIPTION_EVENT_NEW && operation != PA_SUBSCRIPTION_EVENT_CHANGE &&
      operation != PA_SUBSCRIPTION_EVENT_REMOVE) {
    return;
  }
  static_cast<Subscription*>(userdata)->wake->send();
}

void on_subscribe_result(pa_context*, int success, void*) {
  if (success == 0) {
    ZUVO_ERROR(kTarget, "failed_to_subscribe_to_pulseaudio_source_output_events");
  } else {
    ZUVO_INFO(kTarget, "subscribed_to_pulseaudio_source_output_events");
  }
}

// After READY: a server that goes away fails the context. Without this nothing would tell, since
// no further notifications arrive; the thread is woken to end.
void on_state_change(pa_context* context, void* userdata) {
  auto& sub = *static_cast<Subscription*>(userdata);
  const pa_context_state_t state = pa_context_get_state(context);
  if (state != PA_CONTEXT_FAILED && state != PA_CONTEXT_TERMINATED) return;
  if (sub.lost.exchange(true)) return;
  ZUVO_WARN(kTarget, "pulseaudio_connection_lost", {"state", state_name(state)},
            {"error", error_text(pa_context_errno(context))});
  sub.wake->send();
}

// The threaded main loop and its context, released in order whatever way the thread ends.
struct Connection {
  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  pa_operation* subscribe_op = nullptr;
  bool connected = false;
  bool started = false;

  ~Connection() {
    if (started) pa_threaded_mainloop_lock(loop);
    if (context != nullptr) {
      pa_context_set_subscribe_callback(context, nullptr, nullptr);
      pa_context_set_state_callback(context, nullptr, nullptr);
      if (subscribe_op != nullptr) pa_operation_unref(subscribe_op);
      if (connected) pa_context_disconnect(context);
    }
    if (started) {
      pa_threaded_mainloop_unlock(loop);
      pa_threaded_mainloop_stop(loop);
    }
    if (context != nullptr) pa_context_unref(context);
    if (loop != nullptr) pa_threaded_mainloop_free(loop);
  }
};

void report(const DetectorThreadInput& input, MicEvent event) {
  ZUVO_INFO(kTarget, "detected", {"event", debug_text(event)});
  input.callback(std::move(event));
}

std::unordered_set<std::string> ids_of(const std::vector<InstalledApp>& apps) {
  std::unordered_set<std::string> ids;
  for (const auto& app : apps) ids.insert(app.id);
  return ids;
}

// How a connection ended.
enum class SessionEnd {
  Stopped,     // the stop flag, or the wake-up channel closed
  Lost,        // it was ready, and the server went away
  Failed,      // it never became ready
  Unavailable  // the main loop or the context could not be made: nothing to retry
};

// The pause before connecting again after `failures` consecutive failed attempts since the
// connection was lost: 1, 2, then 4 s.
std::chrono::seconds reconnect_pause(std::uint64_t failures) {
  return std::chrono::seconds(1LL << std::min<std::uint64_t>(failures, 2));
}

// What the thread keeps from one connection to the next.
struct Watch {
  // The applications recording at the last successful listing.
  std::vector<InstalledApp> previous;
  // Whether the seed was taken (the first connection's first listing, which reports nothing).
  bool seeded = false;
};

// Lists anew and reports the difference with `previous`: started, then stopped.
void refresh(const DetectorThreadInput& input, Watch& watch) {
  auto current = list::linux::list_mic_apps();
  input.counters->listings.fetch_add(1);
  if (!current) {
    ZUVO_WARN(kTarget, "failed_to_refresh_linux_mic_apps", {"error", debug_text(current.error())});
    return;
  }
  auto started = list::linux::apps_not_in(*current, ids_of(watch.previous));
  auto stopped = list::linux::apps_not_in(watch.previous, ids_of(*current));
  watch.previous = std::move(*current);
  if (!started.empty()) report(input, MicEvent::started(std::move(started)));
  if (!stopped.empty()) report(input, MicEvent::stopped(std::move(stopped)));
}

// One connection: connect, wait until ready, subscribe, seed (or, on a later connection, list
// and report what changed meanwhile), then list anew on every wake-up until the detector is
// stopped or the connection is lost. Failures are logged at `failure_level`.
SessionEnd run_session(const DetectorThreadInput& input, Watch& watch, zuvo::logging::Level failure_level) {
  const auto stopping = [&] { return input.stop_flag->load(); };
  Subscription sub{input.wake};
  Connection c;

  c.loop = pa_threaded_mainloop_new();
  if (c.loop == nullptr) {
    ZUVO_WARN(kTarget, "failed_to_create_pulseaudio_mainloop");
    return SessionEnd::Unavailable;
  }
  c.context = pa_context_new(pa_threaded_mainloop_get_api(c.loop), kClientName);
  if (c.context == nullptr) {
    ZUVO_WARN(kTarget, "failed_to_create_pulseaudio_context");
    return SessionEnd::Unavailable;
  }
  if (pa_context_connect(c.context, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0) {
    ZUVO_LOG_AT(failure_level, kTarget, "failed_to_connect_to_pulseaudio",
                {"error", error_text(pa_context_errno(c.context))});
    return SessionEnd::Failed;
  }
  c.connected = true;
  if (pa_threaded_mainloop_start(c.loop) < 0) {
    ZUVO_WARN(kTarget, "failed_to_start_pulseaudio_mainloop", {"error", error_text(pa_context_errno(c.context))});
    return SessionEnd::Unavailable;
  }
  c.started = true;

  // Readiness, without a deadline: a slowly starting server is waited for.
  for (;;) {
    if (stopping()) return SessionEnd::Stopped;
    pa_threaded_mainloop_lock(c.loop);
    const pa_context_state_t state = pa_context_get_state(c.context);
    pa_threaded_mainloop_unlock(c.loop);
    if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) {
      ZUVO_LOG_AT(failure_level, kTarget, "pulseaudio_context_connection_failed", {"state", state_name(state)});
      return SessionEnd::Failed;
    }
    if (state == PA_CONTEXT_READY) break;
    std::this_thread::sleep_for(kPollSleep);
  }
  ZUVO_INFO(kTarget, "pulseaudio_context_connected");
  input.counters->connections.fetch_add(1);

  pa_threaded_mainloop_lock(c.loop);
  pa_context_set_state_callback(c.context, &on_state_change, &sub);
  pa_context_set_subscribe_callback(c.context, &on_source_output_change, &sub);
  c.subscribe_op = pa_context_subscribe(c.context, PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT, &on_subscribe_result, nullptr);
  // A connection that broke between the poll and here: the state callback will not fire again.
  const bool still_ready = pa_context_get_state(c.context) == PA_CONTEXT_READY;
  if (!still_ready) on_state_change(c.context, &sub);
  pa_threaded_mainloop_unlock(c.loop);
  if (still_ready && c.subscribe_op == nullptr) ZUVO_ERROR(kTarget, "failed_to_subscribe_to_pulseaudio_source_output_events");

  if (!watch.seeded) {
    if (auto seed = list::linux::list_mic_apps()) {
      watch.previous = std::move(*seed);
    } else {
      ZUVO_WARN(kTarget, "failed_to_seed_linux_mic_apps", {"error", debug_text(seed.error())});
    }
    input.counters->listings.fetch_add(1);
    watch.seeded = true;
  } else {
    refresh(input, watch);
  }
  input.counters->watching.store(true);

  for (;;) {
    if (stopping()) return SessionEnd::Stopped;
    if (!input.wake->recv() || stopping()) return SessionEnd::Stopped;
    if (sub.lost.load()) {
      input.counters->watching.store(false);
      return SessionEnd::Lost;
    }
    input.counters->wakeups.fetch_add(1);
    refresh(input, watch);
  }
}

// Waits `length` unless the detector is stopped first; false when it was.
bool pause_unless_stopped(const DetectorThreadInput& input, std::chrono::seconds length) {
  const auto deadline = std::chrono::steady_clock::now() + length;
  while (!input.stop_flag->load()) {
    switch (input.wake->recv_until(deadline)) {
      case WakeChannel::Wait::TimedOut: return !input.stop_flag->load();
      case WakeChannel::Wait::Closed: return false;
      case WakeChannel::Wait::Woken: break;  // a stop, or a notification left from before
    }
  }
  return false;
}

void run_mic_detector(DetectorThreadInput input) {
  Watch watch;
  bool reconnecting = false;
  std::uint64_t failures = 0;
  for (;;) {
    // While connecting again, a failure is a warning once; the attempts after it are debug lines.
    const auto level = reconnecting && failures > 0 ? zuvo::logging::Level::Debug : zuvo::logging::Level::Warn;
    switch (run_session(input, watch, level)) {
      case SessionEnd::Stopped:
      case SessionEnd::Unavailable: return;
      case SessionEnd::Failed:
        // No server at start: the process runs without detection.
        if (!reconnecting) return;
        ++failures;
        break;
      case SessionEnd::Lost:
        reconnecting = true;
        failures = 0;
        break;
    }
    if (!pause_unless_stopped(input, reconnect_pause(failures))) return;
  }
}

std::string apps_debug_text(const std::vector<InstalledApp>& apps) {
  std::string out = "[";
  for (std::size_t i = 0; i < apps.size(); ++i) {
    if (i > 0) out += ", ";
    out += zuvo_detect::debug_text(apps[i]);
  }
  return out + "]";
}

}  // namespace

std::string debug_text(const MicEvent& event) {
  switch (event.kind) {
    case MicEvent::Kind::MicStarted: return "MicStarted(" + apps_debug_text(event.apps) + ")";
    case MicEvent::Kind::MicStopped: return "MicStopped(" + apps_debug_text(event.apps) + ")";
    case MicEvent::Kind::SleepStateChanged: break;
  }
  return std::string("SleepStateChanged { value: ") + (event.value ? "true" : "false") + " }";
}

bool WakeChannel::send() noexcept {
  {
    std::lock_guard lock(mutex_);
    if (closed_ || pending_) return false;
    pending_ = true;
  }
  cv_.notify_one();
  return true;
}

bool WakeChannel::recv() {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [&] { return pending_ || closed_; });
  if (closed_) return false;
  pending_ = false;
  return true;
}

WakeChannel::Wait WakeChannel::recv_until(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  if (!cv_.wait_until(lock, deadline, [&] { return pending_ || closed_; })) return Wait::TimedOut;
  if (closed_) return Wait::Closed;
  pending_ = false;
  return Wait::Woken;
}

void WakeChannel::close() noexcept {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  cv_.notify_all();
}

void start_mic_detector(std::optional<DetectorHandle>& slot, MicEventCallback callback) {
  if (slot && !slot->join_handle.is_finished()) return;
  stop_mic_detector(slot);

  DetectorThreadInput input{std::make_shared<WakeChannel>(), std::move(callback),
                            std::make_shared<std::atomic<bool>>(false), std::make_shared<DetectorCounters>()};
  DetectorHandle handle{input.wake, input.stop_flag, {}, input.counters};
  auto thread = zuvo::runtime::spawn_thread(kThreadName, [input = std::move(input)]() mutable {
    auto counters = input.counters;
    auto wake = input.wake;
    // Logged as it happens: detection is over for this process from here on.
    try {
      run_mic_detector(std::move(input));
    } catch (const std::exception& e) {
      ZUVO_ERROR(kTarget, "pulseaudio_detector_thread_panicked", {"error", e.what()});
    } catch (...) {
      ZUVO_ERROR(kTarget, "pulseaudio_detector_thread_panicked", {"error", "unknown exception"});
    }
    wake->close();
    counters->ended.store(true);
  });
  if (!thread) {
    ZUVO_ERROR(kTarget, "failed_to_spawn_pulseaudio_detector", {"error", thread.error()});
    return;
  }
  handle.join_handle = std::move(*thread);
  slot = std::move(handle);
}

void stop_mic_detector(std::optional<DetectorHandle>& slot) {
  if (!slot) return;
  DetectorHandle handle = std::move(*slot);
  slot.reset();
  handle.stop_flag->store(true);
  handle.wake_sender->send();
  if (!handle.join_handle.joinable()) return;
  if (pthread_equal(handle.join_handle.native_handle(), pthread_self()) != 0) {
    handle.join_handle.detach();
    return;
  }
  handle.join_handle.join();
}

}  // namespace zuvo_detect::mic::linux
