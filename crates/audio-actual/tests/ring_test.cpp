#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <numeric>
#include <optional>
#include <thread>
#include <vector>

#include "zuvo/audio_actual/async_ring.hpp"
#include "zuvo/logging/testing.hpp"
#include "zuvo/runtime/runtime.hpp"

namespace {

using namespace std::chrono_literals;
using namespace zuvo_audio_actual::async_ring;
using zuvo::logging::testing::CaptureSink;

constexpr const char* kTarget = "zuvo_audio_actual::async_ring";

std::vector<float> ramp(std::size_t n, float start = 0.0f) {
  std::vector<float> v(n);
  std::iota(v.begin(), v.end(), start);
  return v;
}

struct Fixture {
  explicit Fixture(SampleRingOptions options = {}) : ring(SampleRing::create(options)) {}
  ChunkReader build(std::uint32_t device_rate, std::uint32_t target_rate = 48000,
                    std::uint64_t chunk = 4800, NowFn now = {}) {
    ChunkReaderBuilder builder(std::move(ring.consumer));
    builder.label("mic_samples_dropped").target_rate(target_rate).chunk_frames(chunk);
    if (device_rate) builder.device_rate(device_rate);
    if (now) builder.clock(std::move(now));
    auto reader = builder.build();
    EXPECT_TRUE(reader.has_value()) << (reader ? "" : reader.error().message);
    return std::move(*reader);
  }
  SampleRing ring;
};

// Polls until the reader is pending or ended; returns the sizes of the blocks it yielded
// (-1 for the end).
std::vector<long> drain(ChunkReader& reader, std::vector<float>* samples = nullptr) {
  std::vector<long> sizes;
  for (;;) {
    ChunkPoll p = reader.poll_next();
    if (std::holds_alternative<ReadPending>(p)) return sizes;
    if (std::holds_alternative<ReadEnded>(p)) {
      sizes.push_back(-1);
      return sizes;
    }
    if (auto* e = std::get_if<ReaderError>(&p)) {
      ADD_FAILURE() << e->message;
      return sizes;
    }
    auto& block = std::get<std::vector<float>>(p);
    sizes.push_back(static_cast<long>(block.size()));
    if (samples) samples->insert(samples->end(), block.begin(), block.end());
  }
}

TEST(ChunkReader, DirectBlocksThenTheRestThenTheEndOnce) {
  Fixture f;
  auto reader = f.build(48000);
  EXPECT_FALSE(reader.resampling());
  const auto input = ramp(10000);
  ASSERT_EQ(f.ring.producer.push(input), 10000u);
  std::vector<float> out;
  EXPECT_EQ(drain(reader, &out), (std::vector<long>{4800, 4800}));  // 400 wait for more
  f.ring.producer.stop();
  EXPECT_EQ(drain(reader, &out), (std::vector<long>{400, -1}));
  EXPECT_EQ(out, input);
  EXPECT_TRUE(std::holds_alternative<ReadEnded>(reader.poll_next()));
}

TEST(ChunkReader, WithoutARunningFlagTheReaderNeverEnds) {
  SampleRingOptions options;
  options.running_flag = false;
  Fixture f(options);
  auto reader = f.build(48000, 48000, 100);
  f.ring.producer.push(ramp(150));
  f.ring.producer.stop();
  EXPECT_EQ(drain(reader), (std::vector<long>{100}));
  EXPECT_TRUE(std::holds_alternative<ReadPending>(reader.poll_next()));
}

TEST(ChunkReader, AFullRingCountsDropsAndTheReaderReportsThem) {
  CaptureSink sink;
  Fixture f;
  auto reader = f.build(48000);
  EXPECT_EQ(f.ring.producer.push(ramp(70000)), 65536u);
  EXPECT_EQ(f.ring.producer.dropped(), 4464u);

  std::vector<float> out;
  drain(reader, &out);
  EXPECT_EQ(out.size(), 65536u / 4800u * 4800u);
  EXPECT_EQ(out.front(), 0.0f);
  EXPECT_EQ(out.back(), float(out.size() - 1));  // the oldest samples are kept, the excess lost
  auto reports = sink.find("mic_samples_dropped", kTarget);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].level, zuvo::logging::Level::Warn);
  EXPECT_EQ(reports[0].field("dropped"), "4464");
  EXPECT_EQ(f.ring.producer.dropped(), 0u);

  // The lost samples' time is kept: silence of their length comes where they were, ahead of the
  // next samples, which are not counted as dropped again.
  out.clear();
  EXPECT_EQ(f.ring.producer.push(ramp(1000, 70000.0f)), 1000u);
  f.ring.producer.stop();
  drain(reader, &out);
  ASSERT_EQ(out.size(), 70000u - 65536u / 4800u * 4800u + 1000u);
  const std::size_t kept = 65536u - 65536u / 4800u * 4800u;  // the rest of the ring's samples
  EXPECT_EQ(out[kept - 1], 65535.0f);
  EXPECT_TRUE(std::all_of(out.begin() + kept, out.begin() + kept + 4464, [](float v) { return v == 0.0f; }));
  EXPECT_EQ(out[kept + 4464], 70000.0f);
  EXPECT_EQ(out.back(), 70999.0f);
  EXPECT_EQ(sink.find("mic_samples_dropped", kTarget).size(), 1u);
}

