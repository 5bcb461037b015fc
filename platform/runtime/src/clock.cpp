/*
 * Time comes either from the system or from a clock that moves only when told to. The manual clock
 * keeps sleeping tasks and blocked threads in two deadline-ordered collections under one mutex;
 * advancing it sets the time, then wakes and removes whatever is due. Interval builds a periodic
 * schedule on any clock by sleeping until the next instant and then claiming it.
 */
#include "zuvo/runtime/clock.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>

#include <thread>

#include "internal.hpp"
#include "zuvo/runtime/detail/waker.hpp"

namespace zuvo::runtime {

Task<void> Clock::sleep_for(Duration duration) { return sleep_until(now() + duration); }

// ---- SystemClock ----------------------------------------------------------------------------

Task<void> SystemClock::sleep_until(TimePoint deadline) {
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  co_await timer.async_wait(asio::use_awaitable);
}

void SystemClock::block_until(TimePoint deadline) { std::this_thread::sleep_until(deadline); }

detail::DeadlineWatch SystemClock::watch_deadline(TimePoint deadline,
                                                  const std::shared_ptr<detail::Waker>& waker) {
  // The waker's own timer ends its park at the deadline: no timer of its own, nothing to undo.
  waker->wake_no_later_than(deadline);
  return {};
}

std::shared_ptr<SystemClock> SystemClock::instance() {
  static const std::shared_ptr<SystemClock> clock = std::make_shared<SystemClock>();
  return clock;
}

// ---- ManualClock ----------------------------------------------------------------------------

ManualClock::ManualClock(TimePoint start) : now_(start) {}

ManualClock::~ManualClock() = default;

TimePoint ManualClock::now() const noexcept {
  std::lock_guard lock(mutex_);
  return now_;
}

Task<void> ManualClock::sleep_until(TimePoint deadline) {
  std::shared_ptr<detail::Waker> mine;
  Key key{};
  // Removes the sleeper when the coroutine ends early, for example by cancellation, so no stale
  // deadline is left for the clock to advance to.
  struct Leave {
    ManualClock* clock;
    Key* key;
    std::shared_ptr<detail::Waker>* w;
    ~Leave() {
      if (!*w) return;
      std::lock_guard lock(clock->mutex_);
      auto it = clock->sleepers_.find(*key);
      // The key may be unset or left from an earlier round when a new waker has not been
      // registered yet; comparing the waker keeps another sleeper's entry from being erased.
      if (it != clock->sleepers_.end() && it->second == *w) clock->sleepers_.erase(it);
    }
  } leave{this, &key, &mine};

  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (now_ >= deadline) co_return;
    }
    mine = co_await detail::make_waker();
    {
      std::lock_guard lock(mutex_);
      // The mutex was free while the waker was made, so time may have moved past the deadline.
      // Checking again under the same lock as the insertion leaves no gap for an advance to slip
      // through.
      if (now_ >= deadline) co_return;
      key = Key{deadline, seq_++};
      sleepers_.emplace(key, mine);
    }
    co_await mine->park();
  }
}

detail::DeadlineWatch ManualClock::watch_deadline(TimePoint deadline,
                                                  const std::shared_ptr<detail::Waker>& waker) {
  std::lock_guard lock(mutex_);
  if (now_ >= deadline) {
    waker->wake();
    return {};
  }
  const Key key{deadline, seq_++};
  sleepers_.emplace(key, waker);
  // Erasing by key does nothing if the entry was already woken and removed. The callable holds a
  // bare pointer to the clock, which must outlive it.
  return detail::DeadlineWatch([this, key] {
    std::lock_guard hold(mutex_);
    sleepers_.erase(key);
  });
}

void ManualClock::block_until(TimePoint deadline) {
  std::unique_lock lock(mutex_);
  if (now_ >= deadline) return;
  auto activity = detail::thread_context().activity;
  Key key{deadline, seq_++};
  // Registered before the activity is released, so a driver that finds no thread busy can already
  // see this deadline.
  blocked_.emplace(key, Blocked{activity});
  // The thread stops counting as busy while it waits; the thread that advances the clock makes
  // it busy again before waking it, so that a TestRuntime cannot race ahead of it.
  if (activity) activity->release();
  // The condition variable is shared by all blocked threads, so one woken for another's deadline
  // waits on. The advancing thread has already erased this entry.
  blocked_cv_.wait(lock, [&] { return now_ >= deadline; });
}

