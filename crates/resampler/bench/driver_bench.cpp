// 44.1 kHz -> 48 kHz mono through the ResamplerDriver in blocks of 4,800, as the system-audio
// reader converts. Reported "x_realtime": seconds of audio converted per second of CPU.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "zuvo/resampler/driver.hpp"

namespace {

void BM_Driver44100To48000(benchmark::State& state) {
  auto driver = zuvo_resampler::driver::ResamplerDriver::create(44100, 48000, 4800);
  std::vector<float> input(441 * 10);  // 100 ms at 44.1 kHz
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = std::sin(0.0625f * float(i));
  std::size_t samples = 0;
  for (auto _ : state) {
    driver->push(input);
    auto added = driver->process_available();
    benchmark::DoNotOptimize(added);
    while (driver->output_len() >= 4800) {
      auto block = driver->take(4800);
      benchmark::DoNotOptimize(block.data());
    }
    samples += input.size();
  }
  state.counters["x_realtime"] =
      benchmark::Counter(double(samples) / 44100.0, benchmark::Counter::kIsRate);
  state.SetItemsProcessed(static_cast<std::int64_t>(samples));
}
BENCHMARK(BM_Driver44100To48000);

}  // namespace
