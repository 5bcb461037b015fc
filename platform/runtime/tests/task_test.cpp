// Tasks: abort at the next wait, failures reported without ending the process, strands,
// blocking jobs, cancellation tokens and shutdown.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <latch>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "zuvo/logging/testing.hpp"
#include "stress_support.hpp"
#include "zuvo/runtime/cancellation.hpp"
#include "zuvo/runtime/channel.hpp"
#include "zuvo/runtime/runtime.hpp"

using namespace zuvo::runtime;
using namespace zuvo::runtime::awaitable_operators;
using namespace std::chrono_literals;

namespace {

using runtime_test::small_runtime;

// Held as a local in a coroutine, it shows that the frame was unwound or destroyed. The flag is a
// raw pointer and must outlive that frame.
struct SetOnDestroy {
  std::atomic<bool>* flag;
  ~SetOnDestroy() { flag->store(true); }
};

TEST(Task, AbortEndsThePendingWaitAndUnwinds) {
  Runtime rt(small_runtime());
  auto [tx, rx] = unbounded_channel<int>();
  std::atomic<bool> waiting{false}, unwound{false}, after_wait{false};
  // State is passed as parameters, not captures: parameters are kept in the coroutine frame, while
  // the temporary lambda is gone after this statement and the task runs on. The receiver is taken
  // by value so that it dies with the frame.
  auto handle = rt.spawn([](Receiver<int> r, std::atomic<bool>& w, std::atomic<bool>& u,
                            std::atomic<bool>& a) -> Task<int> {
    SetOnDestroy guard{&u};
    w = true;
    co_await r.recv();
    a = true;
    co_return 1;
  }(std::move(rx), waiting, unwound, after_wait));
  while (!waiting) std::this_thread::yield();
  // The flag only says that the body has begun, so the abort may land just before recv() parks or
  // after. The expectations below hold in both cases, as nothing is ever sent.
  handle.abort();
  auto result = rt.block_on(handle.join());
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().is_aborted());
  EXPECT_EQ(result.error().message, "task was aborted");
  EXPECT_TRUE(unwound);
  EXPECT_FALSE(after_wait);
  EXPECT_TRUE(handle.is_finished());
  // The message the task was waiting for was never taken.
  EXPECT_TRUE(tx.is_closed()) << "the receiver went with the task's frame";
}

TEST(Task, AbortOfATaskThatIsNotWaitingStopsItAtItsNextWait) {
  Runtime rt(small_runtime());
  std::atomic<bool> running{false}, release{false};
  std::atomic<int> steps{0};
  auto handle = rt.spawn([](std::atomic<bool>& run, std::atomic<bool>& rel,
                            std::atomic<int>& st) -> Task<void> {
    run = true;
    while (!rel) std::this_thread::yield();  // busy, not waiting
    // Still runs after the abort, which does not interrupt code between waits.
    st = 1;
    co_await current_clock().sleep_for(1h);
    st = 2;
  }(running, release, steps));
  while (!running) std::this_thread::yield();
  handle.abort();
  // Released only after abort() has returned, so the abort is already pending when the task comes
  // to its sleep.
  release = true;
  auto result = rt.block_on(handle.join());
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().is_aborted());
  // 1 means that the step before the wait ran and the one after it did not; 2 would mean that the
  // sleep had completed.
  EXPECT_EQ(steps, 1);
}

TEST(Task, AbortReachesEveryBranchOfAnOrWait) {
  Runtime rt(small_runtime());
  auto [tx, rx] = unbounded_channel<int>();
  std::atomic<bool> started{false};
  CancellationToken token;
  auto handle = rt.spawn([](Receiver<int> r, CancellationToken t, std::atomic<bool>& s) -> Task<void> {
    s = true;
    co_await (t.cancelled() || r.recv() || current_clock().sleep_for(1h));
  }(std::move(rx), token, started));
  while (!started) std::this_thread::yield();
  handle.abort();
  auto result = rt.block_on(handle.join());
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().is_aborted());
  // The abort ends the token's branch without cancelling the token, whose state is shared with the
  // copy inside the task.
  EXPECT_FALSE(token.is_cancelled());
}

TEST(Task, AnEscapedExceptionIsLoggedAndReportedNotFatal) {
  zuvo::logging::testing::CaptureSink sink;
  Runtime rt(small_runtime());
  auto handle = rt.spawn([]() -> Task<int> {
    // Goes through the executor once, so the exception leaves a coroutine that has been suspended
    // and resumed, not one still in its first run.
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    throw std::runtime_error("boom");
  }());
  auto result = rt.block_on(handle.join());
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().is_failed());
  EXPECT_EQ(result.error().message, "boom");
  auto records = sink.find("task_panicked", "zuvo::runtime");
  // An ASSERT, because the lines below index records[0].
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, zuvo::logging::Level::Error);
  EXPECT_EQ(records[0].field("error"), "boom");
  // The runtime goes on.
  EXPECT_EQ(rt.block_on([]() -> Task<int> { co_return 3; }()), 3);
  // block_on rethrows what escaped.
  EXPECT_THROW(rt.block_on([]() -> Task<void> {
                 throw std::logic_error("bad");
                 // Never reached, but it makes the lambda a coroutine. Without it the exception
                 // would be thrown by the call itself, before block_on had a task to run.
                 co_return;
               }()),
               std::logic_error);
  // A join is handed out once.
  auto again = rt.block_on(handle.join());
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message, "task already joined");
}

