// Channels: draining after close, back-pressure, one-shot across threads, and cancel safety
// under `||` races and aborts on the multi-thread runtime.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <atomic>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "stress_support.hpp"
#include "zuvo/runtime/cancellation.hpp"
#include "zuvo/runtime/channel.hpp"
#include "zuvo/runtime/runtime.hpp"
#include "zuvo/runtime/test_runtime.hpp"

using namespace zuvo::runtime;
using namespace zuvo::runtime::awaitable_operators;
using namespace std::chrono_literals;

namespace {

using runtime_test::small_runtime;
using runtime_test::kStressScale;

TEST(Channel, ReceiverDrainsEverythingSentBeforeTheLastSenderWent) {
  Runtime rt(small_runtime());
  // Bounded and unbounded; two senders, the channel ends only when both are gone.
  auto got = rt.block_on([]() -> Task<std::vector<int>> {
    auto [tx, rx] = channel<int>(8);
    auto [utx, urx] = unbounded_channel<int>();
    std::vector<int> out;
    {
      auto tx2 = tx;
      auto utx2 = utx;
      co_await tx.send(1);
      co_await tx2.send(2);
      utx.send(10);
      utx2.send(11);
      auto drop1 = std::move(tx);
      auto drop2 = std::move(utx);
    }
    // Both senders of each channel are gone now; buffered messages are still delivered.
    while (auto v = co_await rx.recv()) out.push_back(*v);
    out.push_back(-1);
    while (auto v = co_await urx.recv()) out.push_back(*v);
    out.push_back(-1);
    // And the end stays the end.
    auto again = co_await rx.recv();
    out.push_back(again ? 99 : -2);
    co_return out;
  }());
  EXPECT_EQ(got, (std::vector<int>{1, 2, -1, 10, 11, -1, -2}));
}

TEST(Channel, ReceiverWaitingWhenLastSenderGoesFromAnotherThreadSeesEnd) {
  Runtime rt(small_runtime());
  auto [tx, rx] = unbounded_channel<int>();
  std::thread t([tx = std::move(tx)]() mutable {
    tx.send(7);
    auto gone = std::move(tx);
  });
  auto got = rt.block_on([](Receiver<int> r) -> Task<std::vector<int>> {
    std::vector<int> out;
    while (auto v = co_await r.recv()) out.push_back(*v);
    co_return out;
  }(std::move(rx)));
  t.join();
  EXPECT_EQ(got, std::vector<int>{7});
}

TEST(Channel, DroppingTheReceiverFailsSendsAndWakesWaitingSenders) {
  Runtime rt(small_runtime());
  auto [tx, rx] = channel<std::shared_ptr<int>>(1);
  auto [utx, urx] = unbounded_channel<int>();
  auto [otx, orx] = oneshot<int>();
  auto value = std::make_shared<int>(5);
  std::weak_ptr<int> watch = value;
  ASSERT_TRUE(tx.try_send(std::move(value)).has_value());
  // A send waiting for room when the receiver goes returns false.
  auto waiting = rt.spawn(tx.send(std::make_shared<int>(6)));
  while (rx.size() != 1) std::this_thread::yield();
  { auto gone = std::move(rx); }
  EXPECT_FALSE(rt.block_on(waiting.join()).value());
  EXPECT_TRUE(watch.expired()) << "buffered messages are destroyed with the receiver";
  EXPECT_TRUE(tx.is_closed());
  auto r = tx.try_send(std::make_shared<int>(7));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), TrySendError::Closed);

  { auto gone = std::move(urx); }
  EXPECT_FALSE(utx.send(1));
  { auto gone = std::move(orx); }
  EXPECT_TRUE(otx.is_closed());
  EXPECT_FALSE(otx.send(1));
}

