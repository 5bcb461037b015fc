// Costs of the run time's channels and waits on the multi-thread runtime.
#include <benchmark/benchmark.h>

#include <thread>

#include "zuvo/runtime/channel.hpp"
#include "zuvo/runtime/runtime.hpp"

using namespace zuvo::runtime;
using namespace zuvo::runtime::awaitable_operators;

namespace {

Runtime& bench_runtime() {
  static Runtime rt([] {
    Runtime::Options o;
    o.worker_threads = 4;
    o.blocking_threads = 1;
    return o;
  }());
  return rt;
}

// A plain thread sends N items on an unbounded channel; a task receives them.
void BM_UnboundedThreadToTask(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    auto [tx, rx] = unbounded_channel<int>();
    std::thread producer([tx = std::move(tx), n]() mutable {
      for (int i = 0; i < n; ++i) tx.send(i);
    });
    long sum = bench_runtime().block_on([](Receiver<int> r) -> Task<long> {
      long s = 0;
      while (auto v = co_await r.recv()) s += *v;
      co_return s;
    }(std::move(rx)));
    producer.join();
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_UnboundedThreadToTask)->Arg(10000)->UseRealTime();

// Two tasks over a bounded channel of 32 (the capture item channel's size).
void BM_BoundedTaskToTask(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  auto& rt = bench_runtime();
  for (auto _ : state) {
    auto [tx, rx] = channel<int>(32);
    auto producer = rt.spawn([](Sender<int> t, int count) -> Task<void> {
      for (int i = 0; i < count; ++i) co_await t.send(i);
    }(std::move(tx), n));
    long sum = rt.block_on([](Receiver<int> r) -> Task<long> {
      long s = 0;
      while (auto v = co_await r.recv()) s += *v;
      co_return s;
    }(std::move(rx)));
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_BoundedTaskToTask)->Arg(10000)->UseRealTime();

// One `recv() || sleep` race per item, as a keeper waits for its reader with a deadline.
void BM_RecvOrDeadline(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    auto [tx, rx] = unbounded_channel<int>();
    for (int i = 0; i < n; ++i) tx.send(i);
    { auto gone = std::move(tx); }
    long sum = bench_runtime().block_on([](Receiver<int> r) -> Task<long> {
      long s = 0;
      auto& clock = current_clock();
      for (;;) {
        auto res = co_await (r.recv() || clock.sleep_for(std::chrono::seconds(5)));
        if (res.index() != 0 || !std::get<0>(res)) break;
        s += *std::get<0>(res);
      }
      co_return s;
    }(std::move(rx)));
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_RecvOrDeadline)->Arg(2000)->UseRealTime();

}  // namespace