TEST(Task, ATaskBodyNeverRunsOnTwoThreadsAtOnce) {
  Runtime rt(small_runtime());
  std::atomic<int> inside{0};
  std::atomic<bool> overlap{false};
  auto branch = [](std::atomic<int>& in, std::atomic<bool>& ov) -> Task<int> {
    auto ex = co_await asio::this_coro::executor;
    for (int i = 0; i < 2000; ++i) {
      // fetch_add returns the count before the addition. A lone branch sees 0; a branch that
      // enters while the other is between the two counter lines sees 1 and records the overlap.
      if (in.fetch_add(1) != 0) ov = true;
      // Emits no work of its own, but keeps the compiler from treating the loop as empty, so the
      // counted section lasts long enough for an overlap to show.
      for (int k = 0; k < 50; ++k) std::atomic_signal_fence(std::memory_order_seq_cst);
      in.fetch_sub(1);
      // Suspends outside the counted section, so the branches can take turns without being counted
      // as overlapping.
      co_await asio::post(ex, asio::use_awaitable);
    }
    co_return 1;
  };
  auto one = [&]() -> Task<int> {
    // Both branches belong to one task and share one counter. Each returns 1, hence the 2 expected
    // from the join.
    auto [a, b] = co_await (branch(inside, overlap) && branch(inside, overlap));
    co_return a + b;
  };
  auto h1 = rt.spawn(one());
  // Another task at the same time does run in parallel with it (on its own counter).
  std::atomic<int> other_inside{0};
  std::atomic<bool> other_overlap{false};
  auto h2 = rt.spawn(branch(other_inside, other_overlap));
  EXPECT_EQ(*rt.block_on(h1.join()), 2);
  EXPECT_EQ(*rt.block_on(h2.join()), 1);
  EXPECT_FALSE(overlap);
}

TEST(Task, SpawnBlockingReturnsTheResultOrTheException) {
  Runtime rt(small_runtime());
  auto main_thread = std::this_thread::get_id();
  auto result = rt.block_on([](std::thread::id main) -> Task<std::string> {
    // Taken before the first wait, since the task may resume on another worker afterwards.
    auto worker = std::this_thread::get_id();
    auto where = co_await spawn_blocking([] { return std::this_thread::get_id(); });
    if (where == worker || where == main) co_return "ran on the wrong thread";
    try {
      // The return type is spelled out because a body that only throws would be deduced as void.
      co_await spawn_blocking([]() -> int { throw std::runtime_error("disk full"); });
    } catch (const std::runtime_error& e) {
      co_return e.what();
    }
    co_return "no exception";
  }(main_thread));
  EXPECT_EQ(result, "disk full");
}

TEST(Task, AbortWhileAwaitingABlockingJobEndsTheWaitAndDropsTheResult) {
  Runtime rt(small_runtime());
  std::latch release(1);
  std::atomic<bool> job_done{false};
  std::atomic<bool> started{false};
  // The abort comes once the job runs: an abort that lands before the job is handed to the pool
  // ends the task before it asks for it, and a job that never ran has nothing to finish.
  auto handle = rt.spawn([](std::latch& rel, std::atomic<bool>& done, std::atomic<bool>& st) -> Task<int> {
    // The job outlives the frame of the aborted task. What it touches are the test's own latch and
    // flags, which stay in place until shutdown has waited for it.
    co_return co_await spawn_blocking([&] {
      st = true;
      rel.wait();
      done = true;
      return 5;
    });
  }(release, job_done, started));
  while (!started) std::this_thread::yield();
  handle.abort();
  // The job is still held by the latch here, so this join returns only because the abort does not
  // wait for the job.
  auto result = rt.block_on(handle.join());
  EXPECT_TRUE(!result.has_value() && result.error().is_aborted());
  // Must come before shutdown(), which waits for the running job and would otherwise never return.
  release.count_down();
  rt.shutdown();  // waits for the running job
  EXPECT_TRUE(job_done);
}

// Threads of this process whose name is `name`.
int threads_named(const std::string& name) {
  int n = 0;
  // Linux lists one directory per thread here, with the thread's name in its `comm` file.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    // A thread can end between the listing and the read; getline then fails and the thread is not
    // counted.
    if (std::getline(comm, line) && line == name) ++n;
  }
  return n;
}

