// Shortest decimal text of floating-point numbers, in the JSON writer's layout: plain decimals
// for moderate magnitudes ("0.5", "1.0", "0.0001", "12340000000.0"), exponent form otherwise
// ("1e-7", "1.5e20"). 32-bit floats use their own shortest digits.
#pragma once

#include <string>

namespace zuvo_desktop_lib::recording::detail {

std::string shortest_f32(float value);
std::string shortest_f64(double value);

}  // namespace zuvo_desktop_lib::recording::detail
