// Our audio device layer over alsa-lib: devices from the ALSA configuration's device hints,
// their default configurations, and input and output streams that run on a thread of their own.
//
// Lifecycle of a stream:
//   Host host = default_host();
//   auto device = host.default_input_device();            // or one of host.input_devices()
//   auto config = device->default_input_config();         // channels, rate, sample format
//   auto stream = device->build_input_stream<float>(...);  // opens the PCM, starts its thread
//   stream->play();                                        // starts the PCM; the data callback runs
//   stream->pause();                                       // stops the PCM (the thread waits)
//   destroying the stream stops the PCM, ends its thread and closes the PCM.
//
// Threads: every stream has one I/O thread ("alsa-capture" or "alsa-playback") that waits on
// the PCM's poll descriptors, reads or writes one period at a time and calls the data callback
// with it. That thread is real time for its callbacks: the data callback must not allocate,
// lock, log or block. Overruns and underruns are recovered inside the thread and not reported. A failure the stream cannot
// recover from (the device went away: EIO, ENODEV, ESTRPIPE, ...) is reported once through the
// error callback, on the same thread, after which the thread ends and the stream stays dead
// (the error callback is the last call; it may log). No exception leaves the thread.
//
// Everything else may be called from any thread; a Stream's methods must not be called from its
// own callbacks. The layer knows nothing of what the samples are used for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zuvo/runtime/result.hpp"

namespace zuvo::alsa {

// ---- sample formats -------------------------------------------------------------------------

// Interleaved sample formats, in native byte order. I24/U24 are 24 bits in a 32-bit container.
enum class SampleFormat : std::uint8_t {
  I8, I16, I24, I32, I64, U8, U16, U24, U32, U64, F32, F64, DsdU8, DsdU16, DsdU32,
};

// "I8", "I16", ..., "F32", "F64", "DsdU8", "DsdU16", "DsdU32".
std::string_view sample_format_name(SampleFormat format) noexcept;
// Bytes per sample (container size).
std::size_t sample_size(SampleFormat format) noexcept;
// The sample format of a callback sample type.
template <class T>
constexpr SampleFormat sample_format_of();
template <> constexpr SampleFormat sample_format_of<std::int8_t>() { return SampleFormat::I8; }
template <> constexpr SampleFormat sample_format_of<std::int16_t>() { return SampleFormat::I16; }
template <> constexpr SampleFormat sample_format_of<std::int32_t>() { return SampleFormat::I32; }
template <> constexpr SampleFormat sample_format_of<float>() { return SampleFormat::F32; }

// Writes the format's silence (zero, or the midpoint of an unsigned format) into `samples`
// samples at `data`. Real-time safe.
void fill_silence(SampleFormat format, void* data, std::size_t samples) noexcept;

// ---- configurations -------------------------------------------------------------------------

// What a device offers: interleaved channels per frame, frames per second, sample format.
struct SupportedStreamConfig {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  SampleFormat sample_format = SampleFormat::F32;
  friend bool operator==(const SupportedStreamConfig&, const SupportedStreamConfig&) = default;
};

// What a stream is built with. No buffer size means the layer's default (about 500 ms of
// buffer in periods of about 100 ms, as near as the device allows).
struct StreamConfig {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::optional<std::uint32_t> buffer_frames;
};

// ---- errors ---------------------------------------------------------------------------------
// Each error has a kind and the back end's text (which names the ALSA call and its failure);
// display() is the readable form.

// The device list could not be read (the ALSA configuration failed to load, ...).
struct DevicesError {
  std::string text;
  std::string display() const { return text; }
};

// The device has no description in the device hints.
struct DescriptionError {
  std::string text;
  std::string display() const { return text; }
};

struct DefaultConfigError {
  enum class Kind : std::uint8_t { DeviceNotAvailable, StreamTypeNotSupported, BackendSpecific };
  Kind kind = Kind::BackendSpecific;
  std::string text;
  std::string display() const;
};

struct BuildStreamError {
  enum class Kind : std::uint8_t {
    DeviceNotAvailable,
    StreamConfigNotSupported,
    InvalidArgument,
    StreamIdOverflow,  // kept for completeness; ALSA streams have no identifiers to run out of
    BackendSpecific,
  };
  Kind kind = Kind::BackendSpecific;
  std::string text;
  std::string display() const;
};

// Starting or stopping a built stream failed.
struct StreamControlError {
  enum class Kind : std::uint8_t { DeviceNotAvailable, BackendSpecific };
  Kind kind = Kind::BackendSpecific;
  std::string text;
  std::string display() const;
};

// A running stream failed for good (reported through the error callback).
struct StreamError {
  enum class Kind : std::uint8_t { DeviceNotAvailable, BackendSpecific };
  Kind kind = Kind::BackendSpecific;
  std::string text;
  std::string display() const;
};

// ---- callbacks ------------------------------------------------------------------------------

// Input: the interleaved samples of one period (samples = frames x channels).
template <class T>
using InputCallback = std::function<void(std::span<const T> samples)>;
// Output: fill all of `data` (interleaved, `samples` samples of the stream's format).
struct OutputBuffer {
  void* data;
  std::size_t samples;
  SampleFormat format;
};
using OutputCallback = std::function<void(const OutputBuffer& buffer)>;
using ErrorCallback = std::function<void(const StreamError& error)>;

// ---- streams --------------------------------------------------------------------------------

class Stream {
 public:
  Stream(Stream&&) noexcept;
  Stream& operator=(Stream&&) noexcept;
  ~Stream();  // stops the PCM, ends the thread (joins it) and closes the PCM