TEST(Channel, TryOperationsReportEmptyFullAndClosed) {
  auto [tx, rx] = channel<int>(1);
  EXPECT_EQ(rx.try_recv().error(), TryRecvError::Empty);
  int a = 1, b = 2;
  EXPECT_TRUE(tx.try_send(std::move(a)).has_value());
  auto full = tx.try_send(std::move(b));
  EXPECT_EQ(full.error(), TrySendError::Full);
  EXPECT_EQ(b, 2) << "a refused value is left to the caller";
  EXPECT_EQ(rx.try_recv().value(), 1);
  { auto gone = std::move(tx); }
  EXPECT_EQ(rx.try_recv().error(), TryRecvError::Closed);
  EXPECT_THROW(channel<int>(0), std::invalid_argument);

  auto [otx, orx] = oneshot<int>();
  EXPECT_EQ(orx.try_recv().error(), TryRecvError::Empty);
  EXPECT_TRUE(otx.send(3));
  EXPECT_EQ(orx.try_recv().value(), 3);
  EXPECT_EQ(orx.try_recv().error(), TryRecvError::Closed);
}

TEST(Channel, BoundedSendWaitsForRoomAndKeepsOrder) {
  TestRuntime rt;
  struct Seen {
    std::vector<std::string> log;
    std::size_t max_buffered = 0;
  };
  auto seen = rt.block_on([](Clock& clock) -> Task<Seen> {
    Seen s;
    auto [tx, rx] = channel<int>(2);
    // Two producers that fill the channel; the consumer lags by 1 s per item.
    auto producer = [](Sender<int> t, int base, Seen& seen_by) -> Task<void> {
      for (int i = 0; i < 4; ++i) {
        co_await t.send(base + i);
        seen_by.log.push_back("sent " + std::to_string(base + i));
      }
    };
    auto p1 = spawn(producer(tx, 0, s));
    auto p2 = spawn(producer(tx, 100, s));
    { auto drop = std::move(tx); }
    co_await clock.sleep_for(1s);
    while (true) {
      s.max_buffered = std::max(s.max_buffered, rx.size());
      auto v = co_await rx.recv();
      if (!v) break;
      s.log.push_back("got " + std::to_string(*v));
      co_await clock.sleep_for(1s);
    }
    co_return s;
  }(rt.clock()));
  EXPECT_LE(seen.max_buffered, 2u);
  // Per producer the order is kept, and a producer is never more than the capacity ahead.
  std::vector<int> got;
  for (auto& line : seen.log) {
    if (line.rfind("got ", 0) == 0) got.push_back(std::stoi(line.substr(4)));
  }
  ASSERT_EQ(got.size(), 8u);
  std::vector<int> first, second;
  for (int v : got) (v < 100 ? first : second).push_back(v);
  EXPECT_EQ(first, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(second, (std::vector<int>{100, 101, 102, 103}));
  // Waiting sends take turns in the order they began to wait: the first fills the channel and
  // waits with 2, the second waits behind it with 100, and from then on they alternate.
  EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 100, 3, 101, 102, 103}));
}

TEST(Oneshot, SentFromAPlainThread) {
  Runtime rt(small_runtime());
  auto [tx, rx] = oneshot<std::unique_ptr<int>>();
  auto thread = spawn_thread("oneshot-test", [tx = std::move(tx)]() mutable {
    EXPECT_TRUE(tx.send(std::make_unique<int>(42)));
  });
  ASSERT_TRUE(thread.has_value()) << thread.error();
  auto got = rt.block_on([](OneshotReceiver<std::unique_ptr<int>> r) -> Task<int> {
    auto v = co_await r.recv();
    co_return v ? **v : -1;
  }(std::move(rx)));
  thread->join();
  EXPECT_EQ(got, 42);
}

TEST(Oneshot, SenderDroppedUnsentOnAPlainThreadEndsTheWait) {
  Runtime rt(small_runtime());
  auto [tx, rx] = oneshot<int>();
  auto recv = rt.spawn([](OneshotReceiver<int> r) -> Task<std::optional<int>> {
    co_return co_await r.recv();
  }(std::move(rx)));
  std::thread t([tx = std::move(tx)]() mutable { auto gone = std::move(tx); });
  t.join();
  auto result = rt.block_on(recv.join());
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, std::nullopt);
}

