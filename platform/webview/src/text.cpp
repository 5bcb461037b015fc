/*
 * Holds text helpers for ASCII case, locale names, base64, random strings and comparison. None of
 * them keeps state between calls. The random strings draw their bytes from `random_bytes` and then
 * encode them, as hex or through `base64_encode`.
 */
#include "text.hpp"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace zuvo::webview::detail {

namespace {
// Bytes outside A to Z, including those of UTF-8 sequences, pass unchanged whatever the locale.
char lower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet(char c) noexcept {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  // The padding sign also lands here, so the decoder has to deal with valid padding before it
  // calls this.
  return -1;
}

std::vector<std::uint8_t> random_bytes(std::size_t count) {
  std::vector<std::uint8_t> out(count);
  std::size_t filled = 0;
  while (filled < count) {
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes
    // on from `filled`.
    ssize_t n = ::getrandom(out.data() + filled, count - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("getrandom failed");
    }
    filled += static_cast<std::size_t>(n);
  }
  return out;
}
}  // namespace

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

std::vector<std::string> language_tags(const std::vector<std::string>& locale_names) {
  std::vector<std::string> tags;
  for (const std::string& name : locale_names) {
    // Without a dot or at sign the whole name is kept. "de_DE.UTF-8" and "de_DE" both become
    // "de-DE", which is listed once, at its first position.
    std::string tag = name.substr(0, name.find_first_of(".@"));
    if (tag.empty() || tag == "C" || tag == "POSIX") continue;
    std::replace(tag.begin(), tag.end(), '_', '-');
    if (std::find(tags.begin(), tags.end(), tag) == tags.end()) tags.push_back(std::move(tag));
  }
  return tags;
}

std::string base64_encode(const std::uint8_t* data, std::size_t size) {
  std::string out;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((size + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    // Three bytes become four 6-bit indexes: 0x4d 0x61 0x6e splits into 19, 22, 5, 46, which is
    // "TWFu".
    const unsigned v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (size - i == 1) {
    // Eight bits fill two characters, the second padded with zero bits: 0x4d gives "TQ==".
    const unsigned v = data[i] << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (size - i == 2) {
    const unsigned v = (data[i] << 16) | (data[i + 1] << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') padding = (text.size() >= 2 && text[text.size() - 2] == '=') ? 2 : 1;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int s[4];
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      // Padding counts only at the very end. In "T=Q=" `padding` is 1, so the early sign goes to
      // `sextet` and the text is refused.
      if (c == '=' && last && k >= 4 - static_cast<int>(padding)) {
        s[k] = 0;
      } else {
        s[k] = sextet(c);
        if (s[k] < 0) return std::nullopt;
      }
    }
    const unsigned v = (s[0] << 18) | (s[1] << 12) | (s[2] << 6) | s[3];
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    // The last group drops one byte per padding sign: "TWE=" gives two bytes, "TQ==" one.
    if (!(last && padding == 2)) out.push_back(static_cast<std::uint8_t>(v >> 8));
    if (!(last && padding >= 1)) out.push_back(static_cast<std::uint8_t>(v));
  }
  return out;
}

std::string random_hex(std::size_t count) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto bytes = random_bytes(count);
  std::string out;
  out.reserve(count * 2);
  for (auto b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

std::string random_base64(std::size_t count) {
  const auto bytes = random_bytes(count);
  return base64_encode(bytes.data(), bytes.size());
}

// Differences are gathered over the full length, so the time does not tell where the strings
// differ. Unequal lengths return at once.
bool constant_time_equals(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace zuvo::webview::detail
