#include "zuvo/recorder/events.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace zuvo_recorder {

namespace json {

void put_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 15]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

void put_f32(std::string& out, float value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  if (std::signbit(value)) out.push_back('-');
  if (value == 0.0f) {
    out += "0.0";
    return;
  }
  // The shortest digits that read back to the same float, then the writer's layout: plain
  // decimals while the number has at most 13 integer digits and at most 5 leading zeros after
  // the point, exponent form otherwise.
  char buf[48];
  const auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  const auto e = sci.find('e');
  std::string digits;
  for (std::size_t i = 0; i < e; ++i)
    if (sci[i] != '.') digits.push_back(sci[i]);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  const int kk = std::atoi(std::string(sci.substr(e + 1)).c_str()) + 1;  // 10^(kk-1) <= |v| < 10^kk
  const int length = static_cast<int>(digits.size());
  if (kk >= length && kk <= 13) {
    out += digits;
    out.append(static_cast<std::size_t>(kk - length), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 13) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out.push_back('.');
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -6 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out += digits.substr(1);
    }
    out += "e" + std::to_string(kk - 1);
  }
}

}  // namespace json

namespace {

void put_key(std::string& out, std::string_view key) {
  json::put_string(out, key);
  out.push_back(':');
}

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
