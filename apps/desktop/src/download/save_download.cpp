// save_download: writes the bytes that the page holds into the user's download folder under a
// cleaned, free name, and answers the saved file's path.
//
// The file is created exclusively (O_CREAT | O_EXCL | O_NOFOLLOW) relative to a descriptor of the
// download folder, so an existing file, folder or link at a name is never opened, followed or
// overwritten: the next numbered name is tried instead, and when none is free the call is
// refused. A write that fails removes the file it had created.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "zuvo/desktop/commands.hpp"
#include "zuvo/recording/file_io.hpp"
#include "zuvo/recording/json_out.hpp"
#include "zuvo/runtime/thread.hpp"

namespace zuvo_desktop_lib::commands {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDefaultName = "Recording";
// Longest name kept from the page, in Unicode scalar values.
constexpr std::size_t kMaxNameChars = 150;
// Longest file name the file system takes, in bytes.
constexpr std::size_t kMaxNameBytes = 255;
constexpr int kLastNumber = 999;

// ---- the header ----------------------------------------------------------------------------------

// Tab and the visible ASCII characters with the space.
bool is_header_text(std::string_view s) {
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%" and two hexadecimal digits become that byte; everything else stays as written.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

// ---- Unicode text --------------------------------------------------------------------------------

// Valid UTF-8 (as lossy_utf8 leaves it) to scalar values.
std::u32string decode_utf8(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < n && i + k < s.size(); ++k) {
      cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    }
    out.push_back(cp);
    i += n;
  }
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string encode_utf8(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (const char32_t cp : s) append_utf8(out, cp);
  return out;
}

// Unicode's White_Space characters.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool is_replaced(char32_t c) {
  if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  switch (c) {
    case U'/': case U'\\': case U':': case U'*': case U'?': case U'"': case U'<': case U'>': case U'|':
      return true;
    default:
      return false;
  }
}

std::u32string_view trim(std::u32string_view s) {
  while (!s.empty() && is_white_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_white_space(s.back())) s.remove_suffix(1);
  return s;
}

// ---- the file name -------------------------------------------------------------------------------

// The decoded header as a file name: separators, control and reserved characters as blanks,
// outer white space and leading full stops gone, at most 150 characters; "Recording" when
// nothing (or only "." or "..") is left.
std::u32string clean_name(std::string_view decoded) {
  std::u32string name = decode_utf8(recording::json::lossy_utf8(decoded));
  for (char32_t& c : name) {
    if (is_replaced(c)) c = U' ';
  }
  std::u32string_view view = trim(name);
  while (!view.empty() && view.front() == U'.') view.remove_prefix(1);
  view = trim(view);
  if (view.empty() || view == U"." || view == U"..") return std::u32string(kDefaultName.begin(), kDefaultName.end());
  return std::u32string(view.substr(0, kMaxNameChars));
}

// The first `max_bytes` bytes of `s` (valid UTF-8), cut at a character boundary.
std::string_view cut_utf8(std::string_view s, std::size_t max_bytes) {
  if (s.size() <= max_bytes) return s;
  std::size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
}

// The name split for numbering: the extension is the last full stop and what follows, unless
// that full stop begins the name.
struct NameParts {
  std::string stem;
  std::string extension;
};

NameParts split_name(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {name, ""};
  return {name.substr(0, dot), name.substr(dot)};
}

// stem + suffix + extension within 255 bytes: the stem is shortened first; an extension that
// leaves no room for the stem is shortened with it, and the suffix is always kept.
std::string fit_name(const NameParts& parts, const std::string& suffix) {
  const std::string whole = parts.stem + suffix + parts.extension;
  if (whole.size() <= kMaxNameBytes) return whole;
  const std::size_t room = kMaxNameBytes - suffix.size();
  if (parts.extension.size() < room) {
    const std::string_view stem = cut_utf8(parts.stem, room - parts.extension.size());
    if (!stem.empty()) return std::string(stem) + suffix + parts.extension;
  }
  return std::string(cut_utf8(parts.stem + parts.extension, room)) + suffix;
}

// The n-th name to try: the name itself for 1, "{stem} ({n}){extension}" from 2 on.
std::string candidate_name(const NameParts& parts, int n) {
  return fit_name(parts, n == 1 ? std::string() : " (" + std::to_string(n) + ")");
}

// ---- the file ------------------------------------------------------------------------------------

std::string os_error(int error_number) { return zuvo::runtime::os_error_text(error_number); }

}  // namespace

Answer save_download(const AppHandle& app, const std::vector<std::uint8_t>* body,
                     const std::optional<std::string>& file_name) {
  if (body == nullptr) return zuvo::Err{std::string("Expected the file's bytes.")};
  if (!file_name || !is_header_text(*file_name)) return zuvo::Err{std::string("No file name.")};
  const std::string name = encode_utf8(clean_name(percent_decode(*file_name)));

  if (!app || !app->download_folder) return zuvo::Err{std::string("unknown path")};
  auto folder = app->download_folder();
  if (!folder) return zuvo::Err{folder.error()};
  std::error_code ec;
  fs::create_directories(*folder, ec);
  if (ec) return zuvo::Err{os_error(ec.value())};

  const recording::UniqueFd dir(::open(folder->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return zuvo::Err{os_error(errno)};

  const NameParts parts = split_name(name);
  for (int n = 1; n <= kLastNumber; ++n) {
    const std::string target = candidate_name(parts, n);
    recording::UniqueFd file(::openat(dir.get(), target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (file.get() < 0) {
      if (errno == EEXIST) continue;
      if (errno == EINTR) {
        --n;
        continue;
      }
      return zuvo::Err{os_error(errno)};
    }
    int failure = recording::write_all(file.get(), *body);
    // A close interrupted by a signal has still closed the file.
    const int close_failure = file.close();
    if (failure == 0 && close_failure != EINTR) failure = close_failure;
    if (failure != 0) {
      ::unlinkat(dir.get(), target.c_str(), 0);
      return zuvo::Err{os_error(failure)};
    }
    return nlohmann::ordered_json(recording::json::lossy_utf8((*folder / target).native()));
  }
  return zuvo::Err{"No free file name for \"" + name + "\": it and its numbered variants 2 to " +
                   std::to_string(kLastNumber) + " are taken."};
}

}  // namespace zuvo_desktop_lib::commands
