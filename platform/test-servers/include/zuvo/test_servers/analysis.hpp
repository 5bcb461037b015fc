// Small signal checks for tests that record sound.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace zuvo::test_servers {

// Amplitude of the sine at `freq_hz` in `samples` (mono, `rate_hz`), by the Goertzel algorithm:
// about 0.5 for a sine of peak 0.5 at that frequency, about 0 for silence or another frequency
// well apart from it.
double goertzel_power(std::span<const float> samples, double rate_hz, double freq_hz);

// The frequency between min_hz and max_hz (steps of step_hz) with the largest Goertzel amplitude;
// 0 for empty input.
double dominant_frequency(std::span<const float> samples, double rate_hz, double min_hz = 50.0,
                          double max_hz = 8000.0, double step_hz = 10.0);

// Root mean square; 0 for empty input.
double rms(std::span<const float> samples);

// Channel `index` of interleaved frames.
std::vector<float> channel_of(std::span<const float> interleaved, std::size_t channels, std::size_t index);

// A sine of `seconds` at `freq_hz` and peak `amplitude`, mono.
std::vector<float> make_sine(double freq_hz, double rate_hz, double seconds, double amplitude = 0.5);

}  // namespace zuvo::test_servers
