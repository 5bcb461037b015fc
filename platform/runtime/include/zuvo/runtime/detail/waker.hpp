// Internal: the parking primitive behind every wait of this library.
//
// A wait is built as "try; else register a Waker where the producer will find it; park; try
// again". The Waker carries no data: a wake only says "look again". Parking is an
// asio::steady_timer wait (so asio's per-operation cancellation, `||` and task abort work on it)
// that a wake ends by moving the timer's expiry into the past on the waiter's own executor.
#pragma once

#include <asio/steady_timer.hpp>

#include <atomic>
#include <memory>
#include <mutex>

#include "zuvo/runtime/task.hpp"

namespace zuvo::runtime::detail {

class Waker : public std::enable_shared_from_this<Waker> {
 public:
  // `ex` must be the executor (strand) of the task that parks.
  explicit Waker(const Executor& ex);
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;

  // Any thread, any number of times; only the first counts. Never blocks on the waiter.
  void wake() noexcept;
  bool woken() const noexcept { return woken_.load(std::memory_order_acquire); }

  // Makes the next park() end by itself at `deadline` (on the steady clock) if it is not woken
  // earlier. On the waiter's executor only, before park().
  void wake_no_later_than(std::chrono::steady_clock::time_point deadline);

  const Executor& executor() const noexcept { return executor_; }

  // Completes after wake() (also when wake() came before park()). Throws
  // std::system_error(asio::error::operation_aborted) when the task is cancelled instead; when
  // both happened, cancellation wins, so that the caller takes nothing it will not return.
  Task<void> park();

 private:
  Executor executor_;
  asio::steady_timer timer_;
  std::atomic<bool> woken_{false};
};

// Clears a state's single waker slot when the wait that registered `mine` in it leaves (it
// completed, lost a race or was aborted), unless another wait has registered since.
template <class Mutex>
struct ClearWakerOnExit {
  Mutex& mutex;
  std::shared_ptr<Waker>& slot;
  const std::shared_ptr<Waker>& mine;
  ~ClearWakerOnExit() {
    if (!mine) return;
    std::lock_guard lock(mutex);
    if (slot == mine) slot.reset();
  }
};

// Throws std::system_error(asio::error::operation_aborted).
[[noreturn]] void throw_aborted();

// Makes a Waker on the calling task's executor.
Task<std::shared_ptr<Waker>> make_waker();

// Throws operation_aborted when the calling task's cancellation state is set. Called right before
// a wait takes its item, so that a branch that has already lost its race takes nothing.
Task<void> throw_if_cancelled();

// Ensures the calling coroutine has suspended at least once since its co_spawn began, so that
// its result is handed to a parallel group inline (not posted) when it completes. Called before
// taking an item that was available at once.
Task<void> settle();

}  // namespace zuvo::runtime::detail
