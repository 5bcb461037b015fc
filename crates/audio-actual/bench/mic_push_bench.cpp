// The microphone's data callback: converting one device buffer to mono and pushing it into the
// ring (a reader drains the ring between iterations so that nothing is dropped).
#include <benchmark/benchmark.h>

#include <vector>

#include "mic/capture_internal.hpp"

namespace mic = zuvo_audio_actual::mic;
namespace ring = zuvo_audio_actual::async_ring;

template <class T>
static void BM_PushInputFrames(benchmark::State& state) {
  const auto channels = static_cast<std::uint16_t>(state.range(0));
  const std::size_t frames = 960;  // 20 ms at 48 kHz, one period of the ALSA layer
  auto parts = ring::SampleRing::create({});
  mic::detail::CallbackState callbacks(channels, std::move(parts.producer));
  auto reader = std::move(*ring::ChunkReaderBuilder(std::move(parts.consumer))
                               .device_rate(48000).target_rate(48000).chunk_frames(frames).build());
  std::vector<T> buffer(frames * channels, T(1));
  for (auto _ : state) {
    mic::detail::push_input_frames<T>(callbacks, buffer);
    state.PauseTiming();
    benchmark::DoNotOptimize(reader.poll_next());
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * frames));
}
BENCHMARK(BM_PushInputFrames<std::int16_t>)->Arg(1)->Arg(2);
BENCHMARK(BM_PushInputFrames<float>)->Arg(1)->Arg(2)->Arg(6);
