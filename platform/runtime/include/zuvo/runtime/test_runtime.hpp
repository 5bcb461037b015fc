// A runtime for deterministic tests of timers: a ManualClock that jumps ahead by itself when
// nothing else can happen (like a paused-time test runtime), and no worker threads: the test's
// own thread runs every handler while it drives the runtime.
//
//   TestRuntime rt;
//   int n = rt.block_on(body(rt.clock()));   // 10 minutes of sleeps finish at once
//
// Auto-advance: while driving, when no handler is ready to run and no tracked thread is busy,
// the clock moves to the earliest pending deadline (a sleep of a task or a thread blocked in
// ManualClock::block_until) and wakes what is due. Tracked threads are those started with
// spawn_thread() (the free function, from a task of this runtime, or the member) and
// blocking-pool jobs; a tracked thread counts as busy while it runs, except while it is blocked
// in ManualClock::block_until. Nothing sleeps for real time; while a tracked thread is busy the
// driver waits for it (or for a handler it posts). So a tracked thread that blocks on anything
// but the ManualClock (a condition variable, a real device) holds test time still until it
// returns; if it waits there for a task that waits for time, the test hangs.
//
// Tasks must take their time from the runtime's clock (current_clock(), Runtime::clock()):
// asio timers and SystemClock sleeps are not seen by auto-advance.
//
// Threads: drive it (block_on, run_until, run_until_idle, advance) from one thread, the test's.
#pragma once

#include <functional>
#include <memory>

#include "zuvo/runtime/clock.hpp"
#include "zuvo/runtime/runtime.hpp"

namespace zuvo::runtime {

class TestRuntime : public Runtime {
 public:
  struct TestOptions {
    TimePoint start = TimePoint(std::chrono::hours(1));
    std::size_t blocking_threads = 4;
    bool auto_advance = true;
  };
  TestRuntime();
  explicit TestRuntime(TestOptions options);
  ~TestRuntime() override;

  ManualClock& clock() const noexcept { return *manual_; }
  const std::shared_ptr<ManualClock>& manual_clock_ptr() const noexcept { return manual_; }

  void set_auto_advance(bool on) noexcept { auto_advance_ = on; }
  bool auto_advance() const noexcept { return auto_advance_; }

  // Drives the runtime (handlers, waiting for busy threads, auto-advance if on) until `done`
  // returns true (checked between handlers). Returns false when it can make no more progress:
  // nothing ready, nothing busy, and no deadline to advance to (or auto-advance off).
  bool run_until(const std::function<bool()>& done);
  // Runs handlers and waits for busy threads until nothing more happens without advancing time.
  void run_until_idle();
  // Moves time forward by `d`, one pending deadline at a time, running until idle after each
  // step (so that tasks see every intermediate instant).
  void advance(Duration d);

  // block_on (inherited) runs with auto-advance until the task completes; if the task can
  // never complete (a stall as described at run_until) it throws std::runtime_error
  // "test runtime stalled".

 protected:
  void wait_for(detail::TaskStateBase& state) override;

 private:
  // Runs one ready handler, or waits for a busy thread; false when idle.
  bool step();
  std::shared_ptr<ManualClock> manual_;
  bool auto_advance_ = true;
};

}  // namespace zuvo::runtime
