// A wait for the first of several events that costs one wait, not one task per event.
//
//   auto cancelled = token.when_cancelled();
//   auto message = rx.when_message();
//   auto late = clock.when_reached(deadline);
//   auto first = co_await first_of(cancelled, message, late);
//   // first.index(): 0 cancelled, 1 a message (std::get<1>(first) is std::optional<T>), 2 time
//
// It answers like the `||` of task.hpp (a std::variant indexed by position), but it asks each
// source in turn whether its event has come (taking it if so), and otherwise parks once, woken
// by any of them: no coroutine per source, no exception for the sources that did not come
// first. When several are ready at once, the first in argument order wins; to choose at random,
// pass them in a random order. Only the winner's event is used up: a message stays in its
// channel, a tick stays due. Aborting the task (or losing an enclosing `||`) ends the wait with
// asio::error::operation_aborted and takes nothing.
//
// Sources are named locals (so that one may serve several waits, and because GCC 12 destroys
// temporaries made inside a co_await expression twice). A source is any object with
//   using value_type = ...;
//   std::optional<value_type> try_take();   // never waits; takes the event if it has come
//   void watch(const std::shared_ptr<detail::Waker>&);  // wake it when try_take may succeed
//   void unwatch();                          // stop that (also when it already woke)
// as CancellationToken::when_cancelled(), Receiver<T>::when_message(), Clock::when_reached()
// and Interval::when_tick() are. Tasks only; a source belongs to one wait at a time.
#pragma once

#include <asio/post.hpp>
#include <asio/this_coro.hpp>

#include <concepts>
#include <cstddef>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>
#include <variant>

#include "zuvo/runtime/detail/waker.hpp"
#include "zuvo/runtime/task.hpp"

namespace zuvo::runtime {

template <class S>
concept ReadySource = requires(S& s, const std::shared_ptr<detail::Waker>& w) {
  typename S::value_type;
  { s.try_take() } -> std::same_as<std::optional<typename S::value_type>>;
  s.watch(w);
  s.unwatch();
};

namespace detail {

template <class Out, std::size_t I = 0, class... S>
std::optional<Out> take_first_ready(std::tuple<S&...>& sources) {
  if constexpr (I == sizeof...(S)) {
    return std::nullopt;
  } else {
    if (auto value = std::get<I>(sources).try_take()) {
      return std::optional<Out>(std::in_place, std::in_place_index<I>, std::move(*value));
    }
    return take_first_ready<Out, I + 1>(sources);
  }
}

}  // namespace detail

template <ReadySource... S>
  requires(sizeof...(S) > 0)
Task<std::variant<typename S::value_type...>> first_of(S&... sources) {
  using Out = std::variant<typename S::value_type...>;
  const auto ex = co_await asio::this_coro::executor;
  // As every wait of this library: an event taken before the task's first suspension must not
  // reach an enclosing `||` late (see settle() in detail/waker.hpp).
  bool& switched = co_await asio::detail::awaitable_thread_has_context_switched{};
  if (!switched) co_await asio::post(ex, asio::use_awaitable);
  auto cs = co_await asio::this_coro::cancellation_state;

  std::tuple<S&...> all(sources...);
  struct Unwatch {
    std::tuple<S&...>& all;
    bool armed = false;
    void operator()() {
      if (!armed) return;
      armed = false;
      std::apply([](auto&... s) { (s.unwatch(), ...); }, all);
    }
    ~Unwatch() { (*this)(); }
  } unwatch{all};

  for (;;) {
    if (cs.cancelled() != asio::cancellation_type::none) detail::throw_aborted();
    if (auto out = detail::take_first_ready<Out>(all)) co_return std::move(*out);
    auto waker = std::make_shared<detail::Waker>(ex);
    std::apply([&waker](auto&... s) { (s.watch(waker), ...); }, all);
    unwatch.armed = true;
    // An event that came between the first look and the watch woke nobody: look once more.
    auto out = detail::take_first_ready<Out>(all);
    if (!out) co_await waker->park();
    unwatch();
    if (out) co_return std::move(*out);
  }
}

}  // namespace zuvo::runtime