  // Starts the PCM; the data callback runs from now on. Fails when the device refuses to start
  // or the stream has already failed.
  zuvo::Result<void, StreamControlError> play();
  // Stops the PCM, dropping what it holds; play() starts it again.
  zuvo::Result<void, StreamControlError> pause();

  // The configuration the stream actually runs with.
  const SupportedStreamConfig& config() const noexcept;
  std::uint32_t period_frames() const noexcept;
  std::uint32_t buffer_frames() const noexcept;

  struct Impl;
  explicit Stream(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

// ---- devices and the host ---------------------------------------------------------------------

// A device's description from its hint: `name` is the hint's text with its lines joined by
// ", "; `lines` keeps them apart.
struct Description {
  std::string name;
  std::vector<std::string> lines;
};

// An ALSA PCM by name. A plain value: copies name the same device.
class Device {
 public:
  explicit Device(std::string id, std::optional<std::string> hint_description = std::nullopt);

  // The ALSA PCM name ("default", "null", "hw:CARD=PCH,DEV=0", ...).
  const std::string& id() const noexcept { return id_; }
  // Fails when the device hints give no description for this PCM.
  zuvo::Result<Description, DescriptionError> description() const;

  // Opens the PCM briefly and picks: the first of F32, I32, I16, I8, then the other formats,
  // that the device takes; the channel count nearest 2; the rate nearest 48,000 Hz.
  zuvo::Result<SupportedStreamConfig, DefaultConfigError> default_input_config() const;
  zuvo::Result<SupportedStreamConfig, DefaultConfigError> default_output_config() const;

  // Opens the PCM for capture with exactly this configuration and starts its (paused) thread.
  // T is std::int8_t, std::int16_t, std::int32_t or float.
  template <class T>
  zuvo::Result<Stream, BuildStreamError> build_input_stream(const StreamConfig& config,
                                                        InputCallback<T> data,
                                                        ErrorCallback error) const;
  // Opens the PCM for playback with this configuration and format.
  zuvo::Result<Stream, BuildStreamError> build_output_stream(const StreamConfig& config,
                                                         SampleFormat format,
                                                         OutputCallback data,
                                                         ErrorCallback error) const;

 private:
  std::string id_;
  std::optional<std::string> hint_description_;
};

// The ALSA host. Devices come from the configuration's device hints ("pcm"), in their order.
class Host {
 public:
  // Devices that can capture (hint direction Input or both), in the hints' order.
  zuvo::Result<std::vector<Device>, DevicesError> input_devices() const;
  // Devices that can play (hint direction Output or both).
  zuvo::Result<std::vector<Device>, DevicesError> output_devices() const;
  // "default", when the configuration defines it; its description comes from the hints.
  std::optional<Device> default_input_device() const;
  std::optional<Device> default_output_device() const;
};

Host default_host();

}  // namespace zuvo::alsa
