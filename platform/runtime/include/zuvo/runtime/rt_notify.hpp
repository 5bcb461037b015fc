// A wake-up from a real-time thread to a task.
//
// notify() is real-time safe: one non-blocking write(2) to an eventfd; no lock, no allocation,
// no logging. wait() (tasks only, one at a time) completes once notify() has been called since
// the last wait() completed, and consumes every notify() made until then (several notifies
// between two waits wake one wait). It is cancel-safe: a wait that loses a `||` race or is
// aborted consumes nothing.
//
// The first wait() ties the object to the calling task's io_context; later waits must come from
// tasks of the same runtime. Destroy it only when no wait() is pending and no thread can still
// call notify().
#pragma once

#include <memory>
#include <optional>

#include "zuvo/runtime/result.hpp"
#include "zuvo/runtime/task.hpp"

namespace zuvo::runtime {

class RtNotify {
 public:
  // Error text "<system description> (os error <n>)" when the eventfd cannot be made.
  static Result<RtNotify> create();

  RtNotify(RtNotify&& other) noexcept;
  RtNotify& operator=(RtNotify&& other) noexcept;
  RtNotify(const RtNotify&) = delete;
  RtNotify& operator=(const RtNotify&) = delete;
  ~RtNotify();

  // Real-time safe; any thread.
  void notify() const noexcept;
  Task<void> wait();

 private:
  struct Waiter;
  explicit RtNotify(int fd) noexcept;
  int fd_ = -1;
  std::unique_ptr<Waiter> waiter_;
};

}  // namespace zuvo::runtime
