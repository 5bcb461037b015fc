// Sample rings and chunk readers: from a real-time audio thread to the asynchronous run time.
//
// Lifecycle:
//   1. A side's start makes a ring: `auto ring = SampleRing::create(options);`
//   2. It hands `ring.producer` to its real-time thread (device callback, PipeWire process
//      callback, PulseAudio read loop), which calls `push()` for every batch of mono samples and
//      `stop()` (or destroys the producer) when the capture stops.
//   3. It builds the reader from `ring.consumer`:
//        ChunkReaderBuilder(std::move(ring.consumer))
//            .label("mic_samples_dropped").device_rate(44100).target_rate(48000)
//            .chunk_frames(4800).guard(capture_owner).build();
//      and returns it; a task on the run time then reads blocks with `co_await reader.next()`.
//   4. Dropping the reader releases its guard, which is how a start ties its capture's life to
//      the reader's ("dropping the reader stops the capture").
//
// Threads: the producer's members are real-time safe (no wait, lock, allocation or log). The
// reader belongs to one task at a time; it may move between threads, not be shared.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>

#include "zuvo/runtime/result.hpp"
#include "zuvo/runtime/rt_notify.hpp"

namespace zuvo_resampler::driver {
class ResamplerDriver;
}

namespace zuvo_audio_actual::async_ring {

inline constexpr std::size_t kRingCapacity = 65536;  // samples, ~1.37 s at 48 kHz
inline constexpr std::size_t kBatchSamples = 256;    // the reader pops this many at a time

namespace detail {
struct RingShared;
}

struct SampleRingOptions {
  // With a running flag the reader ends once the producer stopped and everything was read;
  // without one it never ends.
  bool running_flag = true;
  // Present for the system side only: the shared device rate that the back end updates when it
  // learns the rate (the reader follows it batch by batch). Its start value.
  std::optional<std::uint32_t> device_rate;
  std::size_t capacity = kRingCapacity;
};

// The real-time writer's half. Move-only. Destroying it stops the capture as seen by the reader.
class SampleProducer {
 public:
  SampleProducer() = default;
  explicit SampleProducer(std::shared_ptr<detail::RingShared> shared) noexcept;
  SampleProducer(SampleProducer&&) noexcept = default;
  SampleProducer& operator=(SampleProducer&& other) noexcept;
  SampleProducer(const SampleProducer&) = delete;
  SampleProducer& operator=(const SampleProducer&) = delete;
  ~SampleProducer();

  // Real-time safe. Pushes as many samples as fit and adds the rest to the dropped counter. Samples
  // that did not fit are owed as silence of the same length, pushed ahead of the next samples as
  // room allows, so that the stream keeps the capture's time when the reader falls behind for
  // longer than the ring holds (the audio of that stretch is lost, the time is not). Wakes the
  // reader when it was waiting, at least one sample went in and the reader can now make
  // progress: the ring holds the rest of its block (or of the resampler's input block), or the
  // device rate changed. Returns the number of `samples` pushed. The samples are stamped as entering the ring
  // now (std::chrono::steady_clock), or at `entered_at` (a test's clock).
  std::size_t push(std::span<const float> samples) noexcept;
  std::size_t push(std::span<const float> samples, std::chrono::steady_clock::time_point entered_at) noexcept;

  // Real-time safe. Clears the running flag and wakes the reader so that it sees the end once it
  // has read what is left. Idempotent; also done by the destructor.
  void stop() noexcept;

  // Real-time safe. Sets the shared device rate (rings made with `device_rate` only; a no-op
  // otherwise). The reader applies it to the next batch it takes.
  void set_device_rate(std::uint32_t rate) noexcept;

  // For tests and diagnostics.
  std::uint64_t dropped() const noexcept;      // drops not yet taken by the reader
  bool reader_waiting() const noexcept;
  explicit operator bool() const noexcept { return shared_ != nullptr; }

 private:
  std::shared_ptr<detail::RingShared> shared_;
};

// The reader's half, only used to build a ChunkReader.
class SampleConsumer {
 public:
  SampleConsumer() = default;
  explicit SampleConsumer(std::shared_ptr<detail::RingShared> shared) noexcept
      : shared_(std::move(shared)) {}
  SampleConsumer(SampleConsumer&&) noexcept = default;
  SampleConsumer& operator=(SampleConsumer&&) noexcept = default;
  SampleConsumer(const SampleConsumer&) = delete;
  SampleConsumer& operator=(const SampleConsumer&) = delete;

  // The shared device rate, if the ring has one.
  std::optional<std::uint32_t> device_rate() const noexcept;
  explicit operator bool() const noexcept { return shared_ != nullptr; }

 private:
  friend class ChunkReaderBuilder;
  std::shared_ptr<detail::RingShared> shared_;
};

struct SampleRing {
  SampleProducer producer;
  SampleConsumer consumer;

