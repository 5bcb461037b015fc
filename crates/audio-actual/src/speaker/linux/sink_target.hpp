// Which output device ("sink") the system-audio capture records: the sink that another
// application is playing to right now, preferring the server's default sink among several.
//
// Every operation takes a started libpulse threaded main loop and a context on it connected to
// the default server. They run on the caller's thread (never the main loop's own thread), take
// the main-loop lock only around each request and each state read, and wait on private
// channels that the list callbacks fill on the main loop's thread.
#pragma once

#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace zuvo_audio_actual::speaker::linux {

struct SinkCandidate {
  std::string name;            // the sink's server name (what a stream targets)
  std::string monitor_source;  // as the server reports it, else name + ".monitor"
  std::uint32_t index = 0;     // the server's index of the sink

  bool operator==(const SinkCandidate&) const = default;
};

// Waits until the context is ready. The error is "Timeout waiting for PulseAudio context"
// (after `limit`, 5 s in the program) or "PulseAudio context entered Failed state" /
// "PulseAudio context entered Terminated state". Polls the state every 10 ms.
std::optional<std::string> wait_for_context_ready(
    pa_threaded_mainloop* loop, pa_context* context,
    std::chrono::milliseconds limit = std::chrono::seconds(5));

// The sink that some other client's uncorked stream plays to, or none. Each list is cut off
// 2 s after it was asked for, the default sink 2 s after it was asked for. Never fails.
std::optional<SinkCandidate> find_active_sink(pa_threaded_mainloop* loop, pa_context* context);

// The server's default sink name; none when it names none or does not answer within 2 s.
std::optional<std::string> query_default_sink(pa_threaded_mainloop* loop, pa_context* context);

// libpulse callbacks (main loop thread): they only convert and send to the channel in
// `userdata`.
void on_sink_info(pa_context* context, const pa_sink_info* info, int eol, void* userdata) noexcept;
void on_sink_input_info(pa_context* context, const pa_sink_input_info* info, int eol,
                        void* userdata) noexcept;
void on_server_info(pa_context* context, const pa_server_info* info, void* userdata) noexcept;

}  // namespace zuvo_audio_actual::speaker::linux
