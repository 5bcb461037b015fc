/*
 * Turns a float or double into its shortest round-trip decimal text: one template takes the digits
 * and exponent from std::to_chars, then places the point itself by magnitude, with different
 * limits for the two widths.
 */
#include "number_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace zuvo_desktop_lib::recording::detail {
namespace {

// digits: the significant digits; exp10: the decimal exponent of the first digit.
template <class F>
std::string layout(F value, int plain_max, int small_min) {
  std::string out;
  if (std::signbit(value)) out.push_back('-');
  // Zero leaves early, after the sign, so negative zero becomes "-0.0".
  if (value == 0) return out + "0.0";
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
  const std::string sci(buf, r.ptr);
  const auto e = sci.find('e');
  std::string digits;
  for (std::size_t i = 0; i < e; ++i)
    if (sci[i] != '.') digits.push_back(sci[i]);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  const int exponent = std::atoi(sci.c_str() + e + 1);
  const int length = static_cast<int>(digits.size());
  const int kk = exponent + 1;  // 10^(kk-1) <= value < 10^kk
  const int k = kk - length;
  // 12340000000 has digits 1234 and kk 11, so k is 7: seven zeros and ".0" follow the digits.
  if (0 <= k && kk <= plain_max) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (0 < kk && kk <= plain_max) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out.push_back('.');
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (small_min < kk && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else if (length == 1) {
    out += digits;
    out += "e" + std::to_string(kk - 1);
  } else {
    out.push_back(digits[0]);
    out.push_back('.');
    out += digits.substr(1);
    out += "e" + std::to_string(kk - 1);
  }
  return out;
}

}  // namespace

// For 1e-6, kk is -5: a float, whose lower limit is -6, gives "0.000001", while a double, whose
// limit is -5, gives "1e-6".
std::string shortest_f32(float value) { return layout(value, 13, -6); }
std::string shortest_f64(double value) { return layout(value, 16, -5); }

}  // namespace zuvo_desktop_lib::recording::detail