  static SampleRing create(const SampleRingOptions& options = {});
};

// A rate-conversion failure (or a refused reader configuration): the display text.
struct ReaderError {
  std::string message;
  const std::string& display() const noexcept { return message; }
  friend bool operator==(const ReaderError&, const ReaderError&) = default;
};

// One item of a reader: a block of `chunk_frames` samples (fewer for the last block before the
// end or before a device-rate change), or a conversion error. The end of the reader is nullopt.
using ChunkItem = std::variant<std::vector<float>, ReaderError>;

// The answer of a non-waiting read.
struct ReadPending {};
struct ReadEnded {};
using ChunkPoll = std::variant<ReadPending, std::vector<float>, ReaderError, ReadEnded>;

// Monotonic time source for the once-a-second drop report (tests inject a manual clock).
using NowFn = std::function<std::chrono::steady_clock::time_point()>;

// Reads a SampleRing and yields blocks of `chunk_frames` samples at the target rate, converting
// the rate when the device rate differs. Move-only.
class ChunkReader {
 public:
  ChunkReader(ChunkReader&&) noexcept;
  ChunkReader& operator=(ChunkReader&&) noexcept;
  ChunkReader(const ChunkReader&) = delete;
  ChunkReader& operator=(const ChunkReader&) = delete;
  ~ChunkReader();

  // Waits for the next item; nullopt once the producer stopped and everything was yielded (that
  // end is reported once; later calls keep answering nullopt). Cancel-safe: abandoning the wait
  // loses nothing. Must be awaited on an executor with an I/O context (the wake-up waits on a
  // file descriptor).
  asio::awaitable<std::optional<ChunkItem>> next();

  // Never waits. ReadPending means nothing is ready yet; the ring's wake-up is armed.
  ChunkPoll poll_next();

  // The next item as one source of a zuvo::runtime::first_of() wait: yields what next()
  // returns. It keeps the ring's wake-up registered with the waiting task for as long as it
  // lives, so a task that reads block after block makes it once, before its loop, and destroys
  // it on that task. The reader must outlive it.
  class Next {
   public:
    using value_type = std::optional<ChunkItem>;
    explicit Next(ChunkReader& reader) : reader_(&reader) {}
    std::optional<value_type> try_take();
    void watch(const std::shared_ptr<zuvo::runtime::detail::Waker>& waker);
    void unwatch() noexcept { zuvo::runtime::RtNotify::unwatch(session_); }

   private:
    ChunkReader* reader_;
    zuvo::runtime::RtNotify::Session session_;
  };
  Next when_next() { return Next(*this); }

  // When the last sample of the block yielded last entered the ring (none before the first
  // block, or when the producer never stamped a push). Samples are taken to enter at the device
  // rate up to the latest push's stamp, so a block read late still carries its own time.
  std::optional<std::chrono::steady_clock::time_point> entered_at() const noexcept;

  // From now on the reader ends after the samples that entered the ring up to `until` (those
  // already in the ring; it never waits for more): it yields their whole blocks, then a last
  // shorter block, then its end. For the stop of a capture that must keep what was captured
  // before it.
  void finish_at(std::chrono::steady_clock::time_point until) noexcept;

  std::uint64_t chunk_frames() const noexcept;
  std::uint32_t target_rate() const noexcept;
  // The rate the current buffer converts from.
  std::uint32_t buffer_rate() const noexcept;
  bool resampling() const noexcept;

  struct State;

 private:
  friend class ChunkReaderBuilder;
  explicit ChunkReader(std::unique_ptr<State> state) noexcept;
  std::unique_ptr<State> state_;
};

class ChunkReaderBuilder {
 public:
  explicit ChunkReaderBuilder(SampleConsumer consumer);

  // The drop report's message: "mic_samples_dropped" (microphone) or "samples_dropped" (system).
  ChunkReaderBuilder& label(std::string label);
  // The device rate now. Defaults to the ring's shared device rate when it has one.
  ChunkReaderBuilder& device_rate(std::uint32_t rate);
  ChunkReaderBuilder& target_rate(std::uint32_t rate);
  ChunkReaderBuilder& chunk_frames(std::uint64_t frames);
  // Kept alive by the reader and released when the reader is destroyed: a start passes the
  // object that owns its capture so that dropping the reader stops the capture.
  ChunkReaderBuilder& guard(std::shared_ptr<void> guard);
  // Time source for the drop report (default: std::chrono::steady_clock).
  ChunkReaderBuilder& clock(NowFn now);

  // Uses up the builder (call once). Fails when chunk_frames, the target rate or the device rate is 0, or when the resampler
  // refuses its settings (the resampler's display text).
  zuvo::Result<ChunkReader, ReaderError> build();

 private:
  SampleConsumer consumer_;
  std::string label_ = "samples_dropped";
  std::optional<std::uint32_t> device_rate_;
  std::uint32_t target_rate_ = 48000;
  std::uint64_t chunk_frames_ = 4800;
  std::shared_ptr<void> guard_;
  NowFn now_;
};

}  // namespace zuvo_audio_actual::async_ring
