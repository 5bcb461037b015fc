// A lock that tasks await without blocking their thread. Waiters get it in the order in which
// they began to wait. Waiting is cancel-safe: a task aborted while waiting takes nothing.
//
//   auto guard = co_await mutex.lock();   // tasks only
//   ...                                   // released when `guard` goes (or guard.unlock())
//
// lock() may be awaited from any task; unlock from any thread.
#pragma once

#include <mutex>
#include <optional>
#include <utility>

#include "zuvo/runtime/channel.hpp"
#include "zuvo/runtime/task.hpp"

namespace zuvo_desktop_lib {

class AsyncMutex {
 public:
  AsyncMutex();
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  class Guard {
   public:
    Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        unlock();
        mutex_ = std::exchange(other.mutex_, nullptr);
      }
      return *this;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { unlock(); }

    void unlock() noexcept {
      if (mutex_) std::exchange(mutex_, nullptr)->release();
    }
    bool owns_lock() const noexcept { return mutex_ != nullptr; }

   private:
    friend class AsyncMutex;
    explicit Guard(AsyncMutex* mutex) noexcept : mutex_(mutex) {}
    AsyncMutex* mutex_;
  };

  // Waits for the lock. Tasks only.
  zuvo::runtime::Task<Guard> lock();

 private:
  explicit AsyncMutex(std::pair<zuvo::runtime::Sender<char>, zuvo::runtime::Receiver<char>> ends);
  void release() noexcept;

  // The lock is held while the channel's one slot holds a token: taking the lock is sending
  // it (waiting for room, first come first served), releasing is taking it out.
  std::mutex ends_mutex_;
  zuvo::runtime::Sender<char> tx_;
  zuvo::runtime::Receiver<char> rx_;
};

}  // namespace zuvo_desktop_lib
