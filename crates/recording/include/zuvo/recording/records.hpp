// The JSON records of a recording run that travel to and from the web application: the running
// recording's status, the summary of a stopped run, one finished piece, the record that
// continues a recording in a new run, and the source, channel and origin enumerations.
//
// Writers append compact JSON (keys in the fixed order, absent values as null, 32-bit floats
// in their shortest form, non-finite floats as null). Readers take the command argument as the
// bridge delivered it and answer the JSON reader's messages. Everything here is free of shared
// state and may be called from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "zuvo/runtime/result.hpp"

namespace zuvo_desktop_lib::recording {

enum class RecordingSource { Mic, MicAndSystem };
enum class RecordingChannel { Mic, System };

// "mic" / "mic_and_system"; "mic" / "system".
std::string_view source_text(RecordingSource source);
std::string_view channel_text(RecordingChannel channel);
// Audio channels of a run: 1 for Mic, 2 for MicAndSystem.
std::uint16_t source_channels(RecordingSource source);

// An application as meeting detection reports it. (Owned by meeting detection; defined here
// until that module publishes it.)
struct InstalledApp {
  std::string id;
  std::string name;
  bool operator==(const InstalledApp&) const = default;
};

struct RecordingOrigin {
  enum class Kind { Meeting, Manual };
  Kind kind = Kind::Manual;
  std::vector<InstalledApp> apps;  // Meeting only, in the prompt's order

  static RecordingOrigin manual() { return {}; }
  static RecordingOrigin meeting(std::vector<InstalledApp> apps) { return {Kind::Meeting, std::move(apps)}; }
};

struct RecordingStatus {
  std::string recording_id;            // lower-case hyphenated UUID text
  std::uint16_t run = 0;
  bool continued = false;
  std::uint64_t from_ms = 0;
  std::optional<std::string> title;
  std::filesystem::path dir;           // written in its display form (invalid UTF-8 replaced)
  RecordingSource source = RecordingSource::Mic;
  std::uint32_t sample_rate = 48000;
  std::uint16_t channels = 1;
  std::uint32_t piece_seconds = 30;
  std::uint64_t started_at_ms = 0;
  RecordingOrigin origin;
  bool paused = false;
};

struct Piece {
  std::uint32_t index = 0;  // from 1
  std::uint16_t seq = 0;    // index − 1
  std::filesystem::path path;
  std::uint64_t start_ms = 0;
  std::uint64_t duration_ms = 0;
  std::uint64_t bytes = 0;
};

struct RecordingSummary {
  std::filesystem::path dir;
  RecordingSource source = RecordingSource::Mic;
  std::uint32_t sample_rate = 48000;
  std::vector<Piece> pieces;
  std::uint64_t duration_ms = 0;
  std::uint64_t gap_ms = 0;
  float mic_peak = 0.0f;
  std::optional<float> system_peak;  // none for a "mic" run
  std::optional<std::string> error;
};

// The optional argument `into` of start_recording: continues a recording in a new run.
struct Into {
  std::string recording_id;
  std::uint16_t run = 0;
  std::string key;  // base64 of the 32-byte recording key
  std::uint64_t from_ms = 0;
  std::string title;
  bool operator==(const Into&) const = default;
};

// ---- writers (compact JSON, appended to `out`) ------------------------------------------------

// "source":"mic" (the key and its value).
void write_recording_source(std::string& out, RecordingSource source);
// "mic" or "system".
void write_channel(std::string& out, RecordingChannel channel);
// [{"id":…,"name":…},…]
void write_apps_list(std::string& out, const std::vector<InstalledApp>& apps);
// {"kind":"meeting","apps":[…]} or {"kind":"manual"}.
void write_origin(std::string& out, const RecordingOrigin& origin);
void write_recording_status(std::string& out, const RecordingStatus& status);
// The status in a new buffer (first capacity 128 bytes), for a command answer.
std::string record_status_json(const RecordingStatus& status);
// A path that is not valid UTF-8 is refused with "path contains invalid UTF-8 characters"
// (`out` may then hold a partial record).
zuvo::Result<void> write_summary_piece(std::string& out, const Piece& piece);
zuvo::Result<void> write_recording_summary(std::string& out, const RecordingSummary& summary);

// The origin's debug form for the log field `origin`: Manual, or
// Meeting { apps: [InstalledApp { id: "…", name: "…" }] }.
std::string origin_debug(const RecordingOrigin& origin);

// ---- readers (command arguments) --------------------------------------------------------------

// `into` as delivered: absent (nullptr) and null both mean no recording is continued. An object
// (keys matched exactly, others skipped) or a list of the five values in order.
zuvo::Result<std::optional<Into>> read_into(const nlohmann::json* value);
// The same from the argument's JSON text, refusing a repeated key ("duplicate field `run`").
zuvo::Result<std::optional<Into>> read_into_text(std::string_view text);
// "mic" / "mic_and_system", or {"mic": null}.
zuvo::Result<RecordingSource> read_recording_source(const nlohmann::json& value);
// "mic" / "system", or {"mic": null}.
zuvo::Result<RecordingChannel> read_recording_channel(const nlohmann::json& value);

}  // namespace zuvo_desktop_lib::recording
