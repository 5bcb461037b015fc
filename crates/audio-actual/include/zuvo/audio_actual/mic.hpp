// The microphone side: which input device to open, the device lists, and the capture that turns
// the chosen device into mono 32-bit float blocks. Log target "zuvo_audio_actual::mic".
//
// Lifecycle of a capture:
//   auto mic = open_mic_device(preferred, failed);   // chooses a device (under mic_lock)
//   auto capture = spawn_mic_capture(*mic);           // capture thread builds and starts the stream
//   auto reader = mic_chunk_reader(std::move(*capture), 48000, 4800);
//   release_mic_device(std::move(*mic));              // after every attempt, successful or not
//   ... read blocks from `reader`; destroying it stops the capture thread, which drops the stream.
// open_mic_source (capture/starters.hpp) does all of this for the joined capture, passing over
// devices that fail; start_mic_only_capture does it once for a recording of the microphone alone.
//
// Threads: open/spawn/release block their caller (the capture thread may take up to 5 s to
// report); call them on a start-up worker or the blocking pool, never on the run time's workers.
// The capture thread builds, holds and drops the ALSA stream; the ALSA layer's real-time thread
// converts each buffer to mono and pushes it into the reader's ring without waiting. The stream
// is closed on a clean-up thread "zuvo-mic-close", which the capture thread waits for under
// mic_lock for at most 2 s: a close that hangs inside a sound server's ALSA plugin (the server
// died at the wrong moment) is left behind with a WARN "mic_stream_close_stuck", leaking that
// thread and stream, and later starts go ahead.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zuvo/alsa/alsa.hpp"
#include "zuvo/audio_actual/async_ring.hpp"
#include "zuvo/audio_actual/capture/types.hpp"
#include "zuvo/runtime/result.hpp"

namespace zuvo_audio_actual::mic {

using capture::CaptureError;

// ---- mic_lock ---------------------------------------------------------------------------------

// The one process-wide lock over all microphone device work (choosing, releasing, building and
// dropping streams, listing). A thread that already holds it passes through without waiting, so
// nested use never deadlocks. Hold a MicLockGuard for the length of the work.
class MicLockGuard {
 public:
  MicLockGuard();
  ~MicLockGuard();
  MicLockGuard(const MicLockGuard&) = delete;
  MicLockGuard& operator=(const MicLockGuard&) = delete;

  // Whether the calling thread holds mic_lock.
  static bool held_by_this_thread() noexcept;

 private:
  bool owns_;
};

// ---- the choice -------------------------------------------------------------------------------

// A device's default input configuration as the ALSA layer reports it.
struct MicInputConfig {
  std::uint32_t sample_rate = 0;  // Hz
  std::uint16_t channels = 0;     // interleaved channels per frame
  zuvo::alsa::SampleFormat sample_format = zuvo::alsa::SampleFormat::F32;
};

// The chosen microphone. Move-only; give it back with release_mic_device.
struct OpenedMic {
  std::optional<zuvo::alsa::Device> device_handle;
  std::optional<zuvo::alsa::Host> host_handle;  // released after the device
  MicInputConfig input_config;

