/*
 * Makes and measures test tones held as float samples, and keeps no state between calls. The
 * frequency search runs the single-frequency Goertzel measurement once per candidate, so its cost
 * is the sample count times the number of steps. Empty input gives 0 or an empty vector, not an
 * error.
 */
#include "zuvo/test_servers/analysis.hpp"

#include <cmath>
#include <numbers>

namespace zuvo::test_servers {

double goertzel_power(std::span<const float> samples, double rate_hz, double freq_hz) {
  if (samples.empty() || rate_hz <= 0) return 0.0;
  const double w = 2.0 * std::numbers::pi * freq_hz / rate_hz;
  const double coeff = 2.0 * std::cos(w);
  double s1 = 0.0, s2 = 0.0;
  for (float x : samples) {
    double s0 = x + coeff * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const double re = s1 - s2 * std::cos(w);
  const double im = s2 * std::sin(w);
  // Scaled by 2/N, so the result is the peak amplitude of the tone: a sine of amplitude 0.5 over
  // whole periods gives about 0.5.
  return 2.0 * std::sqrt(re * re + im * im) / static_cast<double>(samples.size());
}

double dominant_frequency(std::span<const float> samples, double rate_hz, double min_hz, double max_hz,
                          double step_hz) {
  if (samples.empty() || step_hz <= 0) return 0.0;
  // Starting below zero lets the first candidate win even on silence, which then gives min_hz.
  // Later candidates must be strictly louder, so a tie keeps the lower frequency.
  double best_f = 0.0, best_p = -1.0;
  for (double f = min_hz; f <= max_hz && f < rate_hz / 2; f += step_hz) {
    double p = goertzel_power(samples, rate_hz, f);
    if (p > best_p) {
      best_p = p;
      best_f = f;
    }
  }
  return best_f;
}

double rms(std::span<const float> samples) {
  if (samples.empty()) return 0.0;
  double sum = 0.0;
  for (float x : samples) sum += static_cast<double>(x) * x;
  return std::sqrt(sum / static_cast<double>(samples.size()));
}

std::vector<float> channel_of(std::span<const float> interleaved, std::size_t channels, std::size_t index) {
  std::vector<float> out;
  if (channels == 0 || index >= channels) return out;
  out.reserve(interleaved.size() / channels);
  for (std::size_t i = index; i < interleaved.size(); i += channels) out.push_back(interleaved[i]);
  return out;
}

std::vector<float> make_sine(double freq_hz, double rate_hz, double seconds, double amplitude) {
  auto n = static_cast<std::size_t>(std::llround(seconds * rate_hz));
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    out[i] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * freq_hz * static_cast<double>(i) / rate_hz));
  }
  return out;
}

}  // namespace zuvo::test_servers
