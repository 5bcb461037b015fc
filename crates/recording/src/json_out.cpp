/*
 * Appends JSON fragments to the caller's string, and checks or repairs UTF-8. Escaping works byte
 * by byte and passes everything from 0x80 up unchanged, so text of doubtful encoding has to go
 * through valid_utf8 or lossy_utf8 beforehand. Those two share one sequence scanner and therefore
 * agree on what is invalid.
 */
#include "zuvo/recording/json_out.hpp"

#include <cmath>

#include "number_text.hpp"

namespace zuvo_desktop_lib::recording::json {

void put_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 15]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

void put_f32(std::string& out, float v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  out += detail::shortest_f32(v);
}

void put_f64(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  out += detail::shortest_f64(v);
}

namespace {
// At s[i]: the length of a valid UTF-8 sequence (`valid` true), or of the maximal invalid
// subpart that one replacement character stands for (`valid` false).
std::size_t scan_sequence(std::string_view s, std::size_t i, bool* valid) {
  const auto c = static_cast<unsigned char>(s[i]);
  *valid = true;
  if (c < 0x80) return 1;
  std::size_t need;
  // Bounds for the second byte only. After 0xE0 and 0xF0 the higher lower bound shuts out overlong
  // forms; after 0xED the upper bound shuts out surrogates, and after 0xF4 code points above
  // U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c == 0xE0) {
    need = 2;
    lo = 0xA0;
  } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
    need = 2;
  } else if (c == 0xED) {
    need = 2;
    hi = 0x9F;
  } else if (c == 0xF0) {
    need = 3;
    lo = 0x90;
  } else if (c >= 0xF1 && c <= 0xF3) {
    need = 3;
  } else if (c == 0xF4) {
    need = 3;
    hi = 0x8F;
  } else {
    *valid = false;
    return 1;
  }
  std::size_t j = 1;
  for (; j <= need; ++j) {
    if (i + j >= s.size()) break;
    const auto d = static_cast<unsigned char>(s[i + j]);
    if (d < lo || d > hi) break;
    lo = 0x80;
    hi = 0xBF;
  }
  // The loop broke off early, and j counts the bytes that did fit. For E2 82 41 it is 2, so one
  // replacement covers E2 82 and 41 is scanned afresh.
  if (j <= need) *valid = false;
  return j;
}
}  // namespace

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    bool valid = true;
    i += scan_sequence(s, i, &valid);
    if (!valid) return false;
  }
  return true;
}

std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    bool valid = true;
    const std::size_t n = scan_sequence(s, i, &valid);
    if (valid) {
      out.append(s.substr(i, n));
    } else {
      out += "\xEF\xBF\xBD";
    }
    // The scanner answers at least 1, so the loop moves on even over invalid bytes.
    i += n;
  }
  return out;
}

}  // namespace zuvo_desktop_lib::recording::json
