// Silence playback: while a recording captures the system's sound, one output stream of the
// program's own stays open on the default output device (or the first output device that
// opens) and plays silence until the recording stops it. Log target
// "zuvo_audio_utils::playback".
//
// Lifecycle:
//   auto [stop, stop_rx] = zuvo_audio_utils::playback::stop_channel();
//   start a thread running run_playback_thread(std::move(stop_rx));
//   ... recording ...
//   stop.send();   // or destroy `stop`: either ends the playback, and the thread returns
//
// When the output fails while playing (its sound server went away), the thread releases it and
// returns; the sender then reports the playback as ended. SilencePlayback wraps both sides and
// starts a new playback thread on request once the last one has ended, for a recording whose
// system side comes back after an outage.
//
// Threads: run_playback_thread blocks its thread for the whole playback; the silence itself is
// written on the ALSA layer's stream thread, where on_output_stream_error also runs.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "zuvo/alsa/alsa.hpp"
#include "zuvo/runtime/result.hpp"

namespace zuvo_audio_utils::playback {

namespace detail {
struct StopState;
}

// The sending side of the stop channel (move-only). send() may be called any number of times;
// destroying the sender stops the playback as a message does.
class StopSender {
 public:
  explicit StopSender(std::shared_ptr<detail::StopState> state) noexcept : state_(std::move(state)) {}
  StopSender(StopSender&&) noexcept = default;
  StopSender& operator=(StopSender&& other) noexcept;
  StopSender(const StopSender&) = delete;
  StopSender& operator=(const StopSender&) = delete;
  ~StopSender();

  void send() noexcept;
  // True once the receiving side is gone: the playback stopped, its output failed, none opened,
  // or its thread never ran.
  bool ended() const noexcept;

 private:
  std::shared_ptr<detail::StopState> state_;
};

// The receiving side, owned by the playback thread.
class StopReceiver {
 public:
  explicit StopReceiver(std::shared_ptr<detail::StopState> state) noexcept : state_(std::move(state)) {}
  StopReceiver(StopReceiver&&) noexcept = default;
  StopReceiver& operator=(StopReceiver&& other) noexcept;
  StopReceiver(const StopReceiver&) = delete;
  StopReceiver& operator=(const StopReceiver&) = delete;
  ~StopReceiver();  // the sender sees ended()

  // Blocks until the first message or until the sender is gone.
  void wait();

 private:
  friend void run_playback_thread(StopReceiver stop) noexcept;
  std::shared_ptr<detail::StopState> state_;
};

// An unbounded stop channel whose messages carry no data.
std::pair<StopSender, StopReceiver> stop_channel();

// The playback thread's body: opens the output, plays silence until `stop` wakes it or the output
// fails, then stops and releases the output. Returns at once when no output device opens. Never
// throws.
void run_playback_thread(StopReceiver stop) noexcept;

// The playback of one recording run on its own thread "zuvo-playback". Destroying it stops the
// playback (the thread is not joined). Any thread; the calls are serialised.
class SilencePlayback {
 public:
  // Starts the first playback thread; the system's text when no thread can be made.
  static zuvo::Result<std::unique_ptr<SilencePlayback>> start();
  SilencePlayback(const SilencePlayback&) = delete;
  SilencePlayback& operator=(const SilencePlayback&) = delete;
  ~SilencePlayback() = default;

  // Starts a new playback thread when the last one has ended; nothing while it plays. True when
  // a thread was started.
  zuvo::Result<bool> restart_if_ended();

 private:
  SilencePlayback() = default;
  zuvo::Result<void> spawn();

  std::mutex mutex_;
  std::optional<StopSender> sender_;
};

// The output stream's error callback: WARN "audio output stream error" with field `error`.
void on_output_stream_error(const zuvo::alsa::StreamError& error) noexcept;

}  // namespace zuvo_audio_utils::playback
