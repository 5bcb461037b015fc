#include "zuvo/runtime/runtime.hpp"

#include <asio/executor_work_guard.hpp>
#include <asio/multiple_exceptions.hpp>

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

#include "internal.hpp"
#include "zuvo/logging/log.hpp"
#include "zuvo/runtime/test_runtime.hpp"

namespace zuvo::runtime {

namespace detail {

void Activity::poke() noexcept {
  std::lock_guard lock(mutex_);
  if (!io_) return;
  try {
    asio::post(*io_, [] {});
  } catch (...) {
  }
}

void Activity::detach() noexcept {
  std::lock_guard lock(mutex_);
  io_ = nullptr;
}

void TaskStateBase::mark_finished(std::exception_ptr e) {
  Executor gone;
  {
    std::lock_guard lock(mutex);
    failure = std::move(e);
    finished.store(true, std::memory_order_release);
    if (join_waker) join_waker->wake();
    join_waker.reset();
    // The handle may outlive the runtime: it must not keep the strand (which belongs to the
    // runtime's io_context) past the task.
    gone = std::move(strand);
    strand = Executor();
  }
  cv.notify_all();
  if (activity) activity->poke();
}

void TaskStateBase::wait_blocking() {
  std::unique_lock lock(mutex);
  cv.wait(lock, [&] { return finished.load(std::memory_order_acquire); });
}

void TaskStateBase::request_abort() {
  abort_requested.store(true, std::memory_order_release);
  std::lock_guard lock(mutex);
  if (finished.load(std::memory_order_acquire)) return;
  try {
    // The signal belongs to the task's strand: emit it there.
    asio::post(strand, [self = shared_from_this()] {
      if (!self->finished.load(std::memory_order_acquire)) {
        self->signal.emit(asio::cancellation_type::terminal);
      }
    });
  } catch (...) {
  }
}

JoinError classify_failure(const std::exception_ptr& e, bool abort_requested) {
  // An `||` whose branches all ended with an exception (as all do when the task is aborted)
  // throws asio::multiple_exceptions holding the first.
  std::exception_ptr cur = e;
  for (int depth = 0; depth < 16; ++depth) {
    try {
      std::rethrow_exception(cur);
    } catch (const asio::multiple_exceptions& m) {
      if (!m.first_exception()) break;
      cur = m.first_exception();
      continue;
    } catch (...) {
    }
    break;
  }
  std::string text;
  try {
    std::rethrow_exception(cur);
  } catch (const std::system_error& se) {
    if (abort_requested && se.code() == asio::error::operation_aborted) {
      return JoinError{JoinError::Kind::Aborted, "task was aborted"};
    }
    text = se.what();
  } catch (const std::exception& ex) {
    text = ex.what();
  } catch (...) {
    text = "unknown exception";
  }
  ZUVO_ERROR(kTarget, "task_panicked", {"error", text});
  return JoinError{JoinError::Kind::Failed, std::move(text)};
}

}  // namespace detail

namespace {

// An io_context whose pending handlers (and the coroutine frames they own) can be destroyed
// before the object itself.
struct Io : asio::io_context {
  using asio::io_context::io_context;
  using asio::execution_context::shutdown;
};

using WorkGuard = asio::executor_work_guard<asio::io_context::executor_type>;

void run_loop(asio::io_context& io) {
  for (;;) {
    try {
      io.run();
      return;
    } catch (const std::exception& e) {
      ZUVO_ERROR(detail::kTarget, "handler_panicked", {"error", e.what()});
    } catch (...) {
      ZUVO_ERROR(detail::kTarget, "handler_panicked", {"error", "unknown exception"});
    }
  }
}

std::size_t default_workers() {
  return std::max<std::size_t>(2, std::thread::hardware_concurrency());
}

}  // namespace

struct Runtime::Impl {
  Impl(int hint, const Options& options)
      : io(hint),
        work(io.get_executor()),
        blocking_work(blocking_io.get_executor()),
        blocking_limit(std::max<std::size_t>(1, options.blocking_threads)),
        blocking_name(options.blocking_thread_name) {}

  Io io;
  std::optional<WorkGuard> work;
  Io blocking_io;
  std::optional<WorkGuard> blocking_work;
  std::vector<Thread> workers;
  std::mutex shutdown_mutex;
  std::atomic<bool> shut_down{false};

