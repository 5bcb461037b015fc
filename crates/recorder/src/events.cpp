/*
 * Turns recorder events into JSON text, one object per event. recorder_event_json() writes the tag
 * "kind" first and then the fields of the alternative the variant holds. Levels and pieces are
 * built as objects of their own and spliced in after the tag, while the others add their fields
 * directly. Only a piece can make the conversion fail.
 */
#include "zuvo/recorder/events.hpp"

namespace zuvo_recorder {

namespace {

using json::put_key;

// An absent value is written as null, so its key still appears in the object.
void put_optional_string(std::string& out, const std::optional<std::string>& value) {
  if (value) {
    json::put_string(out, *value);
  } else {
    out += "null";
  }
}

}  // namespace

std::string_view event_kind(const RecorderEvent& event) noexcept {
  static constexpr std::string_view kKinds[] = {"level", "piece", "audio", "channelReady", "channelFailed", "ended"};
  // The variant's position picks the name, so the table must keep the order of RecorderEvent's
  // alternatives.
  return kKinds[event.index()];
}

std::string level_json(const Level& level) {
  std::string out;
  out.reserve(64);
  out.push_back('{');
  put_key(out, "elapsedMs");
  out += std::to_string(level.elapsed_ms);
  out.push_back(',');
  put_key(out, "mic");
  json::put_f32(out, level.mic);
  out.push_back(',');
  put_key(out, "system");
  if (level.system) {
    json::put_f32(out, *level.system);
  } else {
    out += "null";
  }
  out.push_back('}');
  return out;
}

zuvo::Result<std::string> recorder_event_json(const RecorderEvent& event) {
  using zuvo_desktop_lib::recording::write_channel;
  std::string out = "{";
  put_key(out, "kind");
  json::put_string(out, event_kind(event));
  if (const auto* level = std::get_if<Level>(&event)) {
    // The level's own payload, after the tag.
    std::string body = level_json(*level);
    out.push_back(',');
    // Copying from offset 1 leaves out the body's own opening brace, and the body's closing brace
    // ends the whole object. This branch therefore returns before the final brace is added.
    out.append(body, 1, std::string::npos);
    return out;
  }
  if (const auto* piece = std::get_if<PieceFinished>(&event)) {
    std::string body;
    if (auto r = zuvo_desktop_lib::recording::write_summary_piece(body, piece->piece); !r) {
      return zuvo::Err{std::move(r).error()};
    }
    out.push_back(',');
    out.append(body, 1, std::string::npos);
    return out;
  }
  if (const auto* audio = std::get_if<SideAudio>(&event)) {
    out.push_back(',');
    put_key(out, "pcm");
    json::put_string(out, audio->pcm);
  } else if (const auto* ready = std::get_if<ChannelReady>(&event)) {
    out.push_back(',');
    put_key(out, "channel");
    write_channel(out, ready->channel);
    out.push_back(',');
    put_key(out, "device");
    put_optional_string(out, ready->device);
  } else if (const auto* failed = std::get_if<ChannelFailed>(&event)) {
    out.push_back(',');
    put_key(out, "channel");
    write_channel(out, failed->channel);
    out.push_back(',');
    put_key(out, "error");
    json::put_string(out, failed->error);
  } else if (const auto* ended = std::get_if<Ended>(&event)) {
    out.push_back(',');
    put_key(out, "error");
    put_optional_string(out, ended->error);
  }
  out.push_back('}');
  return out;
}

}  // namespace zuvo_recorder
