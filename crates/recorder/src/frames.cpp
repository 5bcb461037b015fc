/*
 * Passes blocks from one thread to another through a deque that both ends share by shared_ptr. One
 * mutex guards the queue and the two alive flags, and the condition variable wakes a waiting
 * receiver when a block arrives or the sender closes. Each end clears its own flag on closing,
 * which is how the other end learns of it.
 */
#include "zuvo/recorder/frames.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace zuvo_recorder {

namespace detail {
struct FramesShared {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<FrameBlock> queue;
  bool sender_alive = true;
  bool receiver_alive = true;
};
}  // namespace detail

std::pair<FrameSender, FrameReceiver> frames_channel() {
  auto shared = std::make_shared<detail::FramesShared>();
  return {FrameSender(shared), FrameReceiver(shared)};
}

// ---- sender ---------------------------------------------------------------------------------

FrameSender& FrameSender::operator=(FrameSender&& other) noexcept {
  if (this != &other) {
    // The channel held until now is closed first; otherwise its receiver would wait for a sender
    // that no longer exists.
    close();
    shared_ = std::move(other.shared_);
  }
  return *this;
}

FrameSender::~FrameSender() { close(); }

void FrameSender::close() noexcept {
  if (!shared_) return;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->sender_alive = false;
  }
  shared_->cv.notify_one();
  shared_.reset();
}

bool FrameSender::send(FrameBlock block) {
  if (!shared_) return false;
  {
    std::lock_guard lock(shared_->mutex);
    // Checked under the same lock as the push, so no block can enter the queue after the receiver
    // has emptied it.
    if (!shared_->receiver_alive) return false;
    shared_->queue.push_back(std::move(block));
  }
  shared_->cv.notify_one();
  return true;
}

std::size_t FrameSender::queued() const noexcept { return gauge().queued(); }

std::size_t FramesGauge::queued() const noexcept {
  if (!shared_) return 0;
  std::lock_guard lock(shared_->mutex);
  return shared_->queue.size();
}

// ---- receiver -------------------------------------------------------------------------------

FrameReceiver& FrameReceiver::operator=(FrameReceiver&& other) noexcept {
  if (this != &other) {
    close();
    shared_ = std::move(other.shared_);
  }
  return *this;
}

FrameReceiver::~FrameReceiver() { close(); }

void FrameReceiver::close() noexcept {
  if (!shared_) return;
  std::deque<FrameBlock> dropped;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->receiver_alive = false;
    dropped.swap(shared_->queue);
  }
  shared_.reset();
  // `dropped` is released here, outside the lock.
}

std::optional<FrameBlock> FrameReceiver::recv() {
  if (!shared_) return std::nullopt;
  std::unique_lock lock(shared_->mutex);
  // The condition is tested before sleeping and after each wake-up, so an earlier notification or
  // a spurious one does no harm.
  shared_->cv.wait(lock, [&] { return !shared_->queue.empty() || !shared_->sender_alive; });
  // Empty here means the sender is gone. With two blocks queued at closing, two calls return them
  // and the third returns nullopt.
  if (shared_->queue.empty()) return std::nullopt;
  FrameBlock block = std::move(shared_->queue.front());
  shared_->queue.pop_front();
  return block;
}

}  // namespace zuvo_recorder
