/*
 * Tests the resampler through its public calls: refused settings and buffers, exactness at ratio
 * 1, accuracy and length on a sine, and changes of ratio. The helper run() feeds a signal chunk by
 * chunk through one instance and joins the outputs, so faults at chunk borders show up in the
 * joined result. Expected lengths allow for the two input frames that are held back for the next
 * call.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "zuvo/resample/async_poly.hpp"

namespace {

using zuvo::resample::AsyncPoly;
using zuvo::resample::Interpolation;
using zuvo::resample::ResampleError;
using zuvo::resample::Settings;

Settings settings(double ratio, std::size_t chunk, std::size_t channels = 1) {
  Settings s;
  s.ratio = ratio;
  s.chunk_size = chunk;
  s.channels = channels;
  return s;
}

// Runs `input` (mono) through whole chunks and returns all output.
std::vector<float> run(AsyncPoly& r, const std::vector<float>& input) {
  std::vector<float> out;
  std::vector<float> buf(r.output_frames_max());
  const std::size_t n = r.input_frames_next();
  // Frames beyond the last whole chunk are not fed, so the tests use multiples of the chunk size.
  for (std::size_t at = 0; at + n <= input.size(); at += n) {
    const std::span<const float> in[1] = {std::span<const float>(input).subspan(at, n)};
    const std::span<float> o[1] = {std::span<float>(buf)};
    auto done = r.process_into(in, o);
    EXPECT_TRUE(done.has_value());
    EXPECT_EQ(done->input_frames, n);
    EXPECT_LE(done->output_frames, r.output_frames_max());
    // Only the first output_frames values belong to this call; the rest of the buffer is left over
    // from earlier ones.
    out.insert(out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(done->output_frames));
  }
  return out;
}

TEST(AsyncPoly, RefusesBadSettings) {
  struct Case {
    Settings s;
    ResampleError::Kind kind;
  };
  Settings bad_max = settings(1.0, 16);
  bad_max.max_relative_ratio = 0.5;
  // 1e300 is finite and positive, so it passes the first check and is refused for the output size
  // it would need.
  const std::vector<Case> cases = {
      {settings(0.0, 16), ResampleError::Kind::BadRatio},
      {settings(-1.0, 16), ResampleError::Kind::BadRatio},
      {settings(std::numeric_limits<double>::quiet_NaN(), 16), ResampleError::Kind::BadRatio},
      {settings(std::numeric_limits<double>::infinity(), 16), ResampleError::Kind::BadRatio},
      {settings(1e300, 16), ResampleError::Kind::BadRatio},
      {bad_max, ResampleError::Kind::BadSettings},
      {settings(1.0, 0), ResampleError::Kind::BadSettings},
      {settings(1.0, 16, 0), ResampleError::Kind::BadSettings},
  };
  for (const auto& c : cases) {
    auto r = AsyncPoly::create(c.s);
    ASSERT_FALSE(r.has_value()) << c.s.ratio;
    EXPECT_EQ(r.error().kind(), c.kind);
    EXPECT_FALSE(r.error().display().empty());
  }
  EXPECT_EQ(AsyncPoly::create(settings(0.0, 16)).error().display(),
            "invalid resample ratio 0: it must be finite and greater than 0");
}

TEST(AsyncPoly, RatioOneReproducesTheInput) {
  auto r = AsyncPoly::create(settings(1.0, 64));
  ASSERT_TRUE(r.has_value());
  std::vector<float> in(640);
  // The i % 7 term adds small jumps, so a result that was smoothed or shifted by a frame would not
  // match.
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = std::sin(0.1f * float(i)) + 0.001f * float(i % 7);
  auto out = run(*r, in);
  // The first call yields 62 frames and the other nine 64 each: 638, which is 640 - 2.
  ASSERT_GE(out.size(), in.size() - 2);
  for (std::size_t i = 0; i < out.size(); ++i) ASSERT_FLOAT_EQ(out[i], in[i]) << i;
}

TEST(AsyncPoly, ConvertsASineAccuratelyWithTheExpectedLength) {
  constexpr double in_rate = 44100, out_rate = 48000, freq = 1000;
  auto r = AsyncPoly::create(settings(out_rate / in_rate, 4800));
  ASSERT_TRUE(r.has_value());
  // Twenty chunks give the position many borders to cross, where a wrong carry-over would show as
  // a phase error.
  std::vector<float> in(4800 * 20);
  for (std::size_t i = 0; i < in.size(); ++i) {
    in[i] = float(std::sin(2 * std::numbers::pi * freq * double(i) / in_rate));
  }
  auto out = run(*r, in);
  // Output trails input by two frames: (N - 2) * ratio frames, give or take one.
  const double expected = double(in.size() - 2) * out_rate / in_rate;
  // Here (96000 - 2) * 48000 / 44100 is about 104487.6 frames.
  EXPECT_NEAR(double(out.size()), expected, 1.5);
  // The first frames interpolate against the zeros before the input's start.
  double worst = 0;
  // Output 1 lies at input time 0.92 and still uses a zero from before the start; output 2, at
  // 1.84, is the first whose four points are all real input.
  for (std::size_t k = 2; k < out.size(); ++k) {
    const double ideal = std::sin(2 * std::numbers::pi * freq * double(k) / out_rate);
    worst = std::max(worst, std::abs(double(out[k]) - ideal));
  }
  EXPECT_LT(worst, 1e-4);
}

TEST(AsyncPoly, ChannelsAndBufferSizesAreChecked) {
  auto r = AsyncPoly::create(settings(48000.0 / 44100.0, 100, 2));
  ASSERT_TRUE(r.has_value());
  std::vector<float> a(100), b(100), oa(r->output_frames_max()), ob(r->output_frames_max());
  const std::span<const float> one[1] = {a};
  const std::span<float> out_two[2] = {oa, ob};
  EXPECT_EQ(r->process_into(one, out_two).error().kind(), ResampleError::Kind::WrongChannels);

  std::vector<float> short_in(99);
  const std::span<const float> in_short[2] = {a, short_in};
  EXPECT_EQ(r->process_into(in_short, out_two).error().kind(), ResampleError::Kind::InputTooShort);

  // One frame less than the maximum is already refused, whatever this call would really write.
  std::vector<float> small(r->output_frames_max() - 1);
  const std::span<const float> in_two[2] = {a, b};
  const std::span<float> out_small[2] = {oa, small};
  EXPECT_EQ(r->process_into(in_two, out_small).error().kind(), ResampleError::Kind::OutputTooShort);

  // The same instance works after three refusals.
  auto done = r->process_into(in_two, out_two);
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(done->input_frames, 100u);
}

TEST(AsyncPoly, RatioMayMoveWithinTheRelativeLimit) {
  // The default relative limit of 2 allows ratios from 0.5 to 2, both ends included.
  auto r = AsyncPoly::create(settings(1.0, 32));
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->set_ratio(2.0).has_value());
  EXPECT_TRUE(r->set_ratio(0.5).has_value());
  EXPECT_FALSE(r->set_ratio(2.1).has_value());
  EXPECT_FALSE(r->set_ratio(0.49).has_value());
  EXPECT_FALSE(r->set_ratio(0.0).has_value());
  // At the highest allowed ratio one call still fits in output_frames_max.
  ASSERT_TRUE(r->set_ratio(2.0).has_value());
  std::vector<float> in(32 * 10, 0.5f);
  auto out = run(*r, in);
  // The first call makes 60 frames and the other nine 64 each: 636, which is (320 - 2) * 2. The
  // per-call maximum is 66.
  EXPECT_NEAR(double(out.size()), double(in.size() - 2) * 2.0, 2.0);
}

}  // namespace