// The caller must hold mutex_ and have set now_ to at least t, or the notified threads would go
// back to waiting.
void ManualClock::wake_due_locked(TimePoint t) {
  while (!sleepers_.empty() && sleepers_.begin()->first.deadline <= t) {
    sleepers_.begin()->second->wake();
    sleepers_.erase(sleepers_.begin());
  }
  bool any = false;
  while (!blocked_.empty() && blocked_.begin()->first.deadline <= t) {
    if (blocked_.begin()->second.activity) blocked_.begin()->second.activity->acquire();
    blocked_.erase(blocked_.begin());
    any = true;
  }
  if (any) blocked_cv_.notify_all();
}

void ManualClock::advance(Duration d) { advance_to(now() + d); }

// With now at 10 and deadlines at 12 and 15, advancing to 14 wakes the first at 12 and stops at
// 14. The lock is held throughout, so sleeps started by woken tasks are not stepped through here.
// A target in the past changes nothing.
void ManualClock::advance_to(TimePoint t) {
  std::lock_guard lock(mutex_);
  // Step through the pending deadlines so that each wake happens at its own instant.
  for (;;) {
    std::optional<TimePoint> next;
    if (!sleepers_.empty()) next = sleepers_.begin()->first.deadline;
    if (!blocked_.empty() && (!next || blocked_.begin()->first.deadline < *next)) {
      next = blocked_.begin()->first.deadline;
    }
    if (!next || *next > t) break;
    if (*next > now_) now_ = *next;
    wake_due_locked(now_);
  }
  if (t > now_) now_ = t;
}

std::optional<TimePoint> ManualClock::next_deadline() const {
  std::lock_guard lock(mutex_);
  std::optional<TimePoint> next;
  if (!sleepers_.empty()) next = sleepers_.begin()->first.deadline;
  if (!blocked_.empty() && (!next || blocked_.begin()->first.deadline < *next)) {
    next = blocked_.begin()->first.deadline;
  }
  return next;
}

std::size_t ManualClock::waiter_count() const {
  std::lock_guard lock(mutex_);
  return sleepers_.size() + blocked_.size();
}

// Moves to a single deadline, so the caller can run the woken tasks before the next step. Returns
// false, with time unchanged, when nothing is pending or the earliest deadline lies beyond the
// limit.
bool ManualClock::advance_to_next(std::optional<TimePoint> limit) {
  std::lock_guard lock(mutex_);
  std::optional<TimePoint> next;
  if (!sleepers_.empty()) next = sleepers_.begin()->first.deadline;
  if (!blocked_.empty() && (!next || blocked_.begin()->first.deadline < *next)) {
    next = blocked_.begin()->first.deadline;
  }
  if (!next || (limit && *next > *limit)) return false;
  if (*next > now_) now_ = *next;
  wake_due_locked(now_);
  return true;
}

// ---- Interval -------------------------------------------------------------------------------

Interval::Interval(Clock& clock, TimePoint first, Duration period)
    : clock_(&clock), next_(first), period_(period > Duration::zero() ? period : Duration(1)) {}

Task<TimePoint> Interval::tick() {
  for (;;) {
    co_await clock_->sleep_until(next_);
    // The tick is used up only here, after the wait has been won.
    co_await detail::settle();
    co_await detail::throw_if_cancelled();
    // Empty if the schedule moved on during the wait; the loop then sleeps until the new instant.
    if (auto due = try_tick()) co_return *due;
  }
}

// Returns the scheduled instant rather than the current time, and leaves the schedule untouched
// when it is not yet due.
std::optional<TimePoint> Interval::try_tick() {
  const TimePoint due = next_;
  const TimePoint now = clock_->now();
  if (now < due) return std::nullopt;
  TimePoint next = due + period_;
  if (next <= now) {
    // Missed ticks: skip to the first instant of the schedule after now.
    auto missed = (now - due) / period_;
    // With due 100, period 10 and now 135, missed is 3 and the next tick is 140: one late tick
    // stands for all the missed ones, and the schedule keeps its phase.
    next = due + period_ * (missed + 1);
  }
  next_ = next;
  return due;
}

Clock& current_clock() {
  auto& ctx = detail::thread_context();
  if (ctx.clock) return *ctx.clock;
  return *SystemClock::instance();
}

}  // namespace zuvo::runtime
