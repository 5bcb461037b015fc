// The microphone-use detector: a thread "pulseaudio-mic-detector" that keeps a connection to the
// PulseAudio server (client "zuvo-mic-detector"), subscribes to changes of source outputs, lists
// the recording applications anew after every burst of changes (list_mic_apps, on a connection
// of its own) and reports the applications that started and stopped recording, by id, to one
// callback. It neither filters nor times anything.
//
// Lifecycle: start_mic_detector once (the setup step, holding the lock of the slot it passes);
// stop_mic_detector at exit (same lock). The seed listing raises no events: applications that
// already record at start are reported only when they stop. A failed set-up at start ends the
// thread with a WARN line. A connection lost later (the sound server went away) is made anew
// after a pause of 1, 2 then 4 s, and 4 s after every further failed attempt, until it holds or
// the detector is stopped (the first failed attempt is a WARN line, the others DEBUG lines); the
// first listing on the new connection is compared with the last one before the loss, so that
// what started and stopped meanwhile is reported.
//
// Wake-ups: a channel of capacity 1 without content. The subscription callback sends one per
// source-output notification without blocking; a send into a full channel is dropped, which
// merges a burst of notifications into one listing. Between bursts the thread blocks without a
// timeout: no wake-ups while nothing changes.
//
// Log target "zuvo_detect::mic::linux".
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "zuvo/detect/list.hpp"
#include "zuvo/runtime/thread.hpp"

namespace zuvo_detect::mic::linux {

using zuvo_detect::InstalledApp;

// What the detector reports. A payload list is never empty. The detector raises only
// MicStarted and MicStopped; SleepStateChanged belongs to the type for its consumers.
struct MicEvent {
  enum class Kind { MicStarted, MicStopped, SleepStateChanged };
  Kind kind = Kind::MicStarted;
  std::vector<InstalledApp> apps;  // MicStarted, MicStopped
  bool value = false;              // SleepStateChanged: the system goes to sleep when true
  bool operator==(const MicEvent&) const = default;

  static MicEvent started(std::vector<InstalledApp> apps) { return {Kind::MicStarted, std::move(apps), false}; }
  static MicEvent stopped(std::vector<InstalledApp> apps) { return {Kind::MicStopped, std::move(apps), false}; }
  static MicEvent sleep_state_changed(bool value) { return {Kind::SleepStateChanged, {}, value}; }
};
// MicStarted([InstalledApp { id: "…", name: "…" }, …]), SleepStateChanged { value: true }.
std::string debug_text(const MicEvent& event);

// Called on the detector thread, one event at a time, in the order the detector found them; it
// must return quickly. It may call stop_mic_detector on the slot (that call does not join).
using MicEventCallback = std::function<void(MicEvent)>;

// The wake-up channel: capacity 1, no content, never blocks a sender.
class WakeChannel {
 public:
  // False when a wake-up was already pending or the receiver is gone (the send is dropped).
  bool send() noexcept;
  // Blocks until a wake-up is pending, then takes it; false when the receiver was closed.
  bool recv();
  enum class Wait { Woken, Closed, TimedOut };
  // recv() with a deadline.
  Wait recv_until(std::chrono::steady_clock::time_point deadline);
  // The receiver is gone: sends are dropped, recv answers false.
  void close() noexcept;

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool pending_ = false;
  bool closed_ = false;
};

// What the detector thread has done so far, for tests and the benchmark: wake-ups taken from the
// channel, listings run (the seed included), connections that became ready, whether it is
// watching (connected, subscribed and seeded) and whether its thread ended.
struct DetectorCounters {
  std::atomic<std::uint64_t> wakeups{0};
  std::atomic<std::uint64_t> listings{0};
  std::atomic<std::uint64_t> connections{0};
  std::atomic<bool> watching{false};
  std::atomic<bool> ended{false};
};

// The running detector's handle, kept in the detector slot.
struct DetectorHandle {
  std::shared_ptr<WakeChannel> wake_sender;
  std::shared_ptr<std::atomic<bool>> stop_flag;
  zuvo::runtime::Thread join_handle;
  std::shared_ptr<DetectorCounters> counters;
};

// Starts the detector thread when the slot holds none that still runs (a finished one is joined
// first); otherwise the callback is dropped. A thread that cannot be spawned is logged (ERROR
// failed_to_spawn_pulseaudio_detector {error}) and leaves the slot empty. A thread that ends by an
// escaped exception (one thrown by the callback, say) is logged when it ends (ERROR
// pulseaudio_detector_thread_panicked {error}). The caller holds the slot's lock.
void start_mic_detector(std::optional<DetectorHandle>& slot, MicEventCallback callback);

// Takes the handle out of the slot, sets the stop flag, wakes the thread and, unless called on
// the detector thread itself, joins it. An empty slot is left alone. The caller holds the slot's
// lock. The thread notices within one listing (at most about 4 s) or 10 ms while it waits for
// the server; while it waits for notifications or pauses before connecting again, at once.
void stop_mic_detector(std::optional<DetectorHandle>& slot);

}  // namespace zuvo_detect::mic::linux
