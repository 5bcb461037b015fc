// Wake-ups from a (stand-in) real-time thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "zuvo/runtime/cancellation.hpp"
#include "zuvo/runtime/rt_notify.hpp"
#include "zuvo/runtime/runtime.hpp"

using namespace zuvo::runtime;
using namespace zuvo::runtime::awaitable_operators;

namespace {

Runtime::Options small_runtime() {
  Runtime::Options o;
  o.worker_threads = 2;
  o.blocking_threads = 1;
  return o;
}

// A writer thread publishes counts into an atomic and notifies; the task waits and reads until
// it has seen the last one, with a registration per wait or one session for all of them. Lost
// wake-ups would hang the test (ctest's timeout).
TEST(RtNotify, WakesATaskFromAnotherThread) {
  for (const bool with_session : {false, true}) {
    Runtime rt(small_runtime());
    auto created = RtNotify::create();
    ASSERT_TRUE(created.has_value()) << created.error();
    RtNotify notify = std::move(*created);
    std::atomic<int> published{0};
    std::atomic<bool> started{false};
    constexpr int kLast = 5000;
    std::thread writer([&] {
      // Publishing starts once the task is about to wait, so it waits at least once.
      while (!started.load(std::memory_order_acquire)) std::this_thread::yield();
      for (int i = 1; i <= kLast; ++i) {
        published.store(i, std::memory_order_release);
        notify.notify();
        if (i % 16 == 0) std::this_thread::yield();
      }
    });
    auto wakes = rt.block_on([](RtNotify& n, std::atomic<int>& p, std::atomic<bool>& go,
                                bool session) -> Task<int> {
      int count = 0;
      RtNotify::Session kept;
      go.store(true, std::memory_order_release);
      do {
        if (session) {
          co_await n.wait(kept);
        } else {
          co_await n.wait();
        }
        ++count;
      } while (p.load(std::memory_order_acquire) != kLast);
      co_return count;
    }(notify, published, started, with_session));
    writer.join();
    EXPECT_GE(wakes, 1);
    EXPECT_LE(wakes, kLast) << "several notifies between two waits wake one wait";
  }
}

TEST(RtNotify, AWaitThatLosesItsRaceConsumesNothing) {
  Runtime rt(small_runtime());
  RtNotify notify = std::move(*RtNotify::create());
  notify.notify();
  auto outcome = rt.block_on([](RtNotify& n) -> Task<int> {
    CancellationToken token;
    token.cancel();
    for (int i = 0; i < 20; ++i) {
      auto r = co_await (token.cancelled() || n.wait());
      if (r.index() == 1) co_return -1;
    }
    RtNotify::Session session;
    for (int i = 0; i < 20; ++i) {
      auto r = co_await (token.cancelled() || n.wait(session));
      if (r.index() == 1) co_return -1;
    }
    // The pending notification is still there.
    auto r = co_await (n.wait(session) || current_clock().sleep_for(std::chrono::hours(1)));
    co_return static_cast<int>(r.index());
  }(notify));
  EXPECT_EQ(outcome, 0);
}

// The object is tied to no runtime between waits: waits may come from one runtime and then
// another, each runtime may be destroyed first (one with a wait still pending), and the notifying
// thread may destroy the object last. With the descriptor kept registered with the first
// runtime's reactor, this was a use after free (seen under AddressSanitizer).
TEST(RtNotify, OutlivesTheRuntimesThatWaitedOnIt) {
  auto owned = std::make_unique<RtNotify>(std::move(*RtNotify::create()));
  RtNotify& notify = *owned;
  std::atomic<bool> writing{true};
  std::thread writer([&writing, owned = std::move(owned)]() mutable {
    while (writing.load(std::memory_order_acquire)) {
      owned->notify();
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    owned->notify();
    owned.reset();  // after every runtime is gone
  });
  auto some_waits = [](RtNotify& n) -> Task<void> {
    for (int i = 0; i < 20; ++i) co_await n.wait();
  };
  {
    Runtime first(small_runtime());
    first.block_on(some_waits(notify));
    // Still waiting in a loop when the runtime shuts down: the shutdown destroys that wait.
    auto pending = first.spawn([](RtNotify& n) -> Task<void> {
      for (;;) co_await n.wait();
    }(notify));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  {
    Runtime second(small_runtime());
    second.block_on(some_waits(notify));
  }
  writing.store(false, std::memory_order_release);
  writer.join();
}

}  // namespace
