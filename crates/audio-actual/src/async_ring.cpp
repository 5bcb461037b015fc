#include "zuvo/audio_actual/async_ring.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <utility>

#include "zuvo/audio_actual/rt_ring.hpp"
#include "zuvo/logging/log.hpp"
#include "zuvo/resampler/driver.hpp"
#include "zuvo/runtime/detail/waker.hpp"
#include "zuvo/runtime/rt_notify.hpp"
#include "zuvo/runtime/select.hpp"

namespace zuvo_audio_actual::async_ring {

namespace {
constexpr const char* kTarget = "zuvo_audio_actual::async_ring";
}

namespace detail {

struct RingShared {
  explicit RingShared(const SampleRingOptions& options)
      : ring(options.capacity),
        has_running(options.running_flag),
        has_device_rate(options.device_rate.has_value()),
        device_rate(options.device_rate.value_or(0)) {
    auto created = zuvo::runtime::RtNotify::create();
    if (created) {
      notify.emplace(std::move(*created));
    } else {
      notify_error = created.error();
    }
  }

  void wake() const noexcept {
    if (notify) notify->notify();
  }

  // Producer side: whether the waiting reader can make progress now. A reader woken for less
  // than the rest of its block would only find it still incomplete and wait again.
  bool wake_worth_it() const noexcept {
    if (ring.size() >= wake_at.load(std::memory_order_relaxed)) return true;
    return has_device_rate &&
           device_rate.load(std::memory_order_relaxed) != waiting_rate.load(std::memory_order_relaxed);
  }

  rt_ring::SpscRing ring;
  std::atomic<std::uint64_t> dropped{0};
  // Silence still owed in place of samples that did not fit (producer only): it goes into the
  // ring ahead of the next samples, so that a reader that fell behind loses audio but never time.
  std::atomic<std::uint64_t> owed_silence{0};
  std::atomic<bool> reader_waiting{false};
  // What a waiting reader needs before a wake-up is worth it: this many samples in the ring (the
  // rest of its block), or a device rate other than the one it waits at. Written by the reader
  // before it sets the waiting flag.
  std::atomic<std::size_t> wake_at{1};
  std::atomic<std::uint32_t> waiting_rate{0};
  // The reader's wake-up (an eventfd): real-time safe to signal.
  std::optional<zuvo::runtime::RtNotify> notify;
  std::string notify_error;
  const bool has_running;
  std::atomic<bool> running{true};
  const bool has_device_rate;
  std::atomic<std::uint32_t> device_rate;

  // The latest push's stamp: how many samples the ring had taken after it, and when. One writer
  // (the producer) under a sequence count, so that the reader never sees the two halves of
  // different pushes.
  std::atomic<std::uint32_t> stamp_seq{0};
  std::atomic<std::uint64_t> stamp_written{0};
  std::atomic<std::int64_t> stamp_ns{0};