TEST(Oneshot, ValueForAGoneReceiverIsDestroyedOnTheSendingThread) {
  struct Probe {
    std::thread::id* where;
    explicit Probe(std::thread::id* w) : where(w) {}
    Probe(Probe&& o) noexcept : where(std::exchange(o.where, nullptr)) {}
    ~Probe() {
      if (where) *where = std::this_thread::get_id();
    }
  };
  std::thread::id destroyed_on;
  auto [tx, rx] = oneshot<Probe>();
  { auto gone = std::move(rx); }
  std::thread::id sender_id;
  std::thread t([&, tx = std::move(tx)]() mutable {
    sender_id = std::this_thread::get_id();
    EXPECT_FALSE(tx.send(Probe(&destroyed_on)));
  });
  t.join();
  EXPECT_EQ(destroyed_on, sender_id);
}

// ---- cancel safety --------------------------------------------------------------------------

// Plain threads send 0..N-1 on an unbounded channel while a task receives in a loop, each
// receive racing against a short sleep, a cancellation token cancelled by yet another thread,
// or a second channel. Every message must arrive exactly once, in order.
TEST(CancelSafety, RecvRacingSleepsTokensAndOtherChannelsLosesNothing) {
  Runtime rt(small_runtime());
  constexpr int kPerProducer = 700 * kStressScale;
  constexpr int kProducers = 2;
  auto [tx, rx] = unbounded_channel<std::pair<int, int>>();
  auto [noise_tx, noise_rx] = unbounded_channel<int>();

  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([p, tx = tx]() mutable {
      for (int i = 0; i < kPerProducer; ++i) {
        tx.send({p, i});
        if (i % 7 == 0) std::this_thread::yield();
      }
    });
  }
  { auto drop = std::move(tx); }
  std::atomic<bool> stop_noise{false};
  std::thread noise([&, ntx = std::move(noise_tx)]() mutable {
    int i = 0;
    while (!stop_noise.load()) {
      ntx.send(i++);
      for (int k = 0; k < 20; ++k) std::this_thread::yield();
    }
  });

  // Cancels the tokens handed to it, from its own thread.
  struct Canceller {
    std::mutex m;
    std::condition_variable cv;
    std::deque<CancellationToken> queue;
    bool stop = false;
    std::thread thread{[this] {
      std::unique_lock lock(m);
      for (;;) {
        cv.wait(lock, [&] { return stop || !queue.empty(); });
        if (queue.empty()) return;
        auto t = std::move(queue.front());
        queue.pop_front();
        lock.unlock();
        t.cancel();
        lock.lock();
      }
    }};
    void cancel_soon(CancellationToken t) {
      std::lock_guard lock(m);
      queue.push_back(std::move(t));
      cv.notify_one();
    }
    ~Canceller() {
      {
        std::lock_guard lock(m);
        stop = true;
        cv.notify_one();
      }
      thread.join();
    }
  } canceller;

  struct Stats {
    std::vector<std::vector<int>> got{kProducers};
    int lost_races = 0;
  };
  auto stats = rt.block_on([](Receiver<std::pair<int, int>> r, Receiver<int> n,
                              Canceller& cancel_thread) -> Task<Stats> {
    Stats s;
    std::minstd_rand rng(1);
    auto& clock = current_clock();
    for (;;) {
      std::optional<std::pair<int, int>> item;
      bool ended = false;
      switch (rng() % 3) {
        case 0: {
          auto res = co_await (r.recv() || clock.sleep_for(std::chrono::microseconds(rng() % 30)));
          if (res.index() == 0) {
            item = std::get<0>(res);
            ended = !item;
          } else {
            ++s.lost_races;
          }
          break;
        }
        case 1: {
          CancellationToken token;
          cancel_thread.cancel_soon(token);
          auto res = co_await (token.cancelled() || r.recv());
          if (res.index() == 1) {
            item = std::get<1>(res);
            ended = !item;
          } else {
            ++s.lost_races;
          }
          break;
        }
        default: {
          auto res = co_await (n.recv() || r.recv());
          if (res.index() == 1) {
            item = std::get<1>(res);
            ended = !item;
          } else {
            ++s.lost_races;
          }
          break;
        }
      }
      if (ended) break;
      if (item) s.got[item->first].push_back(item->second);
    }
    co_return s;
  }(std::move(rx), std::move(noise_rx), canceller));
  for (auto& t : producers) t.join();
  stop_noise = true;
  noise.join();

  std::vector<int> expected(kPerProducer);
  for (int i = 0; i < kPerProducer; ++i) expected[i] = i;
  for (int p = 0; p < kProducers; ++p) EXPECT_EQ(stats.got[p], expected) << "producer " << p;
  EXPECT_GT(stats.lost_races, 0) << "the races were never lost: the test proves nothing";
}

