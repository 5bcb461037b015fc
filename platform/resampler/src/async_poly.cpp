/*
 * Converts chunks of samples by stepping a fractional read position through a per-channel work
 * buffer and interpolating around it. create() checks the settings and computes the largest output
 * of one call, which process_into() later demands as buffer room. Each call puts a new chunk
 * behind three frames kept from the last one, produces output while the neighbouring samples are
 * present, then moves buffer and position back by one chunk. That carried position and history
 * make the chunks join without a seam, so calls must follow the order of the stream.
 */
#include "zuvo/resample/async_poly.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace zuvo::resample {

namespace {

// Above this many output frames per call a ratio is refused rather than allocated for.
constexpr double kMaxOutputFrames = double(1u << 28);

std::string number(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

inline float cubic(const float* y, double x) {
  // Lagrange polynomial through y[-1], y[0], y[1], y[2], evaluated at x in [0, 1).
  const double y0 = y[-1], y1 = y[0], y2 = y[1], y3 = y[2];
  // At x = 0 the result is exactly y1, so positions on a sample return it unchanged. For the
  // straight line -1, 0, 1, 2 the coefficients are c1 = 1, c2 = 0, c3 = 0, which gives x itself.
  const double c1 = y2 - y0 / 3.0 - y1 / 2.0 - y3 / 6.0;
  const double c2 = (y0 + y2) / 2.0 - y1;
  const double c3 = (y3 - y0) / 6.0 + (y1 - y2) / 2.0;
  return static_cast<float>(((c3 * x + c2) * x + c1) * x + y1);
}

inline float linear(const float* y, double x) {
  return static_cast<float>(y[0] + (double(y[1]) - double(y[0])) * x);
}

}  // namespace

zuvo::Result<AsyncPoly, ResampleError> AsyncPoly::create(const Settings& settings) {
  if (!std::isfinite(settings.ratio) || settings.ratio <= 0.0) {
    return zuvo::Err(ResampleError(ResampleError::Kind::BadRatio,
                                   "invalid resample ratio " + number(settings.ratio) +
                                       ": it must be finite and greater than 0"));
  }
  if (!std::isfinite(settings.max_relative_ratio) || settings.max_relative_ratio < 1.0) {
    return zuvo::Err(ResampleError(ResampleError::Kind::BadSettings,
                                   "invalid maximum relative ratio " +
                                       number(settings.max_relative_ratio) +
                                       ": it must be finite and at least 1"));
  }
  if (settings.chunk_size == 0) {
    return zuvo::Err(ResampleError(ResampleError::Kind::BadSettings,
                                   "invalid chunk size 0: it must be at least 1"));
  }
  if (settings.channels == 0) {
    return zuvo::Err(ResampleError(ResampleError::Kind::BadSettings,
                                   "invalid channel count 0: it must be at least 1"));
  }
  // The read position starts a call at 1 or later and stops below n + 1, so at most n input frames
  // are spanned, which gives about n * ratio outputs; the 2 is slack. A chunk of 1024 at ratio 1
  // with relative limit 2 gives 2048 + 2 = 2050.
  const double most = std::ceil(double(settings.chunk_size) * settings.ratio *
                                settings.max_relative_ratio) + 2.0;
  // Must precede the cast below, which is undefined for values size_t can't hold. The negated form
  // would refuse NaN as well as infinity.
  if (!(most <= kMaxOutputFrames)) {
    return zuvo::Err(ResampleError(ResampleError::Kind::BadRatio,
                                   "invalid resample ratio " + number(settings.ratio) +
                                       ": too large for a chunk of " +
                                       std::to_string(settings.chunk_size) + " frames"));
  }
  return AsyncPoly(settings, static_cast<std::size_t>(most));
}

// The limits derive from the creation ratio and stay fixed, as output_max_ was sized for them.
// Position 3 is the first input frame, with three zero frames before it.
AsyncPoly::AsyncPoly(const Settings& settings, std::size_t output_max)
    : ratio_(settings.ratio),
      min_ratio_(settings.ratio / settings.max_relative_ratio),
      max_ratio_(settings.ratio * settings.max_relative_ratio),
      interpolation_(settings.interpolation),
      chunk_size_(settings.chunk_size),
      channels_(settings.channels),
      output_max_(output_max),
      position_(double(kHistory)),
      work_(settings.channels, std::vector<float>(kHistory + settings.chunk_size, 0.0f)) {}

zuvo::Result<void, ResampleError> AsyncPoly::set_ratio(double ratio) {
  // The tiny tolerance accepts a limit value that the caller computed with slightly different
  // rounding.
  if (!std::isfinite(ratio) || ratio <= 0.0 || ratio < min_ratio_ * (1.0 - 1e-12) ||
      ratio > max_ratio_ * (1.0 + 1e-12)) {
    return zuvo::Err(ResampleError(ResampleError::Kind::BadRatio,
                                   "invalid resample ratio " + number(ratio) + ": allowed are " +
                                       number(min_ratio_) + " to " + number(max_ratio_)));
  }
  // position_ is left alone, so only the spacing of later outputs changes and the signal continues
  // without a jump.
  ratio_ = ratio;
  return zuvo::ok;
}

void AsyncPoly::reset() {
  for (auto& w : work_) std::fill(w.begin(), w.end(), 0.0f);
  position_ = double(kHistory);
}

zuvo::Result<Processed, ResampleError> AsyncPoly::process_into(
    std::span<const std::span<const float>> input, std::span<const std::span<float>> output) {
  // Every check comes before the first write to the state, so a refused call leaves history and
  // position as they were and can be repeated.
  if (input.size() != channels_ || output.size() != channels_) {
    return zuvo::Err(ResampleError(
        ResampleError::Kind::WrongChannels,
        "wrong number of channels: " + std::to_string(input.size()) + " in and " +
            std::to_string(output.size()) + " out, expected " + std::to_string(channels_)));
  }
  for (std::size_t c = 0; c < channels_; ++c) {
    if (input[c].size() < chunk_size_) {
      return zuvo::Err(ResampleError(
          ResampleError::Kind::InputTooShort,
          "insufficient input buffer size " + std::to_string(input[c].size()) + " for channel " +
              std::to_string(c) + ", expected " + std::to_string(chunk_size_)));
    }
    // Room for the maximum is required even when the current ratio would produce less.
    if (output[c].size() < output_max_) {
      return zuvo::Err(ResampleError(
          ResampleError::Kind::OutputTooShort,
          "insufficient output buffer size " + std::to_string(output[c].size()) +
              " for channel " + std::to_string(c) + ", expected " + std::to_string(output_max_)));
    }
  }

  const std::size_t n = chunk_size_;
  for (std::size_t c = 0; c < channels_; ++c) {
    std::copy_n(input[c].data(), n, work_[c].data() + kHistory);
  }

  // Output times run from position_ while the 4 points around them are in the work buffer:
  // floor(p) + 2 <= kHistory + n - 1, i.e. p < n + 1.
  const double step = 1.0 / ratio_;
  // With n = 4 the buffer has indexes 0 to 6 and the limit is 5: p = 4.9 gives i = 4, which reads
  // 3 to 6.
  const double limit = double(n) + 1.0;
  std::size_t count = 0;
  double p = position_;
  while (p < limit && count < output_max_) {
    // The cast rounds down because p is positive. Since p is at least 1, y[-1] stays inside the
    // buffer.
    const auto i = static_cast<std::size_t>(p);
    const double x = p - double(i);
    for (std::size_t c = 0; c < channels_; ++c) {
      const float* y = work_[c].data() + i;
      output[c][count] = interpolation_ == Interpolation::Cubic ? cubic(y, x) : linear(y, x);
    }
    ++count;
    // Computed from the start each time, so rounding errors of step don't add up over the chunk.
    p = position_ + double(count) * step;
  }
  // Re-expresses the next output time for the shifted buffer. With n = 1024 at ratio 1, the first
  // call covers 3 to 1024, which is 1022 frames, and ends with p = 1025; the next starts at 1 and
  // makes 1024.
  position_ = p - double(n);

  // Index n + k becomes k, the same shift as for position_; the two must stay in step.
  for (auto& w : work_) std::copy_n(w.data() + n, kHistory, w.data());
  return Processed{n, count};
}

}  // namespace zuvo::resample
