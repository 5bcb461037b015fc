#include "zuvo/desktop/async_mutex.hpp"

namespace zuvo_desktop_lib {

AsyncMutex::AsyncMutex() : AsyncMutex(zuvo::runtime::channel<char>(1)) {}

AsyncMutex::AsyncMutex(std::pair<zuvo::runtime::Sender<char>, zuvo::runtime::Receiver<char>> ends)
    : tx_(std::move(ends.first)), rx_(std::move(ends.second)) {}

zuvo::runtime::Task<AsyncMutex::Guard> AsyncMutex::lock() {
  std::optional<zuvo::runtime::Sender<char>> mine;
  {
    std::lock_guard lock(ends_mutex_);
    mine.emplace(tx_);
  }
  // The receiver lives as long as the mutex, so the send only ends by taking the slot.
  co_await mine->send('l');
  co_return Guard(this);
}

void AsyncMutex::release() noexcept {
  std::lock_guard lock(ends_mutex_);
  (void)rx_.try_recv();
}

}  // namespace zuvo_desktop_lib
