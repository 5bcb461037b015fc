#include "zuvo/runtime/detail/waker.hpp"

#include <asio/cancellation_type.hpp>
#include <asio/error.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>

#include <system_error>

namespace zuvo::runtime {

namespace detail {

Waker::Waker(const Executor& ex) : executor_(ex), timer_(ex, asio::steady_timer::time_point::max()) {}

void Waker::wake_no_later_than(std::chrono::steady_clock::time_point deadline) {
  // A wake whose handler has already run (on this executor, so before us) moved the expiry into
  // the past; one still on its way moves it there after us.
  if (woken() || deadline >= timer_.expiry()) return;
  timer_.expires_at(deadline);
}

void Waker::wake() noexcept {
  if (woken_.exchange(true, std::memory_order_acq_rel)) return;
  try {
    // The timer is touched only on its own executor (the parked task's strand): moving its
    // expiry into the past ends a pending wait, or makes the next one complete at once.
    asio::post(timer_.get_executor(), [self = shared_from_this()] {
      self->timer_.expires_at(asio::steady_timer::time_point::min());
    });
  } catch (...) {
    // Only allocation can fail here; the waiter then stays parked until cancelled.
  }
}

Task<void> Waker::park() {
  // A wake that came before this wait has posted its handler to our strand, where it runs once
  // this wait has begun (ending it), or has run already (the wait then completes at once).
  co_await timer_.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
  auto cs = co_await asio::this_coro::cancellation_state;
  if (cs.cancelled() != asio::cancellation_type::none) throw_aborted();
}

void throw_aborted() { throw std::system_error(asio::error::operation_aborted); }

Task<std::shared_ptr<Waker>> make_waker() {
  co_return std::make_shared<Waker>(co_await asio::this_coro::executor);
}

Task<void> throw_if_cancelled() {
  auto cs = co_await asio::this_coro::cancellation_state;
  if (cs.cancelled() != asio::cancellation_type::none) throw_aborted();
}

Task<void> settle() {
  // asio hands a co_spawn'ed coroutine's result to its parallel group inline only once the
  // coroutine has suspended; before that the result is posted, and a sibling branch could win
  // the race after this one took its item. One yield closes that window.
  bool& switched = co_await asio::detail::awaitable_thread_has_context_switched{};
  if (!switched) co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

}  // namespace detail

Task<void> before_take() {
  co_await detail::settle();
  co_await detail::throw_if_cancelled();
}

Task<bool> is_cancellation_requested() {
  auto cs = co_await asio::this_coro::cancellation_state;
  co_return cs.cancelled() != asio::cancellation_type::none;
}

}  // namespace zuvo::runtime
