// Start-up and recovery of one capture side.
//
// Each side of a joined capture has a keeper (`run_source_recovery`) that starts the side on a
// short-lived thread "audio-capture-startup" (starts may block for seconds), waits at most 5 s
// for it, watches the running side (a non-empty block at least every 5 s), reports every start
// and failure to the joiner, and starts it again after a pause of 1, 2 then 4 s, and 4 s after
// every further consecutive failure, until the side delivers again or the capture ends. Log
// target "zuvo_audio_actual::capture::recovery".
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "zuvo/audio_actual/async_ring.hpp"
#include "zuvo/audio_actual/capture/types.hpp"
#include "zuvo/runtime/cancellation.hpp"
#include "zuvo/runtime/channel.hpp"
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

// The keeper of one side: starts it, watches it and restarts it until the token is cancelled,
// every sender of `control` is gone, or the joiner (the receiver of `events`) is gone. Runs on
// the calling task; its timers use zuvo::runtime::current_clock().
zuvo::runtime::Task<void> run_source_recovery(CaptureChannel side, SourceStarter starter,
                                              std::optional<std::string> preferred_device,
                                              zuvo::runtime::Receiver<SourceControl> control,
                                              zuvo::runtime::UnboundedSender<SourceEvent> events,
                                              zuvo::runtime::CancellationToken token);

// Whether a start of this side is running on a start-up worker right now (process-wide).
bool pending_start(CaptureChannel side) noexcept;

}  // namespace zuvo_audio_actual::capture::recovery
