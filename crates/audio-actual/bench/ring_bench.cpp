// Sample ring + chunk reader throughput on one core: the producer pushes 10 ms batches (480
// samples at 48 kHz, as a device callback would) and the reader drains them into 4,800-sample
// blocks. "x_realtime": seconds of 48 kHz mono audio moved per second of CPU.
#include <benchmark/benchmark.h>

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
void BM_RingAndReaderResampled44k1(benchmark::State& state) { run(state, 44100); }

BENCHMARK(BM_RingAndReaderDirect48k);
BENCHMARK(BM_RingAndReaderResampled44k1);

}  // namespace
