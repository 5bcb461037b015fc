// Channels between tasks and threads: multi-producer single-consumer, bounded or unbounded, and
// one-shot.
//
//   auto [tx, rx] = channel<Item>(32);          // bounded: send waits for room
//   auto [utx, urx] = unbounded_channel<Ev>();   // send never waits; plain threads may send
//   auto [otx, orx] = oneshot<Answer>();         // one value, from any thread
//
// Closing: the channel closes when its last sender is destroyed. The receiver then still gets
// every message sent before that, in order, and only then recv() yields std::nullopt. Destroying
// the receiver makes every later send fail (false) and destroys the buffered messages.
//
// Cancel safety: recv(), a send waiting for room and OneshotReceiver::recv() may lose a `||`
// race or be aborted at any point without losing or duplicating a message: a message leaves the
// channel only when the task that receives it is resumed with it, and a waiting send either
// delivers its message and returns true, or delivers nothing.
//
// Threads: senders and the receiver are handles that may be moved to and used from any thread
// (the waits only from tasks); one handle must not be used by two threads at the same time.
// UnboundedSender::send and OneshotSender::send never block and may be called from plain threads.
// They lock a mutex: not for real-time threads (use RtNotify there).
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

#include "zuvo/runtime/detail/waker.hpp"
#include "zuvo/runtime/result.hpp"
#include "zuvo/runtime/task.hpp"

namespace zuvo::runtime {

enum class TrySendError { Full, Closed };
enum class TryRecvError { Empty, Closed };

template <class T>
class Sender;
template <class T>
class UnboundedSender;
template <class T>
class Receiver;
template <class T>
class OneshotSender;
template <class T>
class OneshotReceiver;

// A bounded channel holding at most `capacity` (>= 1; 0 throws std::invalid_argument) messages.
template <class T>
std::pair<Sender<T>, Receiver<T>> channel(std::size_t capacity);
// An unbounded channel.
template <class T>
std::pair<UnboundedSender<T>, Receiver<T>> unbounded_channel();
// A one-shot channel: one value, once.
template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot();

namespace detail {

template <class T>
struct ChannelState {
  explicit ChannelState(std::size_t cap) : capacity(cap) {}

  std::mutex mutex;
  std::deque<T> buffer;
  std::size_t capacity;  // SIZE_MAX for unbounded
  std::size_t senders = 1;
  bool receiver_alive = true;
  std::shared_ptr<Waker> recv_waker;
  std::deque<std::shared_ptr<Waker>> send_waiters;  // FIFO of sends waiting for room

  bool closed_and_empty() const { return senders == 0 && buffer.empty(); }
  // Wakes the receiver (lock held).
  void wake_receiver() {
    if (recv_waker) {
      recv_waker->wake();
      recv_waker.reset();
    }
  }
  // Room is free: lets the oldest waiting send try (lock held).
  void wake_first_sender() {
    if (!send_waiters.empty() && buffer.size() < capacity) send_waiters.front()->wake();
  }
  void add_sender() {
    std::lock_guard lock(mutex);
    ++senders;
  }
  void drop_sender() {
    std::lock_guard lock(mutex);
    if (--senders == 0) wake_receiver();
  }
  void drop_receiver() {
    std::deque<T> dropped;
    {
      std::lock_guard lock(mutex);
      receiver_alive = false;
      recv_waker.reset();
      dropped.swap(buffer);
      for (auto& w : send_waiters) w->wake();
    }
    // `dropped` is destroyed here, outside the lock.
  }
};

template <class T>
struct OneshotState {
  std::mutex mutex;
  std::optional<T> value;
  bool sender_alive = true;  // false once sent or dropped
  bool receiver_alive = true;
  bool received = false;
  std::shared_ptr<Waker> waker;
};

}  // namespace detail

// ---- bounded and unbounded senders ---------------------------------------------------------

// The sending end of a bounded channel. Copying makes another sender of the same channel.
template <class T>
class Sender {
 public:
  Sender(const Sender& o) : state_(o.state_) { if (state_) state_->add_sender(); }
  Sender(Sender&& o) noexcept = default;
  Sender& operator=(Sender o) noexcept { std::swap(state_, o.state_); return *this; }
  ~Sender() { if (state_) state_->drop_sender(); }

  // Waits for room, then queues `value` and returns true; returns false (the value is destroyed)
  // when the receiver is gone. Waiting sends get room in the order they began to wait.
  // Cancel-safe (see the file comment). Tasks only.
  Task<bool> send(T value);
  // Queues `value` if there is room now. On an error `value` is left as it was.
  Result<void, TrySendError> try_send(T&& value);
  // Whether the receiver is gone.
  bool is_closed() const;

 private:
  friend std::pair<Sender<T>, Receiver<T>> channel<T>(std::size_t);
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::ChannelState<T>> state_;
};

// The sending end of an unbounded channel. Copying makes another sender of the same channel.
template <class T>
class UnboundedSender {
 public:
  UnboundedSender(const UnboundedSender& o) : state_(o.state_) { if (state_) state_->add_sender(); }
  UnboundedSender(UnboundedSender&& o) noexcept = default;
  UnboundedSender& operator=(UnboundedSender o) noexcept { std::swap(state_, o.state_); return *this; }
  ~UnboundedSender() { if (state_) state_->drop_sender(); }

