/*
 * Exercises the resampler driver as two queues around a fixed-block converter: pushed frames wait
 * until a whole block is there, process_available converts whole blocks, process_final pads what
 * remains, and take drains the output. The steps inside each test build on one another, so their
 * order matters. Output counts are compared with a tolerance of 2 frames, while input counts must
 * match exactly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "zuvo/resampler/driver.hpp"

namespace {

using zuvo_resampler::driver::make_resampler;
using zuvo_resampler::driver::ResamplerDriver;

TEST(ResamplerDriver, RefusesRatiosThatAreNotPositiveAndFinite) {
  EXPECT_FALSE(make_resampler(0, 48000, 4800).has_value());   // infinite ratio
  EXPECT_FALSE(make_resampler(44100, 0, 4800).has_value());   // ratio 0
  EXPECT_FALSE(ResamplerDriver::create(0, 48000, 4800).has_value());
  auto ok = make_resampler(44100, 48000, 0);  // a chunk of 0 frames means 1
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->input_frames_next(), 1u);
}

TEST(ResamplerDriver, ConvertsWholeBlocksAndPadsTheLastOne) {
  auto driver = ResamplerDriver::create(44100, 48000, 4800);
  ASSERT_TRUE(driver.has_value());
  std::vector<float> in(4800 * 3 + 1000, 0.25f);
  // One frame short of a 4,800-frame block, so the next call must succeed yet report that nothing
  // was converted.
  driver->push(std::span<const float>(in).first(4799));
  auto none = driver->process_available();
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(*none);
  EXPECT_EQ(driver->output_len(), 0u);

  // The other 10,601 frames bring the total to 15,400, which is three blocks and 1,000 frames left
  // waiting.
  driver->push(std::span<const float>(in).subspan(4799));
  auto some = driver->process_available();
  ASSERT_TRUE(some.has_value());
  EXPECT_TRUE(*some);
  EXPECT_EQ(driver->input_len(), 1000u);
  // Three blocks of 4,800 in: about 3 x 5,224 out (two frames of lag).
  EXPECT_NEAR(double(driver->output_len()), 3 * 4800 * 48000.0 / 44100.0 - 2.2, 2.0);

  const std::size_t before = driver->output_len();
  auto last = driver->process_final();
  ASSERT_TRUE(last.has_value());
  EXPECT_TRUE(*last);
  EXPECT_EQ(driver->input_len(), 0u);
  // The padded block converts whole: about 5,224 more, the converted zeros included.
  EXPECT_NEAR(double(driver->output_len() - before), 4800 * 48000.0 / 44100.0, 2.0);
  auto final_again = driver->process_final();
  ASSERT_TRUE(final_again.has_value());
  EXPECT_FALSE(*final_again);

  auto block = driver->take(4800);
  EXPECT_EQ(block.size(), 4800u);
  EXPECT_NEAR(block[100], 0.25f, 1e-6);
  // Asking for 1,048,576 frames, far more than are queued, must return just what is left.
  const std::size_t left = driver->output_len();
  EXPECT_EQ(driver->take(1u << 20).size(), left);
  EXPECT_EQ(driver->output_len(), 0u);
}

TEST(ResamplerDriver, ReplacingTheResamplerEmptiesTheQueues) {
  auto driver = ResamplerDriver::create(44100, 48000, 480);
  ASSERT_TRUE(driver.has_value());
  std::vector<float> in(1000, 1.0f);
  driver->push(in);
  // Of the 1,000 frames, two blocks of 480 are converted and 40 stay queued, so both queues have
  // something to lose.
  ASSERT_TRUE(driver->process_available().has_value());
  auto other = make_resampler(32000, 48000, 480);
  ASSERT_TRUE(other.has_value());
  driver->replace_resampler(std::move(*other));
  EXPECT_EQ(driver->input_len(), 0u);
  EXPECT_EQ(driver->output_len(), 0u);
  EXPECT_DOUBLE_EQ(driver->resampler().ratio(), 1.5);
}

}  // namespace
