// The asynchronous run time: tasks (C++20 coroutines over Asio) on a pool of worker threads, a
// pool of threads for blocking work, and the clock that tasks use.
//
// Lifecycle: the program uses Runtime::global() (created on first use, N workers, the system
// clock) and calls its shutdown() at exit; tests make their own Runtime or a TestRuntime
// (test_runtime.hpp). shutdown() (or the destructor) stops the workers, waits for running
// blocking jobs, and destroys the tasks still pending (their coroutine frames unwind without
// resuming; their JoinHandles report them as aborted).
//
// Threads: every spawned task runs on its own strand: its body, including the branches of its
// `||` / `&&` waits, never runs on two threads at once, but may move between worker threads.
// Different tasks run in parallel. Everything here may be called from any thread unless noted.
//
// Errors: an exception escaping a task body is caught, logged (ERROR, target "zuvo::runtime",
// message "task_panicked", field `error`) and reported to JoinHandle::join(); it never ends the
// process.
#pragma once

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "zuvo/runtime/clock.hpp"
#include "zuvo/runtime/detail/waker.hpp"
#include "zuvo/runtime/function.hpp"
#include "zuvo/runtime/result.hpp"
#include "zuvo/runtime/task.hpp"
#include "zuvo/runtime/thread.hpp"

namespace zuvo::runtime {

// Why a task produced no value.
struct JoinError {
  enum class Kind { Aborted, Failed };
  Kind kind = Kind::Failed;
  // Failed: the escaped exception's what() ("unknown exception" when it was not a
  // std::exception). Aborted: "task was aborted".
  std::string message;

  bool is_aborted() const noexcept { return kind == Kind::Aborted; }
  bool is_failed() const noexcept { return kind == Kind::Failed; }
  friend bool operator==(const JoinError&, const JoinError&) = default;
};

class Runtime;

namespace detail {

class Activity;

// Shared between a spawned task, its JoinHandle and Runtime::block_on.
struct TaskStateBase : std::enable_shared_from_this<TaskStateBase> {
  explicit TaskStateBase(Executor strand_ex) : strand(std::move(strand_ex)) {}
  virtual ~TaskStateBase() = default;

  // Called on the task's strand when the body has ended (or its frame is destroyed unrun).
  void mark_finished(std::exception_ptr failure);
  // Blocks the calling plain thread until finished.
  void wait_blocking();
  // Posts the abort request to the strand.
  void request_abort();

  Executor strand;
  asio::cancellation_signal signal;  // touched on the strand only
  std::atomic<bool> abort_requested{false};
  std::atomic<bool> finished{false};
  std::mutex mutex;
  std::condition_variable cv;
  std::shared_ptr<Waker> join_waker;  // under mutex
  std::exception_ptr failure;         // the escaped exception, for block_on
  std::shared_ptr<Activity> activity; // TestRuntime only: pokes the driver on finish
};

template <class T>
struct TaskState : TaskStateBase {
  using TaskStateBase::TaskStateBase;
  std::optional<Result<T, JoinError>> outcome;  // under mutex
  bool joined = false;
};

// Logs an escaped exception and turns it into a JoinError (abort when requested and the
// exception is operation_aborted).
JoinError classify_failure(const std::exception_ptr& e, bool abort_requested);

template <class T>
Task<void> run_task(Task<T> body, std::shared_ptr<TaskState<T>> state) {
  // Marks the task finished even when the frame is destroyed without being resumed (shutdown).
  struct Finish {
    std::shared_ptr<TaskState<T>> st;
    bool done = false;
    ~Finish() {
      if (done) return;
      {
        std::lock_guard lock(st->mutex);
        if (!st->outcome) st->outcome.emplace(Err{JoinError{JoinError::Kind::Aborted, "task was aborted"}});
      }
      st->mark_finished(nullptr);
    }
  } finish{state};

  std::exception_ptr failure;
  std::optional<Result<T, JoinError>> result;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(body);
      result.emplace();
    } else {
      result.emplace(co_await std::move(body));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    result.emplace(Err{classify_failure(failure, state->abort_requested.load())});
  }
  {
    std::lock_guard lock(state->mutex);
    state->outcome = std::move(result);
  }
  finish.done = true;
  state->mark_finished(std::move(failure));
}

// Runs `job` on the blocking pool (counting it as busy under a TestRuntime).
void submit_blocking(Runtime& rt, UniqueFunction<void()> job);
// The runtime's busy tracking (TestRuntime), else null.
std::shared_ptr<Activity> runtime_activity(Runtime& rt) noexcept;

template <class R>
struct BlockingState {
  std::mutex mutex;
  bool done = false;
  std::optional<std::conditional_t<std::is_void_v<R>, char, R>> value;
  std::exception_ptr error;
  std::shared_ptr<Waker> waker;
};

}  // namespace detail

