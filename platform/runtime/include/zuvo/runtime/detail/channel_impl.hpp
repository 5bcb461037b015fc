// Internal: template bodies of channel.hpp.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <system_error>

#include <asio/error.hpp>

namespace zuvo::runtime {

// Every channel operation here works on one shared state under its mutex, and the endpoints hold
// only a shared_ptr to it. Waiting calls run in rounds: try under the lock, make a fresh waker
// with the lock released, register it and check the condition again under the lock, then park and
// retry. Bounded sends wait in a first-come queue, while a receive has a single waker slot. Exit
// guards undo a registration when a wait ends by cancellation or exception. No lock is held across
// a co_await.
template <class T>
std::pair<Sender<T>, Receiver<T>> channel(std::size_t capacity) {
  // A send needs buffer.size() < capacity, which 0 can never satisfy, so every send would wait
  // forever.
  if (capacity == 0) throw std::invalid_argument("channel capacity must be at least 1");
  auto s = std::make_shared<detail::ChannelState<T>>(capacity);
  return {Sender<T>(s), Receiver<T>(s)};
}

// Shares the bounded channel's state type with the largest size_t as capacity.
// UnboundedSender::send never looks at it, so only the receiver's pace limits how far the buffer
// grows.
template <class T>
std::pair<UnboundedSender<T>, Receiver<T>> unbounded_channel() {
  auto s = std::make_shared<detail::ChannelState<T>>(std::numeric_limits<std::size_t>::max());
  return {UnboundedSender<T>(s), Receiver<T>(s)};
}

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot() {
  auto s = std::make_shared<detail::OneshotState<T>>();
  return {OneshotSender<T>(s), OneshotReceiver<T>(s)};
}

// ---- Sender ---------------------------------------------------------------------------------

template <class T>
Task<bool> Sender<T>::send(T value) {
  auto state = state_;  // the frame keeps the channel alive even if *this moves
  if (!state) co_return false;
  co_await detail::settle();
  auto cs = co_await asio::this_coro::cancellation_state;

  std::shared_ptr<detail::Waker> mine;  // our place in the queue of waiting sends
  // Leaves the queue on every way out; passes the turn on if room is free.
  struct Leave {
    detail::ChannelState<T>* st;
    std::shared_ptr<detail::Waker>* w;
    ~Leave() {
      if (!*w) return;
      std::lock_guard lock(st->mutex);
      auto it = std::find(st->send_waiters.begin(), st->send_waiters.end(), *w);
      if (it != st->send_waiters.end()) {
        bool was_first = it == st->send_waiters.begin();
        st->send_waiters.erase(it);
        // A wake meant for the first waiter would be lost if that waiter was aborted, leaving free
        // room and a parked queue. The new first waiter is therefore woken to look for itself.
        if (was_first && st->receiver_alive) st->wake_first_sender();
      }
    }
  } leave{state.get(), &mine};

  for (;;) {
    {
      std::lock_guard lock(state->mutex);
      if (!state->receiver_alive) co_return false;
      // A newcomer has a null `mine` and goes ahead only when nobody is queued. With capacity 2,
      // one item buffered and A queued, a new send B finds A at the front and queues behind it
      // despite the free slot.
      bool my_turn = state->send_waiters.empty() || state->send_waiters.front() == mine;
      if (my_turn && state->buffer.size() < state->capacity) {
        // Checked before the value is pushed, so an aborted send never leaves its item in the
        // channel. The throw releases the lock before Leave takes the same mutex.
        if (cs.cancelled() != asio::cancellation_type::none) detail::throw_aborted();
        if (mine) {
          state->send_waiters.pop_front();
          // A null `mine` tells Leave that the queue entry is already gone.
          mine.reset();
        }
        state->buffer.push_back(std::move(value));
        state->wake_receiver();
        // Several receives may free several slots while the first waiter's waker counts only one
        // wake. Passing the turn on lets the next waiter use the room that is left.
        state->wake_first_sender();
        co_return true;
      }
    }
    auto w = co_await detail::make_waker();
    {
      std::lock_guard lock(state->mutex);
      if (!mine) {
        mine = w;
        state->send_waiters.push_back(w);
      } else {
        // A waker stays woken once used, so each round needs a new one. It replaces the old one in
        // place, which keeps this send's position in the queue.
        auto it = std::find(state->send_waiters.begin(), state->send_waiters.end(), mine);
        *it = w;
        mine = w;
      }
      // Re-check under the lock: room may have come between the try and the registration.
      if (!state->receiver_alive ||
          (state->send_waiters.front() == mine && state->buffer.size() < state->capacity)) {
        mine->wake();
      }
    }
    co_await mine->park();
  }
}

template <class T>
Result<void, TrySendError> Sender<T>::try_send(T&& value) {
  if (!state_) return Err{TrySendError::Closed};
  std::lock_guard lock(state_->mutex);
  if (!state_->receiver_alive) return Err{TrySendError::Closed};
  // Reports Full even when there is room if sends are queued, so try_send cannot overtake them.
  // `value` is moved from only on success, so the caller still has it after an error.
  if (!state_->send_waiters.empty() || state_->buffer.size() >= state_->capacity) {
    return Err{TrySendError::Full};
  }
  state_->buffer.push_back(std::move(value));
  state_->wake_receiver();
  return ok;
}

template <class T>
bool Sender<T>::is_closed() const {
  if (!state_) return true;
  std::lock_guard lock(state_->mutex);
  return !state_->receiver_alive;
}

template <class T>
bool UnboundedSender<T>::send(T value) {
  if (!state_) return false;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->receiver_alive) {
      state_->buffer.push_back(std::move(value));
      state_->wake_receiver();
      return true;
    }
  }
  return false;  // `value` is destroyed here, outside the lock
}

