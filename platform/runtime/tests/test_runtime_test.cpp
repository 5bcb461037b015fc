// Auto-advancing test time: sleeps finish at once, but never ahead of a busy tracked thread.
#include <gtest/gtest.h>

#include <atomic>

#include "zuvo/runtime/channel.hpp"
#include "zuvo/runtime/test_runtime.hpp"
#include "zuvo/runtime/thread.hpp"

using namespace zuvo::runtime;
using namespace zuvo::runtime::awaitable_operators;
using namespace std::chrono_literals;

namespace {

TEST(TestRuntime, LongSleepsFinishAtOnceAndTimeAddsUp) {
  TestRuntime rt;
  const TimePoint t0 = rt.clock().now();
  auto elapsed = rt.block_on([]() -> Task<Duration> {
    auto& c = current_clock();
    auto start = c.now();
    for (int i = 0; i < 10; ++i) co_await c.sleep_for(1min);
    co_return c.now() - start;
  }());
  EXPECT_EQ(elapsed, 10min);
  EXPECT_EQ(rt.clock().now() - t0, 10min);
}

// The pattern of a start-up worker: a plain thread that blocks on the clock for 7 s before it
// answers, while the task waits at most 5 s and then waits for the late answer.
TEST(TestRuntime, AdvancesPastAThreadBlockedOnTheManualClock) {
  TestRuntime rt;
  const TimePoint t0 = rt.clock().now();
  struct Seen {
    Duration timeout_at, answer_at;
    int answer;
  };
  auto seen = rt.block_on([](TimePoint start) -> Task<Seen> {
    auto& clock = current_clock();
    auto [tx, rx] = oneshot<int>();
    auto worker = spawn_thread("slow-start", [tx = std::move(tx), &clock, start]() mutable {
      clock.block_until(start + 7s);
      tx.send(7);
    });
    if (!worker) throw std::runtime_error(worker.error());
    Seen s{};
    auto first = co_await (rx.recv() || clock.sleep_until(start + 5s));
    if (first.index() != 1) throw std::runtime_error("the answer came before the timeout");
    s.timeout_at = clock.now() - start;
    auto late = co_await rx.recv();
    s.answer_at = clock.now() - start;
    s.answer = late.value_or(-1);
    co_return s;
  }(t0));
  EXPECT_EQ(seen.timeout_at, 5s);
  EXPECT_EQ(seen.answer_at, 7s);
  EXPECT_EQ(seen.answer, 7);
}

// A busy tracked thread (or blocking job) holds the clock: its answer wins a race against a
// sleep however long it takes in real time.
TEST(TestRuntime, DoesNotAdvanceWhileATrackedThreadOrBlockingJobIsBusy) {
  TestRuntime rt;
  auto busy_for = [](std::chrono::milliseconds real) {
    auto until = std::chrono::steady_clock::now() + real;
    while (std::chrono::steady_clock::now() < until) {
    }
  };
  auto result = rt.block_on([](auto busy) -> Task<std::vector<std::size_t>> {
    auto& clock = current_clock();
    std::vector<std::size_t> out;
    for (int i = 0; i < 3; ++i) {
      auto [tx, rx] = oneshot<int>();
      auto t = spawn_thread("busy", [tx = std::move(tx), busy]() mutable {
        busy(std::chrono::milliseconds(5));
        tx.send(1);
      });
      if (!t) throw std::runtime_error(t.error());
      auto r = co_await (rx.recv() || clock.sleep_for(1ms));
      out.push_back(r.index());
      auto job = co_await (spawn_blocking([busy] { busy(std::chrono::milliseconds(5)); return 2; }) ||
                           clock.sleep_for(1ms));
      out.push_back(job.index());
    }
    co_return out;
  }(busy_for));
  EXPECT_EQ(result, (std::vector<std::size_t>{0, 0, 0, 0, 0, 0}));
}

TEST(TestRuntime, AdvanceRunsTasksAtEveryIntermediateInstant) {
  TestRuntime rt({.auto_advance = false});
  const TimePoint t0 = rt.clock().now();
  std::vector<Duration> seen;
  auto h = rt.spawn([](std::vector<Duration>& out, TimePoint start) -> Task<void> {
    auto& clock = current_clock();
    Interval interval(clock, start, 100ms);
    for (;;) {
      co_await interval.tick();
      out.push_back(clock.now() - start);
    }
  }(seen, t0));
  rt.advance(350ms);
  EXPECT_EQ(seen, (std::vector<Duration>{0ms, 100ms, 200ms, 300ms}));
  h.abort();
  rt.run_until_idle();
  EXPECT_TRUE(h.is_finished());
}

TEST(TestRuntime, ATaskThatCanNeverFinishIsReportedAsAStall) {
  TestRuntime rt;
  auto [tx, rx] = unbounded_channel<int>();
  try {
    rt.block_on([](Receiver<int> r) -> Task<void> { co_await r.recv(); }(std::move(rx)));
    FAIL() << "no stall reported";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "test runtime stalled: the task can never complete");
  }
}

}  // namespace
