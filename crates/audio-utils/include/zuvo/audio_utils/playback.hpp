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
// Threads: run_playback_thread blocks its thread for the whole playback; the silence itself is
// written on the ALSA layer's stream thread, where on_output_stream_error also runs.
#pragma once

#include <memory>
#include <utility>

#include "zuvo/alsa/alsa.hpp"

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

 private:
  std::shared_ptr<detail::StopState> state_;
};

// The receiving side, owned by the playback thread.
class StopReceiver {
 public:
  explicit StopReceiver(std::shared_ptr<detail::StopState> state) noexcept : state_(std::move(state)) {}
  StopReceiver(StopReceiver&&) noexcept = default;
  StopReceiver& operator=(StopReceiver&&) noexcept = default;
  StopReceiver(const StopReceiver&) = delete;
  StopReceiver& operator=(const StopReceiver&) = delete;

  // Blocks until the first message or until the sender is gone.
  void wait();

 private:
  std::shared_ptr<detail::StopState> state_;
};

// An unbounded stop channel whose messages carry no data.
std::pair<StopSender, StopReceiver> stop_channel();

// The playback thread's body: opens the output, plays silence until `stop` wakes it, then stops
// and releases the output. Returns at once when no output device opens. Never throws.
void run_playback_thread(StopReceiver stop) noexcept;

// The output stream's error callback: WARN "audio output stream error" with field `error`.
void on_output_stream_error(const zuvo::alsa::StreamError& error) noexcept;

}  // namespace zuvo_audio_utils::playback