template <class T>
bool UnboundedSender<T>::is_closed() const {
  if (!state_) return true;
  std::lock_guard lock(state_->mutex);
  return !state_->receiver_alive;
}

// ---- Receiver -------------------------------------------------------------------------------

template <class T>
Task<std::optional<T>> Receiver<T>::recv() {
  auto state = state_;
  if (!state) co_return std::nullopt;
  co_await detail::settle();
  auto cs = co_await asio::this_coro::cancellation_state;

  std::shared_ptr<detail::Waker> mine;
  // The state has one receiver slot, so one recv waits at a time; a later registration replaces
  // the earlier one.
  detail::ClearWakerOnExit<std::mutex> leave{state->mutex, state->recv_waker, mine};

  for (;;) {
    {
      std::unique_lock lock(state->mutex);
      // Items are looked at before the sender count, so a closed channel is drained first. With 3
      // items left and no senders, three calls return items and the fourth returns nullopt.
      if (!state->buffer.empty()) {
        // Throws before the pop, so the item stays buffered for the next receive.
        if (cs.cancelled() != asio::cancellation_type::none) detail::throw_aborted();
        std::optional<T> out(std::move(state->buffer.front()));
        state->buffer.pop_front();
        state->wake_first_sender();
        if (state->recv_waker == mine) state->recv_waker.reset();
        mine.reset();
        co_return out;
      }
      if (state->senders == 0) co_return std::nullopt;
    }
    mine = co_await detail::make_waker();
    {
      std::lock_guard lock(state->mutex);
      state->recv_waker = mine;
      // An item pushed, or the last sender gone, before the registration found no waker of this
      // round to wake. The waker remembers a wake given before park().
      if (!state->buffer.empty() || state->senders == 0) mine->wake();
    }
    co_await mine->park();
  }
}

template <class T>
Result<T, TryRecvError> Receiver<T>::try_recv() {
  if (!state_) return Err{TryRecvError::Closed};
  std::lock_guard lock(state_->mutex);
  if (!state_->buffer.empty()) {
    T out(std::move(state_->buffer.front()));
    state_->buffer.pop_front();
    state_->wake_first_sender();
    return Result<T, TryRecvError>(std::move(out));
  }
  if (state_->senders == 0) return Err{TryRecvError::Closed};
  return Err{TryRecvError::Empty};
}

