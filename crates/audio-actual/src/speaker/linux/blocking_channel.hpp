// A small unbounded channel between ordinary threads: one sender, one receiver, the receiver
// waits with a time limit. Used where a sound-server callback or a back-end thread answers a
// thread that blocks (the sink queries, the start report). Not for real-time threads: send()
// locks and allocates.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace zuvo_audio_actual::speaker::linux {

template <class T>
class BlockingChannel {
  struct State {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> queue;
    bool sender_gone = false;
    bool receiver_gone = false;
  };

 public:
  enum class Status { Value, TimedOut, Closed };

  struct Received {
    Status status;
    std::optional<T> value;  // set when status is Value
  };

  // The sending side. Dropping it closes the channel: the receiver sees Closed once it has
  // taken every message sent before.
  class Sender {
   public:
    Sender() = default;
    explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) {}
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&& other) noexcept {
      if (this != &other) {
        close();
        state_ = std::move(other.state_);
      }
      return *this;
    }
    ~Sender() { close(); }

    explicit operator bool() const noexcept { return state_ != nullptr; }

    // False when the receiver is gone (the message is dropped) or this sender is empty.
    bool send(T value) {
      if (!state_) return false;
      std::lock_guard lock(state_->mutex);
      if (state_->receiver_gone) return false;
      state_->queue.push_back(std::move(value));
      state_->ready.notify_one();
      return true;
    }

    void close() noexcept {
      if (!state_) return;
      {
        std::lock_guard lock(state_->mutex);
        state_->sender_gone = true;
      }
      state_->ready.notify_all();
      state_.reset();
    }

   private:
    std::shared_ptr<State> state_;
  };

  class Receiver {
   public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) noexcept = default;
    ~Receiver() {
      if (!state_) return;
      std::lock_guard lock(state_->mutex);
      state_->receiver_gone = true;
      state_->queue.clear();
    }

    // Waits at most `limit` for the next message.
    template <class Rep, class Period>
    Received receive_for(std::chrono::duration<Rep, Period> limit) {
      std::unique_lock lock(state_->mutex);
      state_->ready.wait_for(lock, limit,
                             [&] { return !state_->queue.empty() || state_->sender_gone; });
      if (!state_->queue.empty()) {
        Received out{Status::Value, std::move(state_->queue.front())};
        state_->queue.pop_front();
        return out;
      }
      return Received{state_->sender_gone ? Status::Closed : Status::TimedOut, std::nullopt};
    }

   private:
    std::shared_ptr<State> state_;
  };

  static std::pair<Sender, Receiver> make() {
    auto state = std::make_shared<State>();
    return {Sender(state), Receiver(state)};
  }
};

}  // namespace zuvo_audio_actual::speaker::linux