// The handle of a spawned task. Move-only; dropping it detaches the task (it runs on).
template <class T>
class JoinHandle {
 public:
  JoinHandle() = default;
  JoinHandle(JoinHandle&&) noexcept = default;
  JoinHandle& operator=(JoinHandle&&) noexcept = default;
  JoinHandle(const JoinHandle&) = delete;
  JoinHandle& operator=(const JoinHandle&) = delete;
  ~JoinHandle() = default;

  // Asks the task to stop: its pending wait (or, if it is not waiting, its next one) ends with
  // asio::error::operation_aborted, and the body unwinds. A task that catches that and returns
  // normally still reports its value. No effect once finished. Any thread.
  void abort() const;
  bool is_finished() const noexcept { return state_ && state_->finished.load(std::memory_order_acquire); }
  bool valid() const noexcept { return state_ != nullptr; }

  // Waits for the end of the task: its value, or JoinError (aborted, or failed with the escaped
  // exception's text). Cancel-safe: a join() that loses a race leaves the outcome for the next.
  // The outcome is handed out once; a later join() reports Failed "task already joined".
  Task<Result<T, JoinError>> join();

 private:
  friend class Runtime;
  explicit JoinHandle(std::shared_ptr<detail::TaskState<T>> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::TaskState<T>> state_;
};

class Runtime {
 public:
  struct Options {
    // Worker threads running tasks (0: the number of cores, at least 2).
    std::size_t worker_threads = 0;
    // Threads of the blocking pool at most, each started when a job finds none free (jobs beyond
    // that wait in a queue).
    std::size_t blocking_threads = 16;
    // Names of the worker and blocking threads (at most 15 bytes are kept).
    std::string thread_name = "zuvo-rt-worker";
    std::string blocking_thread_name = "zuvo-rt-block";
    // The clock tasks use; the system clock when null.
    std::shared_ptr<Clock> clock;
  };

  Runtime();
  explicit Runtime(Options options);
  virtual ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The program's runtime, created on first use with default Options; it lives until the process
  // ends (call shutdown() at exit to stop it in order).
  static Runtime& global();
  // The runtime whose worker (or TestRuntime driving) thread calls this, else nullptr.
  static Runtime* current() noexcept;

  // The executor of the worker pool (not a strand: use spawn() to run a task).
  Executor executor() const noexcept;
  Clock& clock() const noexcept { return *clock_; }
  const std::shared_ptr<Clock>& clock_ptr() const noexcept { return clock_; }

  // Starts `task` on a strand of its own. Returns at once; the task begins on a worker.
  template <class T>
  JoinHandle<T> spawn(Task<T> task);

  // Runs `f` on the blocking pool; the awaiting task resumes (on its own strand) with f's result
  // or rethrows its exception. If the awaiting task is aborted meanwhile, f still runs to its end
  // and its result is dropped. Tasks only.
  template <class F>
  Task<std::invoke_result_t<std::decay_t<F>&>> spawn_blocking(F f);

  // Runs `task` to its end and returns its value, or rethrows what escaped it. Blocks the
  // calling thread, which must not be a worker of this runtime (throws std::logic_error). If the
  // runtime shuts down first, throws std::runtime_error "runtime shut down".
  template <class T>
  T block_on(Task<T> task);

  // Starts a named plain thread tracked by this runtime (see spawn_thread in thread.hpp).
  Result<Thread> spawn_thread(std::string name, UniqueFunction<void()> body,
                              std::optional<std::size_t> stack_size = std::nullopt);

  // Stops the workers and the blocking pool and destroys the pending tasks. Idempotent. Must not
  // be called from one of this runtime's threads.
  void shutdown();
  bool is_shut_down() const noexcept;

 protected:
  struct TestMode {};
  // A runtime without worker threads: the caller's thread runs the handlers (TestRuntime).
  Runtime(Options options, TestMode);

  asio::io_context& io_context() noexcept;
  const std::shared_ptr<detail::Activity>& activity() const noexcept { return activity_; }
  // Waits until `state` has finished. Multi-thread mode: blocks on it. Test mode: runs the
  // handlers (overridden by TestRuntime).
  virtual void wait_for(detail::TaskStateBase& state);

