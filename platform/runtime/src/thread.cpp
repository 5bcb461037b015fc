/*
 * Runs a callable on a new pthread and gives the caller a movable handle that can join or detach
 * it. The spawning side derives a context from its own thread's, packs it with the name and body
 * into one heap object, and passes that to the thread's entry function, which runs the body and
 * logs what it throws. The name and the finished flag sit in a block shared by handle and thread,
 * so either may go first.
 */
#include "zuvo/runtime/thread.hpp"

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>

#include "internal.hpp"
#include "zuvo/runtime/runtime.hpp"
#include "zuvo/logging/log.hpp"

namespace zuvo::runtime {

namespace detail {

struct ThreadShared {
  std::string name;
  std::atomic<bool> finished{false};
};

struct ThreadAccess {
  static Thread make(pthread_t handle, std::shared_ptr<ThreadShared> shared) {
    return Thread(handle, std::move(shared));
  }
};

namespace {

struct Start {
  std::shared_ptr<ThreadShared> shared;
  ThreadContext ctx;
  UniqueFunction<void()> body;
};

void* thread_main(void* arg) noexcept {
  std::unique_ptr<Start> start(static_cast<Start*>(arg));
  // The kernel keeps at most 15 bytes of a thread's name.
  std::string short_name = start->shared->name.substr(0, 15);
  // A longer name would be refused outright, hence the cut; the full name stays in the shared
  // block for logs and name().
  pthread_setname_np(pthread_self(), short_name.c_str());
  // Copied out first, because the next step moves the context away and the count is released only
  // at the very end.
  auto activity = start->ctx.activity;
  {
    ContextGuard guard(std::move(start->ctx));
    try {
      start->body();
    } catch (const std::exception& e) {
      ZUVO_ERROR(kTarget, "thread_panicked", {"thread", start->shared->name}, {"error", e.what()});
    } catch (...) {
      ZUVO_ERROR(kTarget, "thread_panicked", {"thread", start->shared->name},
                 {"error", "unknown exception"});
    }
    try {
      start->body = nullptr;  // the body's captures go while the thread still counts as busy
    } catch (...) {
    }
  }
  // Pairs with the acquire load in is_finished(): whoever reads true also sees everything the body
  // wrote.
  start->shared->finished.store(true, std::memory_order_release);
  if (activity) activity->release();
  return nullptr;
}

}  // namespace

ThreadContext& thread_context() noexcept {
  thread_local ThreadContext ctx;
  return ctx;
}

Result<Thread> spawn_thread_in(ThreadContext ctx, std::string name, UniqueFunction<void()> body,
                               std::optional<std::size_t> stack_size) {
  auto shared = std::make_shared<ThreadShared>();
  shared->name = std::move(name);
  auto activity = ctx.activity;
  auto start = std::make_unique<Start>(Start{shared, std::move(ctx), std::move(body)});

  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  if (rc != 0) return Err{os_error_text(rc)};
  if (stack_size) {
    rc = pthread_attr_setstacksize(&attr, *stack_size);
    if (rc != 0) {
      pthread_attr_destroy(&attr);
      return Err{os_error_text(rc)};
    }
  }
  // Counted before the thread exists, since it may run to its end and release before
  // pthread_create even returns. A failed create gives the count back below.
  if (activity) activity->acquire();
  pthread_t handle{};
  rc = pthread_create(&handle, &attr, &thread_main, start.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    if (activity) activity->release();
    return Err{os_error_text(rc)};
  }
  // Until here a failure destroys the body and context on the calling thread.
  start.release();  // owned by the thread now
  return ThreadAccess::make(handle, std::move(shared));
}

}  // namespace detail

Thread::Thread(Thread&& other) noexcept
    : handle_(other.handle_), shared_(std::move(other.shared_)), joinable_(std::exchange(other.joinable_, false)) {}

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    // Lets go of the thread held so far, which keeps running, before its handle is overwritten.
    detach();
    handle_ = other.handle_;
    shared_ = std::move(other.shared_);
    joinable_ = std::exchange(other.joinable_, false);
  }
  return *this;
}

Thread::~Thread() { detach(); }

void Thread::join() {
  if (!joinable_) return;
  // Cleared first, so a second join() returns at once and the destructor does not detach a joined
  // handle.
  joinable_ = false;
  pthread_join(handle_, nullptr);
}

void Thread::detach() {
  if (!joinable_) return;
  joinable_ = false;
  pthread_detach(handle_);
}

bool Thread::is_finished() const noexcept {
  // A moved-from handle has no shared block and reports false.
  return shared_ && shared_->finished.load(std::memory_order_acquire);
}

const std::string& Thread::name() const noexcept {
  static const std::string empty;
  return shared_ ? shared_->name : empty;
}

Result<Thread> spawn_thread(std::string name, UniqueFunction<void()> body,
                            std::optional<std::size_t> stack_size) {
  const auto& here = detail::thread_context();
  // The new thread belongs to no runtime as a worker, but keeps the clock and, under a
  // TestRuntime, the busy tracking.
  detail::ThreadContext ctx{nullptr, here.clock, here.activity};
  if (!ctx.activity && here.runtime) {
    // A task of a TestRuntime (its driving thread is not itself tracked).
    ctx.activity = detail::runtime_activity(*here.runtime);
  }
  return detail::spawn_thread_in(std::move(ctx), std::move(name), std::move(body), stack_size);
}

std::string os_error_text(int error_number) {
  char buf[256];
  // This strerror_r returns the text, which need not be in buf. Error 12 on Linux gives "Cannot
  // allocate memory (os error 12)".
  const char* text = strerror_r(error_number, buf, sizeof buf);
  return std::string(text) + " (os error " + std::to_string(error_number) + ")";
}

}  // namespace zuvo::runtime
