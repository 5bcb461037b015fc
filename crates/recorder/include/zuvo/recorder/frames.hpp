// The frames channel from the recorder task to the piece writer thread: unbounded, so the
// recorder never waits for disk or encoding; the writer takes blocks with a blocking receive.
//
//   auto [tx, rx] = frames_channel();
//   tx.send(block);          // recorder task: never waits; false once the writer dropped `rx`
//   while (auto b = rx.recv()) ...   // writer thread: nullopt once `tx` is gone and all is taken
//
// Closing: destroying the sender ends the channel after the blocks already queued; destroying
// the receiver discards the queue and makes every later send fail. Blocks are shared, not
// copied. Each end belongs to one thread at a time; the two ends may be used at once.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <utility>

#include "zuvo/audio_actual/capture/types.hpp"

namespace zuvo_recorder {

// One capture block: mono 48 kHz samples of the microphone and of the system side (the two may
// differ in length).
struct FrameBlock {
  zuvo_audio_actual::capture::Block mic;
  zuvo_audio_actual::capture::Block system;
};

namespace detail {
struct FramesShared;
}

// Reads how many blocks wait in a channel, without holding either end (diagnostics, pacing in
// benchmarks). Copyable; any thread.
class FramesGauge {
 public:
  FramesGauge() = default;
  explicit FramesGauge(std::shared_ptr<detail::FramesShared> s) noexcept : shared_(std::move(s)) {}
  std::size_t queued() const noexcept;

 private:
  std::shared_ptr<detail::FramesShared> shared_;
};

class FrameSender {
 public:
  FrameSender() = default;
  FrameSender(FrameSender&&) noexcept = default;
  FrameSender& operator=(FrameSender&& other) noexcept;
  FrameSender(const FrameSender&) = delete;
  FrameSender& operator=(const FrameSender&) = delete;
  ~FrameSender();

  // Queues the block; false (the block is dropped) when the receiver is gone. Never waits.
  bool send(FrameBlock block);
  // Blocks queued and not yet taken.
  std::size_t queued() const noexcept;
  FramesGauge gauge() const noexcept { return FramesGauge(shared_); }
  explicit operator bool() const noexcept { return shared_ != nullptr; }

 private:
  friend std::pair<FrameSender, class FrameReceiver> frames_channel();
  explicit FrameSender(std::shared_ptr<detail::FramesShared> s) noexcept : shared_(std::move(s)) {}
  void close() noexcept;
  std::shared_ptr<detail::FramesShared> shared_;
};

class FrameReceiver {
 public:
  FrameReceiver() = default;
  FrameReceiver(FrameReceiver&&) noexcept = default;
  FrameReceiver& operator=(FrameReceiver&& other) noexcept;
  FrameReceiver(const FrameReceiver&) = delete;
  FrameReceiver& operator=(const FrameReceiver&) = delete;
  ~FrameReceiver();

  // The next block, blocking the calling thread until one arrives; nullopt once the sender is
  // gone and the queue is empty. Plain threads only (never a task).
  std::optional<FrameBlock> recv();
  explicit operator bool() const noexcept { return shared_ != nullptr; }

 private:
  friend std::pair<FrameSender, FrameReceiver> frames_channel();
  explicit FrameReceiver(std::shared_ptr<detail::FramesShared> s) noexcept : shared_(std::move(s)) {}
  void close() noexcept;
  std::shared_ptr<detail::FramesShared> shared_;
};

std::pair<FrameSender, FrameReceiver> frames_channel();

}  // namespace zuvo_recorder
