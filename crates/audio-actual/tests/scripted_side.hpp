// A scripted start function for tests of the keepers and the joined stream: each call takes the
// next scripted step (start after a delay on the test clock, fail, or throw) and a successful
// start hands back a reader of a fresh ring whose producer the test drives.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "zuvo/audio_actual/async_ring.hpp"
#include "zuvo/audio_actual/capture/recovery.hpp"
#include "zuvo/runtime/clock.hpp"

// ASSERT_* for coroutine bodies returning Task<void> (gtest's return is not allowed there).
#define CO_ASSERT_TRUE(cond)                                   \
  do {                                                         \
    if (!(cond)) {                                             \
      ADD_FAILURE() << "Expected true: " #cond;                \
      co_return;                                               \
    }                                                          \
  } while (0)
#define CO_ASSERT_EQ(a, b)     \
  do {                         \
    EXPECT_EQ(a, b);           \
    if (!((a) == (b))) co_return; \
  } while (0)
#define CO_ASSERT_GE(a, b)     \
  do {                         \
    EXPECT_GE(a, b);           \
    if (!((a) >= (b))) co_return; \
  } while (0)

namespace zuvo_test {

using zuvo_audio_actual::async_ring::ChunkReaderBuilder;
using zuvo_audio_actual::async_ring::SampleProducer;
using zuvo_audio_actual::async_ring::SampleRing;
using zuvo_audio_actual::async_ring::SampleRingOptions;
using zuvo_audio_actual::capture::CaptureError;
using zuvo_audio_actual::capture::recovery::SourceStarter;
using zuvo_audio_actual::capture::recovery::StartedSource;
using zuvo_audio_actual::capture::recovery::StartResult;

class ScriptedSide : public std::enable_shared_from_this<ScriptedSide> {
 public:
  struct Step {
    enum class Kind { Start, Fail, Throw };
    Kind kind = Kind::Start;
    zuvo::runtime::Duration delay{};  // blocks the worker this long on the test clock first
    std::optional<std::string> device;
    std::optional<CaptureError> error;
  };
  static Step start(std::optional<std::string> device = std::nullopt,
                    zuvo::runtime::Duration delay = {}) {
    return Step{Step::Kind::Start, delay, std::move(device), std::nullopt};
  }
  static Step fail(CaptureError error, zuvo::runtime::Duration delay = {}) {
    return Step{Step::Kind::Fail, delay, std::nullopt, std::move(error)};
  }
  static Step throws() { return Step{Step::Kind::Throw, {}, std::nullopt, std::nullopt}; }

  struct Call {
    std::optional<std::string> preferred;
    std::vector<std::string> failed_devices;
    zuvo::runtime::TimePoint at;
  };

  static std::shared_ptr<ScriptedSide> make(std::vector<Step> steps = {},
                                            Step fallback = fail(CaptureError::Kind::MicOpenFailed),
                                            SampleRingOptions ring = {}) {
    auto side = std::make_shared<ScriptedSide>();
    side->steps_.assign(steps.begin(), steps.end());
    side->fallback_ = std::move(fallback);
    side->ring_options_ = ring;
    return side;
  }

  SourceStarter starter() {
    auto self = shared_from_this();
    return [self](const std::optional<std::string>& preferred,
                  const std::vector<std::string>& failed) { return self->run(preferred, failed); };
  }

  void add(Step step) {
    std::lock_guard lock(mutex_);
    steps_.push_back(std::move(step));
  }

  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::size_t started() const {
    std::lock_guard lock(mutex_);
    return producers_.size();
  }
  // Whether the reader of the i-th successful start is still alive (its capture running).
  bool reader_alive(std::size_t i) const {
    std::lock_guard lock(mutex_);
    return i < guards_.size() && !guards_[i].expired();
  }
  // Pushes `n` samples of `value` on the latest successful start's ring, stamped with the
  // calling thread's clock (the test runtime's when called from its driving thread), or at `at`.
  void push(std::size_t n, float value, std::optional<zuvo::runtime::TimePoint> at = std::nullopt) {
    push_samples(std::vector<float>(n, value), at);
  }
  void push_samples(const std::vector<float>& block, std::optional<zuvo::runtime::TimePoint> at = std::nullopt) {
    const auto stamp = at.value_or(zuvo::runtime::current_clock().now());
    std::lock_guard lock(mutex_);
    if (producers_.empty()) {
      ADD_FAILURE() << "push before any successful start";
      return;
    }
    producers_.back().push(block, stamp);
  }
  void stop_latest() {
    std::lock_guard lock(mutex_);
    if (!producers_.empty()) producers_.back().stop();
  }
  void set_rate_latest(std::uint32_t rate) {
    std::lock_guard lock(mutex_);
    if (!producers_.empty()) producers_.back().set_device_rate(rate);
  }

 private:
  StartResult run(const std::optional<std::string>& preferred, const std::vector<std::string>& failed) {
    auto& clock = zuvo::runtime::current_clock();
    Step step;
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(Call{preferred, failed, clock.now()});
      if (steps_.empty()) {
        step = fallback_;
      } else {
        step = std::move(steps_.front());
        steps_.pop_front();
      }
    }
    if (step.delay > zuvo::runtime::Duration::zero()) clock.block_for(step.delay);
    if (step.kind == Step::Kind::Throw) throw std::runtime_error("scripted start threw");
    if (step.kind == Step::Kind::Fail) return zuvo::Err{*step.error};
    auto ring = SampleRing::create(ring_options_);
    auto guard = std::make_shared<int>(0);
    auto reader = ChunkReaderBuilder(std::move(ring.consumer))
                      .device_rate(48000)
                      .target_rate(48000)
                      .chunk_frames(4800)
                      .guard(guard)
                      .build();
    {
      std::lock_guard lock(mutex_);
      producers_.push_back(std::move(ring.producer));
      guards_.push_back(guard);
    }
    return StartedSource{step.device, std::move(*reader)};
  }

  mutable std::mutex mutex_;
  std::deque<Step> steps_;
  Step fallback_;
  SampleRingOptions ring_options_;
  std::vector<Call> calls_;
  std::vector<SampleProducer> producers_;
  std::vector<std::weak_ptr<int>> guards_;
};

}  // namespace zuvo_test
