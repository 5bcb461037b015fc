// The shared vocabulary of audio capture and of its consumer, the recorder.
//
// Capture has two sides: the microphone (`Mic`) and the sound the computer plays (`Speaker`,
// called "system" by the recorder). Each side delivers mono 32-bit float blocks at the target
// rate; the joined stream (capture/stream.hpp) turns them into `CaptureItem`s.
//
// Thread safety: plain values; every type here may be copied or moved between threads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zuvo/runtime/clock.hpp"

namespace zuvo_audio_actual::capture {

// One capture side, stored as one byte.
enum class CaptureChannel : std::uint8_t { Mic = 0, Speaker = 1 };

// "Mic" or "Speaker": the log field `channel` and the debugging form.
std::string_view channel_name(CaptureChannel channel) noexcept;
std::ostream& operator<<(std::ostream& out, CaptureChannel channel);

// What the recording run asks of a joined capture.
struct CaptureStreamConfig {
  std::optional<std::string> device;  // preferred microphone name; none = system default
  std::uint64_t chunk_frames = 4800;  // frames per block (100 ms at 48 kHz); must be >= 1
  std::uint32_t sample_rate = 48000;  // target rate in Hz of every block; must be >= 1
  bool echo_cancellation = false;     // only logs a warning when true
};

// The errors of capture. The tag order is the stored tag (0..9).
class CaptureError {
 public:
  enum class Kind : std::uint8_t {
    NoInputDevice = 0,
    MicOpenFailed = 1,
    MicStreamSetupFailed = 2,
    MicStreamInitializationFailed = 3,  // carries a text
    SpeakerStreamSetupFailed = 4,
    SpeakerStreamInitializationFailed = 5,  // carries a text
    MicResampleFailed = 6,
    SpeakerResampleFailed = 7,
    MicStreamEnded = 8,
    SpeakerStreamEnded = 9,
  };

  // The variants without text. Kinds 3 and 5 need their text: use the factories below
  // (passing kind 3 or 5 here gives an empty text).
  constexpr CaptureError(Kind kind) noexcept : kind_(kind) {}  // NOLINT: implicit on purpose

  static CaptureError mic_initialization_failed(std::string text);
  static CaptureError speaker_initialization_failed(std::string text);
  // The side's initialization failure: tag 3 for Mic, tag 5 for Speaker.
  static CaptureError initialization_failed(CaptureChannel channel, std::string text);

  Kind kind() const noexcept { return kind_; }
  std::uint8_t tag() const noexcept { return static_cast<std::uint8_t>(kind_); }
  // The text of kinds 3 and 5 (empty for the others).
  const std::string& text() const noexcept { return text_; }

  // What reaches the user, e.g. "mic_open_failed" or
  // "microphone capture initialization failed: audio stream ended".
  std::string display() const;
  // The variant name, with the text for kinds 3 and 5:
  // `MicStreamInitializationFailed("audio stream ended")`.
  std::string debug() const;

  friend bool operator==(const CaptureError&, const CaptureError&) = default;

 private:
  CaptureError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

// Writes the debugging form (so test failures show it).
std::ostream& operator<<(std::ostream& out, const CaptureError& error);

// A block as handed to the recorder: built once, then shared read-only without copying.
using Block = std::shared_ptr<const std::vector<float>>;

// One joined block: mono samples at the target rate, the microphone first. A side that is not
// delivering is zeros of the same length as the other side's block.
struct AudioEvent {
  Block mic;
  Block speaker;
};
// Silence covering wall-clock time while both sides were down: the same zero block for both
// sides (at most `chunk_frames` samples).
struct GapEvent {
  Block mic;
  Block speaker;
};
// A side has started delivering. `device` is the started microphone's name; none for Speaker.
struct ChannelReadyEvent {
  CaptureChannel channel;
  std::optional<std::string> device;
};
// A side failed or is being restarted; it delivers nothing until its next ChannelReady. Sent
// once per change of state: the further failures of a side that stays down (its keeper's retries)
// are not repeated, the next one comes after the side was ready again.
struct ChannelFailedEvent {
  CaptureChannel channel;
  CaptureError error;
};

using CaptureEvent = std::variant<AudioEvent, GapEvent, ChannelReadyEvent, ChannelFailedEvent>;

// One item of a capture stream: an event, or (single-source streams only, as their last item)
// an error.
using CaptureItem = std::variant<CaptureEvent, CaptureError>;

// A message on one side's control channel. Bit 0 of `force` asks for a restart even when
// nothing changed.
struct SourceControl {
  std::optional<std::string> device;
  std::uint32_t force = 0;
};

// From a side's keeper to the joiner, over the one unbounded channel both keepers share.
struct SourceEvent {
  struct Ready {
    std::optional<std::string> device;  // the started device's name (none for Speaker)
  };
  struct Failed {
    CaptureError error;
  };
  struct Samples {
    std::vector<float> block;  // never empty
    // When its last sample entered the side's ring (the wall-clock end of its audio), which the
    // joiner places silence by: from it after the last audio before an outage, up to the block's
    // beginning when a side is back.
    zuvo::runtime::TimePoint delivered_at;
  };

  CaptureChannel channel;
  std::variant<Ready, Failed, Samples> kind;
};

}  // namespace zuvo_audio_actual::capture
