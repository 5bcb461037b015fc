// Start-up and recovery of one capture side.
//
// Each side of a joined capture has a keeper (`run_source_recovery`) that starts the side on a
// short-lived thread "audio-capture-startup" (starts may block for seconds), waits at most 5 s
// for it, watches the running side (a non-empty block at least every 5 s), reports every start
// and failure to the joiner, and starts it again after a pause of 1, 2 then 4 s, and 4 s after
// every further consecutive failure, until the side delivers again or the capture ends; a
// microphone running on another device than the chosen one goes back to it once it works again.
// Log target "zuvo_audio_actual::capture::recovery".
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "zuvo/audio_actual/async_ring.hpp"
#include "zuvo/audio_actual/capture/types.hpp"
#include "zuvo/runtime/cancellation.hpp"
#include "zuvo/runtime/channel.hpp"
#include "zuvo/runtime/clock.hpp"
#include "zuvo/runtime/result.hpp"
#include "zuvo/runtime/task.hpp"

namespace zuvo_audio_actual::capture::recovery {

// A started side: the started microphone's name (none for the speaker side) and its reader,
// which yields blocks of `chunk_frames` samples at the target rate. Dropping the reader stops the
// side's capture and releases its device.
struct StartedSource {
  std::optional<std::string> device_name;
  async_ring::ChunkReader reader;
};

using StartResult = zuvo::Result<StartedSource, CaptureError>;

// The start function of one side, shared by all attempts of the side. Called on a start-up
// worker thread (it may block) with the preferred device and the devices that failed while
// running; it holds `chunk_frames` and `sample_rate` itself. It must not throw (a throw is
// caught and reported as the side's initialization failure).
using SourceStarter = std::function<StartResult(const std::optional<std::string>& preferred_device,
                                                const std::vector<std::string>& failed_devices)>;

// Starts the side on exactly this device, or fails without trying another one (quietly when no
// such device is listed). The microphone's way of taking its chosen device back; none for the
// speaker side. Called on a start-up worker thread, like a SourceStarter.
using PreferredStarter = std::function<StartResult(const std::string& device)>;

// The stop of a capture that keeps what was captured before it: once `requested` is cancelled,
// each side delivers the samples that entered its ring up to `until` and ends. Set `until`
// before cancelling `requested` (request() does both).
struct DrainRequest {
  zuvo::runtime::CancellationToken requested;
  std::atomic<zuvo::runtime::TimePoint::rep> until{0};

  void request(zuvo::runtime::TimePoint at) noexcept {
    until.store(at.time_since_epoch().count(), std::memory_order_release);
    requested.cancel();
  }
  zuvo::runtime::TimePoint until_point() const noexcept {
    return zuvo::runtime::TimePoint(zuvo::runtime::Duration(until.load(std::memory_order_acquire)));
  }
};

// The keeper of one side: starts it, watches it and restarts it until the token is cancelled,
// every sender of `control` is gone, or the joiner (the receiver of `events`) is gone. Once
// `drain` is requested, a running side sends the samples that entered its ring up to the drain's
// moment and the keeper ends (a side that is not running just ends). While a side with a
// preferred device runs on another one (the preferred one failed, or could not be opened), the
// keeper tries `take_back` on the preferred device every 4 s beside it, and moves the side over
// once that delivers its first block. Runs on the calling task; its timers use
// zuvo::runtime::current_clock().
zuvo::runtime::Task<void> run_source_recovery(CaptureChannel side, SourceStarter starter,
                                              std::optional<std::string> preferred_device,
                                              zuvo::runtime::Receiver<SourceControl> control,
                                              zuvo::runtime::UnboundedSender<SourceEvent> events,
                                              zuvo::runtime::CancellationToken token,
                                              std::shared_ptr<const DrainRequest> drain = nullptr,
                                              PreferredStarter take_back = {});

// Whether a start of this side is running on a start-up worker right now (process-wide).
bool pending_start(CaptureChannel side) noexcept;

}  // namespace zuvo_audio_actual::capture::recovery