  void stamp(std::uint64_t written, std::chrono::steady_clock::time_point at) noexcept {
    const std::uint32_t seq = stamp_seq.load(std::memory_order_relaxed);
    stamp_seq.store(seq + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    stamp_written.store(written, std::memory_order_relaxed);
    stamp_ns.store(at.time_since_epoch().count(), std::memory_order_relaxed);
    stamp_seq.store(seq + 2, std::memory_order_release);
  }

  struct Stamp {
    std::uint64_t written;
    std::chrono::steady_clock::time_point at;
  };
  // None before the first stamped push, or while the producer is in the middle of stamping
  // (the caller keeps what it read before).
  std::optional<Stamp> read_stamp() const noexcept {
    for (int attempt = 0; attempt < 64; ++attempt) {
      const std::uint32_t before = stamp_seq.load(std::memory_order_acquire);
      if (before == 0) return std::nullopt;
      if (before & 1u) continue;
      const std::uint64_t written = stamp_written.load(std::memory_order_relaxed);
      const std::int64_t ns = stamp_ns.load(std::memory_order_relaxed);
      std::atomic_thread_fence(std::memory_order_acquire);
      if (stamp_seq.load(std::memory_order_relaxed) == before) {
        return Stamp{written, std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(ns))};
      }
    }
    return std::nullopt;
  }
};

}  // namespace detail

// ---- producer ---------------------------------------------------------------------------------

SampleProducer::SampleProducer(std::shared_ptr<detail::RingShared> shared) noexcept
    : shared_(std::move(shared)) {}

SampleProducer& SampleProducer::operator=(SampleProducer&& other) noexcept {
  if (this != &other) {
    stop();
    shared_ = std::move(other.shared_);
  }
  return *this;
}

SampleProducer::~SampleProducer() { stop(); }

std::size_t SampleProducer::push(std::span<const float> samples) noexcept {
  return push(samples, std::chrono::steady_clock::now());
}

std::size_t SampleProducer::push(std::span<const float> samples,
                                 std::chrono::steady_clock::time_point entered_at) noexcept {
  if (!shared_ || samples.empty()) return 0;
  auto& s = *shared_;
  // The silence owed for earlier samples that did not fit comes first, where they would have
  // been; then as many of these as fit. What does not fit is counted as dropped and owed.
  static constexpr std::array<float, 1024> kSilence{};
  std::uint64_t owed = s.owed_silence.load(std::memory_order_relaxed);
  bool moved = false;
  while (owed > 0) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(owed, kSilence.size()));
    const std::size_t in = s.ring.push(std::span<const float>(kSilence.data(), n));
    owed -= in;
    moved = moved || in > 0;
    if (in < n) break;
  }
  const std::size_t pushed = owed == 0 ? s.ring.push(samples) : 0;
  if (pushed > 0 || moved) s.stamp(s.ring.written(), entered_at);
  if (pushed < samples.size()) {
    const std::uint64_t lost = samples.size() - pushed;
    s.dropped.fetch_add(lost, std::memory_order_relaxed);
    owed = lost > std::numeric_limits<std::uint64_t>::max() - owed ? std::numeric_limits<std::uint64_t>::max()
                                                                   : owed + lost;
  }
  s.owed_silence.store(owed, std::memory_order_relaxed);
  if (pushed > 0 || moved) {
    // Pairs with the reader's fence between setting the flag and popping again: either the
    // reader's second pop sees these samples, or these loads see its flag and its wish.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (s.reader_waiting.load(std::memory_order_acquire) && s.wake_worth_it() &&
        s.reader_waiting.exchange(false, std::memory_order_acq_rel)) {
      s.wake();
    }
  }
  return pushed;
}

void SampleProducer::stop() noexcept {
  if (!shared_) return;
  if (shared_->running.exchange(false, std::memory_order_seq_cst)) {
    // Without this the reader would only notice the end at its next, unrelated wake-up.
    shared_->wake();
  }
}

void SampleProducer::set_device_rate(std::uint32_t rate) noexcept {
  if (shared_ && shared_->has_device_rate) shared_->device_rate.store(rate, std::memory_order_release);
}

std::uint64_t SampleProducer::dropped() const noexcept {
  return shared_ ? shared_->dropped.load(std::memory_order_relaxed) : 0;
}

bool SampleProducer::reader_waiting() const noexcept {
  return shared_ && shared_->reader_waiting.load(std::memory_order_acquire);
}

std::optional<std::uint32_t> SampleConsumer::device_rate() const noexcept {
  if (!shared_ || !shared_->has_device_rate) return std::nullopt;
  return shared_->device_rate.load(std::memory_order_acquire);
}

SampleRing SampleRing::create(const SampleRingOptions& options) {
  auto shared = std::make_shared<detail::RingShared>(options);
  return SampleRing{SampleProducer(shared), SampleConsumer(shared)};
}

// ---- reader -----------------------------------------------------------------------------------

using zuvo_resampler::driver::ResamplerDriver;

struct ChunkReader::State {
  std::shared_ptr<detail::RingShared> shared;
  // Released before the ring: it owns the capture that writes into the ring.
  std::shared_ptr<void> guard;
  std::string label;
  NowFn now;

  // A batch taken from the ring, before it goes into the buffer (at least kBatchSamples, and room
  // for a whole block that the direct path found to be of another rate).
  std::vector<float> scratch;
  std::size_t scratch_len = 0;
  std::size_t scratch_pos = 0;
  std::uint32_t scratch_rate = 0;  // the device rate of the batch in the scratch

  std::uint64_t unreported = 0;
  std::optional<std::chrono::steady_clock::time_point> last_report;

