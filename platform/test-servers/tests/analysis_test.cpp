/*
 * Checks the signal helpers on synthetic input whose results can be worked out by hand, including
 * silence, empty input and a channel that does not exist.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "zuvo/test_servers/analysis.hpp"

namespace zuvo::test_servers {
namespace {

TEST(Analysis, GoertzelSeesTheToneAndNotItsNeighbours) {
  auto s = make_sine(1000, 48000, 1.0, 0.5);
  // The result is on the scale of the tone's peak amplitude, not its square: a 0.5 sine reads as
  // 0.5, while its RMS is 0.5/√2, about 0.354.
  EXPECT_NEAR(goertzel_power(s, 48000, 1000), 0.5, 0.01);
  EXPECT_LT(goertzel_power(s, 48000, 440), 0.01);
  EXPECT_LT(goertzel_power(s, 48000, 1100), 0.01);
  EXPECT_NEAR(rms(s), 0.5 / std::sqrt(2.0), 0.001);
  std::vector<float> silence(48000, 0.0f);
  EXPECT_EQ(goertzel_power(silence, 48000, 1000), 0.0);
  EXPECT_EQ(rms(silence), 0.0);
  EXPECT_EQ(rms({}), 0.0);
}

TEST(Analysis, DominantFrequency) {
  for (double f : {440.0, 1000.0, 3000.0}) {
    auto s = make_sine(f, 44100, 0.5, 0.3);
    EXPECT_NEAR(dominant_frequency(s, 44100), f, 10.0) << f;
  }
  EXPECT_EQ(dominant_frequency({}, 48000), 0.0);
}

TEST(Analysis, ChannelOfInterleavedFrames) {
  std::vector<float> frames{1, 10, 2, 20, 3, 30};
  EXPECT_EQ(channel_of(frames, 2, 0), (std::vector<float>{1, 2, 3}));
  EXPECT_EQ(channel_of(frames, 2, 1), (std::vector<float>{10, 20, 30}));
  EXPECT_TRUE(channel_of(frames, 2, 2).empty());
}

}  // namespace
}  // namespace zuvo::test_servers
