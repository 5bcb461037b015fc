// ResamplerDriver: feeds a stream of mono samples through the asynchronous polynomial resampler
// in the fixed input blocks it needs, and queues the converted samples until they are taken.
//
// Use: push device-rate samples, call process_available() (converts every whole input block
// queued), take converted samples from the output queue; at the end of a stream (or before a
// rate change) call process_final(), which pads the last partial block with zeros and converts
// it, so that everything pushed comes out.
//
// Thread safety: one thread at a time. After construction, no allocation while the queues stay
// within their reserved sizes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "zuvo/resample/async_poly.hpp"
#include "zuvo/runtime/result.hpp"

namespace zuvo_resampler::driver {

using ResamplerError = zuvo::resample::ResampleError;
using Resampler = zuvo::resample::AsyncPoly;

// The resampler with the capture settings: ratio target_rate / device_rate (64-bit float),
// changes of at most a factor 2.0, cubic interpolation, fixed input blocks of `chunk_frames`
// frames (1 if 0), one channel. Refused when the ratio is 0 or less or not finite.
zuvo::Result<Resampler, ResamplerError> make_resampler(std::uint32_t device_rate,
                                                       std::uint32_t target_rate,
                                                       std::uint64_t chunk_frames);

class ResamplerDriver {
 public:
  // `chunk_frames`: the block size the consumer takes (sizes the output queue's reserve).
  ResamplerDriver(Resampler resampler, std::uint64_t chunk_frames);

  static zuvo::Result<ResamplerDriver, ResamplerError> create(std::uint32_t device_rate,
                                                              std::uint32_t target_rate,
                                                              std::uint64_t chunk_frames);

  // Installs another resampler (for a new rate) and empties both queues.
  void replace_resampler(Resampler resampler);

  void push(float sample) { input_.push_back(sample); }
  void push(std::span<const float> samples) { input_.insert(input_.end(), samples.begin(), samples.end()); }

  // While the input queue holds the frames the next call needs, converts one block; stops at the
  // first error. True when any output was added.
  zuvo::Result<bool, ResamplerError> process_available();
  // If input is left, moves all of it into the input block, pads with zeros to the frames the
  // next call needs and converts once; the whole output (converted zeros included) is queued.
  // True when any output was added.
  zuvo::Result<bool, ResamplerError> process_final();
  // Runs the resampler once on the input block; true when it wrote any frames.
  zuvo::Result<bool, ResamplerError> process_chunk();

  std::size_t input_len() const noexcept { return input_.size() - input_head_; }
  std::size_t output_len() const noexcept { return output_.size() - output_head_; }
  // Removes and returns the first min(n, output_len()) converted samples.
  std::vector<float> take(std::size_t n);

  const Resampler& resampler() const noexcept { return resampler_; }

 private:
  void compact();

  Resampler resampler_;
  std::vector<float> input_;   // input queue from input_head_
  std::size_t input_head_ = 0;
  std::vector<float> block_;   // the next call's input block
  std::vector<float> out_buf_; // one call's output
  std::vector<float> output_;  // output queue from output_head_
  std::size_t output_head_ = 0;
  std::size_t chunk_frames_;
};

}  // namespace zuvo_resampler::driver