  // The buffer: `direct` while the buffer rate equals the target rate, else `driver`.
  std::vector<float> direct;
  std::optional<ResamplerDriver> driver;
  bool resampled = false;

  std::uint64_t chunk_frames = 0;
  std::uint32_t target_rate = 0;
  std::uint32_t fixed_device_rate = 0;  // rings without a shared device rate
  std::uint32_t buffer_rate = 0;
  std::optional<std::pair<float, std::uint32_t>> held;
  bool ended = false;

  // Samples popped from the ring so far; where the reader ends when it was told to finish
  // (finish_at); the latest stamp read, and the entry time of the last block's last sample.
  std::uint64_t popped_total = 0;
  std::optional<std::uint64_t> stop_at;
  std::optional<detail::RingShared::Stamp> last_stamp;
  std::optional<std::chrono::steady_clock::time_point> block_entered_at;

  std::optional<detail::RingShared::Stamp> stamp_now() {
    if (auto stamp = shared->read_stamp()) last_stamp = stamp;
    return last_stamp;
  }

  // When ring sample number `index` (counted from the ring's start) entered the ring: the latest
  // push's time, less the time the samples after it take at the device rate.
  std::optional<std::chrono::steady_clock::time_point> entry_time(std::uint64_t index) {
    const auto stamp = stamp_now();
    const std::uint32_t rate = buffer_rate == 0 ? device_rate_now() : buffer_rate;
    if (!stamp || rate == 0) return std::nullopt;
    const std::uint64_t later = stamp->written > index ? stamp->written - index : 0;
    return stamp->at - std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                           std::chrono::duration<double>(double(later) / double(rate)));
  }

  // The ring sample number just past the last sample of a block that leaves `left` converted
  // samples in the buffer: what was popped, less what still waits in the scratch, the held
  // sample, the resampler's input and (at the device rate) the converted samples left.
  std::uint64_t block_end_index(std::size_t left) const {
    double behind = double(scratch_len - scratch_pos) + (held ? 1.0 : 0.0);
    if (resampled) {
      behind += double(driver->input_len()) + double(left) * double(buffer_rate) / double(target_rate);
    } else {
      behind += double(left);
    }
    const auto back = static_cast<std::uint64_t>(behind);
    return popped_total > back ? popped_total - back : 0;
  }

  std::vector<float> yield_block(std::size_t n) {
    std::vector<float> out = take_block(n);
    block_entered_at = entry_time(block_end_index(buffer_len()));
    return out;
  }

  enum class Take { Ready, Ended, Pending };

  std::size_t buffer_len() const {
    return resampled ? driver->output_len() : direct.size();
  }

  std::vector<float> take_block(std::size_t n) {
    if (resampled) return driver->take(n);
    if (n >= direct.size()) {
      std::vector<float> out = std::move(direct);
      direct = {};
      direct.reserve(static_cast<std::size_t>(chunk_frames));
      return out;
    }
    std::vector<float> out(direct.begin(), direct.begin() + static_cast<std::ptrdiff_t>(n));
    direct.erase(direct.begin(), direct.begin() + static_cast<std::ptrdiff_t>(n));
    return out;
  }

  // Converts what is queued, padding the last partial input block. Only for a resampled buffer.
  std::optional<ReaderError> flush() {
    if (!resampled) return std::nullopt;
    auto available = driver->process_available();
    if (!available) return ReaderError{available.error().display()};
    if (driver->input_len() > 0) {
      auto last = driver->process_final();
      if (!last) return ReaderError{last.error().display()};
    }
    return std::nullopt;
  }

  void report_drops() {
    if (shared->dropped.load(std::memory_order_relaxed) == 0) return;
    const std::uint64_t taken = shared->dropped.exchange(0, std::memory_order_relaxed);
    if (taken == 0) return;
    unreported = taken > std::numeric_limits<std::uint64_t>::max() - unreported
                     ? std::numeric_limits<std::uint64_t>::max()
                     : unreported + taken;
    const auto t = now();
    if (!last_report || t - *last_report >= std::chrono::seconds(1)) {
      ZUVO_WARN(kTarget, label, {"dropped", unreported});
      unreported = 0;
      last_report = t;
    }
  }

  std::uint32_t device_rate_now() const {
    return shared->has_device_rate ? shared->device_rate.load(std::memory_order_acquire)
                                   : fixed_device_rate;
  }

  std::size_t pop_into(std::span<float> out) {
    if (stop_at) {
      const std::uint64_t left = *stop_at > popped_total ? *stop_at - popped_total : 0;
      out = out.first(static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), left)));
    }
    const std::size_t n = out.empty() ? 0 : shared->ring.pop(out);
    popped_total += n;
    if (n > 0) shared->reader_waiting.store(false, std::memory_order_relaxed);
    return n;
  }

  bool producer_stopped() const {
    if (stop_at && popped_total >= *stop_at) return true;
    return shared->has_running && !shared->running.load(std::memory_order_acquire);
  }

  void finish_at(std::chrono::steady_clock::time_point until) {
    std::uint64_t end = shared->ring.written();
    if (const auto stamp = stamp_now()) {
      end = std::min(end, stamp->written);
      if (until < stamp->at) {
        const std::uint32_t rate = device_rate_now();
        const double later = std::chrono::duration<double>(stamp->at - until).count() * double(rate);
        const auto back = static_cast<std::uint64_t>(std::ceil(std::max(later, 0.0)));
        end = end > back ? end - back : 0;
      }
    }
    // Samples already taken from the ring but entered after `until` are put aside too, newest
    // first: the rest of the batch in the scratch, then (no sample held) the direct buffer's.
    if (end < popped_total) {
      std::uint64_t extra = popped_total - end;
      const auto from_scratch = static_cast<std::size_t>(std::min<std::uint64_t>(extra, scratch_len - scratch_pos));
      scratch_len -= from_scratch;
      extra -= from_scratch;
      popped_total -= from_scratch;
      if (!held && !resampled) {
        const auto from_direct = static_cast<std::size_t>(std::min<std::uint64_t>(extra, direct.size()));
        direct.resize(direct.size() - from_direct);
        popped_total -= from_direct;
      }
    }
    stop_at = std::max(end, popped_total);
  }

  // Sets the reader-waiting flag with what the wait is for: `need` samples (what completes the
  // block, or the resampler's next input block), or a change of the device rate.
  void arm_wake_up(std::size_t need) {
    // Never more than the ring can hold while the reader sleeps.
    need = std::clamp<std::size_t>(need, 1, std::max<std::size_t>(1, shared->ring.capacity() / 2));
    shared->wake_at.store(need, std::memory_order_relaxed);
    shared->waiting_rate.store(
        shared->has_device_rate ? shared->device_rate.load(std::memory_order_relaxed) : 0,
        std::memory_order_relaxed);
    shared->reader_waiting.store(true, std::memory_order_seq_cst);
  }

  // Pops into `out` (`popped` samples when Ready), else arms the wake-up (Pending) or finds the
  // end.
  Take take(std::span<float> out, std::size_t& popped, std::size_t need) {
    report_drops();
    if ((popped = pop_into(out))) return Take::Ready;
    if (producer_stopped()) {
      // The producer's last samples were published before it cleared the flag.
      return (popped = pop_into(out)) ? Take::Ready : Take::Ended;
    }
    arm_wake_up(need);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if ((popped = pop_into(out))) return Take::Ready;
    if (producer_stopped()) return (popped = pop_into(out)) ? Take::Ready : Take::Ended;
    arm_wake_up(need);
    return Take::Pending;
  }

  // Pops straight into the direct buffer, up to the rest of its block. Samples that turn out to
  // carry another device rate move to the scratch, as a batch of that rate.
  Take take_direct() {
    const auto chunk = static_cast<std::size_t>(chunk_frames);
    const std::size_t at = direct.size();
    const std::size_t room = chunk - at;
    direct.resize(at + std::clamp<std::size_t>(shared->ring.size(), 1, room));
    std::size_t popped = 0;
    const Take taken = take(std::span<float>(direct).subspan(at), popped, room);
    direct.resize(at + popped);
    if (taken != Take::Ready) return taken;
    const std::uint32_t rate = device_rate_now();
    if (rate != buffer_rate) {
      std::copy(direct.begin() + static_cast<std::ptrdiff_t>(at), direct.end(), scratch.begin());
      direct.resize(at);
      scratch_len = popped;
      scratch_pos = 0;
      scratch_rate = rate;
    }
    return Take::Ready;
  }

  Take take_batch() {
    std::size_t popped = 0;
    const auto chunk = static_cast<std::size_t>(chunk_frames);
    const std::size_t queued = driver->input_len();
    const Take taken =
        take(std::span<float>(scratch).first(kBatchSamples), popped, queued < chunk ? chunk - queued : 1);
    if (taken == Take::Ready) {
      scratch_len = popped;
      scratch_pos = 0;
      scratch_rate = device_rate_now();
    }
    return taken;
  }

  // Installs the buffer for `rate` (the buffer is empty).
  std::optional<ReaderError> rebuild(std::uint32_t rate) {
    if (rate == target_rate) {
      resampled = false;
      driver.reset();
      direct.clear();
      direct.reserve(static_cast<std::size_t>(chunk_frames));
    } else {
      auto resampler = zuvo_resampler::driver::make_resampler(rate, target_rate, chunk_frames);
      if (!resampler) return ReaderError{resampler.error().display()};
      if (driver) {
        driver->replace_resampler(std::move(*resampler));
      } else {
        driver.emplace(std::move(*resampler), chunk_frames);
      }
      resampled = true;
    }
    buffer_rate = rate;
    return std::nullopt;
  }

  void push_sample(float sample) {
    if (resampled) {
      driver->push(sample);
    } else {
      direct.push_back(sample);
    }
  }

  ChunkPoll poll() {
    const auto chunk = static_cast<std::size_t>(chunk_frames);
    for (;;) {
      // 0. A sample of another rate waits: deliver everything of the old rate first.
      if (held) {
        if (auto error = flush()) {
          held.reset();
          return std::move(*error);
        }
        if (buffer_len() == 0) {
          const auto [sample, rate] = *held;
          held.reset();
          if (auto error = rebuild(rate)) return std::move(*error);
          push_sample(sample);
        } else {
          return yield_block(std::min(chunk, buffer_len()));
        }
      }
      // 1. A whole block, or what is left at the end.
      const std::size_t have = buffer_len();
      if (have >= chunk) return yield_block(chunk);
      if (ended && have > 0) return yield_block(have);
      // 2.
      if (ended) return ReadEnded{};
      // 3.
      if (resampled) {
        auto added = driver->process_available();
        if (!added) return ReaderError{added.error().display()};
        if (*added) continue;
      }
      // 4.
      if (scratch_pos == scratch_len) {
        const Take taken = resampled ? take_batch() : take_direct();
        if (taken == Take::Ready && scratch_pos == scratch_len) continue;
        switch (taken) {
          case Take::Pending:
            return ReadPending{};
          case Take::Ended:
            ended = true;
            if (auto error = flush()) return std::move(*error);
            continue;
          case Take::Ready:
            break;
        }
      }
      // 5. One batch carries one rate: a changed rate holds its first sample, otherwise the
      // batch goes into the buffer (a direct buffer is filled no further than one block).
      if (scratch_rate != buffer_rate) {
        held.emplace(scratch[scratch_pos++], scratch_rate);
        continue;
      }
      const float* from = scratch.data() + scratch_pos;
      if (resampled) {
        driver->push(std::span<const float>(from, scratch_len - scratch_pos));
        scratch_pos = scratch_len;
      } else {
        const std::size_t k = std::min(scratch_len - scratch_pos, chunk - direct.size());
        direct.insert(direct.end(), from, from + k);
        scratch_pos += k;
      }
    }
  }
};

