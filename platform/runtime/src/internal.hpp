// Internal pieces shared by the runtime's sources.
#pragma once

#include <asio/io_context.hpp>

#include <atomic>
#include <memory>
#include <mutex>

#include "zuvo/runtime/clock.hpp"
#include "zuvo/runtime/thread.hpp"

namespace zuvo::runtime {
class Runtime;
}

namespace zuvo::runtime::detail {

// Busy tracking for a TestRuntime: how many tracked threads and blocking jobs are running. When
// the count drops to zero, or a task finishes, the driver is poked (a no-op handler is posted so
// that a driver waiting in run_one wakes).
class Activity {
 public:
  explicit Activity(asio::io_context& io) : io_(&io) {}

  void acquire() noexcept { busy_.fetch_add(1, std::memory_order_acq_rel); }
  void release() noexcept {
    if (busy_.fetch_sub(1, std::memory_order_acq_rel) == 1) poke();
  }
  int busy() const noexcept { return busy_.load(std::memory_order_acquire); }
  void poke() noexcept;
  // The runtime is going away: no more pokes.
  void detach() noexcept;

 private:
  std::atomic<int> busy_{0};
  std::mutex mutex_;
  asio::io_context* io_;
};

// What a thread knows about the runtime it belongs to.
struct ThreadContext {
  Runtime* runtime = nullptr;              // set on workers and a TestRuntime's driving thread
  std::shared_ptr<Clock> clock;            // null: the system clock
  std::shared_ptr<Activity> activity;      // non-null: this thread is tracked (counts as busy)
};

ThreadContext& thread_context() noexcept;

// Sets the calling thread's context for the lifetime of the guard.
class ContextGuard {
 public:
  explicit ContextGuard(ThreadContext ctx) : saved_(std::move(thread_context())) {
    thread_context() = std::move(ctx);
  }
  ~ContextGuard() { thread_context() = std::move(saved_); }
  ContextGuard(const ContextGuard&) = delete;
  ContextGuard& operator=(const ContextGuard&) = delete;

 private:
  ThreadContext saved_;
};

// Starts a thread with the given context (its activity, if any, is acquired before the thread
// starts and released when the body has ended).
Result<Thread> spawn_thread_in(ThreadContext ctx, std::string name, UniqueFunction<void()> body,
                               std::optional<std::size_t> stack_size);

inline constexpr const char* kTarget = "zuvo::runtime";

}  // namespace zuvo::runtime::detail
