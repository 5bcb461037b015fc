// The recorder task: one per recording run, on the asynchronous run time, the only reader of
// the run's capture. For every block it measures the peaks, sends a level event every 100 ms of
// audio, derives the 16 kHz mono stream for live transcription, and hands the block (shared, not
// copied) to the piece writer. It drops audio while the run is paused, reports the capture
// sides' starts and failures, and ends with the run's RecordingSummary.
//
// Lifecycle: spawn_recorder() starts it. The run's owner ends it by cancelling `stop` and
// joining the handle (no `ended` event then); the recorder then drains the capture, taking the
// audio that entered the capture's rings up to the stop's moment (a block in the making
// included), for at most 2 s. It ends by itself when the capture ends or yields
// its final error item, or when the writer stops taking blocks; it then sends `ended` once.
// Either way it stops the capture and the silence playback, closes the frames channel so that
// the writer finishes the last piece and the run's record, and waits for the writer's outcome.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "zuvo/audio_actual/capture/stream.hpp"
#include "zuvo/audio_actual/capture/types.hpp"
#include "zuvo/recorder/events.hpp"
#include "zuvo/recorder/frames.hpp"
#include "zuvo/recorder/writer.hpp"
#include "zuvo/recording/records.hpp"
#include "zuvo/runtime/cancellation.hpp"
#include "zuvo/runtime/channel.hpp"
#include "zuvo/runtime/clock.hpp"
#include "zuvo/runtime/runtime.hpp"
#include "zuvo/runtime/task.hpp"
#include "zuvo/seal/keys.hpp"

namespace zuvo_recorder {

using zuvo_desktop_lib::recording::RecordingSummary;

// The run's configuration as the recorder and the writer see it.
struct RecorderConfig {
  std::filesystem::path dir;
  std::optional<std::string> device;         // the preferred microphone, or none (default)
  std::optional<zuvo_seal::SealParams> seal; // not used by the recorder
  std::uint32_t sample_rate = 48000;
  std::uint32_t piece_seconds = 30;
  bool two_channels = false;  // "mic_and_system"
  bool side_stream = true;    // derive the 16 kHz transcription stream

  RecorderConfig copy() const;
};

// "pieces are Opus: capture at 48 kHz" for another rate; "pieces must be at least a second long"
// for 0-second pieces.
zuvo::Result<void> check_recorder_config(const RecorderConfig& config);

// What the recorder reads: the run's capture (dropping it stops the capture). One reader.
class CaptureInput {
 public:
  virtual ~CaptureInput() = default;
  // The next item, or nullopt once the capture ended. Cancel-safe.
  virtual zuvo::runtime::Task<std::optional<zuvo_audio_actual::capture::CaptureItem>> next() = 0;

  // The next item if one is already there, without waiting; nullopt when none is (the end of
  // the capture included: next() reports it). The recorder looks here before it waits, so that
  // a block already delivered costs no wait. An input that cannot look without waiting keeps
  // this one.
  virtual std::optional<zuvo_audio_actual::capture::CaptureItem> try_next() { return std::nullopt; }

  // next(), unless `stop` is cancelled first (Stopped then); when both are ready, the stop is
  // looked at first if `stop_first`. Cancel-safe. This one races next() against the stop with
  // `||`; an input that can wait for both at once without that overrides it.
  using NextOrStop = zuvo_audio_actual::capture::stream::CaptureStream::NextOrStop;
  using Stopped = zuvo_audio_actual::capture::stream::CaptureStream::Stopped;
  virtual zuvo::runtime::Task<NextOrStop> next_unless(const zuvo::runtime::CancellationToken& stop,
                                                      bool stop_first);

  // Asks the capture to deliver what it captured up to `until` and then end (next() yields the
  // rest, then nullopt). False when this input cannot: the recorder then drops it at once.
  virtual bool drain(zuvo::runtime::TimePoint until) {
    (void)until;
    return false;
  }
};

// The run's CaptureStream as the recorder's input (the whole handle is kept for the run).
std::unique_ptr<CaptureInput> capture_input(zuvo_audio_actual::capture::stream::CaptureStream stream);

struct RecorderInputs {
  std::unique_ptr<CaptureInput> capture;
  RecorderConfig config;
  FrameSender frames;
  std::optional<zuvo::runtime::OneshotReceiver<WriterOutcome>> writer_outcome;
  zuvo::runtime::CancellationToken stop;
  std::shared_ptr<std::atomic<bool>> paused;  // read once per block
  EventSink on_event;
  // Released when the recorder finishes: ends the silence playback (none in a "mic" run).
  std::shared_ptr<void> playback_stop;
};

// The task's body; its result is the run's summary.
zuvo::runtime::Task<RecordingSummary> run_recorder(RecorderInputs inputs);

// Starts run_recorder on `runtime`.
zuvo::runtime::JoinHandle<RecordingSummary> spawn_recorder(zuvo::runtime::Runtime& runtime, RecorderInputs inputs);

}  // namespace zuvo_recorder