ChunkReader::ChunkReader(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}
ChunkReader::ChunkReader(ChunkReader&&) noexcept = default;
ChunkReader& ChunkReader::operator=(ChunkReader&&) noexcept = default;
ChunkReader::~ChunkReader() = default;

ChunkPoll ChunkReader::poll_next() {
  if (!state_) return ReadEnded{};
  return state_->poll();
}

asio::awaitable<std::optional<ChunkItem>> ChunkReader::next() {
  Next next(*this);
  auto got = co_await zuvo::runtime::first_of(next);
  co_return std::move(std::get<0>(got));
}

std::optional<ChunkReader::Next::value_type> ChunkReader::Next::try_take() {
  for (;;) {
    ChunkPoll polled = reader_->poll_next();
    if (auto* block = std::get_if<std::vector<float>>(&polled)) return value_type(ChunkItem(std::move(*block)));
    if (auto* error = std::get_if<ReaderError>(&polled)) return value_type(ChunkItem(std::move(*error)));
    if (std::holds_alternative<ReadEnded>(polled)) return value_type();
    // Nothing yet, and the wake-up is armed. A notify already made means the producer has
    // pushed since: look again.
    if (!reader_->state_->shared->notify->consume()) return std::nullopt;
  }
}

void ChunkReader::Next::watch(const std::shared_ptr<zuvo::runtime::detail::Waker>& waker) {
  if (reader_->state_) reader_->state_->shared->notify->watch(session_, waker);
}