// Consumers are aborted at arbitrary moments while a producer task sends on a bounded channel
// racing every send against a short sleep (retrying the same value when the sleep won). Every
// value must be received exactly once, in order, across the consumers.
TEST(CancelSafety, AbortedConsumersAndRacingSendsLoseAndDuplicateNothing) {
  Runtime rt(small_runtime());
  constexpr int kCount = 500 * kStressScale;
  auto [tx, rx] = channel<int>(4);
  auto shared_rx = std::make_shared<Receiver<int>>(std::move(rx));
  auto received = std::make_shared<std::vector<int>>();
  auto mutex = std::make_shared<std::mutex>();

  auto producer = rt.spawn([](Sender<int> t) -> Task<int> {
    std::minstd_rand rng(2);
    auto& clock = current_clock();
    int sleeps_won = 0;
    for (int i = 0; i < kCount;) {
      auto res = co_await (t.send(i) || clock.sleep_for(std::chrono::microseconds(rng() % 20)));
      if (res.index() == 0) {
        if (!std::get<0>(res)) co_return -1;
        ++i;
      } else {
        ++sleeps_won;
      }
    }
    co_return sleeps_won;
  }(std::move(tx)));

  auto consumer = [](std::shared_ptr<Receiver<int>> r, std::shared_ptr<std::vector<int>> out,
                     std::shared_ptr<std::mutex> m) -> Task<void> {
    while (auto v = co_await r->recv()) {
      std::lock_guard lock(*m);
      out->push_back(*v);
    }
  };
  std::minstd_rand rng(3);
  for (;;) {
    auto c = rt.spawn(consumer(shared_rx, received, mutex));
    for (unsigned spin = rng() % 2000; spin > 0; --spin) std::this_thread::yield();
    c.abort();
    auto res = rt.block_on(c.join());
    if (res.has_value()) break;  // the channel ended before the abort landed
    ASSERT_TRUE(res.error().is_aborted()) << res.error().message;
    if (producer.is_finished()) {
      // Drain the rest with one last consumer.
      rt.block_on(consumer(shared_rx, received, mutex));
      break;
    }
  }
  auto sleeps_won = rt.block_on(producer.join());
  ASSERT_TRUE(sleeps_won.has_value());
  EXPECT_GE(*sleeps_won, 0);
  std::vector<int> expected(kCount);
  for (int i = 0; i < kCount; ++i) expected[i] = i;
  EXPECT_EQ(*received, expected);
}

// A oneshot receive that loses to an already-cancelled token leaves the value in place.
TEST(CancelSafety, ReadyValueStaysWhenTheRecvLosesAtOnce) {
  Runtime rt(small_runtime());
  auto got = rt.block_on([]() -> Task<std::vector<int>> {
    std::vector<int> out;
    auto [otx, orx] = oneshot<int>();
    auto [tx, rx] = unbounded_channel<int>();
    otx.send(5);
    tx.send(6);
    CancellationToken token;
    token.cancel();
    for (int i = 0; i < 50; ++i) {
      auto a = co_await (token.cancelled() || orx.recv());
      auto b = co_await (token.cancelled() || rx.recv());
      if (a.index() == 1 || b.index() == 1) out.push_back(-1);
    }
    // Without their senders the receives end at once if the values were taken after all.
    { auto gone = std::move(otx); }
    { auto gone = std::move(tx); }
    out.push_back((co_await orx.recv()).value_or(-2));
    out.push_back((co_await rx.recv()).value_or(-2));
    co_return out;
  }());
  EXPECT_EQ(got, (std::vector<int>{5, 6}));
}

}  // namespace
