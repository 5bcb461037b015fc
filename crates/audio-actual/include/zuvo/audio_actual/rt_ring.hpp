// A lock-free single-producer single-consumer ring of 32-bit floats.
//
// Exactly one thread pushes (a real-time audio thread) and exactly one thread pops at a time.
// Neither side waits, locks or allocates after construction. Capacity is rounded up to a power
// of two. Both indices only grow (64-bit, they never wrap in practice); the producer publishes
// its index with a release store after writing, the consumer after reading.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace zuvo_audio_actual::rt_ring {

class SpscRing {
 public:
  explicit SpscRing(std::size_t capacity)
      : capacity_(round_up(capacity)), mask_(capacity_ - 1), data_(new float[capacity_]()) {}
  SpscRing(const SpscRing&) = delete;
  SpscRing& operator=(const SpscRing&) = delete;

  std::size_t capacity() const noexcept { return capacity_; }

  // Producer side. Copies as many samples as fit; returns how many were taken.
  std::size_t push(std::span<const float> samples) noexcept {
    const std::uint64_t write = write_.load(std::memory_order_relaxed);
    const std::uint64_t read = read_.load(std::memory_order_acquire);
    const std::size_t free = capacity_ - static_cast<std::size_t>(write - read);
    const std::size_t n = std::min(free, samples.size());
    copy_in(write, samples.first(n));
    write_.store(write + n, std::memory_order_release);
    return n;
  }

  // Consumer side. Moves up to out.size() samples into out; returns how many.
  std::size_t pop(std::span<float> out) noexcept {
    const std::uint64_t read = read_.load(std::memory_order_relaxed);
    const std::uint64_t write = write_.load(std::memory_order_acquire);
    const std::size_t available = static_cast<std::size_t>(write - read);
    const std::size_t n = std::min(available, out.size());
    copy_out(read, out.first(n));
    read_.store(read + n, std::memory_order_release);
    return n;
  }

  // Samples pushed since the ring was made (exact on the producer thread).
  std::uint64_t written() const noexcept { return write_.load(std::memory_order_acquire); }

  // Samples waiting (exact on the consumer thread, a lower bound elsewhere).
  std::size_t size() const noexcept {
    return static_cast<std::size_t>(write_.load(std::memory_order_acquire) -
                                    read_.load(std::memory_order_acquire));
  }

 private:
  static std::size_t round_up(std::size_t n) {
    std::size_t c = 1;
    while (c < n) c <<= 1;
    return c;
  }
  void copy_in(std::uint64_t at, std::span<const float> src) noexcept {
    const std::size_t start = static_cast<std::size_t>(at) & mask_;
    const std::size_t first = std::min(src.size(), capacity_ - start);
    std::copy_n(src.data(), first, data_.get() + start);
    std::copy_n(src.data() + first, src.size() - first, data_.get());
  }
  void copy_out(std::uint64_t at, std::span<float> dst) noexcept {
    const std::size_t start = static_cast<std::size_t>(at) & mask_;
    const std::size_t first = std::min(dst.size(), capacity_ - start);
    std::copy_n(data_.get() + start, first, dst.data());
    std::copy_n(data_.get(), dst.size() - first, dst.data() + first);
  }

  const std::size_t capacity_;
  const std::size_t mask_;
  std::unique_ptr<float[]> data_;
  alignas(64) std::atomic<std::uint64_t> write_{0};
  alignas(64) std::atomic<std::uint64_t> read_{0};
};

}  // namespace zuvo_audio_actual::rt_ring
