/*
 * Converts recording records to JSON text and reads a few of them back. Writers append to a string
 * the caller owns, with keys in a fixed order and commas placed by hand, so larger records are
 * built by calling the smaller writers in turn. A writer that must give a path exactly can fail,
 * and its error travels up unchanged. Readers turn a JSON value or text into a JsonInput, walk it
 * with a JsonReader and return either the record or the first error. The enum names used for
 * writing also serve for reading.
 */
#include "zuvo/recording/records.hpp"

#include <nlohmann/json.hpp>

#include <array>

#include "json_strict.hpp"
#include "zuvo/recording/json_out.hpp"
#include "zuvo/seal/secret_bytes.hpp"

namespace zuvo_desktop_lib::recording {

using json::put_key;
using json::put_string;
using json::put_u64;

namespace {
constexpr const char* kPathNotUtf8 = "path contains invalid UTF-8 characters";
// An enum's numeric value is its position in these arrays: writers index with it and read_enum
// casts a found position back. Reordering either side alone would change the meaning of records in
// both directions.
constexpr std::array<std::string_view, 2> kSources = {"mic", "mic_and_system"};
constexpr std::array<std::string_view, 2> kChannels = {"mic", "system"};

void put_bool(std::string& out, bool v) { out += v ? "true" : "false"; }

// Checks before appending, so a refused path adds nothing itself; whatever the caller wrote
// earlier, such as the key, is still in the output.
zuvo::Result<void> put_path(std::string& out, const std::filesystem::path& p) {
  if (!json::valid_utf8(p.native())) return zuvo::Err{std::string(kPathNotUtf8)};
  put_string(out, p.native());
  return zuvo::ok;
}
}  // namespace

std::string_view source_text(RecordingSource source) { return kSources[static_cast<std::size_t>(source)]; }
std::string_view channel_text(RecordingChannel channel) { return kChannels[static_cast<std::size_t>(channel)]; }
std::uint16_t source_channels(RecordingSource source) { return source == RecordingSource::Mic ? 1 : 2; }

// Writes key and value but no comma or braces, so it can sit at any place in an object; the caller
// adds the separators.
void write_recording_source(std::string& out, RecordingSource source) {
  put_key(out, "source");
  put_string(out, source_text(source));
}

void write_channel(std::string& out, RecordingChannel channel) { put_string(out, channel_text(channel)); }

void write_apps_list(std::string& out, const std::vector<InstalledApp>& apps) {
  out.push_back('[');
  for (std::size_t i = 0; i < apps.size(); ++i) {
    // The comma goes before each element except the first, so an empty list comes out as "[]" and
    // no comma trails.
    if (i) out.push_back(',');
    out.push_back('{');
    put_key(out, "id");
    put_string(out, apps[i].id);
    out.push_back(',');
    put_key(out, "name");
    put_string(out, apps[i].name);
    out.push_back('}');
  }
  out.push_back(']');
}

void write_origin(std::string& out, const RecordingOrigin& origin) {
  out.push_back('{');
  put_key(out, "kind");
  // Only a meeting carries "apps", and it does so even when the list is empty; a manual origin has
  // "kind" alone.
  if (origin.kind == RecordingOrigin::Kind::Meeting) {
    put_string(out, "meeting");
    out.push_back(',');
    put_key(out, "apps");
    write_apps_list(out, origin.apps);
  } else {
    put_string(out, "manual");
  }
  out.push_back('}');
}

void write_recording_status(std::string& out, const RecordingStatus& s) {
  out.push_back('{');
  put_key(out, "recordingId");
  put_string(out, s.recording_id);
  out += ",";
  put_key(out, "run");
  put_u64(out, s.run);
  out += ",";
  put_key(out, "continued");
  put_bool(out, s.continued);
  out += ",";
  put_key(out, "fromMs");
  put_u64(out, s.from_ms);
  out += ",";
  put_key(out, "title");
  // An absent title is written as null rather than left out, so the set of keys stays the same for
  // every status.
  if (s.title) {
    put_string(out, *s.title);
  } else {
    out += "null";
  }
  out += ",";
  put_key(out, "dir");
  // This writer returns nothing and so can't report a bad path: the text is made valid UTF-8 by a
  // lossy conversion. The summary writers refuse such a path instead, so the two may differ for
  // the same folder.
  put_string(out, json::lossy_utf8(s.dir.native()));
  out += ",";
  write_recording_source(out, s.source);
  out += ",";
  put_key(out, "sampleRate");
  put_u64(out, s.sample_rate);
  out += ",";
  put_key(out, "channels");
  put_u64(out, s.channels);
  out += ",";
  put_key(out, "pieceSeconds");
  put_u64(out, s.piece_seconds);
  out += ",";
  put_key(out, "startedAtMs");
  put_u64(out, s.started_at_ms);
  out += ",";
  put_key(out, "origin");
  write_origin(out, s.origin);
  out += ",";
  put_key(out, "paused");
  put_bool(out, s.paused);
  out.push_back('}');
}

std::string record_status_json(const RecordingStatus& status) {
  std::string out;
  // Only a starting capacity; the string grows past it when the record is longer.
  out.reserve(128);
  write_recording_status(out, status);
  return out;
}

zuvo::Result<void> write_summary_piece(std::string& out, const Piece& p) {
  out.push_back('{');
  put_key(out, "index");
  put_u64(out, p.index);
  out += ",";
  put_key(out, "seq");
  put_u64(out, p.seq);
  out += ",";
  put_key(out, "path");
  // On failure the output ends in the middle of an object. The callers pass the error on without
  // trimming it, so the text must be thrown away.
  if (auto r = put_path(out, p.path); !r) return r;
  out += ",";
  put_key(out, "startMs");
  put_u64(out, p.start_ms);
  out += ",";
  put_key(out, "durationMs");
  put_u64(out, p.duration_ms);
  out += ",";
  put_key(out, "bytes");
  put_u64(out, p.bytes);
  out.push_back('}');
  return zuvo::ok;
}

zuvo::Result<void> write_recording_summary(std::string& out, const RecordingSummary& s) {
  out.push_back('{');
  put_key(out, "dir");
  if (auto r = put_path(out, s.dir); !r) return r;
  out += ",";
  write_recording_source(out, s.source);
  out += ",";
  put_key(out, "sampleRate");
  put_u64(out, s.sample_rate);
  out += ",";
  put_key(out, "pieces");
  out.push_back('[');
  for (std::size_t i = 0; i < s.pieces.size(); ++i) {
    if (i) out.push_back(',');
    // The first piece that fails ends the whole summary; later pieces and fields are not written.
    if (auto r = write_summary_piece(out, s.pieces[i]); !r) return r;
  }
  out.push_back(']');
  out += ",";
  put_key(out, "durationMs");
  put_u64(out, s.duration_ms);
  out += ",";
  put_key(out, "gapMs");
  put_u64(out, s.gap_ms);
  out += ",";
  put_key(out, "micPeak");
  json::put_f32(out, s.mic_peak);
  out += ",";
  put_key(out, "systemPeak");
  // A missing system peak becomes null, which keeps it distinct from a measured peak of zero.
  if (s.system_peak) {
    json::put_f32(out, *s.system_peak);
  } else {
    out += "null";
  }
  out += ",";
  put_key(out, "error");
  if (s.error) {
    put_string(out, *s.error);
  } else {
    out += "null";
  }
  out.push_back('}');
  return zuvo::ok;
}

// Gives a one-line text for people, not JSON: "Manual", or for a meeting without apps "Meeting {
// apps: [] }".
std::string origin_debug(const RecordingOrigin& origin) {
  if (origin.kind == RecordingOrigin::Kind::Manual) return "Manual";
  std::string out = "Meeting { apps: [";
  for (std::size_t i = 0; i < origin.apps.size(); ++i) {
    if (i) out += ", ";
    out += "InstalledApp { id: " + detail::debug_string(origin.apps[i].id) +
           ", name: " + detail::debug_string(origin.apps[i].name) + " }";
  }
  return out + "] }";
}

// ---- readers -----------------------------------------------------------------------------------

namespace {

zuvo::Result<std::optional<Into>> read_into_from(const detail::JsonInput& input) {
  detail::JsonReader r(input);
  // A JSON null means there is no record, which is a success with an empty optional. The input
  // must still finish properly, so finish is checked on this path as well as after the struct.
  if (detail::read_null(r)) {
    if (auto f = r.finish(); !f) return zuvo::Err{std::move(f).error()};
    return std::optional<Into>();
  }
  Into into;
  // Builds a field reader bound to one member. The returned closure holds a reference into the
  // local record, so it may be used only while that record lives, as it is within this function.
  auto u16 = [](std::uint16_t& dst) {
    return [&dst](detail::JsonReader& rd) -> zuvo::Result<void> {
      auto v = detail::read_unsigned(rd, 0xFFFF, "u16");
      if (!v) return zuvo::Err{std::move(v).error()};
      // The cast loses nothing, because read_unsigned was given 0xFFFF as its upper limit.
      dst = static_cast<std::uint16_t>(*v);
      return zuvo::ok;
    };
  };
  auto text = [](std::string& dst) {
    return [&dst](detail::JsonReader& rd) -> zuvo::Result<void> {
      auto v = detail::read_string(rd);
      if (!v) return zuvo::Err{std::move(v).error()};
      dst = std::move(*v);
      return zuvo::ok;
    };
  };
  const detail::Field fields[] = {
      {"recordingId", false, text(into.recording_id)},
      {"run", false, u16(into.run)},
      {"key", false, text(into.key)},
      {"fromMs", false,
       [&](detail::JsonReader& rd) -> zuvo::Result<void> {
         auto v = detail::read_unsigned(rd, UINT64_MAX, "u64");
         if (!v) return zuvo::Err{std::move(v).error()};
         into.from_ms = *v;
         return zuvo::ok;
       }},
      {"title", false, text(into.title)},
  };
  if (auto res = detail::read_struct(r, "Into", fields); !res) return zuvo::Err{std::move(res).error()};
  if (auto f = r.finish(); !f) return zuvo::Err{std::move(f).error()};
  // Moved out only after finish succeeds, so a record followed by an error is never returned.
  return std::optional<Into>(std::move(into));
}

template <class E, std::size_t N>
zuvo::Result<E> read_enum(const nlohmann::json& value, const std::array<std::string_view, N>& variants) {
  const auto input = detail::JsonInput::from_value(value);
  detail::JsonReader r(input);
  auto index = detail::read_unit_enum(r, variants);
  if (!index) return zuvo::Err{std::move(index).error()};
  return static_cast<E>(*index);
}

}  // namespace

// The record carries the recording key as text: the reader's copies of it (the events' texts
// and the input's text) are overwritten with zeros once it is read.
void clear_input(detail::JsonInput& input) {
  // Runs over the events' texts in place, so it must come before the input is destroyed and after
  // the last read from it.
  for (auto& event : input.events) zuvo_seal::cleanse(event.s.data(), event.s.size());
  zuvo_seal::cleanse(input.text.data(), input.text.size());
}

zuvo::Result<std::optional<Into>> read_into(const nlohmann::json* value) {
  // A null pointer, like a JSON null, counts as no record and not as an error.
  if (value == nullptr) return std::optional<Into>();
  auto input = detail::JsonInput::from_value(*value);
  auto into = read_into_from(input);
  // Cleared before the result is looked at, so the wipe happens whether reading succeeded or
  // failed. The caller's own JSON value is const here and keeps its text.
  clear_input(input);
  return into;
}

zuvo::Result<std::optional<Into>> read_into_text(std::string_view text) {
  auto input = detail::JsonInput::parse(text, detail::JsonInput::Mode::Value);
  auto into = read_into_from(input);
  clear_input(input);
  return into;
}

zuvo::Result<RecordingSource> read_recording_source(const nlohmann::json& value) {
  return read_enum<RecordingSource>(value, kSources);
}

zuvo::Result<RecordingChannel> read_recording_channel(const nlohmann::json& value) {
  return read_enum<RecordingChannel>(value, kChannels);
}

}  // namespace zuvo_desktop_lib::recording
