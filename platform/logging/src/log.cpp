/*
 * Decides whether an event is wanted, turns it into one line of text and writes that line to
 * standard output. enabled() asks the installed filter and then the capture sinks; write() hands
 * the record to the sinks, checks the filter again, formats and prints. Filter and colour come
 * from a Config that stays unchanged once published: the one install() stored, or a default built
 * at load. Readers reach it through an atomic pointer, while separate mutexes guard installation
 * and output.
 */
#include "zuvo/logging/log.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "sinks.hpp"
#include "zuvo/logging/testing.hpp"

namespace zuvo::logging {
namespace {

constexpr int kOff = 5;

// ANSI styles, as a tracing-style formatter writes them.
constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kItalic = "\x1b[3m";

std::string_view level_color(Level level) {
  switch (level) {
    case Level::Trace: return "\x1b[35m";
    case Level::Debug: return "\x1b[34m";
    case Level::Info: return "\x1b[32m";
    case Level::Warn: return "\x1b[33m";
    case Level::Error: return "\x1b[31m";
  }
  return "";
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The index found is the result, so the order of names must follow the values of Level, with "off"
// at kOff: "WARN" gives 3.
std::optional<int> parse_level(std::string_view text) {
  static constexpr std::string_view names[] = {"trace", "debug", "info", "warn", "error", "off"};
  for (int i = 0; i < 6; ++i) {
    if (ascii_iequals(text, names[i])) return i;
  }
  return std::nullopt;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool valid_target(std::string_view t) {
  if (t.empty()) return false;
  return std::all_of(t.begin(), t.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == ':' || c == '-' || c == '.';
  });
}

// `target` is `prefix` or a path below it.
bool target_matches(std::string_view prefix, std::string_view target) {
  if (target.size() < prefix.size() || target.substr(0, prefix.size()) != prefix) return false;
  return target.size() == prefix.size() || target.substr(prefix.size(), 2) == "::";
}

// The lead byte gives the number n of continuation bytes and the first bits of cp; each
// continuation byte adds six bits. For C3 A9, n is 1 and cp goes from 3 to 3 * 64 + 41 = 233.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t n;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3, cp = c & 0x07;
    } else {
      return false;
    }
    // i + n indexes the character's last byte, so a sequence cut off by the end of the text is
    // refused before it is read.
    if (i + n >= s.size()) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Refuses overlong forms, surrogates and values past the Unicode range; C0 80, for one,
    // decodes to 0, which fits in a single byte.
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += n + 1;
  }
  return true;
}

// A variable that is set but empty gives an empty string, not nullopt. from_env_value() relies on
// the difference: empty means ERROR only, nullopt means "info".
std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  std::string s(v);
  if (!valid_utf8(s)) return std::nullopt;
  return s;
}

// Appends `text` with control characters escaped, so that one event stays on one line.
void append_escaped(std::string& out, std::string_view text) {
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    // Bytes from 0x80 up pass unchanged, which keeps multi-byte UTF-8 characters whole; plain char
    // may be negative there, hence the unsigned copy.
    if (c >= 0x20 && c != 0x7F) {
      out.push_back(ch);
      continue;
    }
    switch (ch) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: fmt::format_to(std::back_inserter(out), "\\x{:02x}", c); break;
    }
  }
}

// A field value longer than this is written cut (at a character boundary) with an ellipsis: a
// value can come from outside (a device name a page gave) and must not flood the log.
constexpr std::size_t kMaxValueBytes = 1024;

void append_value(std::string& out, std::string_view value) {
  if (value.size() <= kMaxValueBytes) return append_escaped(out, value);
  // Step back while the first byte left out is a continuation byte. With a three-byte character
  // starting at index 1023, cut goes from 1024 to 1023 and the whole character is dropped. The
  // limit counts bytes before escaping, so the written text can be longer.
  std::size_t cut = kMaxValueBytes;
  while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80) --cut;
  append_escaped(out, value.substr(0, cut));
  out += "\u2026";
}

struct Config {
  Filter filter;
  bool color;
};

const Config* default_config() {
  static const Config config{Filter::default_info(), [] {
                               auto v = env_text("NO_COLOR");
                               return !(v && !v->empty());
                             }()};
  return &config;
}

// Read NO_COLOR when the program loads, not at the first event.
[[maybe_unused]] const Config* const g_default_at_load = default_config();

std::atomic<const Config*> g_installed{nullptr};
std::mutex g_install_mutex;
std::mutex g_write_mutex;

const Config* current_config() {
  const Config* c = g_installed.load(std::memory_order_acquire);
  return c != nullptr ? c : default_config();
}

