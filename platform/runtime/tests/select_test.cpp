// first_of: the first ready source wins, the others keep their events and leave no waiter
// behind, aborting the task (or losing an enclosing `||`) takes nothing, and under threads no
// message or notify is lost or taken twice.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "stress_support.hpp"
#include "zuvo/runtime/cancellation.hpp"
#include "zuvo/runtime/channel.hpp"
#include "zuvo/runtime/clock.hpp"
#include "zuvo/runtime/rt_notify.hpp"
#include "zuvo/runtime/runtime.hpp"
#include "zuvo/runtime/select.hpp"
#include "zuvo/runtime/test_runtime.hpp"

using namespace zuvo::runtime;
using namespace zuvo::runtime::awaitable_operators;
using namespace std::chrono_literals;

namespace {

using runtime_test::small_runtime;
using runtime_test::kStressScale;

// What is left behind after a wait: the messages still in each channel, the sleeps on the
// clock.
struct Left {
  std::vector<int> a;
  std::vector<int> b;
  std::size_t clock_waiters = 0;
};

std::vector<int> drain(Receiver<int>& rx) {
  std::vector<int> out;
  while (auto v = rx.try_recv()) out.push_back(*v);
  return out;
}

TEST(FirstOf, TheFirstReadySourceInArgumentOrderWinsAndTheOthersKeepTheirEvents) {
  struct Case {
    const char* name;
    bool a_ready, b_ready, cancelled, due;
    std::size_t winner;
    std::optional<int> value;
    std::vector<int> a_left, b_left;
  };
  // Sources in this order: the token, channel a, channel b, the deadline.
  const std::vector<Case> cases = {
      {"only channel b", false, true, false, false, 2, 20, {}, {}},
      {"both channels: a", true, true, false, false, 1, 10, {}, {20}},
      {"cancelled, both channels ready too", true, true, true, false, 0, std::nullopt, {10}, {20}},
      {"channel b, deadline already due", false, true, false, true, 2, 20, {}, {}},
      {"only the deadline", false, false, false, true, 3, std::nullopt, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestRuntime rt;
    auto [atx, arx] = unbounded_channel<int>();
    auto [btx, brx] = unbounded_channel<int>();
    if (c.a_ready) atx.send(10);
    if (c.b_ready) btx.send(20);
    CancellationToken token;
    if (c.cancelled) token.cancel();
    const auto deadline = rt.clock().now() + (c.due ? 0s : 1h);
    auto [index, value, left] = rt.block_on([&]() -> Task<std::tuple<std::size_t, std::optional<int>, Left>> {
      auto a = arx.when_message();
      auto b = brx.when_message();
      auto cancelled = token.when_cancelled();
      auto late = rt.clock().when_reached(deadline);
      auto first = co_await first_of(cancelled, a, b, late);
      std::optional<int> got;
      if (first.index() == 1) got = *std::get<1>(first);
      if (first.index() == 2) got = *std::get<2>(first);
      co_return std::make_tuple(first.index(), got, Left{drain(arx), drain(brx), rt.clock().waiter_count()});
    }());
    EXPECT_EQ(index, c.winner);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(left.a, c.a_left);
    EXPECT_EQ(left.b, c.b_left);
    EXPECT_EQ(left.clock_waiters, 0u);
  }
}

TEST(FirstOf, WaitsForTheFirstEventAndRemovesEveryOtherWatch) {
  TestRuntime rt;
  auto [atx, arx] = unbounded_channel<int>();
  auto [btx, brx] = unbounded_channel<int>();
  CancellationToken token;
  // A message that comes while the wait is parked wins over a deadline and a token that come
  // later; the deadline's sleep is gone from the clock, and the token's callback too (a later
  // cancel wakes nothing that is gone).
  auto waiting_body = [&]() -> Task<std::size_t> {
    auto a = arx.when_message();
    auto cancelled = token.when_cancelled();
    auto late = rt.clock().when_reached(rt.clock().now() + 10s);
    auto first = co_await first_of(cancelled, a, late);
    co_return first.index();
  };
  auto waiting = rt.spawn(waiting_body());
  rt.run_until_idle();
  EXPECT_EQ(rt.clock().waiter_count(), 1u);
  EXPECT_FALSE(waiting.is_finished());
  atx.send(1);
  rt.run_until_idle();
  ASSERT_TRUE(waiting.is_finished());
  EXPECT_EQ(rt.clock().waiter_count(), 0u);
  token.cancel();
  auto index = rt.block_on(waiting.join());
  ASSERT_TRUE(index.has_value());
  EXPECT_EQ(*index, 1u);

  // A deadline reached by the clock wins; the message sent after it stays in its channel.
  auto timed_body = [&]() -> Task<std::size_t> {
    auto b = brx.when_message();
    auto late = rt.clock().when_reached(rt.clock().now() + 3s);
    auto first = co_await first_of(b, late);
    co_return first.index();
  };
  auto timed = rt.spawn(timed_body());
  rt.advance(3s);
  ASSERT_TRUE(timed.is_finished());
  btx.send(2);
  EXPECT_EQ(*rt.block_on(timed.join()), 1u);
  EXPECT_EQ(drain(brx), std::vector<int>{2});

  // The end of a channel is its event: nullopt, as recv() answers.
  { auto gone = std::move(btx); }
  EXPECT_TRUE(rt.block_on([&]() -> Task<bool> {
    auto b = brx.when_message();
    auto first = co_await first_of(b);
    co_return !std::get<0>(first).has_value();
  }()));
}

TEST(FirstOf, AnIntervalTickIsUsedUpOnlyByTheWaitItWins) {
  TestRuntime rt;
  Interval interval(rt.clock(), rt.clock().now() + 1s, 1s);
  auto [tx, rx] = unbounded_channel<int>();
  tx.send(5);
  // The message is looked at first: the due tick stays due.
  rt.advance(1s);
  auto first = rt.block_on([&]() -> Task<std::size_t> {
    auto m = rx.when_message();
    auto tick = interval.when_tick();
    auto got = co_await first_of(m, tick);
    co_return got.index();
  }());
  EXPECT_EQ(first, 0u);
  EXPECT_EQ(interval.next_deadline(), rt.clock().now());
  // Then the tick wins, and a late one skips the missed ticks as tick() does.
  rt.advance(2500ms);
  auto due = rt.block_on([&]() -> Task<TimePoint> {
    auto m = rx.when_message();
    auto tick = interval.when_tick();
    auto got = co_await first_of(m, tick);
    co_return std::get<1>(got);
  }());
  EXPECT_EQ(due, rt.clock().now() - 2500ms);
  EXPECT_EQ(interval.next_deadline(), due + 3s);
}

TEST(FirstOf, AnAbortedOrLosingWaitTakesNothing) {
  // Aborted while parked: the task reports the abort, the message sent afterwards stays, and
  // no sleep is left on the clock.
  {
    TestRuntime rt;
    auto [tx, rx] = unbounded_channel<int>();
    auto task_body = [&]() -> Task<void> {
      auto m = rx.when_message();
      auto late = rt.clock().when_reached(rt.clock().now() + 1h);
      co_await first_of(m, late);
    };
    auto task = rt.spawn(task_body());
    rt.run_until_idle();
    task.abort();
    tx.send(7);
    auto joined = rt.block_on(task.join());
    ASSERT_FALSE(joined.has_value());
    EXPECT_TRUE(joined.error().is_aborted());
    EXPECT_EQ(drain(rx), std::vector<int>{7});
    EXPECT_EQ(rt.clock().waiter_count(), 0u);
  }
  // Aborted with its message already there: the wait ends without taking it.
  {
    TestRuntime rt;
    auto [tx, rx] = unbounded_channel<int>();
    auto task_body = [&]() -> Task<void> {
      auto m = rx.when_message();
      co_await rt.clock().sleep_for(1s);
      co_await first_of(m);
    };
    auto task = rt.spawn(task_body());
    rt.run_until_idle();
    tx.send(8);
    task.abort();
    rt.advance(1s);
    auto joined = rt.block_on(task.join());
    ASSERT_FALSE(joined.has_value());
    EXPECT_TRUE(joined.error().is_aborted());
    EXPECT_EQ(drain(rx), std::vector<int>{8});
  }
  // As the losing branch of an enclosing `||`, with its message arriving at once.
  {
    Runtime rt(small_runtime());
    auto [tx, rx] = unbounded_channel<int>();
    tx.send(9);
    auto index = rt.block_on([&]() -> Task<std::size_t> {
      auto m = rx.when_message();
      auto res = co_await (current_clock().sleep_for(0s) || first_of(m));
      co_return res.index();
    }());
    if (index == 0) EXPECT_EQ(drain(rx), std::vector<int>{9});
    else EXPECT_TRUE(drain(rx).empty());
  }
}

TEST(FirstOfStress, MessagesFromThreadsAreNeitherLostNorTakenTwice) {
  Runtime rt(small_runtime());
  constexpr int kPerProducer = 2000 * kStressScale;
  auto [atx, arx] = unbounded_channel<int>();
  auto [btx, brx] = channel<int>(4);
  std::thread fast([tx = std::move(atx)]() mutable {
    for (int i = 0; i < kPerProducer; ++i) {
      tx.send(i);
      if (i % 5 == 0) std::this_thread::yield();
    }
  });
  // The bounded channel's sender is a task: first_of taking its messages makes room for it.
  auto slow = rt.spawn([](Sender<int> tx) -> Task<void> {
    for (int i = 0; i < kPerProducer; ++i) co_await tx.send(i);
  }(std::move(btx)));
  // Waits with a short deadline and an often cancelled token as well, and is cut short by
  // deadlines of an enclosing `||` now and then. An ended channel always answers at once, so
  // it leaves the wait (the first ready source wins).
  int stalls = 0;
  auto got = rt.block_on([&]() -> Task<std::pair<std::vector<int>, std::vector<int>>> {
    std::vector<int> a, b;
    std::minstd_rand rng(3);
    auto& clock = current_clock();
    auto ma = arx.when_message();
    auto mb = brx.when_message();
    bool a_open = true, b_open = true;
    // Index 0: channel a, 1: channel b, else nothing.
    auto take = [&](std::size_t index, std::optional<int> v) {
      auto& into = index == 0 ? a : b;
      auto& open = index == 0 ? a_open : b_open;
      if (v) into.push_back(*v); else open = false;
    };
    while (a_open || b_open) {
      CancellationToken token;
      if (rng() % 4 == 0) token.cancel();
      auto cancelled = token.when_cancelled();
      // Half of the waits have no deadline to speak of: one that passes means a wake-up was
      // missed.
      const bool long_wait = rng() % 2 == 0;
      auto late = clock.when_reached(clock.now() + (long_wait ? Duration(5s) : Duration(std::chrono::microseconds(rng() % 50))));
      const auto stalled = [&](std::size_t index, std::size_t deadline_index) {
        if (long_wait && index == deadline_index) ++stalls;
      };
      if (!a_open) {
        auto res = co_await first_of(mb, cancelled, late);
        if (res.index() == 0) take(1, std::get<0>(res));
        stalled(res.index(), 2);
      } else if (!b_open) {
        auto res = co_await first_of(ma, cancelled, late);
        if (res.index() == 0) take(0, std::get<0>(res));
        stalled(res.index(), 2);
      } else if (rng() % 8 == 0) {
        auto raced = first_of(ma, mb, cancelled, late);
        auto res = co_await (clock.sleep_for(std::chrono::microseconds(rng() % 20)) || std::move(raced));
        if (res.index() == 0) continue;
        auto inner = std::move(std::get<1>(res));
        if (inner.index() == 0) take(0, std::get<0>(inner));
        if (inner.index() == 1) take(1, std::get<1>(inner));
        stalled(inner.index(), 3);
      } else {
        auto res = co_await first_of(ma, mb, cancelled, late);
        if (res.index() == 0) take(0, std::get<0>(res));
        if (res.index() == 1) take(1, std::get<1>(res));
        stalled(res.index(), 3);
      }
    }
    co_return std::make_pair(std::move(a), std::move(b));
  }());
  fast.join();
  ASSERT_TRUE(rt.block_on(slow.join()).has_value());
  std::vector<int> expected(kPerProducer);
  for (int i = 0; i < kPerProducer; ++i) expected[i] = i;
  EXPECT_EQ(got.first, expected);
  EXPECT_EQ(got.second, expected);
  EXPECT_EQ(stalls, 0);
}

TEST(FirstOfStress, AMessageFromAnotherThreadIsNeverMissed) {
  // One message at a time, the next only once the task has taken the last: nearly every wait
  // parks, and the send falls anywhere in it. A lost wake-up ends the exchange at the deadline.
  Runtime rt(small_runtime());
  constexpr int kRounds = 3000 * kStressScale;
  auto [tx, rx] = unbounded_channel<int>();
  std::atomic<int> acknowledged{-1};
  std::atomic<bool> give_up{false};
  std::thread producer([&, tx = std::move(tx)]() mutable {
    for (int i = 0; i < kRounds && !give_up.load(); ++i) {
      tx.send(i);
      while (acknowledged.load(std::memory_order_acquire) < i && !give_up.load()) std::this_thread::yield();
    }
  });
  auto reached = rt.block_on([&]() -> Task<int> {
    auto message = rx.when_message();
    auto& clock = current_clock();
    for (;;) {
      auto stalled = clock.when_reached(clock.now() + 5s);
      auto res = co_await first_of(message, stalled);
      if (res.index() == 1) co_return acknowledged.load() + 1;
      acknowledged.store(*std::get<0>(res), std::memory_order_release);
      if (*std::get<0>(res) == kRounds - 1) co_return kRounds;
    }
  }());
  give_up = true;
  producer.join();
  EXPECT_EQ(reached, kRounds);
}

// A source over an RtNotify as a reader of a real-time ring builds one: it looks at the
// counter the thread publishes, and watches the eventfd.
struct CounterSource {
  using value_type = std::uint64_t;
  const std::atomic<std::uint64_t>* published;
  std::uint64_t seen;
  RtNotify* notify;
  RtNotify::Session session;

  std::optional<value_type> try_take() {
    for (;;) {
      const auto now = published->load(std::memory_order_acquire);
      if (now != seen) return seen = now;
      if (!notify->consume()) return std::nullopt;
    }
  }
  void watch(const std::shared_ptr<zuvo::runtime::detail::Waker>& w) { notify->watch(session, w); }
  void unwatch() noexcept { RtNotify::unwatch(session); }
};

TEST(FirstOfStress, ANotifyFromAnotherThreadIsNeverMissed) {
  // The thread publishes a value and notifies only after the task has seen the previous one, so
  // a single lost wake-up stalls the exchange: the deadline then ends the test instead.
  Runtime rt(small_runtime());
  auto notify = RtNotify::create();
  ASSERT_TRUE(notify.has_value());
  constexpr std::uint64_t kRounds = 3000 * kStressScale;
  std::atomic<std::uint64_t> published{0};
  std::atomic<std::uint64_t> acknowledged{0};
  std::atomic<bool> give_up{false};
  std::thread producer([&] {
    for (std::uint64_t i = 1; i <= kRounds && !give_up.load(); ++i) {
      published.store(i, std::memory_order_release);
      notify->notify();
      while (acknowledged.load(std::memory_order_acquire) < i && !give_up.load()) std::this_thread::yield();
    }
  });
  auto reached = rt.block_on([&]() -> Task<std::uint64_t> {
    CounterSource source{&published, 0, &*notify, {}};
    auto& clock = current_clock();
    for (;;) {
      auto stalled = clock.when_reached(clock.now() + 5s);
      auto res = co_await first_of(source, stalled);
      if (res.index() == 1) co_return source.seen;
      acknowledged.store(std::get<0>(res), std::memory_order_release);
      if (std::get<0>(res) == kRounds) co_return kRounds;
    }
  }());
  give_up = true;
  producer.join();
  EXPECT_EQ(reached, kRounds);
}

}  // namespace

namespace {

TEST(FirstOfStress, AMessageAndACancelFromTwoThreadsAtOnceAreDecidedOnce) {
  // Each round a task waits for a token or a message, and two threads send the message and
  // cancel the token at the same moment. Whichever wins, the message is taken at most once: a
  // cancelled wait leaves it in its channel, a wait that took it leaves nothing.
  Runtime rt(small_runtime());
  constexpr int kRounds = 300 * kStressScale;
  auto [tx, rx] = unbounded_channel<int>();
  std::atomic<int> go{-1};
  std::atomic<int> done{0};  // threads that have acted in the current round, times two per round
  std::atomic<bool> quit{false};
  std::vector<CancellationToken> tokens(kRounds);
  std::thread sender([&, tx = std::move(tx)]() mutable {
    for (int r = 0; r < kRounds; ++r) {
      while (go.load(std::memory_order_acquire) < r && !quit.load()) std::this_thread::yield();
      if (quit.load()) return;
      tx.send(r);
      done.fetch_add(1);
    }
  });
  std::thread canceller([&] {
    for (int r = 0; r < kRounds; ++r) {
      while (go.load(std::memory_order_acquire) < r && !quit.load()) std::this_thread::yield();
      if (quit.load()) return;
      tokens[r].cancel();
      done.fetch_add(1);
    }
  });
  int taken = 0, left = 0, wrong = 0;
  for (int r = 0; r < kRounds; ++r) {
    auto waiting = rt.spawn([](Receiver<int>& rx, CancellationToken token) -> Task<std::optional<int>> {
      auto cancelled = token.when_cancelled();
      auto message = rx.when_message();
      auto first = co_await first_of(cancelled, message);
      if (first.index() == 0) co_return std::nullopt;
      co_return *std::get<1>(first);
    }(rx, tokens[r]));
    go.store(r, std::memory_order_release);
    auto got = rt.block_on(waiting.join());
    ASSERT_TRUE(got.has_value());
    while (done.load() < 2 * (r + 1)) std::this_thread::yield();
    const auto rest = drain(rx);
    if (*got) {
      ++taken;
      if (**got != r || !rest.empty()) ++wrong;
    } else {
      ++left;
      if (rest != std::vector<int>{r}) ++wrong;
    }
  }
  quit = true;
  sender.join();
  canceller.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(taken + left, kRounds);
}

TEST(FirstOf, TheTimerWinsOverSourcesThatStayQuietOnARealClock) {
  // On the system clock, with a message and a cancel that never come: the deadline ends the
  // wait, and both sources are usable afterwards (the message sent then is still there).
  Runtime rt(small_runtime());
  auto [tx, rx] = unbounded_channel<int>();
  CancellationToken token;
  auto index = rt.block_on([&]() -> Task<std::size_t> {
    auto cancelled = token.when_cancelled();
    auto message = rx.when_message();
    auto& clock = current_clock();
    auto late = clock.when_reached(clock.now() + 20ms);
    auto first = co_await first_of(cancelled, message, late);
    co_return first.index();
  }());
  EXPECT_EQ(index, 2u);
  tx.send(7);
  token.cancel();
  EXPECT_EQ(drain(rx), std::vector<int>{7});
}

TEST(FirstOfStress, AShutdownWhileWaitingLeavesNoWatchBehind) {
  // The run time goes away while its task waits (or is about to) on a token, a channel and a
  // far deadline. The task reports itself aborted, and a send and a cancel that come afterwards
  // from another thread reach no waker of the gone run time; the message stays in its channel.
  for (int round = 0; round < 20 * kStressScale; ++round) {
    auto [tx, rx] = unbounded_channel<int>();
    CancellationToken token;
    std::atomic<bool> waiting{false};
    JoinHandle<std::size_t> handle;
    {
      Runtime rt(small_runtime());
      handle = rt.spawn([](Receiver<int>& rx, CancellationToken token, std::atomic<bool>& waiting) -> Task<std::size_t> {
        auto cancelled = token.when_cancelled();
        auto message = rx.when_message();
        auto& clock = current_clock();
        auto late = clock.when_reached(clock.now() + 1h);
        waiting.store(true);
        auto first = co_await first_of(cancelled, message, late);
        co_return first.index();
      }(rx, token, waiting));
      while (!waiting.load()) std::this_thread::yield();
      rt.shutdown();
    }
    EXPECT_TRUE(handle.is_finished());
    std::thread late_sender([&, tx = std::move(tx)]() mutable {
      tx.send(round);
      token.cancel();
    });
    late_sender.join();
    EXPECT_EQ(drain(rx), std::vector<int>{round});
  }
}

}  // namespace
