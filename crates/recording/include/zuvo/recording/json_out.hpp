// Small pieces of compact JSON output, as the JSON writer lays them out: strings escaped as the
// writer does (quote, backslash and control characters; nothing else), numbers, null; and the
// UTF-8 checks that text must pass before it is written.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zuvo_desktop_lib::recording::json {

// A string with quote, backslash and control characters escaped.
void put_string(std::string& out, std::string_view s);
inline void put_key(std::string& out, std::string_view key) {
  put_string(out, key);
  out.push_back(':');
}
inline void put_u64(std::string& out, std::uint64_t v) { out += std::to_string(v); }
// The shortest text that reads back to the same 32-bit float ("0.5", "1.0", "1e-7",
// "3.0517578e-5"); null when not finite.
void put_f32(std::string& out, float v);
// The same for a 64-bit float ("0.5", "1234000.0", "1e-7", "1.5e20").
void put_f64(std::string& out, double v);

bool valid_utf8(std::string_view s);
// Invalid sequences replaced by U+FFFD.
std::string lossy_utf8(std::string_view s);

}  // namespace zuvo_desktop_lib::recording::json
