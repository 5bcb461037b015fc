/*
 * Names capture channels and turns a capture error into text in two forms. display() gives a short
 * message or a code such as mic_open_failed, while debug() gives the kind's name, followed by the
 * quoted text where the kind carries one. The two initialization kinds are the ones whose text
 * gets printed, and the factories here exist to build them. The text is stored raw and escaped
 * only on the way through debug(), so display() passes line breaks on unchanged. Streaming an
 * error writes the debug() form, not the display() one.
 */
#include "zuvo/audio_actual/capture/types.hpp"

#include <utility>

namespace zuvo_audio_actual::capture {

std::string_view channel_name(CaptureChannel channel) noexcept {
  // A value other than Mic reads as "Speaker". The view points at a string literal, so it never
  // dangles.
  return channel == CaptureChannel::Mic ? "Mic" : "Speaker";
}

std::ostream& operator<<(std::ostream& out, CaptureChannel channel) {
  return out << channel_name(channel);
}

CaptureError CaptureError::mic_initialization_failed(std::string text) {
  return CaptureError(Kind::MicStreamInitializationFailed, std::move(text));
}

CaptureError CaptureError::speaker_initialization_failed(std::string text) {
  return CaptureError(Kind::SpeakerStreamInitializationFailed, std::move(text));
}

CaptureError CaptureError::initialization_failed(CaptureChannel channel, std::string text) {
  return channel == CaptureChannel::Mic ? mic_initialization_failed(std::move(text))
                                        : speaker_initialization_failed(std::move(text));
}

namespace {

std::string_view kind_name(CaptureError::Kind kind) {
  using K = CaptureError::Kind;
  switch (kind) {
    case K::NoInputDevice: return "NoInputDevice";
    case K::MicOpenFailed: return "MicOpenFailed";
    case K::MicStreamSetupFailed: return "MicStreamSetupFailed";
    case K::MicStreamInitializationFailed: return "MicStreamInitializationFailed";
    case K::SpeakerStreamSetupFailed: return "SpeakerStreamSetupFailed";
    case K::SpeakerStreamInitializationFailed: return "SpeakerStreamInitializationFailed";
    case K::MicResampleFailed: return "MicResampleFailed";
    case K::SpeakerResampleFailed: return "SpeakerResampleFailed";
    case K::MicStreamEnded: return "MicStreamEnded";
    case K::SpeakerStreamEnded: return "SpeakerStreamEnded";
  }
  // Reached only by a value outside the enumerators above. Leaving out a default case lets a
  // compiler's switch warning point at a kind added without a name.
  return "Unknown";
}

// Must name the same kinds for which display() appends text_, or the two forms disagree about
// which errors carry text.
bool has_text(CaptureError::Kind kind) {
  return kind == CaptureError::Kind::MicStreamInitializationFailed ||
         kind == CaptureError::Kind::SpeakerStreamInitializationFailed;
}

// Debug-style quoting: the text in double quotes with '"' and '\' escaped.
std::string quoted(const std::string& text) {
  // Line feed, carriage return and tab are escaped as well: the three characters a, line feed, b
  // become "a\nb" on one line. Other control characters pass through as they are.
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::string CaptureError::display() const {
  using K = Kind;
  switch (kind_) {
    case K::NoInputDevice: return "no input device found";
    case K::MicOpenFailed: return "mic_open_failed";
    case K::MicStreamSetupFailed: return "mic_stream_setup_failed";
    case K::MicStreamInitializationFailed:
      return "microphone capture initialization failed: " + text_;
    case K::SpeakerStreamSetupFailed: return "speaker_stream_setup_failed";
    case K::SpeakerStreamInitializationFailed:
      return "system audio capture initialization failed: " + text_;
    case K::MicResampleFailed: return "mic_resample_failed";
    case K::SpeakerResampleFailed: return "speaker_resample_failed";
    case K::MicStreamEnded: return "mic_stream_ended";
    case K::SpeakerStreamEnded: return "speaker_stream_ended";
  }
  return "unknown capture error";
}

std::string CaptureError::debug() const {
  std::string out(kind_name(kind_));
  // With the text x, a microphone initialization error gives MicStreamInitializationFailed("x");
  // MicOpenFailed gives its bare name without parentheses.
  if (has_text(kind_)) out += "(" + quoted(text_) + ")";
  return out;
}

std::ostream& operator<<(std::ostream& out, const CaptureError& error) {
  return out << error.debug();
}

}  // namespace zuvo_audio_actual::capture
