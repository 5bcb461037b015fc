// A loaded machine for tests: threads that keep processors busy for the life of the object.
//
//   CpuLoad load(3);   // three busy threads until `load` goes out of scope
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace zuvo::test_servers {

class CpuLoad {
 public:
  explicit CpuLoad(unsigned threads) {
    for (unsigned i = 0; i < threads; ++i) {
      threads_.emplace_back([this] {
        volatile std::uint64_t x = 0;
        while (!stop_.load(std::memory_order_relaxed)) {
          for (int k = 0; k < 100000; ++k) x = x * 6364136223846793005ULL + 1442695040888963407ULL;
        }
      });
    }
  }
  ~CpuLoad() {
    stop_ = true;
    for (auto& t : threads_) t.join();
  }
  CpuLoad(const CpuLoad&) = delete;
  CpuLoad& operator=(const CpuLoad&) = delete;

  // Half the processors, at least one and at most `most`.
  static unsigned half_of_processors(unsigned most) {
    const unsigned half = std::thread::hardware_concurrency() / 2;
    return half < 1 ? 1 : (half > most ? most : half);
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

}  // namespace zuvo::test_servers
