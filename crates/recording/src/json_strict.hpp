// Strict reading of JSON records with the reader messages the web application knows:
// "invalid type: null, expected a string", "missing field `run`", "duplicate field `seq`",
// "invalid length 3, expected struct Manifest with 11 elements", "unknown variant `system`,
// expected `mic` or `mic_and_system`", "trailing characters", each followed in text mode by
// " at line L column C".
//
// nlohmann's SAX parser turns the text into a flat list of events (so repeated keys survive);
// a syntax error ends the list and is reported when a typed read reaches it, so that a fault
// earlier in the document is reported first, as a streaming reader would. Values that arrive
// already parsed (command arguments) are read by the same code without positions.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "zuvo/runtime/result.hpp"

namespace zuvo_desktop_lib::recording::detail {

// Lists and objects nested deeper than this are refused as "recursion limit exceeded": no record
// of the program comes near it, and the readers stay bounded whatever the text holds.
inline constexpr std::size_t MAX_JSON_DEPTH = 128;

struct Event {
  enum class Kind : std::uint8_t { Null, Bool, Int, Uint, Float, String, BeginObject, Key, EndObject, BeginArray, EndArray };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::int64_t i = 0;   // Int: negative integers
  std::uint64_t u = 0;  // Uint
  double f = 0;         // Float
  std::string s;        // String, Key
  std::size_t start = 0;  // byte offsets of the token in the text
  std::size_t end = 0;
};

class JsonInput {
 public:
  // Text: messages carry the line and column, an array longer than a record is "trailing
  // characters", an enumeration is read as a string or a one-key object. Value: the rules of
  // an already parsed value (no positions; "fewer elements in array"; "map with a single key").
  enum class Mode { Text, Value };

  static JsonInput parse(std::string_view text, Mode mode = Mode::Text);
  static JsonInput from_value(const nlohmann::json& value);

  std::vector<Event> events;
  std::optional<std::string> syntax_error;  // the complete message
  std::string text;
  Mode mode = Mode::Text;
};

class JsonReader {
 public:
  explicit JsonReader(const JsonInput& input) : in_(input) {}

  bool positions() const { return in_.mode == JsonInput::Mode::Text; }
  const Event* peek() const { return at_ < in_.events.size() ? &in_.events[at_] : nullptr; }
  const Event& take() { return in_.events[at_++]; }
  // The syntax error that ends the events (reported when a read needs more).
  std::string syntax() const;
  // `message` with " at line L column C" for the text before byte `index` (text mode only).
  std::string at(std::string message, std::size_t index) const;
  std::size_t after_ws(std::size_t index) const;

  std::string unexpected(const Event& e) const;
  std::string invalid_type(const Event& e, std::string_view expected) const;
  std::string invalid_value(const Event& e, std::string_view expected) const;

  // Skips one whole value.
  zuvo::Result<void> skip_value();
  // After the top-level value: nothing but white space may follow.
  zuvo::Result<void> finish();

 private:
  const JsonInput& in_;
  std::size_t at_ = 0;
};

// Typed reads, each consuming one value.
zuvo::Result<std::uint64_t> read_unsigned(JsonReader& r, std::uint64_t max, std::string_view expected);
zuvo::Result<std::string> read_string(JsonReader& r);
// Null (consumed) gives true: the caller leaves its optional empty.
bool read_null(JsonReader& r);
// Index of the variant in `variants`: a string, or an object whose only key is the variant's
// name with the value null.
zuvo::Result<std::size_t> read_unit_enum(JsonReader& r, std::span<const std::string_view> variants);
// A list, each element read by `element`.
zuvo::Result<void> read_seq(JsonReader& r, const std::function<zuvo::Result<void>(JsonReader&)>& element);

struct Field {
  std::string_view name;
  bool optional = false;  // absent reads as null
  std::function<zuvo::Result<void>(JsonReader&)> read;
};
// A record: an object matched by exact key (unknown keys skipped, a repeated key refused,
// missing required keys refused in field order), or a list of exactly fields.size() values.
zuvo::Result<void> read_struct(JsonReader& r, std::string_view name, std::span<const Field> fields);

// Rust-style debug text of a string ("\"a\\nb\"").
std::string debug_string(std::string_view s);

}  // namespace zuvo_desktop_lib::recording::detail