  // The blocking pool starts a thread when a job comes that no thread is free for, up to
  // `blocking_limit`; its threads then stay until shutdown. A program that starts with 16 idle
  // threads pays for each at launch (stacks mapped, the scheduler woken) before it has any work.
  std::mutex blocking_mutex;
  std::vector<Thread> blocking;            // under blocking_mutex
  std::size_t blocking_jobs = 0;           // posted and not yet finished, under blocking_mutex
  const std::size_t blocking_limit;
  const std::string blocking_name;
  bool blocking_closed = false;            // under blocking_mutex: shutdown has begun
};

Runtime::Runtime() : Runtime(Options{}) {}

Runtime::Runtime(Options options) {
  clock_ = options.clock ? options.clock : std::shared_ptr<Clock>(SystemClock::instance());
  const std::size_t n = options.worker_threads ? options.worker_threads : default_workers();
  // Concurrency hint 1: a handler that a worker posts (a task woken by another, a branch of an
  // `||` started or cancelled) and the completions of the I/O it waits for stay with that worker
  // instead of waking an idle worker or breaking into the one waiting for I/O; a joined capture
  // woke both workers about five times per block that way. Work posted from other threads (the
  // blocking pool, plain and real-time threads through the run time's channels) still wakes an
  // idle worker, and the scheduler keeps its locks, so every worker may run handlers.
  impl_ = std::make_unique<Impl>(1, options);
  auto start = [&](asio::io_context& io, const std::string& name, std::vector<Thread>& into,
                   Runtime* owner) {
    auto t = detail::spawn_thread_in(detail::ThreadContext{owner, clock_, nullptr}, name,
                                     [&io] { run_loop(io); }, std::nullopt);
    if (!t) {
      shutdown();
      throw std::runtime_error("cannot start runtime thread: " + t.error());
    }
    into.push_back(std::move(*t));
  };
  for (std::size_t i = 0; i < n; ++i) start(impl_->io, options.thread_name, impl_->workers, this);
}

Runtime::Runtime(Options options, TestMode) {
  clock_ = options.clock ? options.clock : std::shared_ptr<Clock>(SystemClock::instance());
  impl_ = std::make_unique<Impl>(1, options);
  activity_ = std::make_shared<detail::Activity>(impl_->io);
}

Runtime::~Runtime() { shutdown(); }

Runtime& Runtime::global() {
  // Never destroyed: tasks and threads may still use it while the process exits.
  static Runtime* rt = new Runtime();
  return *rt;
}

Runtime* Runtime::current() noexcept { return detail::thread_context().runtime; }

Executor Runtime::executor() const noexcept { return impl_->io.get_executor(); }

asio::io_context& Runtime::io_context() noexcept { return impl_->io; }

bool Runtime::is_shut_down() const noexcept { return impl_->shut_down.load(); }

void Runtime::wait_for(detail::TaskStateBase& state) { state.wait_blocking(); }

Result<Thread> Runtime::spawn_thread(std::string name, UniqueFunction<void()> body,
                                     std::optional<std::size_t> stack_size) {
  return detail::spawn_thread_in(detail::ThreadContext{nullptr, clock_, activity_}, std::move(name),
                                 std::move(body), stack_size);
}

void Runtime::shutdown() {
  if (!impl_) return;
  std::lock_guard lock(impl_->shutdown_mutex);
  if (impl_->shut_down.exchange(true)) return;
  const auto self = pthread_self();
  auto join_all = [&](std::vector<Thread>& threads) {
    for (auto& t : threads) {
      if (pthread_equal(t.native_handle(), self)) {
        t.detach();  // called from one of our own threads: it ends when its handler returns
      } else {
        t.join();
      }
    }
    threads.clear();
  };
  impl_->work.reset();
  impl_->io.stop();
  join_all(impl_->workers);
  impl_->blocking_work.reset();
  impl_->blocking_io.stop();
  std::vector<Thread> blocking;
  {
    std::lock_guard pool(impl_->blocking_mutex);
    impl_->blocking_closed = true;
    blocking.swap(impl_->blocking);
  }
  join_all(blocking);
  if (activity_) activity_->detach();
  // Destroys the tasks that are still pending: their frames unwind (without resuming) and their
  // handles report them aborted.
  impl_->io.shutdown();
  impl_->blocking_io.shutdown();
}

namespace detail {

void submit_blocking(Runtime& rt, UniqueFunction<void()> job) {
  auto& impl = *rt.impl_;
  {
    // Every job in the pool has a thread of its own until the limit is reached; beyond it, jobs
    // wait in the queue for the next free thread.
    std::lock_guard pool(impl.blocking_mutex);
    if (!impl.blocking_closed) {
      ++impl.blocking_jobs;
      if (impl.blocking_jobs > impl.blocking.size() && impl.blocking.size() < impl.blocking_limit) {
        auto t = spawn_thread_in(ThreadContext{nullptr, rt.clock_, nullptr}, impl.blocking_name,
                                 [io = &impl.blocking_io] { run_loop(*io); }, std::nullopt);
        if (t) {
          impl.blocking.push_back(std::move(*t));
        } else if (impl.blocking.empty()) {
          --impl.blocking_jobs;
          throw std::runtime_error("cannot start runtime thread: " + t.error());
        } else {
          ZUVO_WARN(kTarget, "blocking_thread_not_started", {"error", t.error()});
        }
      }
    }
  }
  auto activity = rt.activity_;
  if (activity) activity->acquire();
  asio::post(impl.blocking_io,
             [job = std::move(job), activity, clock = rt.clock_, impl = &impl]() mutable {
               {
                 ContextGuard guard(ThreadContext{nullptr, clock, activity});
                 job();
                 job = nullptr;
               }
               {
                 std::lock_guard pool(impl->blocking_mutex);
                 --impl->blocking_jobs;
               }
               if (activity) activity->release();
             });
}

std::shared_ptr<Activity> runtime_activity(Runtime& rt) noexcept { return rt.activity_; }

}  // namespace detail

// ---- TestRuntime ----------------------------------------------------------------------------

namespace {
Runtime::Options test_options(const TestRuntime::TestOptions& o) {
  Runtime::Options opts;
  opts.worker_threads = 0;
  opts.blocking_threads = o.blocking_threads;
  opts.clock = std::make_shared<ManualClock>(o.start);
  return opts;
}
}  // namespace

TestRuntime::TestRuntime() : TestRuntime(TestOptions{}) {}

TestRuntime::TestRuntime(TestOptions options)
    : Runtime(test_options(options), TestMode{}),
      manual_(std::static_pointer_cast<ManualClock>(clock_ptr())),
      auto_advance_(options.auto_advance) {}

TestRuntime::~TestRuntime() { shutdown(); }

bool TestRuntime::step() {
  auto& io = io_context();
  try {
    if (io.poll_one() > 0) return true;
    if (activity()->busy() > 0) {
      // A tracked thread is running: wait for a handler it posts, or for the poke it sends when
      // it stops being busy. The time limit only guards against a missed poke.
      io.run_one_for(std::chrono::milliseconds(20));
      return true;
    }
    return io.poll_one() > 0;
  } catch (const std::exception& e) {
    ZUVO_ERROR(detail::kTarget, "handler_panicked", {"error", e.what()});
    return true;
  }
}

bool TestRuntime::run_until(const std::function<bool()>& done) {
  detail::ContextGuard guard(detail::ThreadContext{this, clock_ptr(), nullptr});
  for (;;) {
    if (done()) return true;
    if (step()) continue;
    if (done()) return true;
    if (!auto_advance_ || !manual_->advance_to_next()) return false;
  }
}

void TestRuntime::run_until_idle() {
  detail::ContextGuard guard(detail::ThreadContext{this, clock_ptr(), nullptr});
  while (step()) {
  }
}

void TestRuntime::advance(Duration d) {
  const TimePoint target = manual_->now() + d;
  for (;;) {
    run_until_idle();
    if (!manual_->advance_to_next(target)) break;
  }
  manual_->advance_to(target);
  run_until_idle();
}

void TestRuntime::wait_for(detail::TaskStateBase& state) {
  if (!run_until([&] { return state.finished.load(std::memory_order_acquire); })) {
    throw std::runtime_error("test runtime stalled: the task can never complete");
  }
}

}  // namespace zuvo::runtime