  // Queues `value` and returns true, or returns false (the value is destroyed on this thread)
  // when the receiver is gone. Never waits. Any thread (not real-time).
  bool send(T value);
  bool is_closed() const;

 private:
  friend std::pair<UnboundedSender<T>, Receiver<T>> unbounded_channel<T>();
  explicit UnboundedSender(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::ChannelState<T>> state_;
};

// The receiving end of a bounded or unbounded channel. Move-only.
template <class T>
class Receiver {
 public:
  Receiver(Receiver&& o) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    if (this != &o) {
      reset();
      state_ = std::move(o.state_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { reset(); }

  // The next message, waiting if there is none; std::nullopt once every sender is gone and the
  // buffer is empty. Cancel-safe. Tasks only; one recv() at a time.
  Task<std::optional<T>> recv();
  // The next message if one is buffered: Empty, or Closed (every sender gone and drained).
  Result<T, TryRecvError> try_recv();

  // The next message as one source of a first_of() wait (select.hpp): yields what recv()
  // returns. The Receiver must outlive it.
  class Message {
   public:
    using value_type = std::optional<T>;
    explicit Message(Receiver& rx) : rx_(&rx) {}
    std::optional<value_type> try_take() {
      auto got = rx_->try_recv();
      if (got) return value_type(std::move(*got));
      if (got.error() == TryRecvError::Closed) return std::optional<value_type>(std::in_place);
      return std::nullopt;
    }
    void watch(const std::shared_ptr<detail::Waker>& waker) {
      if (!rx_->state_) return;
      std::lock_guard lock(rx_->state_->mutex);
      rx_->state_->recv_waker = waker;
      watching_ = waker;
    }
    void unwatch() {
      if (!watching_) return;
      if (rx_->state_) {
        std::lock_guard lock(rx_->state_->mutex);
        if (rx_->state_->recv_waker == watching_) rx_->state_->recv_waker.reset();
      }
      watching_.reset();
    }

   private:
    Receiver* rx_;
    std::shared_ptr<detail::Waker> watching_;
  };
  Message when_message() { return Message(*this); }
  // Messages buffered now.
  std::size_t size() const;
  // Whether every sender is gone (messages may still be buffered).
  bool senders_gone() const;

 private:
  friend std::pair<Sender<T>, Receiver<T>> channel<T>(std::size_t);
  friend std::pair<UnboundedSender<T>, Receiver<T>> unbounded_channel<T>();
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) {}
  void reset() {
    if (state_) {
      state_->drop_receiver();
      state_.reset();
    }
  }
  std::shared_ptr<detail::ChannelState<T>> state_;
};

// ---- one-shot -----------------------------------------------------------------------------

// Sends one value. Move-only; destroying it unsent ends the receiver's wait with std::nullopt.
template <class T>
class OneshotSender {
 public:
  OneshotSender(OneshotSender&& o) noexcept = default;
  OneshotSender& operator=(OneshotSender&& o) noexcept {
    if (this != &o) {
      reset();
      state_ = std::move(o.state_);
    }
    return *this;
  }
  OneshotSender(const OneshotSender&) = delete;
  OneshotSender& operator=(const OneshotSender&) = delete;
  ~OneshotSender() { reset(); }

  // Hands `value` to the receiver and returns true; returns false when the receiver is gone (or
  // a value was sent already), in which case the value is destroyed on this thread. Never
  // waits. Any thread (not real-time).
  bool send(T value);
  // Whether the receiver is gone.
  bool is_closed() const;

 private:
  friend std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot<T>();
  explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> s) : state_(std::move(s)) {}
  void reset();
  std::shared_ptr<detail::OneshotState<T>> state_;
};

// Receives the one value. Move-only; destroying it makes send() fail and destroys a value sent
// but not received.
template <class T>
class OneshotReceiver {
 public:
  OneshotReceiver(OneshotReceiver&& o) noexcept = default;
  OneshotReceiver& operator=(OneshotReceiver&& o) noexcept {
    if (this != &o) {
      reset();
      state_ = std::move(o.state_);
    }
    return *this;
  }
  OneshotReceiver(const OneshotReceiver&) = delete;
  OneshotReceiver& operator=(const OneshotReceiver&) = delete;
  ~OneshotReceiver() { reset(); }

  // The value, waiting for it; std::nullopt when the sender was destroyed without sending (or
  // the value was received already). Cancel-safe. Tasks only.
  Task<std::optional<T>> recv();
  // The value if it has arrived: Empty (not yet), or Closed (sender gone unsent, or received).
  Result<T, TryRecvError> try_recv();

 private:
  friend std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot<T>();
  explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> s) : state_(std::move(s)) {}
  void reset();
  std::shared_ptr<detail::OneshotState<T>> state_;
};

}  // namespace zuvo::runtime

#include "zuvo/runtime/detail/channel_impl.hpp"
