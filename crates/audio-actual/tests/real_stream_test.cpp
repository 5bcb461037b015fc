// start_capture_stream with the real starts of both sides: its refusals (nothing is opened).
#include <gtest/gtest.h>

#include "zuvo/audio_actual/capture/stream.hpp"
#include "zuvo/runtime/test_runtime.hpp"

namespace {

using namespace zuvo_audio_actual::capture;

TEST(StartCaptureStream, RefusesAZeroConfigurationAndCallsFromOutsideTheRunTime) {
  // No task surrounds this call, so it comes back with an error value that can be checked at once,
  // without awaiting.
  auto outside = stream::start_capture_stream(CaptureStreamConfig{});
  ASSERT_FALSE(outside.has_value());
  EXPECT_EQ(outside.error(), "capture must be started from a task of the run time");

  zuvo::runtime::TestRuntime rt;
  auto refused = rt.block_on([]() -> zuvo::runtime::Task<std::string> {
    // Inside a task the run time check passes and the configuration is judged: the 0 is the sample
    // rate, below its minimum of 1.
    auto s = stream::start_capture_stream(CaptureStreamConfig{std::nullopt, 4800, 0, false});
    co_return s.has_value() ? std::string() : s.error();
  }());
  EXPECT_EQ(refused, "invalid capture configuration: sample_rate must be at least 1");
}

}  // namespace