TEST(Task, BlockingPoolStartsThreadsAsJobsNeedThemUpToItsLimit) {
  auto options = small_runtime();
  options.blocking_threads = 3;
  // A name no other thread should carry, so that the counts see just this pool. It also fits the
  // 15 characters Linux keeps of a thread name.
  options.blocking_thread_name = "pool-grows";
  Runtime rt(options);
  EXPECT_EQ(threads_named("pool-grows"), 0) << "no thread before the first job";

  auto one = rt.block_on([]() -> Task<int> { co_return co_await spawn_blocking([] { return 1; }); }());
  EXPECT_EQ(one, 1);
  EXPECT_EQ(threads_named("pool-grows"), 1);

  // Four jobs at once: the first three hold each other until all three run side by side (which
  // needs three threads), the fourth waits for a free one.
  std::mutex m;
  std::condition_variable cv;
  // `arrived` only grows, `inside` falls again as jobs leave, and `most` keeps the peak of
  // `inside`. All three are guarded by `m`.
  int arrived = 0, inside = 0, most = 0;
  std::set<std::thread::id> threads;
  auto job = [&] {
    std::unique_lock lock(m);
    threads.insert(std::this_thread::get_id());
    most = std::max(most, ++inside);
    ++arrived;
    cv.notify_all();
    // Waiting gives up the mutex, which lets the next job in. The fourth job finds `arrived`
    // already at 4 and passes at once. The time limit turns a pool with too few threads into a
    // failed check instead of a hang.
    cv.wait_for(lock, std::chrono::seconds(20), [&] { return arrived >= 3; });
    --inside;
    return arrived;
  };
  std::vector<JoinHandle<int>> handles;
  for (int i = 0; i < 4; ++i) {
    handles.push_back(rt.spawn([](decltype(job)& j) -> Task<int> { co_return co_await spawn_blocking(j); }(job)));
  }
  // Each job returns `arrived` as it leaves, which is 3 or 4. A smaller number means that it gave
  // up waiting. Joining them all also keeps `job` and its captures alive for as long as they are
  // used.
  for (auto& h : handles) EXPECT_GE(*rt.block_on(h.join()), 3);
  EXPECT_EQ(most, 3);
  EXPECT_LE(threads.size(), 3u);
  EXPECT_EQ(threads_named("pool-grows"), 3);
  rt.shutdown();
  EXPECT_EQ(threads_named("pool-grows"), 0);
}

TEST(CancellationToken, WakesWaitersAndRunsCallbacks) {
  Runtime rt(small_runtime());
  CancellationToken token;
  auto copy = token;
  std::atomic<int> calls{0};
  auto cb = copy.on_cancel([&] { calls++; });
  auto waiter = rt.spawn([](CancellationToken t) -> Task<bool> {
    co_await t.cancelled();
    co_return t.is_cancelled();
  }(copy));
  // The token's copies share one state, so this reaches the callback and the waiter made from
  // `copy`. The second cancel() must change nothing, which is why `calls` is expected to be 1.
  std::thread canceller([token] { token.cancel(); token.cancel(); });
  canceller.join();
  EXPECT_TRUE(*rt.block_on(waiter.join()));
  EXPECT_EQ(calls, 1);
  // Already cancelled: the callback runs at once, the wait completes at once.
  auto late = token.on_cancel([&] { calls++; });
  EXPECT_EQ(calls, 2);
  rt.block_on(token.cancelled());
  EXPECT_TRUE(token.stop_token().stop_requested());
  // A newly made token has its own state and is untouched by the cancel above.
  EXPECT_FALSE(CancellationToken().is_cancelled());
}

TEST(Runtime, ShutdownDestroysPendingTasksAndReportsThemAborted) {
  // Held by pointer so that the runtime can be destroyed at the end while the handle and the
  // sender still exist.
  auto rt = std::make_unique<Runtime>(small_runtime());
  auto [tx, rx] = unbounded_channel<int>();
  std::atomic<bool> unwound{false};
  auto handle = rt->spawn([](Receiver<int> r, std::atomic<bool>& u) -> Task<void> {
    SetOnDestroy g{&u};
    co_await r.recv();
  }(std::move(rx), unwound));
  rt->block_on([]() -> Task<void> { co_return; }());
  // Nothing is ever sent on the channel, so only the shutdown can end the task's wait. It destroys
  // the frame, and with it the guard and the receiver that the next lines check.
  rt->shutdown();
  EXPECT_TRUE(unwound);
  EXPECT_TRUE(handle.is_finished());
  EXPECT_TRUE(tx.is_closed());
  rt.reset();
}

TEST(Runtime, BlockOnFromAWorkerIsRefused) {
  Runtime rt(small_runtime());
  auto msg = rt.block_on([](Runtime& r) -> Task<std::string> {
    try {
      // A plain blocking call from inside a task. Waiting here would hold up the worker it runs
      // on, so the call throws std::logic_error instead, and the task hands the text back for
      // comparison.
      r.block_on([]() -> Task<void> { co_return; }());
    } catch (const std::logic_error& e) {
      co_return e.what();
    }
    co_return "accepted";
  }(rt));
  EXPECT_EQ(msg, "block_on called from a thread of the same runtime");
}

}  // namespace
