// The manual clock and intervals, on a TestRuntime (no real time passes).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "zuvo/runtime/clock.hpp"
#include "zuvo/runtime/test_runtime.hpp"

using namespace zuvo::runtime;
using namespace zuvo::runtime::awaitable_operators;
using namespace std::chrono_literals;

namespace {

// `at` is an offset from the test's start, not an absolute time, so expected lists can be written
// as plain durations. Equality compares both members.
struct Wake {
  std::string who;
  Duration at;
  bool operator==(const Wake&) const = default;
};

// gtest picks this up through argument-dependent lookup to print failed comparisons. The cast cuts
// off anything below a millisecond, so two unequal wakes can print the same.
std::ostream& operator<<(std::ostream& os, const Wake& w) {
  return os << w.who << "@" << std::chrono::duration_cast<std::chrono::milliseconds>(w.at).count() << "ms";
}

TEST(ManualClock, WakesSleepsInDeadlineOrderEachAtItsOwnInstant) {
  // Without auto-advance, time stands still until the test calls advance(), which lets it look at
  // the state between steps.
  TestRuntime rt({.auto_advance = false});
  auto& clock = rt.clock();
  const TimePoint t0 = clock.now();
  std::vector<Wake> wakes;
  // The coroutine reads `clock`, `t0` and `wakes` through the lambda's captures, which live in the
  // lambda and not in the coroutine frame. `sleeper` must therefore stay a named local that
  // outlives its tasks.
  auto sleeper = [&](std::string who, Duration d) -> Task<void> {
    co_await clock.sleep_until(t0 + d);
    wakes.push_back({who, clock.now() - t0});
  };
  // Started out of order; "c" and "d" share a deadline and wake in the order they began.
  std::vector<JoinHandle<void>> handles;
  handles.push_back(rt.spawn(sleeper("a", 300ms)));
  handles.push_back(rt.spawn(sleeper("c", 200ms)));
  handles.push_back(rt.spawn(sleeper("b", 100ms)));
  handles.push_back(rt.spawn(sleeper("d", 200ms)));
  handles.push_back(rt.spawn(sleeper("now", 0ms)));
  // All five tasks must reach their sleep before time moves. The one at 0ms finds its deadline
  // already reached and finishes, which leaves four waiters.
  rt.run_until_idle();
  EXPECT_EQ(wakes, (std::vector<Wake>{{"now", 0ms}}));
  EXPECT_EQ(clock.waiter_count(), 4u);
  // One step of 250ms passes two deadlines. Each sleeper still reads its own instant, 100 or 200,
  // and not the 250 where the step ends.
  rt.advance(250ms);
  EXPECT_EQ(wakes, (std::vector<Wake>{{"now", 0ms}, {"b", 100ms}, {"c", 200ms}, {"d", 200ms}}));
  EXPECT_EQ(clock.now() - t0, 250ms);
  // This goes from 250ms to 1250ms, and "a" still records 300ms.
  rt.advance(1s);
  EXPECT_EQ(wakes.back(), (Wake{"a", 300ms}));
  EXPECT_EQ(clock.waiter_count(), 0u);
}

TEST(ManualClock, ASleepThatLosesARaceLeavesNoWaiterBehind) {
  TestRuntime rt;
  auto& clock = rt.clock();
  // Nobody calls advance() here: the default TestRuntime moves its clock by itself while block_on
  // waits.
  auto which = rt.block_on([](ManualClock& c) -> Task<std::size_t> {
    // The 1s sleep ends first and gives index 0. The 1h sleep is then cancelled and has to take
    // its entry off the clock.
    auto r = co_await (c.sleep_for(1s) || c.sleep_for(1h));
    co_return r.index();
  }(clock));
  EXPECT_EQ(which, 0u);
  EXPECT_EQ(clock.waiter_count(), 0u);
}

TEST(ManualClock, BlockUntilReleasesAPlainThreadWhenTimeReachesItsDeadline) {
  auto clock = std::make_shared<ManualClock>();
  const TimePoint deadline = clock->now() + 5s;
  std::atomic<bool> woke{false};
  std::thread t([&] {
    clock->block_until(deadline);
    woke = true;
  });
  while (clock->waiter_count() == 0) std::this_thread::yield();
  // The loop above has seen the thread registered as a waiter, so its deadline is known here and
  // the advances below find it blocked.
  EXPECT_EQ(clock->next_deadline(), deadline);
  // 4s is one second short of the 5s deadline, so the thread has to stay blocked.
  clock->advance(4s);
  EXPECT_FALSE(woke);
  clock->advance(1s);
  // Join before reading `woke`: advance() releases the thread, but the store may come a moment
  // later.
  t.join();
  EXPECT_TRUE(woke);
  EXPECT_EQ(clock->now(), deadline);
  // A deadline already reached does not block.
  clock->block_until(deadline - 1s);
}

TEST(Interval, TicksOnScheduleAndSkipsMissedTicks) {
  TestRuntime rt;
  auto& clock = rt.clock();
  const TimePoint t0 = clock.now();
  // `due` is what the interval returned and `seen` is the clock on resuming. They differ only for
  // a late tick, such as 200 seen at 350.
  struct Tick {
    Duration due, seen;
    bool operator==(const Tick&) const = default;
  };
  auto ticks = rt.block_on([](Clock& c, TimePoint start) -> Task<std::vector<Tick>> {
    Interval interval(c, start, 100ms);
    std::vector<Tick> out;
    auto tick = [&]() -> Task<void> {
      TimePoint due = co_await interval.tick();
      out.push_back({due - start, c.now() - start});
    };
    co_await tick();                // due at once
    co_await tick();                // 100
    co_await c.sleep_for(250ms);    // now 350: the ticks at 200 and 300 are missed
    co_await tick();                // the late 200 comes at once, 300 is skipped
    co_await tick();                // then 400, on time
    co_await tick();                // 500
    co_return out;
  }(clock, t0));
  EXPECT_EQ(ticks, (std::vector<Tick>{{0ms, 0ms}, {100ms, 100ms}, {200ms, 350ms}, {400ms, 400ms}, {500ms, 500ms}}));
}

TEST(Interval, ATickThatLosesARaceIsNotUsedUp) {
  TestRuntime rt;
  auto& clock = rt.clock();
  const TimePoint t0 = clock.now();
  auto dues = rt.block_on([](Clock& c, TimePoint start) -> Task<std::vector<Duration>> {
    Interval interval(c, start + 100ms, 100ms);
    std::vector<Duration> out;
    auto r = co_await (interval.tick() || c.sleep_for(50ms));
    // Should the tick win at 50ms, the extra -1ms entry makes the final comparison fail.
    if (r.index() == 0) out.push_back(-1ms);
    // The tick at 100 is still to come.
    out.push_back(co_await interval.tick() - start);
    out.push_back(co_await interval.tick() - start);
    co_return out;
  }(clock, t0));
  EXPECT_EQ(dues, (std::vector<Duration>{100ms, 200ms}));
}

TEST(SystemClock, NowIsTheSteadyClock) {
  SystemClock c;
  // Read first, so that a monotonic clock can only give an equal or later value for `now`.
  auto before = std::chrono::steady_clock::now();
  auto now = c.now();
  EXPECT_GE(now, before);
  EXPECT_EQ(&current_clock(), SystemClock::instance().get()) << "outside any runtime";
}

}  // namespace