// A ring that stays full keeps owing: the silence of every sample that found no room, however
// many pushes it took, enters once the reader makes room.
TEST(ChunkReader, SilenceOwedOverManyFullPushesAllComesOnceThereIsRoom) {
  Fixture f;
  auto reader = f.build(48000, 48000, 1000);
  ASSERT_EQ(f.ring.producer.push(ramp(65536)), 65536u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(f.ring.producer.push(ramp(480, 1e6f)), 0u);  // 1 s lost
  std::vector<float> out;
  drain(reader, &out);
  EXPECT_EQ(out.size(), 65000u);
  // Each push now puts in what room allows: silence first, the samples once none is owed.
  for (int i = 0; i < 200; ++i) {
    f.ring.producer.push(ramp(480, 2e6f + 480.0f * float(i)));
    drain(reader, &out);
  }
  f.ring.producer.stop();
  drain(reader, &out);
  const std::size_t lost = 100 * 480;
  ASSERT_EQ(out.size(), 65536u + lost + 200u * 480u);
  EXPECT_TRUE(std::all_of(out.begin() + 65536, out.begin() + 65536 + lost, [](float v) { return v == 0.0f; }));
  EXPECT_EQ(out[65536 + lost], 2e6f);
  EXPECT_EQ(out.back(), 2e6f + 480.0f * 200.0f - 1.0f);
}

TEST(ChunkReader, DropReportsComeAtMostOnceASecondWithTheSum) {
  CaptureSink sink;
  Fixture f;
  auto now = std::chrono::steady_clock::time_point(1h);
  auto reader = f.build(48000, 48000, 4800, [&] { return now; });
  // Every 200 ms the ring is full and 10 more samples are dropped, then the reader reads. The
  // silence owed for the last drops enters the ring first and fills it with the samples after it.
  std::vector<std::string> reported;
  std::size_t owed = 0;
  for (int step = 0; step < 11; ++step) {
    f.ring.producer.push(ramp(kRingCapacity - owed));
    owed = 10 + std::size_t(step);
    f.ring.producer.push(ramp(owed));
    for (auto& r : sink.find("mic_samples_dropped", kTarget)) reported.push_back(*r.field("dropped"));
    sink.clear();
    drain(reader);
    while (!std::holds_alternative<ReadPending>(reader.poll_next())) {
    }
    now += 200ms;
  }
  for (auto& r : sink.find("mic_samples_dropped", kTarget)) reported.push_back(*r.field("dropped"));
  // Drops at 0, 0.2, ..., 2.0 s: reports at 0 s (10), 1.0 s (11+12+13+14+15) and 2.0 s
  // (16+17+18+19+20).
  EXPECT_EQ(reported, (std::vector<std::string>{"10", "65", "90"}));
}

TEST(ChunkReader, Resamples44100To48000InBlocksAndPadsTheEnd) {
  Fixture f;
  auto reader = f.build(44100);
  EXPECT_TRUE(reader.resampling());
  std::vector<long> sizes;
  std::vector<float> out;
  // Ten blocks of device samples (a 440 Hz tone), in pieces of 1,000 as a device would deliver.
  const std::size_t total = 4800 * 10 + 1234;
  std::vector<float> input(total);
  for (std::size_t i = 0; i < total; ++i) input[i] = float(std::sin(2 * M_PI * 440 * double(i) / 44100));
  for (std::size_t at = 0; at < total; at += 1000) {
    f.ring.producer.push(std::span<const float>(input).subspan(at, std::min<std::size_t>(1000, total - at)));
    auto got = drain(reader, &out);
    sizes.insert(sizes.end(), got.begin(), got.end());
  }
  f.ring.producer.stop();
  auto tail = drain(reader, &out);
  sizes.insert(sizes.end(), tail.begin(), tail.end());
  ASSERT_GE(sizes.size(), 3u);
  EXPECT_EQ(sizes.back(), -1);
  for (std::size_t i = 0; i + 2 < sizes.size(); ++i) EXPECT_EQ(sizes[i], 4800) << i;
  EXPECT_LT(sizes[sizes.size() - 2], 4800);
  // Eleven resampler calls (the last one padded with zeros), each ~5,224 frames.
  EXPECT_NEAR(double(out.size()), 11 * 4800 * 48000.0 / 44100.0 - 2.2, 2.0);
  // The tone survives the conversion: compare with the ideal at the output rate.
  double worst = 0;
  for (std::size_t k = 2; k < 4800 * 10; ++k) {
    worst = std::max(worst, std::abs(double(out[k]) - std::sin(2 * M_PI * 440 * double(k) / 48000)));
  }
  EXPECT_LT(worst, 1e-4);
}

TEST(ChunkReader, ADeviceRateChangeDeliversTheOldRateFirstInAShorterBlock) {
  SampleRingOptions options;
  options.device_rate = 48000;
  Fixture f(options);
  auto reader = f.build(0);  // from the shared device rate
  EXPECT_FALSE(reader.resampling());
  f.ring.producer.push(ramp(4800 + 2000));
  EXPECT_EQ(drain(reader), (std::vector<long>{4800}));

  f.ring.producer.set_device_rate(44100);
  f.ring.producer.push(std::vector<float>(4800 * 3, 0.5f));
  std::vector<float> out;
  EXPECT_EQ(drain(reader, &out), (std::vector<long>{2000, 4800, 4800, 4800}));
  EXPECT_TRUE(reader.resampling());
  EXPECT_EQ(reader.buffer_rate(), 44100u);
  EXPECT_EQ(out[1999], 6799.0f);  // the old-rate samples, unchanged
  EXPECT_NEAR(out[2000 + 100], 0.5f, 1e-6);

  // Back to the target rate: the converted rest (padded) first, then direct blocks.
  f.ring.producer.set_device_rate(48000);
  f.ring.producer.push(ramp(4800, 1.0f));
  auto sizes = drain(reader);
  ASSERT_GE(sizes.size(), 2u);
  EXPECT_EQ(sizes.back(), 4800);
  EXPECT_FALSE(reader.resampling());
  f.ring.producer.stop();
  EXPECT_EQ(drain(reader), (std::vector<long>{-1}));
}

// A waiting reader is woken once the ring holds the rest of its block (of the resampler's input
// block when it converts), or when the device rate changes; pushes short of that leave it asleep.
TEST(ChunkReader, AWaitingReaderIsWokenWhenItsBlockCanBeCompleted) {
  struct Case {
    const char* name;
    std::uint32_t reader_rate;  // 0: the shared device rate
    std::size_t first;          // pushed and read before the reader waits
  };
  for (const Case c : {Case{"direct", 48000, 1000}, Case{"resampled", 44100, 1000},
                       Case{"shared rate", 0, 0}}) {
    SCOPED_TRACE(c.name);
    SampleRingOptions options;
    if (c.reader_rate == 0) options.device_rate = 48000;
    Fixture f(options);
    auto reader = f.build(c.reader_rate);
    if (c.first) f.ring.producer.push(ramp(c.first));
    EXPECT_EQ(drain(reader), (std::vector<long>{}));
    ASSERT_TRUE(f.ring.producer.reader_waiting());
    const std::size_t rest = 4800 - c.first;
    f.ring.producer.push(ramp(rest - 1));
    EXPECT_TRUE(f.ring.producer.reader_waiting()) << "woken short of a block";
    f.ring.producer.push(ramp(1));
    EXPECT_FALSE(f.ring.producer.reader_waiting());
    EXPECT_EQ(drain(reader).size(), 1u);
    ASSERT_TRUE(f.ring.producer.reader_waiting());
    if (c.reader_rate == 0) {
      // A new rate wakes at once: the old rate's rest goes out before the new rate's samples.
      f.ring.producer.set_device_rate(16000);
      f.ring.producer.push(ramp(10));
      EXPECT_FALSE(f.ring.producer.reader_waiting());
    }
  }
}

// A ring smaller than a block still wakes its reader before it overflows.
TEST(ChunkReader, ASmallRingWakesItsReaderBeforeItIsFull) {
  SampleRingOptions options;
  options.capacity = 64;
  Fixture f(options);
  auto reader = f.build(48000);
  EXPECT_EQ(drain(reader), (std::vector<long>{}));
  f.ring.producer.push(ramp(32));
  EXPECT_FALSE(f.ring.producer.reader_waiting());
}

TEST(ChunkReader, BuildRefusals) {
  struct Case {
    std::uint32_t device, target;
    std::uint64_t chunk;
    std::string error;
  };
  const std::vector<Case> cases = {
      {48000, 48000, 0, "chunk_frames must be at least 1"},
      {48000, 0, 4800, "the target rate must be at least 1 Hz"},
      {0, 48000, 4800, "invalid resample ratio inf: it must be finite and greater than 0"},
  };
  for (const auto& c : cases) {
    auto ring = SampleRing::create();
    auto reader = ChunkReaderBuilder(std::move(ring.consumer))
                      .device_rate(c.device)
                      .target_rate(c.target)
                      .chunk_frames(c.chunk)
                      .build();
    ASSERT_FALSE(reader.has_value());
    EXPECT_EQ(reader.error().message, c.error);
  }
}

TEST(ChunkReader, DroppingTheReaderReleasesItsGuard) {
  Fixture f;
  auto guard = std::make_shared<int>(7);
  std::weak_ptr<int> watch = guard;
  {
    auto reader = ChunkReaderBuilder(std::move(f.ring.consumer))
                      .device_rate(48000)
                      .guard(std::move(guard))
                      .build();
    ASSERT_TRUE(reader.has_value());
    EXPECT_FALSE(watch.expired());
  }
  EXPECT_TRUE(watch.expired());
  // The producer outlives the reader safely.
  EXPECT_EQ(f.ring.producer.push(ramp(10)), 10u);
}

// A real-time-like producer thread and a reader task on a multi-thread runtime: every sample
// that was not dropped arrives once, in order and in its place, and the end arrives after the last one.
TEST(ChunkReader, ProducerThreadAndWaitingReaderLoseAndReorderNothing) {
  zuvo::runtime::Runtime rt(zuvo::runtime::Runtime::Options{.worker_threads = 2});
  for (std::uint32_t device_rate : {48000u, 44100u}) {
    auto ring = SampleRing::create();
    auto reader = ChunkReaderBuilder(std::move(ring.consumer))
                      .device_rate(device_rate)
                      .chunk_frames(480)
                      .build();
    ASSERT_TRUE(reader.has_value());
    constexpr std::size_t kTotal = 300000;
    std::thread producer([p = std::move(ring.producer)]() mutable {
      std::vector<float> batch;
      float next = 1.0f;
      std::size_t sent = 0;
      while (sent < kTotal) {
        const std::size_t n = std::min<std::size_t>(97 + sent % 300, kTotal - sent);
        batch.resize(n);
        for (auto& s : batch) s = next++;
        p.push(batch);
        sent += n;
        if (sent % 4000 < 400) std::this_thread::yield();
      }
      p.stop();
    });
    auto [samples, ended] = rt.block_on([](ChunkReader r) -> zuvo::runtime::Task<std::pair<std::vector<float>, bool>> {
      std::vector<float> all;
      for (;;) {
        auto item = co_await r.next();
        if (!item) co_return std::pair{std::move(all), true};
        auto* block = std::get_if<std::vector<float>>(&*item);
        if (!block) co_return std::pair{std::move(all), false};
        all.insert(all.end(), block->begin(), block->end());
      }
    }(std::move(*reader)));
    producer.join();
    EXPECT_TRUE(ended);
    if (device_rate == 48000) {
      ASSERT_FALSE(samples.empty());
      // Each sample is where it was pushed; a dropped one's place holds silence (the silence still
      // owed at the stop never enters).
      for (std::size_t i = 0; i < samples.size(); ++i) {
        ASSERT_TRUE(samples[i] == 0.0f || samples[i] == float(i + 1)) << i << ": " << samples[i];
      }
      EXPECT_LE(samples.size(), kTotal);
    } else {
      EXPECT_GT(samples.size(), 0u);
    }
  }
}

// As with the microphone's detached capture thread: the reader waits on one runtime, the runtime
// shuts down (a wait still pending) and is destroyed, then the reader, and the producer thread
// goes on pushing and stopping and destroys the ring last. Nothing of the ring's wake-up may still
// refer to the destroyed runtime (under AddressSanitizer this was a use after free).
TEST(ChunkReader, TheProducerMayOutliveTheRuntimeAndTheReader) {
  auto ring = SampleRing::create();
  auto built = ChunkReaderBuilder(std::move(ring.consumer)).device_rate(48000).chunk_frames(480).build();
  ASSERT_TRUE(built.has_value());
  std::optional<ChunkReader> reader(std::move(*built));
  std::atomic<bool> pushing{true};
  std::thread producer([&pushing, p = std::move(ring.producer)]() mutable {
    const auto batch = ramp(96);
    while (pushing.load(std::memory_order_acquire)) {
      p.push(batch);
      std::this_thread::sleep_for(200us);
    }
    p.push(batch);
    p.stop();
    // `p` goes last, with the ring.
  });
  {
    zuvo::runtime::Runtime rt(zuvo::runtime::Runtime::Options{.worker_threads = 2});
    const auto blocks = rt.block_on([](ChunkReader& r) -> zuvo::runtime::Task<int> {
      int n = 0;
      while (n < 5) {
        auto item = co_await r.next();
        if (!item || !std::holds_alternative<std::vector<float>>(*item)) co_return -1;
        ++n;
      }
      co_return n;
    }(*reader));
    EXPECT_EQ(blocks, 5);
    // Left waiting when the runtime shuts down.
    auto pending = rt.spawn([](ChunkReader& r) -> zuvo::runtime::Task<void> {
      for (;;) {
        auto item = co_await r.next();
        if (!item) co_return;
      }
    }(*reader));
    std::this_thread::sleep_for(5ms);
  }
  reader.reset();
  std::this_thread::sleep_for(5ms);
  pushing.store(false, std::memory_order_release);
  producer.join();
}

}  // namespace

