// A whole recording run as fast as it can go: synthetic stereo capture blocks through the
// recorder task (levels, peaks, 16 kHz side stream) and the piece writer (Opus, sealing,
// 30-second pieces, recording.json), with the process pinned to one core and the run time on
// one worker.
//
// Counters: x_realtime (seconds of audio per second of wall time), x_realtime_cpu (per second of
// the process's processor time, which other load on the machine does not change), peak_rss_MiB (the process's
// peak resident size so far) and max_backlog (blocks that waited for the writer at most). The
// source waits while more than 64 blocks wait for the writer, as a real capture never runs
// ahead of the wall clock; with that the memory must not grow with the length of the run:
// compare peak_rss_MiB after the 10-minute, 60-minute and five-hour runs. heap_KiB is the
// allocator's memory in use at the end of the run, with the run's summary (its list of pieces)
// still held: what stays per piece.
//
// BM_BareLibopusRun is the reference: the same synthetic audio, block by block as the capture
// makes it, interleaved and encoded with bare libopus (the pieces' settings, 20 ms frames; no
// levels, pages, sealing, files or run time), pinned the same way. Compare its x_realtime and
// x_realtime_cpu with BM_RecordingRun's of the same length.
#include <benchmark/benchmark.h>
#include <opus/opus_multistream.h>
#include <sched.h>
#include <stdlib.h>
#include <malloc.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <random>

#include "zuvo/recorder/task.hpp"
#include "zuvo/recording/manifest.hpp"
#include "zuvo/runtime/clock.hpp"
#include "zuvo/runtime/runtime.hpp"

namespace zr = zuvo_recorder;
namespace rec = zuvo_desktop_lib::recording;
namespace cap = zuvo_audio_actual::capture;

namespace {

constexpr std::size_t kBlock = 4800;
constexpr std::size_t kMaxBacklog = 64;
// How often a source held back by the backlog looks again. The writer needs about 35 ms for the
// 64 blocks (6.4 s of audio) it holds then, so it never runs dry; a look every millisecond would add
// two thousand timer wake-ups a second, which a real capture (ten blocks a second) never makes.
constexpr std::chrono::milliseconds kBacklogLook{10};

// Speech-like synthetic stereo: a few tones with noise, precomputed per block position in a
// cycle, copied into a fresh block as a capture would deliver it.
// One second of the synthetic audio: ten blocks per side.
struct SyntheticBlocks {
  SyntheticBlocks() {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
    for (int c = 0; c < 10; ++c) {
      std::vector<float> m(kBlock), s(kBlock);
      for (std::size_t i = 0; i < kBlock; ++i) {
        const double t = static_cast<double>(c * kBlock + i) / 48000.0;
        m[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * 180 * t) * std::sin(2 * M_PI * 3 * t)) + noise(rng);
        s[i] = static_cast<float>(0.2 * std::sin(2 * M_PI * 440 * t) + 0.1 * std::sin(2 * M_PI * 1250 * t)) + noise(rng);
      }
      mic.push_back(std::move(m));
      sys.push_back(std::move(s));
    }
  }
  std::vector<std::vector<float>> mic, sys;
};

class SyntheticCapture final : public zr::CaptureInput {
 public:
  SyntheticCapture(std::uint64_t blocks, zr::FramesGauge gauge, std::size_t* max_backlog)
      : blocks_(blocks), gauge_(std::move(gauge)), max_backlog_(max_backlog) {
    SyntheticBlocks audio;
    mic_ = std::move(audio.mic);
    sys_ = std::move(audio.sys);
  }

  zuvo::runtime::Task<std::optional<cap::CaptureItem>> next() override {
    if (sent_ == blocks_) co_return std::nullopt;
    for (;;) {
      const std::size_t backlog = gauge_.queued();
      *max_backlog_ = std::max(*max_backlog_, backlog);
      if (backlog <= kMaxBacklog) break;
      co_await zuvo::runtime::current_clock().sleep_for(kBacklogLook);
    }
    co_return make_block();
  }

  // A block when the writer keeps up, as the capture stream has one ready when the recorder
  // looks.
  std::optional<cap::CaptureItem> try_next() override {
    if (sent_ == blocks_) return std::nullopt;
    const std::size_t backlog = gauge_.queued();
    *max_backlog_ = std::max(*max_backlog_, backlog);
    if (backlog > kMaxBacklog) return std::nullopt;
    return make_block();
  }

  // As the capture stream's: a look at the stop and at the item, no race of two tasks.
  zuvo::runtime::Task<NextOrStop> next_unless(const zuvo::runtime::CancellationToken& stop, bool) override {
    if (stop.is_cancelled()) co_return Stopped{};
    co_return co_await next();
  }

 private:
  cap::CaptureItem make_block() {
    const std::size_t c = static_cast<std::size_t>(sent_++ % mic_.size());
    return cap::CaptureEvent(cap::AudioEvent{std::make_shared<const std::vector<float>>(mic_[c]),
                                             std::make_shared<const std::vector<float>>(sys_[c])});
  }

  std::uint64_t blocks_;
  std::uint64_t sent_ = 0;
  zr::FramesGauge gauge_;
  std::size_t* max_backlog_;
  std::vector<std::vector<float>> mic_, sys_;
};

double process_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return secs(usage.ru_utime) + secs(usage.ru_stime);
}

double heap_kib() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd) / 1024.0;
}

double peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void pin_to_one_core() {
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(0, &one);
  sched_setaffinity(0, sizeof one, &one);  // this thread, and every thread started from it
}

