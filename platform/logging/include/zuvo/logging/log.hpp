// Structured logging: one event = level, target (a module path such as
// "zuvo_audio_actual::capture::stream"), a message code and named fields.
//
// Lifecycle: the program calls install() once at start; until then (and in tests that do not
// install anything) events below the default filter "info" are dropped and the rest go to
// standard output, with colour unless NO_COLOR is set non-empty. Tests capture events with
// logging::testing::CaptureSink.
//
// Output: one line per event, written with a single write(2) under a lock, so lines from
// different threads never interleave. Control characters in messages and field values are
// written escaped ("\n", "\t", "\x1b", ...) so that an event always stays one line; a field
// value longer than 1,024 bytes is written cut at a character boundary, followed by "…".
//
// Thread safety: every function here may be called from any thread, except that write() and
// enabled() must not be called from a real-time audio callback (they lock and allocate).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace zuvo::logging {

enum class Level : std::uint8_t { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4 };

// "TRACE", "DEBUG", " INFO", " WARN", "ERROR" (five characters).
std::string_view level_label(Level level) noexcept;

// One named field. The value is kept as the text written after "name=".
struct Field {
  std::string name;
  std::string value;

  Field(std::string_view n, std::string_view v) : name(n), value(v) {}
  Field(std::string_view n, const std::string& v) : name(n), value(v) {}
  Field(std::string_view n, const char* v) : name(n), value(v ? v : "") {}
  Field(std::string_view n, bool v) : name(n), value(v ? "true" : "false") {}
  template <class T>
    requires std::is_arithmetic_v<T>
  Field(std::string_view n, T v) : name(n), value(format_number(v)) {}
  template <class T>
  Field(std::string_view n, const std::optional<T>& v)
      : Field(v ? Field(n, *v) : Field(n, std::string_view("None"))) {}

 private:
  template <class T>
  static std::string format_number(T v) {
    if constexpr (std::is_floating_point_v<T>) {
      return format_float(static_cast<double>(v), sizeof(T) == 4);
    } else {
      return std::to_string(v);
    }
  }
  // Shortest text that reads back to the same value (32- or 64-bit).
  static std::string format_float(double v, bool single);
};

// One captured or written event.
struct Record {
  Level level;
  std::string target;
  std::string message;
  std::vector<Field> fields;

  // The value of the named field, if present.
  std::optional<std::string> field(std::string_view name) const;
};

// Whether an event at `level` for `target` passes the installed filter.
bool enabled(Level level, std::string_view target) noexcept;

// Writes one event (if the filter lets it through). Never throws.
void write(Level level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields = {}) noexcept;
void write(const Record& record) noexcept;

// ---- set-up ---------------------------------------------------------------------------------

// A parsed filter: directives "level" or "target=level" (levels trace, debug, info, warn, error,
// off; any letter case). A target matches itself and every path below it ("a::b" matches
// "a::b::c", not "a::bc"); the longest matching target wins; a bare level applies to all targets
// not otherwise matched (the last bare level given counts). With target directives only, other
// targets are off. A filter with no directives at all lets ERROR events through and nothing else.
class Filter {
 public:
  // Parses one directive (surrounding blanks ignored); false, and the filter unchanged, when it
  // does not parse.
  bool add_directive(std::string_view directive);
  // Whether an event at `level` for `target` passes.
  bool allows(Level level, std::string_view target) const noexcept;
  bool empty() const noexcept { return directives_.empty(); }

  // The filter from the value of the log-filter variable: nullopt (unset or not valid text)
  // gives "info"; otherwise split on ',' skipping empty pieces; if any piece fails to parse the
  // whole value is dropped and "info" applies (silently); an empty value (or one of empty pieces
  // only) gives no directives, i.e. ERROR only.
  static Filter from_env_value(const std::optional<std::string>& value);
  static Filter default_info();
  // Everything, trace included.
  static Filter all();

 private:
  struct Directive {
    std::string target;  // empty = all targets
    int level;           // 0..4 = Level, 5 = off
  };
  std::vector<Directive> directives_;
};

struct Options {
  Filter filter = Filter::default_info();
  bool color = true;
};

// Reads ZUVO_LOG and NO_COLOR as the program does at start: colour is off only when NO_COLOR
// holds non-empty valid UTF-8 text; a ZUVO_LOG that is not valid UTF-8 counts as unset.
Options options_from_environment();

// Installs the global subscriber (filter + line writer to standard output). Returns false with
// a reason in *error if one is already installed (the first one stays in force).
bool install(const Options& options, std::string* error = nullptr);

// Formats one line as written to standard output (without the trailing newline):
// "<RFC 3339 UTC time with microseconds> <LEVEL> <target>: <message> name=value ..."
std::string format_line(const Record& record, bool color, std::int64_t unix_micros);

}  // namespace zuvo::logging

#define ZUVO_LOG_AT(level, target, message, ...)                                 \
  do {                                                                          \
    if (::zuvo::logging::enabled((level), (target)))                            \
      ::zuvo::logging::write((level), (target), (message), {__VA_ARGS__});      \
  } while (0)

#define ZUVO_TRACE(target, message, ...) ZUVO_LOG_AT(::zuvo::logging::Level::Trace, target, message, __VA_ARGS__)
#define ZUVO_DEBUG(target, message, ...) ZUVO_LOG_AT(::zuvo::logging::Level::Debug, target, message, __VA_ARGS__)
#define ZUVO_INFO(target, message, ...) ZUVO_LOG_AT(::zuvo::logging::Level::Info, target, message, __VA_ARGS__)
#define ZUVO_WARN(target, message, ...) ZUVO_LOG_AT(::zuvo::logging::Level::Warn, target, message, __VA_ARGS__)
#define ZUVO_ERROR(target, message, ...) ZUVO_LOG_AT(::zuvo::logging::Level::Error, target, message, __VA_ARGS__)
