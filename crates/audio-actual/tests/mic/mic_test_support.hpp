// Shared helpers of the microphone tests: the fake device's ALSA type, reading a ChunkReader on
// a runtime, and measuring a tone.
#pragma once

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "mic/capture_internal.hpp"
#include "zuvo/alsa/testing.hpp"
#include "zuvo/audio_actual/async_ring.hpp"
#include "zuvo/runtime/runtime.hpp"
#include "zuvo/runtime/task.hpp"
#include "zuvo/test_servers/analysis.hpp"

namespace mic_test {

namespace ring = zuvo_audio_actual::async_ring;
using namespace std::chrono_literals;

// Declares the fake capture device type "zuvotest" (platform/alsa/tests/test_pcm_plugin.c).
inline std::string plugin_type() {
  const char* path = std::getenv("ZUVO_TEST_PCM_PLUGIN");
  return std::string("pcm_type.zuvotest { lib \"") + (path ? path : "") + "\" }\n";
}

// A test's own ALSA configuration. On the way out it first waits for the capture threads, which
// close their streams after their readers are gone, so that no thread is inside alsa-lib when
// the configuration is swapped back.
struct AlsaHost {
  zuvo::alsa::testing::ConfigScope config;
  explicit AlsaHost(const std::string& text) : config(text) {}
  ~AlsaHost() { zuvo_audio_actual::mic::detail::wait_capture_threads_idle(10s); }
};

struct ReadResult {
  std::vector<std::vector<float>> blocks;
  bool ended = false;
  std::optional<std::string> error;
  bool timed_out = false;
};

// Reads until `count` blocks, the end or an error; gives up after `limit` so that a broken
// capture fails the test instead of hanging it.
inline zuvo::runtime::Task<ReadResult> read_blocks(ring::ChunkReader& reader, std::size_t count,
                                                   zuvo::runtime::Clock& clock,
                                                   std::chrono::milliseconds limit = 10s) {
  using namespace zuvo::runtime::awaitable_operators;
  ReadResult r;
  const auto deadline = clock.now() + limit;
  while (r.blocks.size() < count) {
    auto first = co_await (reader.next() || clock.sleep_until(deadline));
    if (first.index() == 1) {
      r.timed_out = true;
      break;
    }
    auto& item = std::get<0>(first);
    if (!item) {
      r.ended = true;
      break;
    }
    if (auto* block = std::get_if<std::vector<float>>(&*item)) {
      r.blocks.push_back(std::move(*block));
    } else {
      r.error = std::get<ring::ReaderError>(*item).message;
      break;
    }
  }
  co_return r;
}

// One runtime for the whole test program: a reader's wake-up stays bound to the runtime it was
// first awaited on, and the ring lives on in the capture thread after the reader is gone, so
// the runtime must outlive every ring.
inline zuvo::runtime::Runtime& test_runtime() {
  static zuvo::runtime::Runtime rt(zuvo::runtime::Runtime::Options{.worker_threads = 2});
  return rt;
}

inline ReadResult read(ring::ChunkReader& reader, std::size_t count, std::chrono::milliseconds limit = 10s) {
  auto& rt = test_runtime();
  return rt.block_on(read_blocks(reader, count, rt.clock(), limit));
}


}  // namespace mic_test