void BM_BareLibopusRun(benchmark::State& state) {
  const std::uint64_t minutes = static_cast<std::uint64_t>(state.range(0));
  const std::uint64_t blocks = minutes * 60 * 10;
  pin_to_one_core();
  const SyntheticBlocks audio;
  std::vector<float> inter(kBlock * 2);
  std::vector<unsigned char> packet(4000);
  const unsigned char mapping[2] = {0, 1};
  double seconds = 0;
  double cpu_seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = process_cpu_seconds();
    int error = 0;
    OpusMSEncoder* enc = opus_multistream_encoder_create(48000, 2, 1, 1, mapping, OPUS_APPLICATION_VOIP, &error);
    opus_multistream_encoder_ctl(enc, OPUS_SET_BITRATE(64000));
    std::size_t total = 0;
    for (std::uint64_t b = 0; b < blocks; ++b) {
      // A fresh block pair, as the capture delivers it.
      const auto mic = audio.mic[b % audio.mic.size()];
      const auto sys = audio.sys[b % audio.sys.size()];
      for (std::size_t i = 0; i < kBlock; ++i) {
        inter[2 * i] = mic[i];
        inter[2 * i + 1] = sys[i];
      }
      for (std::size_t at = 0; at < kBlock; at += 960) {
        total += static_cast<std::size_t>(
            opus_multistream_encode_float(enc, inter.data() + 2 * at, 960, packet.data(), 4000));
      }
    }
    opus_multistream_encoder_destroy(enc);
    benchmark::DoNotOptimize(total);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cpu_seconds += process_cpu_seconds() - cpu_start;
  }
  const double audio_seconds = static_cast<double>(minutes) * 60.0 * static_cast<double>(state.iterations());
  state.counters["x_realtime"] = audio_seconds / seconds;
  state.counters["x_realtime_cpu"] = audio_seconds / cpu_seconds;
}

void BM_RecordingRun(benchmark::State& state) {
  const std::uint64_t minutes = static_cast<std::uint64_t>(state.range(0));
  const std::uint64_t blocks = minutes * 60 * 10;
  pin_to_one_core();

  zuvo::runtime::Runtime rt(zuvo::runtime::Runtime::Options{.worker_threads = 1, .blocking_threads = 1});
  std::string tmpl = (std::filesystem::temp_directory_path() / "zuvo-run-bench-XXXXXX").string();
  const std::filesystem::path dir = ::mkdtemp(tmpl.data());
  std::atomic<std::uint64_t> events{0};
  std::size_t max_backlog = 0;
  double seconds = 0;
  double cpu_seconds = 0;
  double heap_at_end = 0;

  for (auto _ : state) {
    auto [tx, rx] = zr::frames_channel();
    auto [otx, orx] = zuvo::runtime::oneshot<zr::WriterOutcome>();
    zr::EventSink sink = [&events](zr::RecorderEvent) { events.fetch_add(1, std::memory_order_relaxed); };

    zr::PieceWriterConfig w;
    w.seal.emplace();
    w.seal->key = *zuvo_seal::random_key();
    w.seal->recording_id = *zuvo_seal::new_recording_id();
    w.seal->device_id = *zuvo_seal::new_recording_id();
    w.seal->local_key.assign(60, 1);
    w.dir = dir;
    w.manifest = rec::new_manifest(rec::RecordingSource::MicAndSystem, &*w.seal, rec::now_ms());
    w.channels = 2;
    w.on_event = sink;
    w.frames = std::move(rx);
    w.outcome.emplace(std::move(otx));

    zr::RecorderInputs in;
    in.capture = std::make_unique<SyntheticCapture>(blocks, tx.gauge(), &max_backlog);
    in.config.dir = dir;
    in.config.two_channels = true;
    in.frames = std::move(tx);
    in.writer_outcome.emplace(std::move(orx));
    in.paused = std::make_shared<std::atomic<bool>>(false);
    in.on_event = sink;

    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = process_cpu_seconds();
    auto writer = zr::spawn_piece_writer(std::move(w));
    if (!writer) {
      state.SkipWithError(writer.error().c_str());
      return;
    }
    auto recorder = zr::spawn_recorder(rt, std::move(in));
    auto summary = rt.block_on(recorder.join());
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cpu_seconds += process_cpu_seconds() - cpu_start;
    if (!summary) {
      state.SkipWithError(summary.error().message.c_str());
      return;
    }
    heap_at_end = heap_kib();
    // The synthetic capture ends after its last block: the run ends with it.
    if (summary->error != "the capture ended" || summary->pieces.size() != minutes * 2) {
      const std::string why = summary->error.value_or("") + " pieces=" + std::to_string(summary->pieces.size());
      state.SkipWithError(why.c_str());
      return;
    }
  }
  const double audio_seconds = static_cast<double>(minutes) * 60.0 * static_cast<double>(state.iterations());
  state.counters["x_realtime"] = audio_seconds / seconds;
  state.counters["x_realtime_cpu"] = audio_seconds / cpu_seconds;
  state.counters["peak_rss_MiB"] = peak_rss_mib();
  state.counters["max_backlog"] = static_cast<double>(max_backlog);
  state.counters["heap_KiB"] = heap_at_end;
  std::filesystem::remove_all(dir);
}

BENCHMARK(BM_BareLibopusRun)->Arg(10)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_RecordingRun)->Arg(10)->Arg(60)->Arg(300)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