namespace {

// Blocks carry when their last sample entered the ring, however late they are read; a reader told
// to finish ends after what entered up to that moment, its block in the making included.
TEST(ChunkReader, BlocksCarryTheirEntryTimeAndFinishingCutsByIt) {
  const std::chrono::steady_clock::time_point t0(std::chrono::hours(5));
  auto at = [&](std::chrono::steady_clock::time_point t) { return std::chrono::duration<double>(t - t0).count(); };
  Fixture f;
  auto reader = f.build(48000);
  EXPECT_FALSE(reader.entered_at());
  // 10 ms pieces, the reader held up until 150 ms have gone in.
  const auto input = ramp(7200);
  for (std::size_t k = 0; k < 15; ++k) {
    f.ring.producer.push(std::span<const float>(input).subspan(k * 480, 480), t0 + (k + 1) * 10ms);
  }
  std::vector<float> out;
  EXPECT_EQ(drain(reader, &out), (std::vector<long>{4800}));
  ASSERT_TRUE(reader.entered_at());
  EXPECT_NEAR(at(*reader.entered_at()), 0.100, 1e-6);

  // The stop's moment is 125 ms: 25 ms after the block, although 50 ms are in (and taken).
  reader.finish_at(t0 + 125ms);
  f.ring.producer.push(ramp(480, 9000.0f), t0 + 160ms);  // after it: never read
  EXPECT_EQ(drain(reader, &out), (std::vector<long>{1200, -1}));
  EXPECT_EQ(out, std::vector<float>(input.begin(), input.begin() + 6000));
  ASSERT_TRUE(reader.entered_at());
  EXPECT_NEAR(at(*reader.entered_at()), 0.125, 1e-6);

  // A moment after everything that went in keeps it all.
  Fixture g;
  auto whole = g.build(48000);
  g.ring.producer.push(ramp(7000), t0);
  whole.finish_at(t0 + 1s);
  g.ring.producer.push(ramp(100), t0 + 2s);
  EXPECT_EQ(drain(whole), (std::vector<long>{4800, 2200, -1}));
}

}  // namespace