std::optional<std::chrono::steady_clock::time_point> ChunkReader::entered_at() const noexcept {
  return state_ ? state_->block_entered_at : std::nullopt;
}

void ChunkReader::finish_at(std::chrono::steady_clock::time_point until) noexcept {
  if (state_) state_->finish_at(until);
}

std::uint64_t ChunkReader::chunk_frames() const noexcept { return state_ ? state_->chunk_frames : 0; }
std::uint32_t ChunkReader::target_rate() const noexcept { return state_ ? state_->target_rate : 0; }
std::uint32_t ChunkReader::buffer_rate() const noexcept { return state_ ? state_->buffer_rate : 0; }
bool ChunkReader::resampling() const noexcept { return state_ && state_->resampled; }

// ---- builder ----------------------------------------------------------------------------------

ChunkReaderBuilder::ChunkReaderBuilder(SampleConsumer consumer) : consumer_(std::move(consumer)) {}

ChunkReaderBuilder& ChunkReaderBuilder::label(std::string label) {
  label_ = std::move(label);
  return *this;
}
ChunkReaderBuilder& ChunkReaderBuilder::device_rate(std::uint32_t rate) {
  device_rate_ = rate;
  return *this;
}
ChunkReaderBuilder& ChunkReaderBuilder::target_rate(std::uint32_t rate) {
  target_rate_ = rate;
  return *this;
}
ChunkReaderBuilder& ChunkReaderBuilder::chunk_frames(std::uint64_t frames) {
  chunk_frames_ = frames;
  return *this;
}
ChunkReaderBuilder& ChunkReaderBuilder::guard(std::shared_ptr<void> guard) {
  guard_ = std::move(guard);
  return *this;
}
ChunkReaderBuilder& ChunkReaderBuilder::clock(NowFn now) {
  now_ = std::move(now);
  return *this;
}

