// Time on an injectable clock.
//
// Code that waits for time takes a Clock (usually Runtime::clock() or current_clock()) instead of
// using asio timers or std::chrono directly, so that tests run it on a ManualClock without
// sleeping for real time. Time points are std::chrono::steady_clock::time_point on every clock;
// on a ManualClock they are simply the clock's frozen reading.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

#include "zuvo/runtime/function.hpp"
#include "zuvo/runtime/task.hpp"

namespace zuvo::runtime {

using Duration = std::chrono::steady_clock::duration;
using TimePoint = std::chrono::steady_clock::time_point;

namespace detail {
class Waker;
class Activity;

// A deadline being watched for a waker (see Clock::watch_deadline); destroying it stops the
// watch.
class DeadlineWatch {
 public:
  DeadlineWatch() = default;
  explicit DeadlineWatch(UniqueFunction<void()> stop) : stop_(std::move(stop)) {}
  DeadlineWatch(DeadlineWatch&&) noexcept = default;
  DeadlineWatch& operator=(DeadlineWatch&& other) noexcept {
    if (this != &other) {
      reset();
      stop_ = std::move(other.stop_);
    }
    return *this;
  }
  ~DeadlineWatch() { reset(); }
  void reset() {
    if (stop_) std::exchange(stop_, nullptr)();
  }

 private:
  UniqueFunction<void()> stop_;
};
}  // namespace detail

class Clock {
 public:
  virtual ~Clock() = default;

  // Monotonic now. Any thread.
  virtual TimePoint now() const noexcept = 0;

  // Completes once now() >= deadline (at once if already so). A cancellable wait: aborting the
  // task or losing a `||` race ends it with asio::error::operation_aborted. Tasks only.
  virtual Task<void> sleep_until(TimePoint deadline) = 0;
  // sleep_until(now() + duration), with now() read when sleep_for is called.
  Task<void> sleep_for(Duration duration);

  // Blocks the calling plain thread until now() >= deadline. Never call it from a task.
  virtual void block_until(TimePoint deadline) = 0;
  void block_for(Duration duration) { block_until(now() + duration); }

  // The deadline as one source of a first_of() wait (select.hpp): ready once now() >= deadline.
  class Reached;
  Reached when_reached(TimePoint deadline);

  // Internal, for first_of(): wakes `waker` once now() >= deadline, until the watch is
  // destroyed. Called on the task that parks on `waker`, before it parks.
  virtual detail::DeadlineWatch watch_deadline(TimePoint deadline,
                                               const std::shared_ptr<detail::Waker>& waker) = 0;
};

class Clock::Reached {
 public:
  using value_type = std::monostate;
  Reached(Clock& clock, TimePoint deadline) : clock_(&clock), deadline_(deadline) {}
  TimePoint deadline() const noexcept { return deadline_; }

  std::optional<value_type> try_take() {
    if (clock_->now() >= deadline_) return value_type{};
    return std::nullopt;
  }
  void watch(const std::shared_ptr<detail::Waker>& waker) { watch_ = clock_->watch_deadline(deadline_, waker); }
  void unwatch() { watch_.reset(); }

 private:
  Clock* clock_;
  TimePoint deadline_;
  detail::DeadlineWatch watch_;
};

inline Clock::Reached Clock::when_reached(TimePoint deadline) { return Reached(*this, deadline); }

// The real monotonic clock (std::chrono::steady_clock; sleeps on asio::steady_timer).
class SystemClock final : public Clock {
 public:
  TimePoint now() const noexcept override { return std::chrono::steady_clock::now(); }
  Task<void> sleep_until(TimePoint deadline) override;
  void block_until(TimePoint deadline) override;
  detail::DeadlineWatch watch_deadline(TimePoint deadline,
                                       const std::shared_ptr<detail::Waker>& waker) override;

  // A process-wide instance.
  static std::shared_ptr<SystemClock> instance();
};

// A frozen clock for tests: time moves only through advance()/advance_to() (or a TestRuntime's
// auto-advance). Due sleeps are woken in deadline order (ties in the order they began), with
// now() set to each deadline in turn. Thread-safe.
class ManualClock final : public Clock {
 public:
  // Starts at `start` (a fixed instant by default, so that runs are reproducible).
  explicit ManualClock(TimePoint start = TimePoint(std::chrono::hours(1)));
  ~ManualClock() override;

