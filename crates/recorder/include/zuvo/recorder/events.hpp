// What a recording run reports while it runs: the recorder task and the piece writer hand each
// RecorderEvent to one callback (the run's EventSink), which the program turns into events for
// the web application.
//
// Thread safety: the values are plain data. The sink is called from the recorder task (run-time
// workers) and from the piece writer thread, possibly at the same time; it must be safe for that
// and must not wait for the end of its own run.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "zuvo/recording/json_out.hpp"
#include "zuvo/recording/records.hpp"
#include "zuvo/runtime/result.hpp"

namespace zuvo_recorder {

using zuvo_desktop_lib::recording::Piece;
using zuvo_desktop_lib::recording::RecordingChannel;

// Every 100 ms of audio: the peaks since the previous level event (0.0 to 1.0).
struct Level {
  std::uint64_t elapsed_ms = 0;
  float mic = 0.0f;
  std::optional<float> system;  // none in a microphone-only run
};
// A piece file was finished and entered in recording.json.
struct PieceFinished {
  Piece piece;
};
// 100 ms of the 16 kHz mono stream for live transcription: base64 of 1,600 signed 16-bit
// little-endian samples.
struct SideAudio {
  std::string pcm;
};
// A capture side started delivering; `device` is the microphone's name (none for the system side).
struct ChannelReady {
  RecordingChannel channel = RecordingChannel::Mic;
  std::optional<std::string> device;
};
// A capture side failed (its blocks are zeros until it is back).
struct ChannelFailed {
  RecordingChannel channel = RecordingChannel::Mic;
  std::string error;
};
// The run ended on its own (capture ended, or the writer stopped); sent once.
struct Ended {
  std::optional<std::string> error;
};

using RecorderEvent = std::variant<Level, PieceFinished, SideAudio, ChannelReady, ChannelFailed, Ended>;

// The callback of one run. Copies share the callee.
using EventSink = std::function<void(RecorderEvent)>;

// "level", "piece", "audio", "channelReady", "channelFailed", "ended".
std::string_view event_kind(const RecorderEvent& event) noexcept;

// The compact JSON form, tagged by `kind` first, then the kind's fields:
// {"kind":"channelReady","channel":"system","device":null}. A piece whose path is not valid
// UTF-8 is refused with "path contains invalid UTF-8 characters".
zuvo::Result<std::string> recorder_event_json(const RecorderEvent& event);
// The payload of recorder:level: {"elapsedMs":…,"mic":…,"system":…|null}.
std::string level_json(const Level& level);

// Compact JSON pieces, as the JSON writer lays them out (put_string, put_f32, ...).
namespace json = zuvo_desktop_lib::recording::json;

}  // namespace zuvo_recorder
