// The capture stream the recorder reads.
//
// `start_capture_stream` starts the joined capture of both sides: a task on the run time keeps
// each side alive (capture/recovery.hpp) and joins their blocks into `CaptureItem`s over a
// channel of 32 items; `start_single_source_stream` forwards one side's reader alone. Both hand
// back a `CaptureStream`; destroying it stops all capture of that stream. Log target
// "zuvo_audio_actual::capture::stream".
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <asio/awaitable.hpp>

#include "zuvo/audio_actual/async_ring.hpp"
#include "zuvo/audio_actual/capture/types.hpp"
#include "zuvo/runtime/cancellation.hpp"
#include "zuvo/runtime/clock.hpp"
#include "zuvo/runtime/result.hpp"

namespace zuvo_audio_actual::capture::stream {

// The handle of a running capture. Move-only. Destroying it cancels the capture and aborts its
// task.
class CaptureStream {
 public:
  struct Inner;
  explicit CaptureStream(std::unique_ptr<Inner> inner) noexcept;
  CaptureStream(CaptureStream&&) noexcept;
  CaptureStream& operator=(CaptureStream&&) noexcept;
  ~CaptureStream();

  // The next item, or nullopt once the capture task has ended and every item was read. One
  // reader at a time; cancel-safe (an abandoned wait loses no item).
  asio::awaitable<std::optional<CaptureItem>> next();

  // The next item if one is already there, without waiting; nullopt when none is, also once the
  // capture has ended (next() tells the end). For a reader that looks before it waits, so that
  // an item already delivered costs no wait. Same reader rules as next().
  std::optional<CaptureItem> try_next();

  // next(), unless `stop` is cancelled first (Stopped then). When both are ready at once, the
  // stop is looked at first if `stop_first`, else the item. Cancel-safe like next().
  struct Stopped {};
  using NextOrStop = std::variant<Stopped, std::optional<CaptureItem>>;
  asio::awaitable<NextOrStop> next_unless(const zuvo::runtime::CancellationToken& stop, bool stop_first);

  // Stops the capture keeping what it captured before `until` (the stop's moment on the run
  // time's clock): each running side delivers the samples that entered its ring up to then, its
  // block in the making as a last shorter block, and ends; the stream then yields what is left
  // and its end (a single-source stream without its error item). Nothing is restarted after it.
  // Once; any thread.
  void drain(zuvo::runtime::TimePoint until);

  // Joined streams only (false for single-source streams, where the two operations below do
  // nothing). May be called from any thread.
  bool has_controls() const noexcept;
  // Sends {device, force} to the microphone keeper and {device, 0} to the speaker keeper.
  void send_device_selection(std::optional<std::string> device, std::uint32_t force) const;
  // Sends {none, 1} to the speaker keeper.
  void send_retry_request() const;

 private:
  std::unique_ptr<Inner> inner_;
};

// Starts the joined microphone and system capture as a task of the calling task's runtime
// (zuvo::runtime::Runtime::current()); call it from a task. Refuses a `chunk_frames` or
// `sample_rate` of 0 (and a call from outside a runtime) with an error text; has no other
// failure: everything that goes wrong with a side arrives later as ChannelFailed.
zuvo::Result<CaptureStream, std::string> start_capture_stream(CaptureStreamConfig config);

// Forwards one side's reader as Audio items (the other side zeros), ending with the error item
// MicStreamEnded / SpeakerStreamEnded (or MicResampleFailed / SpeakerResampleFailed). The side
// is not restarted; one that yields no block within 5 s of being asked for one also ends with
// MicStreamEnded / SpeakerStreamEnded (WARN "single_source_stalled"). Call it from a task; fails
// only when called from outside a runtime.
zuvo::Result<CaptureStream, std::string> start_single_source_stream(async_ring::ChunkReader reader,
                                                                    CaptureChannel channel);

}  // namespace zuvo_audio_actual::capture::stream