// A snapshot: the size may have changed by the time the caller reads it.
template <class T>
std::size_t Receiver<T>::size() const {
  if (!state_) return 0;
  std::lock_guard lock(state_->mutex);
  return state_->buffer.size();
}

// True does not mean empty, as buffered items can still be received.
template <class T>
bool Receiver<T>::senders_gone() const {
  if (!state_) return true;
  std::lock_guard lock(state_->mutex);
  return state_->senders == 0;
}

// ---- one-shot -------------------------------------------------------------------------------

template <class T>
bool OneshotSender<T>::send(T value) {
  auto state = std::move(state_);  // a sender sends once
  if (!state) return false;
  {
    std::lock_guard lock(state->mutex);
    // Cleared on success too. The receiver tests for a value before it tests this flag, so the
    // value sent is still delivered.
    state->sender_alive = false;
    if (state->receiver_alive) {
      state->value.emplace(std::move(value));
      if (state->waker) state->waker->wake();
      state->waker.reset();
      return true;
    }
  }
  return false;  // `value` is destroyed here, on the sending thread
}

template <class T>
bool OneshotSender<T>::is_closed() const {
  if (!state_) return true;
  std::lock_guard lock(state_->mutex);
  return !state_->receiver_alive;
}

// Gives up the sender without a value: a waiting recv wakes, finds no value and no sender, and
// returns nullopt.
template <class T>
void OneshotSender<T>::reset() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->sender_alive = false;
    if (state_->waker) state_->waker->wake();
    state_->waker.reset();
  }
  // Done after the lock is released, because this may be the last reference and would destroy the
  // mutex with the state.
  state_.reset();
}

template <class T>
Task<std::optional<T>> OneshotReceiver<T>::recv() {
  auto state = state_;
  if (!state) co_return std::nullopt;
  co_await detail::settle();
  auto cs = co_await asio::this_coro::cancellation_state;

  std::shared_ptr<detail::Waker> mine;
  detail::ClearWakerOnExit<std::mutex> leave{state->mutex, state->waker, mine};

  for (;;) {
    {
      std::lock_guard lock(state->mutex);
      if (state->value) {
        if (cs.cancelled() != asio::cancellation_type::none) detail::throw_aborted();
        std::optional<T> out(std::move(*state->value));
        state->value.reset();
        // Makes later calls report the end instead of waiting for a second value.
        state->received = true;
        co_return out;
      }
      if (!state->sender_alive || state->received) co_return std::nullopt;
    }
    mine = co_await detail::make_waker();
    {
      std::lock_guard lock(state->mutex);
      state->waker = mine;
      if (state->value || !state->sender_alive) mine->wake();
    }
    co_await mine->park();
  }
}

template <class T>
Result<T, TryRecvError> OneshotReceiver<T>::try_recv() {
  if (!state_) return Err{TryRecvError::Closed};
  std::lock_guard lock(state_->mutex);
  if (state_->value) {
    T out(std::move(*state_->value));
    state_->value.reset();
    state_->received = true;
    return Result<T, TryRecvError>(std::move(out));
  }
  if (!state_->sender_alive || state_->received) return Err{TryRecvError::Closed};
  return Err{TryRecvError::Empty};
}

template <class T>
void OneshotReceiver<T>::reset() {
  if (!state_) return;
  // Declared outside the locked block so that the undelivered value is destroyed after the mutex
  // is released, whatever T's destructor does.
  std::optional<T> dropped;
  {
    std::lock_guard lock(state_->mutex);
    state_->receiver_alive = false;
    state_->waker.reset();
    if (state_->value) dropped.emplace(std::move(*state_->value));
    state_->value.reset();
  }
  state_.reset();
}

}  // namespace zuvo::runtime
