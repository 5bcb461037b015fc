// A wake-up from a real-time thread to a task.
//
// notify() is real-time safe: one non-blocking write(2) to an eventfd; no lock, no allocation,
// no logging. wait() (tasks only, one at a time) completes once notify() has been called since
// the last wait() completed, and consumes every notify() made until then (several notifies
// between two waits wake one wait). It is cancel-safe: a wait that loses a `||` race or is
// aborted consumes nothing.
//
// The object owns only the eventfd: a wait() registers it with the calling task's io_context for
// as long as that wait is pending and unregisters it when the wait ends (completes, loses a race
// or is aborted, also by its runtime shutting down). So the object is tied to no runtime between
// waits: successive waits may come from different runtimes, and it may outlive every runtime that
// waited on it (a real-time thread may keep notifying and destroy it after the runtime is gone).
// Destroy it only when no wait() is pending and no thread can still call notify().
#pragma once

#include <memory>

#include "zuvo/runtime/result.hpp"
#include "zuvo/runtime/task.hpp"

namespace zuvo::runtime {

namespace detail {
class Waker;
}

class RtNotify {
 public:
  // Error text "<system description> (os error <n>)" when the eventfd cannot be made.
  static Result<RtNotify> create();

  RtNotify(RtNotify&& other) noexcept;
  RtNotify& operator=(RtNotify&& other) noexcept;
  RtNotify(const RtNotify&) = delete;
  RtNotify& operator=(const RtNotify&) = delete;
  ~RtNotify();

  // Keeps the eventfd registered with one task's io_context across several waits of that task,
  // so that a task waking often does not register and unregister it each time. Made empty; the
  // first wait(session) registers it. Destroy it on that task (or with its frame), before the
  // RtNotify.
  class Session {
   public:
    Session() noexcept;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session();

   private:
    friend class RtNotify;
    struct Registration;
    std::unique_ptr<Registration> registration_;
  };

  // Real-time safe; any thread.
  void notify() const noexcept;

  // For a first_of() source (select.hpp) over what the notifies announce. consume() takes every
  // notify made so far without waiting (true if there was one); watch() wakes `waker` at the
  // next notify (also one made just before it), registering the eventfd in `session` (with the
  // waker's executor) if not yet; unwatch() stops that. Tasks only, on the waker's executor; the
  // source looks again after watch(), as first_of() does, so a notify between its look and the
  // watch is never missed.
  bool consume() const noexcept;
  void watch(Session& session, const std::shared_ptr<detail::Waker>& waker);
  static void unwatch(Session& session) noexcept;
  // Registers the eventfd for this wait only.
  Task<void> wait();
  // Registers it in `session` (if not yet) and leaves it there.
  Task<void> wait(Session& session);

 private:
  explicit RtNotify(int fd) noexcept;
  int fd_ = -1;
};

}  // namespace zuvo::runtime