std::int64_t now_unix_micros() {
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

void write_all(std::string_view data) noexcept {
  std::lock_guard lock(g_write_mutex);
  // write(2) may take just part of the data, so loop until the rest is out; holding the lock
  // throughout keeps another line from landing in between. EINTR means nothing was taken and the
  // call is repeated; another error drops what remains.
  while (!data.empty()) {
    ssize_t n = ::write(STDOUT_FILENO, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

std::string_view level_label(Level level) noexcept {
  switch (level) {
    case Level::Trace: return "TRACE";
    case Level::Debug: return "DEBUG";
    case Level::Info: return " INFO";
    case Level::Warn: return " WARN";
    case Level::Error: return "ERROR";
  }
  return "?????";
}

// Going back to float matters: 0.1f held as a double would print as 0.10000000149011612, while the
// float prints as 0.1.
std::string Field::format_float(double v, bool single) {
  return single ? fmt::format("{}", static_cast<float>(v)) : fmt::format("{}", v);
}

std::optional<std::string> Record::field(std::string_view name) const {
  for (const auto& f : fields) {
    if (f.name == name) return f.value;
  }
  return std::nullopt;
}

bool Filter::add_directive(std::string_view directive) {
  directive = trim(directive);
  auto eq = directive.find('=');
  if (eq == std::string_view::npos) {
    auto level = parse_level(directive);
    if (!level) return false;
    directives_.push_back({std::string(), *level});
    return true;
  }
  // The first '=' splits the directive, so "a=b=c" has the level text "b=c" and fails. Both halves
  // are checked before push_back, which leaves the filter untouched on failure.
  auto target = trim(directive.substr(0, eq));
  auto level = parse_level(trim(directive.substr(eq + 1)));
  if (!level || !valid_target(target)) return false;
  directives_.push_back({std::string(target), *level});
  return true;
}

bool Filter::allows(Level level, std::string_view target) const noexcept {
  if (directives_.empty()) return level == Level::Error;
  const Directive* best = nullptr;
  const Directive* fallback = nullptr;
  // Tracks the longest matching target and, apart from it, the last bare level. The >= lets the
  // later of two equal targets win: after "a=info,a=off", target a is off.
  for (const auto& d : directives_) {
    if (d.target.empty()) {
      fallback = &d;
    } else if (target_matches(d.target, target) && (best == nullptr || d.target.size() >= best->target.size())) {
      best = &d;
    }
  }
  const Directive* chosen = best != nullptr ? best : fallback;
  if (chosen == nullptr || chosen->level == kOff) return false;
  return static_cast<int>(level) >= chosen->level;
}

Filter Filter::from_env_value(const std::optional<std::string>& value) {
  if (!value) return default_info();
  Filter filter;
  std::string_view rest = *value;
  // The last piece has no comma: find gives npos, and substr then takes the whole rest.
  while (true) {
    auto comma = rest.find(',');
    auto piece = rest.substr(0, comma);
    if (!trim(piece).empty() && !filter.add_directive(piece)) return default_info();
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return filter;
}

Filter Filter::default_info() {
  Filter f;
  f.add_directive("info");
  return f;
}

Filter Filter::all() {
  Filter f;
  f.add_directive("trace");
  return f;
}

Options options_from_environment() {
  Options options;
  options.filter = Filter::from_env_value(env_text("ZUVO_LOG"));
  auto no_color = env_text("NO_COLOR");
  options.color = !(no_color && !no_color->empty());
  return options;
}

bool install(const Options& options, std::string* error) {
  // The mutex makes the null check and the store one step, so of two racing callers one gets
  // false. The release store pairs with the acquire load in current_config(): a thread that sees
  // the pointer sees a complete Config.
  std::lock_guard lock(g_install_mutex);
  if (g_installed.load(std::memory_order_acquire) != nullptr) {
    if (error != nullptr) *error = "a global log subscriber has already been installed";
    return false;
  }
  // Lives for the rest of the process: readers hold the pointer without a lock.
  g_installed.store(new Config{options.filter, options.color}, std::memory_order_release);
  return true;
}

std::string format_line(const Record& record, bool color, std::int64_t unix_micros) {
  std::string out;
  out.reserve(64 + record.target.size() + record.message.size() + record.fields.size() * 16);
  auto it = std::back_inserter(out);

  std::int64_t secs = unix_micros / 1'000'000;
  std::int64_t micros = unix_micros % 1'000'000;
  // Division rounds toward zero, so times before 1970 need a borrow: -1 gives secs 0 and micros
  // -1, corrected to -1 and 999999, that is 23:59:59.999999 on 31 December 1969.
  if (micros < 0) {
    micros += 1'000'000;
    secs -= 1;
  }
  std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  if (color) out += kDim;
  fmt::format_to(it, "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                 tm.tm_hour, tm.tm_min, tm.tm_sec, micros);
  if (color) out += kReset;
  out += ' ';

  if (color) out += level_color(record.level);
  out += level_label(record.level);
  if (color) out += kReset;
  out += ' ';

  if (color) {
    out += kDim;
    append_escaped(out, record.target);
    out += kReset;
    out += kDim;
    out += ':';
    out += kReset;
  } else {
    append_escaped(out, record.target);
    out += ':';
  }

  // Skipping the blank with an empty message leaves one space, not two, before the first field.
  if (!record.message.empty()) {
    out += ' ';
    append_escaped(out, record.message);
  }
  for (const auto& f : record.fields) {
    out += ' ';
    if (color) {
      out += kItalic;
      append_escaped(out, f.name);
      out += kReset;
      out += kDim;
      out += '=';
      out += kReset;
    } else {
      append_escaped(out, f.name);
      out += '=';
    }
    append_value(out, f.value);
  }
  return out;
}

// True also when just a capture sink wants the event, so write() must ask the installed filter
// again before it prints.
bool enabled(Level level, std::string_view target) noexcept {
  if (current_config()->filter.allows(level, target)) return true;
  return testing::detail::any_sink_wants(level, target);
}

void write(const Record& record) noexcept {
  try {
    // Sinks come first because the return below would otherwise keep from them events the
    // installed filter drops. deliver() has released its lock by the time write_all() takes
    // another.
    testing::deliver(record);
    const Config* config = current_config();
    if (!config->filter.allows(record.level, record.target)) return;
    std::string line = format_line(record, config->color, now_unix_micros());
    line += '\n';
    write_all(line);
  } catch (...) {
    // Out of memory while formatting: the event is lost, the caller goes on.
  }
}

void write(Level level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields) noexcept {
  // Checked here too for callers that do not use the macros, and before the strings and fields are
  // copied into a Record.
  if (!enabled(level, target)) return;
  try {
    write(Record{level, std::string(target), std::string(message), std::vector<Field>(fields)});
  } catch (...) {
  }
}

}  // namespace zuvo::logging
