// The real-time writer shared by the system-audio back ends: the first channel of interleaved
// 32-bit float frames into the speaker ring.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "zuvo/audio_actual/async_ring.hpp"

namespace zuvo_audio_actual::rt_ring {

struct PushCounts {
  std::size_t written = 0;  // samples the ring took
  std::size_t dropped = 0;  // samples that did not fit (already added to the ring's counter)

  bool operator==(const PushCounts&) const = default;
};

// Real-time safe: no allocation, lock or log. Takes channel 0 of each whole frame of `bytes`
// (interleaved little-endian 32-bit floats, `channels` per frame; a trailing partial frame is
// ignored) and pushes it into `ring` in batches of at most scratch.size() samples. The ring's
// producer counts what does not fit and wakes a waiting reader. Nothing is done when `scratch`
// is empty, `channels` is 0 or `bytes` holds no whole frame.
PushCounts push_first_channel(std::span<const std::byte> bytes, std::uint32_t channels,
                              std::span<float> scratch,
                              async_ring::SampleProducer& ring) noexcept;

}  // namespace zuvo_audio_actual::rt_ring
