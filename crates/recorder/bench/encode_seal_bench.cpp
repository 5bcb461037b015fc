// 30 s of 48 kHz stereo audio: encoded and sealed into a piece file through the piece cutter,
// and the same audio encoded with bare libopus (same settings, no pages, no sealing, no file).
// The items-per-second counters are audio frames per second of wall time.
#include <benchmark/benchmark.h>
#include <opus/opus_multistream.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <random>
#include <vector>

#include "zuvo/recorder/piece_cutter.hpp"

namespace {

// Two benchmarks run over the same pair of precomputed channels, which side() builds once and both
// share. One pushes them block by block through a PieceCutter and finishes it; the other
// interleaves them up front and times only the encoder. The gap between their rates is the cost of
// everything around the encoding.
constexpr std::size_t kFrames = 48000 * 30;

// Both channels are built on the first call and live until the program ends, so the references
// stay valid. Fixed seeds give the same samples on each run, and the peak is at most about 0.35,
// well inside full scale.
const std::vector<float>& side(int which) {
  static const auto make = [](int seed, float freq) {
    std::vector<float> v(kFrames);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
    for (std::size_t i = 0; i < kFrames; ++i)
      v[i] = 0.3f * std::sin(2.0f * 3.14159265f * freq * static_cast<float>(i) / 48000.0f) + noise(rng);
    return v;
  };
  static const std::vector<float> mic = make(1, 300.0f);
  static const std::vector<float> sys = make(2, 800.0f);
  return which == 0 ? mic : sys;
}

void BM_EncodeAndSeal(benchmark::State& state) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "zuvo-bench-XXXXXX").string();
  // mkdtemp writes the final name into tmpl itself, which is why it needs a writable string.
  const std::filesystem::path dir = ::mkdtemp(tmpl.data());
  const auto& mic = side(0);
  const auto& sys = side(1);
  for (auto _ : state) {
    // Built anew in each iteration because the cutter takes it by move; making the key and ids is
    // therefore part of the measured time.
    zuvo_seal::SealParams seal;
    seal.key = std::move(*zuvo_seal::random_key());
    seal.recording_id = *zuvo_seal::new_recording_id();
    seal.device_id = *zuvo_seal::new_recording_id();
    zuvo_recorder::PieceCutter cutter({.dir = dir, .channels = 2, .seal = std::move(seal)});
    std::uint64_t bytes = 0;
    const zuvo_recorder::PieceCutter::Record record = [&](const zuvo_recorder::FinishedPiece& p) -> zuvo::Result<void> {
      bytes += p.bytes;
      return zuvo::ok;
    };
    // 4800 frames are 100 ms, and 1,440,000 / 4800 gives exactly 300 blocks, so no subspan runs
    // past the end.
    for (std::size_t at = 0; at < kFrames; at += 4800) {
      if (!cutter.push_block(std::span(mic).subspan(at, 4800), std::span(sys).subspan(at, 4800), record))
        state.SkipWithError("push failed");
    }
    // Takes the same callback, so a piece completed only here is counted in bytes too.
    if (!cutter.finish(record)) state.SkipWithError("finish failed");
    benchmark::DoNotOptimize(bytes);
  }
  std::filesystem::remove_all(dir);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kFrames));
}
BENCHMARK(BM_EncodeAndSeal)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

void BM_BareLibopus(benchmark::State& state) {
  const auto& mic = side(0);
  const auto& sys = side(1);
  // Interleaved before the timed loop, so this copying is not measured.
  std::vector<float> inter(kFrames * 2);
  for (std::size_t i = 0; i < kFrames; ++i) {
    inter[2 * i] = mic[i];
    inter[2 * i + 1] = sys[i];
  }
  std::vector<unsigned char> packet(4000);
  const unsigned char mapping[2] = {0, 1};
  for (auto _ : state) {
    int error = 0;
    // A fresh encoder per iteration, so none starts with the state the previous one left behind.
    OpusMSEncoder* enc = opus_multistream_encoder_create(48000, 2, 1, 1, mapping, OPUS_APPLICATION_VOIP, &error);
    opus_multistream_encoder_ctl(enc, OPUS_SET_BITRATE(64000));
    std::size_t total = 0;
    // 960 frames are 20 ms, which makes 1500 packets; the offset is 2 * at because each frame
    // holds two samples, while the encoder counts frames per channel.
    for (std::size_t at = 0; at < kFrames; at += 960)
      total += static_cast<std::size_t>(
          opus_multistream_encode_float(enc, inter.data() + 2 * at, 960, packet.data(), 4000));
    opus_multistream_encoder_destroy(enc);
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kFrames));
}
BENCHMARK(BM_BareLibopus)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace
