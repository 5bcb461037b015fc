// Sample ring + chunk reader throughput on one core: the producer pushes 10 ms batches (480
// samples at 48 kHz, as a device callback would) and the reader drains them into 4,800-sample
// blocks. "x_realtime": seconds of 48 kHz mono audio moved per second of CPU.
//
// BM_RingAndReader* look after every push. BM_RingAndReaderWoken48k looks only when the
// producer's push has woken the reader, as the reader on the run time does (it sleeps on the
// wake-up in between), through the same non-waiting read it uses there, which also takes the
// wake-up's eventfd count.
//
// BM_MinimalRing is the reference: the least any such hand-over costs, a bare single-producer
// ring of the same capacity whose reader copies each whole 4,800-sample block into a fresh
// vector once the ring holds one (no resampling, no drop counting, no wake-up flag).
// BM_MinimalRingWaking adds what any reader that sleeps between blocks needs: one eventfd write
// per block, as the real ring's producer makes when a waiting reader's block is complete, and
// the reader's read of it.
#include <benchmark/benchmark.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

#include "zuvo/audio_actual/async_ring.hpp"

namespace {

using namespace zuvo_audio_actual::async_ring;

void run(benchmark::State& state, std::uint32_t device_rate) {
  auto ring = SampleRing::create();
  auto reader = ChunkReaderBuilder(std::move(ring.consumer))
                    .label("samples_dropped")
                    .device_rate(device_rate)
                    .target_rate(48000)
                    .chunk_frames(4800)
                    .build();
  if (!reader) {
    state.SkipWithError(reader.error().message.c_str());
    return;
  }
  const std::size_t batch = device_rate / 100;  // 10 ms
  std::vector<float> samples(batch, 0.25f);
  std::size_t pushed = 0, yielded = 0;
  for (auto _ : state) {
    pushed += ring.producer.push(samples);
    for (;;) {
      ChunkPoll p = reader->poll_next();
      auto* block = std::get_if<std::vector<float>>(&p);
      if (!block) break;
      yielded += block->size();
      benchmark::DoNotOptimize(block->data());
    }
  }
  state.counters["x_realtime"] = benchmark::Counter(double(pushed) / double(device_rate), benchmark::Counter::kIsRate);
  state.counters["blocks"] = double(yielded / 4800);
  state.SetItemsProcessed(static_cast<std::int64_t>(pushed));
}

void BM_RingAndReaderDirect48k(benchmark::State& state) { run(state, 48000); }

void BM_RingAndReaderWoken48k(benchmark::State& state) {
  auto ring = SampleRing::create();
  auto reader = ChunkReaderBuilder(std::move(ring.consumer)).device_rate(48000).chunk_frames(4800).build();
  if (!reader) {
    state.SkipWithError(reader.error().message.c_str());
    return;
  }
  ChunkReader::Next next(*reader);
  std::vector<float> samples(480, 0.25f);
  std::size_t pushed = 0, yielded = 0, looks = 0;
  for (auto _ : state) {
    pushed += ring.producer.push(samples);
    if (ring.producer.reader_waiting()) continue;  // still asleep: its block is not complete
    ++looks;
    while (auto item = next.try_take()) {
      auto& block = std::get<std::vector<float>>(**item);
      yielded += block.size();
      benchmark::DoNotOptimize(block.data());
    }
  }
  state.counters["x_realtime"] = benchmark::Counter(double(pushed) / 48000.0, benchmark::Counter::kIsRate);
  state.counters["blocks"] = double(yielded / 4800);
  state.counters["looks_per_block"] = yielded ? double(looks) * 4800.0 / double(yielded) : 0.0;
  state.SetItemsProcessed(static_cast<std::int64_t>(pushed));
}
void BM_RingAndReaderResampled44k1(benchmark::State& state) { run(state, 44100); }

class MinimalRing {
 public:
  explicit MinimalRing(std::size_t capacity) : mask_(capacity - 1), data_(new float[capacity]()) {}

  std::size_t push(const std::vector<float>& in) {
    const std::uint64_t w = write_.load(std::memory_order_relaxed);
    const std::uint64_t r = read_.load(std::memory_order_acquire);
    const std::size_t n = std::min(in.size(), mask_ + 1 - static_cast<std::size_t>(w - r));
    const std::size_t at = w & mask_, first = std::min(n, mask_ + 1 - at);
    std::copy_n(in.data(), first, data_.get() + at);
    std::copy_n(in.data() + first, n - first, data_.get());
    write_.store(w + n, std::memory_order_release);
    return n;
  }

  bool pop_block(std::vector<float>& out, std::size_t n) {
    const std::uint64_t r = read_.load(std::memory_order_relaxed);
    const std::uint64_t w = write_.load(std::memory_order_acquire);
    if (w - r < n) return false;
    out.resize(n);
    const std::size_t at = r & mask_, first = std::min(n, mask_ + 1 - at);
    std::copy_n(data_.get() + at, first, out.data());
    std::copy_n(data_.get(), n - first, out.data() + first);
    read_.store(r + n, std::memory_order_release);
    return true;
  }

 private:
  std::size_t mask_;
  std::unique_ptr<float[]> data_;
  alignas(64) std::atomic<std::uint64_t> write_{0};
  alignas(64) std::atomic<std::uint64_t> read_{0};
};

void minimal(benchmark::State& state, bool waking) {
  const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  MinimalRing ring(kRingCapacity);
  std::vector<float> samples(480, 0.25f);
  std::size_t pushed = 0, yielded = 0;
  for (auto _ : state) {
    pushed += ring.push(samples);
    for (;;) {
      std::vector<float> block;
      if (!ring.pop_block(block, 4800)) break;
      if (waking) {
        std::uint64_t one = 1;
        benchmark::DoNotOptimize(::write(fd, &one, sizeof one));
        benchmark::DoNotOptimize(::read(fd, &one, sizeof one));
      }
      yielded += block.size();
      benchmark::DoNotOptimize(block.data());
    }
  }
  state.counters["x_realtime"] = benchmark::Counter(double(pushed) / 48000.0, benchmark::Counter::kIsRate);
  state.counters["blocks"] = double(yielded / 4800);
  state.SetItemsProcessed(static_cast<std::int64_t>(pushed));
  ::close(fd);
}

void BM_MinimalRing(benchmark::State& state) { minimal(state, false); }
void BM_MinimalRingWaking(benchmark::State& state) { minimal(state, true); }

BENCHMARK(BM_MinimalRing);
BENCHMARK(BM_MinimalRingWaking);
BENCHMARK(BM_RingAndReaderDirect48k);
BENCHMARK(BM_RingAndReaderWoken48k);
BENCHMARK(BM_RingAndReaderResampled44k1);

}  // namespace