zuvo::Result<ChunkReader, ReaderError> ChunkReaderBuilder::build() {
  if (!consumer_.shared_) return zuvo::Err{ReaderError{"the sample ring has no reader side"}};
  if (chunk_frames_ == 0) return zuvo::Err{ReaderError{"chunk_frames must be at least 1"}};
  if (target_rate_ == 0) return zuvo::Err{ReaderError{"the target rate must be at least 1 Hz"}};
  auto shared = std::move(consumer_.shared_);
  if (!shared->notify) {
    return zuvo::Err{ReaderError{"cannot create the reader's wake-up: " + shared->notify_error}};
  }

  auto state = std::make_unique<ChunkReader::State>();
  const std::uint32_t rate = device_rate_ ? *device_rate_
                             : shared->has_device_rate
                                 ? shared->device_rate.load(std::memory_order_acquire)
                                 : 0;
  state->shared = std::move(shared);
  state->guard = std::move(guard_);
  state->label = std::move(label_);
  state->now = now_ ? std::move(now_) : NowFn([] { return std::chrono::steady_clock::now(); });
  state->chunk_frames = chunk_frames_;
  state->target_rate = target_rate_;
  state->fixed_device_rate = rate;
  state->scratch.resize(std::max<std::size_t>(
      kBatchSamples, std::min<std::uint64_t>(chunk_frames_, state->shared->ring.capacity())));
  if (auto error = state->rebuild(rate)) return zuvo::Err{std::move(*error)};
  return ChunkReader(std::move(state));
}

}  // namespace zuvo_audio_actual::async_ring