  TimePoint now() const noexcept override;
  Task<void> sleep_until(TimePoint deadline) override;
  detail::DeadlineWatch watch_deadline(TimePoint deadline,
                                       const std::shared_ptr<detail::Waker>& waker) override;
  // Blocks until another thread advances the clock to the deadline. Under a TestRuntime the
  // calling thread does not count as busy while it blocks here.
  void block_until(TimePoint deadline) override;

  // Moves time forward by `d` (or to `t`; never backwards), waking every sleep and blocked thread
  // whose deadline is reached, in deadline order. The woken tasks run when their runtime next
  // runs handlers: use TestRuntime::advance to interleave them with the steps.
  void advance(Duration d);
  void advance_to(TimePoint t);

  // The earliest deadline of a pending sleep or blocked thread, if any.
  std::optional<TimePoint> next_deadline() const;
  // Pending sleeps plus blocked threads.
  std::size_t waiter_count() const;
  // Steps to the next pending deadline (if any, and not beyond `limit`); returns whether it
  // moved. Used by TestRuntime.
  bool advance_to_next(std::optional<TimePoint> limit = std::nullopt);

 private:
  friend class TestRuntime;
  struct Blocked {
    std::shared_ptr<detail::Activity> activity;  // busy tracking to restore on wake, if any
  };
  struct Key {
    TimePoint deadline;
    std::uint64_t seq;
    bool operator<(const Key& o) const noexcept {
      return deadline != o.deadline ? deadline < o.deadline : seq < o.seq;
    }
  };
  void wake_due_locked(TimePoint t);

  mutable std::mutex mutex_;
  std::condition_variable blocked_cv_;
  TimePoint now_;
  std::uint64_t seq_ = 0;
  std::map<Key, std::shared_ptr<detail::Waker>> sleepers_;
  std::map<Key, Blocked> blocked_;
};

// Periodic ticks: the first at `first`, then every `period` after it. Ticks that were missed
// (the caller came back later than a whole period) are skipped, not delivered in a burst: the
// next tick after a late one is the first instant first + k * period that lies after the late
// one's return. tick() is cancel-safe: a tick is used up only when tick() returns it.
class Interval {
 public:
  // `period` must be positive (a non-positive period is taken as 1 ns). The clock must outlive
  // the Interval.
  Interval(Clock& clock, TimePoint first, Duration period);

  // Waits for the next tick and returns its scheduled instant. Tasks only.
  Task<TimePoint> tick();
  // The scheduled instant of the next tick.
  TimePoint next_deadline() const noexcept { return next_; }
  Duration period() const noexcept { return period_; }
  // Restarts the schedule: the next tick is due at `first`.
  void reset(TimePoint first) noexcept { next_ = first; }

  // The next tick as one source of a first_of() wait (select.hpp): yields the tick's scheduled
  // instant and uses it up, as tick() does. The Interval must outlive it.
  class Ticked {
   public:
    using value_type = TimePoint;
    explicit Ticked(Interval& interval) : interval_(&interval) {}
    std::optional<value_type> try_take() { return interval_->try_tick(); }
    void watch(const std::shared_ptr<detail::Waker>& waker) {
      watch_ = interval_->clock_->watch_deadline(interval_->next_, waker);
    }
    void unwatch() { watch_.reset(); }

   private:
    Interval* interval_;
    detail::DeadlineWatch watch_;
  };
  Ticked when_tick() { return Ticked(*this); }

 private:
  // The due tick, used up, if now() has reached it.
  std::optional<TimePoint> try_tick();

  Clock* clock_;
  TimePoint next_;
  Duration period_;
};

// The clock of the runtime the calling thread belongs to (a worker, a TestRuntime driving thread,
// a thread started with spawn_thread or a blocking job of that runtime), else the system clock.
Clock& current_clock();

}  // namespace zuvo::runtime
