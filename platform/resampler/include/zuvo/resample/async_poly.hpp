// Asynchronous polynomial resampler: converts a fixed number of input frames per call into a
// varying number of output frames, by interpolating between input samples (cubic, 4 points).
//
// Lifecycle: `AsyncPoly::create(settings)` validates the settings; then, per call,
// `input_frames_next()` frames go in and at most `output_frames_max()` frames come out
// (`process_into`). The ratio (output rate / input rate) may be changed while running, within a
// factor `max_relative_ratio` of the ratio given at creation. Output frame k lies at input time
// k / ratio (no added delay); the last two input frames of a call are only used by the next
// call, so output trails input by two frames.
//
// Thread safety: one instance per thread at a time; no allocation in process_into.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "zuvo/runtime/result.hpp"

namespace zuvo::resample {

enum class Interpolation : std::uint8_t {
  Cubic,  // 4-point cubic (Lagrange) through the two samples on each side
  Linear,
};

class ResampleError {
 public:
  enum class Kind : std::uint8_t {
    BadRatio,          // ratio <= 0, not finite, or outside the allowed range
    BadSettings,       // zero channels or chunk size, max relative ratio < 1 or not finite
    WrongChannels,     // buffers for a different number of channels
    InputTooShort,     // an input channel holds fewer frames than the call needs
    OutputTooShort,    // an output channel has room for fewer frames than one call can make
  };
  ResampleError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  Kind kind() const noexcept { return kind_; }
  const std::string& display() const noexcept { return message_; }
  friend bool operator==(const ResampleError&, const ResampleError&) = default;

 private:
  Kind kind_;
  std::string message_;
};

struct Settings {
  double ratio = 1.0;               // output rate / input rate
  double max_relative_ratio = 2.0;  // later ratios stay within [ratio / this, ratio * this]
  Interpolation interpolation = Interpolation::Cubic;
  std::size_t chunk_size = 1024;    // input frames per call (fixed), >= 1
  std::size_t channels = 1;         // >= 1
};

struct Processed {
  std::size_t input_frames;   // frames consumed from each input channel
  std::size_t output_frames;  // frames written to each output channel
};

class AsyncPoly {
 public:
  static zuvo::Result<AsyncPoly, ResampleError> create(const Settings& settings);

  // Input frames the next call consumes (the fixed chunk size).
  std::size_t input_frames_next() const noexcept { return chunk_size_; }
  // The most output frames one call can write, at any allowed ratio.
  std::size_t output_frames_max() const noexcept { return output_max_; }
  std::size_t channels() const noexcept { return channels_; }
  double ratio() const noexcept { return ratio_; }

  // Changes the ratio from the next call on; refused outside the allowed range.
  zuvo::Result<void, ResampleError> set_ratio(double ratio);

  // Consumes input_frames_next() frames of every input channel, writes the converted frames at
  // the front of every output channel. Channels are given one span each.
  zuvo::Result<Processed, ResampleError> process_into(std::span<const std::span<const float>> input,
                                                      std::span<const std::span<float>> output);

  // Forgets all history (as if newly created, with the current ratio).
  void reset();

 private:
  AsyncPoly(const Settings& settings, std::size_t output_max);

  static constexpr std::size_t kHistory = 3;  // frames kept from the previous call

  double ratio_;
  double min_ratio_;
  double max_ratio_;
  Interpolation interpolation_;
  std::size_t chunk_size_;
  std::size_t channels_;
  std::size_t output_max_;
  double position_;                 // next output time, in frames of the work buffer
  std::vector<std::vector<float>> work_;  // per channel: kHistory frames, then one chunk
};

}  // namespace zuvo::resample
