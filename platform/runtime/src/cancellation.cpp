/*
 * Cancellation is built on a std::stop_source: cancel() requests the stop, and every waiter or
 * callback hangs on a stop token from it. A waiting task parks on a waker, which a stop callback
 * wakes from the cancelling thread.
 */
#include "zuvo/runtime/cancellation.hpp"

#include "zuvo/runtime/detail/waker.hpp"

namespace zuvo::runtime {

// std::stop_callback can be neither copied nor moved, so it sits on the heap and a Callback can
// still be returned by value.
struct CancellationToken::Callback::Impl {
  Impl(std::stop_token token, UniqueFunction<void()> fn) : cb(std::move(token), std::move(fn)) {}
  std::stop_callback<UniqueFunction<void()>> cb;
};

CancellationToken::Callback::Callback(std::unique_ptr<Impl> impl) noexcept : impl_(std::move(impl)) {}
CancellationToken::Callback::~Callback() = default;

CancellationToken::CancellationToken() = default;

void CancellationToken::cancel() const noexcept { source_.request_stop(); }

bool CancellationToken::is_cancelled() const noexcept { return source_.stop_requested(); }

Task<void> CancellationToken::cancelled() const {
  if (is_cancelled()) co_return;
  auto w = co_await detail::make_waker();
  // If cancel() came after the check above, this constructor runs the callback itself, so the
  // request is not missed.
  std::stop_callback cb(source_.get_token(), [w] { w->wake(); });
  co_await w->park();
}

void CancellationToken::Cancelled::Wake::operator()() const noexcept { waker->wake(); }

void CancellationToken::Cancelled::watch(const std::shared_ptr<detail::Waker>& waker) {
  callback_ = std::make_unique<std::stop_callback<Wake>>(token_, Wake{waker});
}

CancellationToken::Callback CancellationToken::on_cancel(UniqueFunction<void()> fn) const {
  return Callback(std::make_unique<Callback::Impl>(source_.get_token(), std::move(fn)));
}

std::stop_token CancellationToken::stop_token() const noexcept { return source_.get_token(); }

}  // namespace zuvo::runtime