 private:
  friend void detail::submit_blocking(Runtime&, UniqueFunction<void()>);
  friend std::shared_ptr<detail::Activity> detail::runtime_activity(Runtime&) noexcept;
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::shared_ptr<Clock> clock_;
  std::shared_ptr<detail::Activity> activity_;
};

// The current runtime's spawn / spawn_blocking (Runtime::current(); throws std::logic_error when
// the calling thread belongs to none).
template <class T>
JoinHandle<T> spawn(Task<T> task);
template <class F>
Task<std::invoke_result_t<std::decay_t<F>&>> spawn_blocking(F f);

// ---- template bodies ------------------------------------------------------------------------

template <class T>
void JoinHandle<T>::abort() const {
  if (state_) state_->request_abort();
}

template <class T>
Task<Result<T, JoinError>> JoinHandle<T>::join() {
  auto state = state_;
  if (!state) co_return Err{JoinError{JoinError::Kind::Failed, "invalid task handle"}};
  co_await detail::settle();
  auto cs = co_await asio::this_coro::cancellation_state;
  std::shared_ptr<detail::Waker> mine;
  detail::ClearWakerOnExit<std::mutex> leave{state->mutex, state->join_waker, mine};
  for (;;) {
    {
      std::lock_guard lock(state->mutex);
      if (state->joined) co_return Err{JoinError{JoinError::Kind::Failed, "task already joined"}};
      if (state->finished.load() && state->outcome) {
        if (cs.cancelled() != asio::cancellation_type::none) detail::throw_aborted();
        state->joined = true;
        Result<T, JoinError> out = std::move(*state->outcome);
        state->outcome.reset();
        co_return out;
      }
    }
    mine = co_await detail::make_waker();
    {
      std::lock_guard lock(state->mutex);
      state->join_waker = mine;
      if (state->finished.load()) mine->wake();
    }
    co_await mine->park();
  }
}

template <class T>
JoinHandle<T> Runtime::spawn(Task<T> task) {
  auto strand = asio::make_strand(io_context().get_executor());
  auto state = std::make_shared<detail::TaskState<T>>(Executor(strand));
  state->activity = activity_;
  asio::co_spawn(Executor(strand), detail::run_task<T>(std::move(task), state),
                 asio::bind_cancellation_slot(state->signal.slot(), asio::detached));
  return JoinHandle<T>(std::move(state));
}

template <class F>
Task<std::invoke_result_t<std::decay_t<F>&>> Runtime::spawn_blocking(F f) {
  using R = std::invoke_result_t<std::decay_t<F>&>;
  auto state = std::make_shared<detail::BlockingState<R>>();
  detail::submit_blocking(*this, [state, fn = std::move(f)]() mutable {
    std::exception_ptr error;
    std::optional<std::conditional_t<std::is_void_v<R>, char, R>> value;
    try {
      if constexpr (std::is_void_v<R>) {
        fn();
        value.emplace('\0');
      } else {
        value.emplace(fn());
      }
    } catch (...) {
      error = std::current_exception();
    }
    // Every reference to the result (and to an exception) moves into the state: the awaiting
    // task is then the only side that touches it.
    std::lock_guard lock(state->mutex);
    state->done = true;
    state->value = std::move(value);
    state->error = std::move(error);
    if (state->waker) state->waker->wake();
    state->waker.reset();
  });

  std::shared_ptr<detail::Waker> mine;
  detail::ClearWakerOnExit<std::mutex> leave{state->mutex, state->waker, mine};
  for (;;) {
    {
      std::lock_guard lock(state->mutex);
      if (state->done) {
        if (state->error) {
          std::exception_ptr e = std::move(state->error);
          state->error = nullptr;
          std::rethrow_exception(std::move(e));
        }
        if constexpr (std::is_void_v<R>) {
          co_return;
        } else {
          co_return std::move(*state->value);
        }
      }
    }
    mine = co_await detail::make_waker();
    {
      std::lock_guard lock(state->mutex);
      state->waker = mine;
      if (state->done) mine->wake();
    }
    co_await mine->park();
  }
}

template <class T>
T Runtime::block_on(Task<T> task) {
  if (Runtime::current() == this) throw std::logic_error("block_on called from a thread of the same runtime");
  auto handle = spawn(std::move(task));
  auto& state = *handle.state_;
  wait_for(state);
  if (!state.finished.load()) throw std::runtime_error("runtime shut down");
  std::unique_lock lock(state.mutex);
  if (state.failure) {
    std::exception_ptr e = std::move(state.failure);
    state.failure = nullptr;
    lock.unlock();
    std::rethrow_exception(std::move(e));
  }
  if (!state.outcome || !state.outcome->has_value()) {
    throw std::runtime_error(state.outcome ? state.outcome->error().message : "task was aborted");
  }
  if constexpr (std::is_void_v<T>) {
    return;
  } else {
    return std::move(**state.outcome);
  }
}

template <class T>
JoinHandle<T> spawn(Task<T> task) {
  Runtime* rt = Runtime::current();
  if (!rt) throw std::logic_error("spawn: not on a runtime thread");
  return rt->spawn(std::move(task));
}

template <class F>
Task<std::invoke_result_t<std::decay_t<F>&>> spawn_blocking(F f) {
  Runtime* rt = Runtime::current();
  if (!rt) throw std::logic_error("spawn_blocking: not on a runtime thread");
  return rt->spawn_blocking(std::move(f));
}

}  // namespace zuvo::runtime
