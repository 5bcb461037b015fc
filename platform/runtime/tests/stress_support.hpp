// What the multi-thread tests of the run time share: a small runtime and the scale of their
// stress loops.
#pragma once

#include "zuvo/runtime/runtime.hpp"

namespace runtime_test {

#if defined(__SANITIZE_THREAD__)
inline constexpr int kStressScale = 1;  // ThreadSanitizer makes every step ~10 times slower
#else
inline constexpr int kStressScale = 6;
#endif

inline zuvo::runtime::Runtime::Options small_runtime() {
  zuvo::runtime::Runtime::Options o;
  o.worker_threads = 4;
  o.blocking_threads = 2;
  return o;
}

}  // namespace runtime_test
