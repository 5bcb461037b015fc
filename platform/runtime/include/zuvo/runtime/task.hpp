// Tasks are C++20 coroutines over standalone Asio: a Task<T> is an asio::awaitable<T> on an
// any_io_executor. Inside a task, wait for the first of several activities with the `||` and
// `&&` operators of asio::experimental::awaitable_operators (re-exported here as
// zuvo::runtime::operator|| / operator&&):
//
//   using namespace zuvo::runtime::awaitable_operators;
//   auto first = co_await (token.cancelled() || rx.recv() || clock.sleep_until(deadline));
//   // first.index(): 0 cancelled, 1 a message (std::get<1>(first) is std::optional<T>), 2 time
//
// Every wait this library offers is cancel-safe: if it loses such a race, or its task is
// aborted, nothing it was waiting for is consumed (a message stays in its channel).
//
// `||` starts a coroutine per branch and ends the losers with an exception; a wait that runs
// for every block of audio uses first_of (select.hpp) instead, which answers the same way.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace zuvo::runtime {

using Executor = asio::any_io_executor;

template <class T = void>
using Task = asio::awaitable<T, Executor>;

namespace awaitable_operators {
using namespace asio::experimental::awaitable_operators;
}  // namespace awaitable_operators

// For cancel-safe waits built on top of this library as "try; else wait for a value-less
// signal; try again": await this right before taking an item, then return the item without
// waiting again. It ends with asio::error::operation_aborted when the calling branch has
// already lost its `||` race (or its task was aborted), so that nothing is taken then, and it
// makes sure that an item taken reaches the race at once.
Task<void> before_take();

// True when the calling task has been asked to stop (aborted, or the losing branch of `||`).
// Usable between waits in long computations; waits themselves already end with
// asio::error::operation_aborted (a std::system_error) in that case.
Task<bool> is_cancellation_requested();

}  // namespace zuvo::runtime