  OpenedMic(zuvo::alsa::Device device, zuvo::alsa::Host host, MicInputConfig config)
      : device_handle(std::move(device)), host_handle(std::move(host)), input_config(config) {}
  OpenedMic(OpenedMic&&) noexcept = default;
  OpenedMic& operator=(OpenedMic&&) noexcept = default;
  OpenedMic(const OpenedMic&) = delete;
  OpenedMic& operator=(const OpenedMic&) = delete;
};

// Monitors of outputs and pseudo-devices: identifier "null" (any case); a name containing
// ".monitor" or "monitor of " (any case); a name beginning with "discard all samples" (any case).
bool is_excluded_input_name(const std::optional<std::string>& identifier, std::string_view name);

// Appends `name` unless it is empty, excluded (without identifier) or already listed.
void push_mic_candidate(std::vector<std::string>& candidates, const std::string& name);

// The device's description name; empty when the device cannot be described.
std::string device_display_name(const zuvo::alsa::Device& device);
// The device's description name, or "Unknown Microphone" when it cannot be described.
std::string mic_source_name(const zuvo::alsa::Device& device);

// Chooses the input device: the preferred name, then the default device's name, then every
// listed device's name, passing over `failed_devices`, excluded devices and devices whose
// default input configuration cannot be read. NoInputDevice when the host has neither a default
// nor any input device, else MicOpenFailed. The caller holds mic_lock.
zuvo::Result<OpenedMic, CaptureError> resolve_mic_device(
    const std::optional<std::string>& preferred, const std::vector<std::string>& failed_devices);

// ---- the lists (they never open a stream) -------------------------------------------------------

// The names of the host's input devices in the host's order, excluded devices left out;
// "Unknown Microphone" for a device that cannot be described. Empty (and one ERROR
// "mic_list_devices_failed") when the enumeration fails. Takes mic_lock.
std::vector<std::string> list_input_device_names();

// The host's default input device's name, or "Unknown Microphone" when there is none or its name
// is unreadable, empty or excluded. Takes mic_lock.
std::string default_input_device_name();

// ---- the capture ------------------------------------------------------------------------------

// resolve_mic_device under mic_lock.
zuvo::Result<OpenedMic, CaptureError> open_mic_device(const std::optional<std::string>& preferred,
                                                      const std::vector<std::string>& failed_devices);

// Under mic_lock drops the device handle, then the host handle.
void release_mic_device(OpenedMic mic);

namespace detail {
struct StopSignal;
}

// A running capture: the capture thread's stop signal and the reading side of its ring.
// Destroying it tells the capture thread to stop (the thread drops the stream and ends).
class MicCapture {
 public:
  MicCapture(std::shared_ptr<detail::StopSignal> stop, async_ring::SampleConsumer consumer,
             MicInputConfig config) noexcept;
  MicCapture(MicCapture&&) noexcept = default;
  MicCapture& operator=(MicCapture&&) noexcept;
  MicCapture(const MicCapture&) = delete;
  MicCapture& operator=(const MicCapture&) = delete;
  ~MicCapture();

  std::uint32_t sample_rate() const noexcept { return config_.sample_rate; }
  std::uint16_t channels() const noexcept { return config_.channels; }
  zuvo::alsa::SampleFormat sample_format() const noexcept { return config_.sample_format; }

 private:
  friend zuvo::Result<async_ring::ChunkReader, async_ring::ReaderError> mic_chunk_reader(
      MicCapture capture, std::uint32_t target_rate, std::uint64_t chunk_frames);
  void stop() noexcept;

  std::shared_ptr<detail::StopSignal> stop_;
  async_ring::SampleConsumer consumer_;
  MicInputConfig config_;
};

// Starts the capture thread, which builds the input stream on its own copy of the device and
// starts it, and waits up to 5 s for its report. Errors are MicStreamInitializationFailed with
// "previous microphone startup is still pending", the thread's failure text, "microphone capture
// stopped during initialization", "timed out while starting the microphone stream", or the
// system's text when the thread cannot be created.
zuvo::Result<MicCapture, CaptureError> spawn_mic_capture(const OpenedMic& mic);

// A reader of `chunk_frames`-sample blocks at `target_rate` that owns the capture (dropping the
// reader stops it); resamples when the device rate differs. On an error the capture is stopped.
zuvo::Result<async_ring::ChunkReader, async_ring::ReaderError> mic_chunk_reader(
    MicCapture capture, std::uint32_t target_rate, std::uint64_t chunk_frames);

// The microphone of a recording of the microphone alone: open_mic_device with no failed devices,
// spawn_mic_capture, mic_chunk_reader (4,800 frames at `target_rate`), and release_mic_device in
// every case once the device is open. The first failing step ends it with its error (a reader
// that cannot be built gives MicStreamSetupFailed); no retry, no other device.
zuvo::Result<async_ring::ChunkReader, CaptureError> start_mic_only_capture(
    const std::optional<std::string>& preferred, std::uint32_t target_rate);

// Whether a capture thread is building its stream right now (at most one at a time).
bool mic_stream_starting() noexcept;

}  // namespace zuvo_audio_actual::mic
