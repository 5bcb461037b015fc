/*
 * Moves samples from an input queue through one fixed input block into the resampler, and from its
 * output buffer onto an output queue. Both queues are vectors with a head index: consuming
 * advances the head, and compact() later drops the used front. process_available() and
 * process_final() differ only in how they fill the block; both convert through process_chunk().
 */
#include "zuvo/resampler/driver.hpp"

#include <algorithm>

namespace zuvo_resampler::driver {

zuvo::Result<Resampler, ResamplerError> make_resampler(std::uint32_t device_rate,
                                                       std::uint32_t target_rate,
                                                       std::uint64_t chunk_frames) {
  zuvo::resample::Settings settings;
  // Output frames per input frame: 44100 Hz to 48000 Hz gives about 1.088.
  settings.ratio = double(target_rate) / double(device_rate);
  settings.max_relative_ratio = 2.0;
  settings.interpolation = zuvo::resample::Interpolation::Cubic;
  settings.chunk_size = chunk_frames == 0 ? 1 : static_cast<std::size_t>(chunk_frames);
  settings.channels = 1;
  return Resampler::create(settings);
}

ResamplerDriver::ResamplerDriver(Resampler resampler, std::uint64_t chunk_frames)
    : resampler_(std::move(resampler)), chunk_frames_(static_cast<std::size_t>(chunk_frames)) {
  const std::size_t in = std::max<std::size_t>(resampler_.input_frames_next(), 1);
  input_.reserve(2 * in);
  block_.assign(in, 0.0f);
  out_buf_.assign(resampler_.output_frames_max(), 0.0f);
  output_.reserve(2 * std::max(chunk_frames_, resampler_.output_frames_max()));
}

zuvo::Result<ResamplerDriver, ResamplerError> ResamplerDriver::create(std::uint32_t device_rate,
                                                                      std::uint32_t target_rate,
                                                                      std::uint64_t chunk_frames) {
  auto resampler = make_resampler(device_rate, target_rate, chunk_frames);
  if (!resampler) return zuvo::Err(std::move(resampler).error());
  return ResamplerDriver(std::move(*resampler), chunk_frames);
}

// Samples still queued on either side are dropped, so call process_final() and take the output
// first if they matter. The blocks are sized again because the new resampler may need other
// lengths.
void ResamplerDriver::replace_resampler(Resampler resampler) {
  resampler_ = std::move(resampler);
  input_.clear();
  input_head_ = 0;
  output_.clear();
  output_head_ = 0;
  block_.assign(std::max<std::size_t>(resampler_.input_frames_next(), 1), 0.0f);
  out_buf_.assign(resampler_.output_frames_max(), 0.0f);
}

zuvo::Result<bool, ResamplerError> ResamplerDriver::process_available() {
  bool added = false;
  while (true) {
    // Asked again on each pass, since the frames needed may change from call to call.
    const std::size_t need = resampler_.input_frames_next();
    if (input_len() < need) break;
    block_.resize(need);
    std::copy_n(input_.begin() + static_cast<std::ptrdiff_t>(input_head_), need, block_.begin());
    // Advanced before converting, so a block that fails is used up and not tried again.
    input_head_ += need;
    auto wrote = process_chunk();
    if (!wrote) return wrote;
    added = added || *wrote;
  }
  compact();
  return added;
}

zuvo::Result<bool, ResamplerError> ResamplerDriver::process_final() {
  if (input_len() == 0) return false;
  const std::size_t need = resampler_.input_frames_next();
  const std::size_t have = input_len();
  // With 4800 frames needed and 1000 left, the samples are followed by 3800 zeros.
  block_.assign(std::max(need, have), 0.0f);
  std::copy(input_.begin() + static_cast<std::ptrdiff_t>(input_head_), input_.end(), block_.begin());
  input_.clear();
  input_head_ = 0;
  return process_chunk();
}

zuvo::Result<bool, ResamplerError> ResamplerDriver::process_chunk() {
  // The driver sizes both buffers from the resampler; a mismatch is reported by the resampler.
  const std::span<const float> in[1] = {std::span<const float>(block_)};
  const std::span<float> out[1] = {std::span<float>(out_buf_)};
  auto done = resampler_.process_into(in, out);
  if (!done) return zuvo::Err(std::move(done).error());
  // The buffer has room for the largest output; only the frames reported for this call are valid.
  output_.insert(output_.end(), out_buf_.begin(),
                 out_buf_.begin() + static_cast<std::ptrdiff_t>(done->output_frames));
  return done->output_frames > 0;
}

std::vector<float> ResamplerDriver::take(std::size_t n) {
  n = std::min(n, output_len());
  const auto from = output_.begin() + static_cast<std::ptrdiff_t>(output_head_);
  std::vector<float> taken(from, from + static_cast<std::ptrdiff_t>(n));
  output_head_ += n;
  compact();
  return taken;
}

// Erases a used front only once it is at least half of the vector, so no more samples are moved
// than are dropped and the cost per sample stays constant on average. With 4800 of 9600 used, the
// other 4800 move down; a fully used queue is simply emptied.
void ResamplerDriver::compact() {
  if (input_head_ > 0 && input_head_ * 2 >= input_.size()) {
    input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(input_head_));
    input_head_ = 0;
  }
  if (output_head_ > 0 && output_head_ * 2 >= output_.size()) {
    output_.erase(output_.begin(), output_.begin() + static_cast<std::ptrdiff_t>(output_head_));
    output_head_ = 0;
  }
}

}  // namespace zuvo_resampler::driver
