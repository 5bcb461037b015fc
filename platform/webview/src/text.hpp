// Small text helpers shared by the framework's sources.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zuvo::webview::detail {

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept;
std::string ascii_lower(std::string_view text);

// Standard base64 with padding.
std::string base64_encode(const std::uint8_t* data, std::size_t size);
// Strict: only the standard alphabet, padding at the end; nullopt otherwise.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

// `count` bytes from getrandom(2) as lower-case hex (2 * count characters).
std::string random_hex(std::size_t count);
// `count` random bytes as base64.
std::string random_base64(std::size_t count);

// The language tags of locale names in order of preference, as the C library's environment gives
// them ("de_DE.UTF-8", "de_DE", "de", "C"): encoding and modifier dropped, "_" made "-", the C and
// POSIX locales left out, each tag once.
std::vector<std::string> language_tags(const std::vector<std::string>& locale_names);

// Compares without stopping at the first difference.
bool constant_time_equals(std::string_view a, std::string_view b) noexcept;

}  // namespace zuvo::webview::detail
