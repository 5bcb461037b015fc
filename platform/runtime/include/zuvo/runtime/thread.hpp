// Named plain threads.
//
// spawn_thread starts `body` on a new thread with the given name (cut to the system's 15-byte
// limit) and optional stack size. A failure to create the thread is returned as its error text
// "<system description> (os error <n>)", never thrown or fatal. An exception escaping the body is
// caught and logged (ERROR, target "zuvo::runtime", message "thread_panicked", fields `thread`,
// `error`); it never ends the process.
//
// When called from a thread that belongs to a runtime (a task on a worker, a thread started
// this way, a blocking-pool job), the new thread inherits that runtime's clock for
// current_clock(); under a TestRuntime it also counts as busy while it runs (except while it
// blocks in ManualClock::block_until), so that the test clock does not jump ahead of it.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "zuvo/runtime/function.hpp"
#include "zuvo/runtime/result.hpp"

namespace zuvo::runtime {

namespace detail {
struct ThreadShared;
struct ThreadAccess;
}  // namespace detail

// The handle of a thread started by spawn_thread. Move-only; dropping a joinable handle detaches
// the thread (it runs on and cleans up after itself).
class Thread {
 public:
  Thread() = default;
  Thread(Thread&& other) noexcept;
  Thread& operator=(Thread&& other) noexcept;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  ~Thread();

  bool joinable() const noexcept { return joinable_; }
  // Waits for the body to end. Must not be called from the thread itself.
  void join();
  void detach();
  // Whether the body has returned (or unwound).
  bool is_finished() const noexcept;
  const std::string& name() const noexcept;
  pthread_t native_handle() const noexcept { return handle_; }

 private:
  friend struct detail::ThreadAccess;
  Thread(pthread_t handle, std::shared_ptr<detail::ThreadShared> shared) noexcept
      : handle_(handle), shared_(std::move(shared)), joinable_(true) {}

  pthread_t handle_{};
  std::shared_ptr<detail::ThreadShared> shared_;
  bool joinable_ = false;
};

// Starts a named thread. `stack_size` in bytes (rounded up by the system as it requires).
// Thread-safe; any thread.
Result<Thread> spawn_thread(std::string name, UniqueFunction<void()> body,
                            std::optional<std::size_t> stack_size = std::nullopt);

// "<strerror text> (os error <n>)", the form in which system failures are reported.
std::string os_error_text(int error_number);

}  // namespace zuvo::runtime
