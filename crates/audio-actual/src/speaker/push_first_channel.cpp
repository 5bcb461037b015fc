/*
 * Gathers one sample per frame into the caller's scratch buffer and offers it to the ring batch by
 * batch, never retrying what the ring refuses.
 */
#include "speaker/push_first_channel.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace zuvo_audio_actual::rt_ring {
namespace {

float read_f32_le(const std::byte* at) noexcept {
  std::uint32_t bits;
  // Copied bytewise because the input need not be aligned for a float.
  std::memcpy(&bits, at, sizeof bits);
  if constexpr (std::endian::native == std::endian::big) bits = __builtin_bswap32(bits);
  return std::bit_cast<float>(bits);
}

}  // namespace

PushCounts push_first_channel(std::span<const std::byte> bytes, std::uint32_t channels,
                              std::span<float> scratch,
                              async_ring::SampleProducer& ring) noexcept {
  PushCounts counts;
  // Zero channels would divide by zero below; an empty scratch would keep batch at 0 and loop
  // forever.
  if (scratch.empty() || channels == 0) return counts;
  const std::size_t frame_bytes = std::size_t{4} * channels;
  // With 2 channels, 20 bytes give 20 / 8 = 2 frames.
  std::size_t remaining = bytes.size() / frame_bytes;
  const std::byte* frame = bytes.data();
  while (remaining > 0) {
    const std::size_t batch = std::min(remaining, scratch.size());
    for (std::size_t i = 0; i < batch; ++i, frame += frame_bytes) {
      scratch[i] = read_f32_le(frame);
    }
    const std::size_t taken = ring.push(scratch.first(batch));
    counts.written += taken;
    counts.dropped += batch - taken;
    // Subtracts batch, not taken, so a full ring cannot stall the loop.
    remaining -= batch;
  }
  return counts;
}

}  // namespace zuvo_audio_actual::rt_ring
