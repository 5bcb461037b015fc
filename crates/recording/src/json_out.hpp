// Small pieces of compact JSON output: strings escaped as the JSON writer does (quote,
// backslash and control characters; nothing else), numbers, null.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zuvo_desktop_lib::recording::detail {

void put_string(std::string& out, std::string_view s);
inline void put_key(std::string& out, std::string_view key) {
  put_string(out, key);
  out.push_back(':');
}
inline void put_u64(std::string& out, std::uint64_t v) { out += std::to_string(v); }
// Shortest 32-bit text, or null when not finite.
void put_f32(std::string& out, float v);

bool valid_utf8(std::string_view s);
// Invalid sequences replaced by U+FFFD.
std::string lossy_utf8(std::string_view s);

}  // namespace zuvo_desktop_lib::recording::detail
