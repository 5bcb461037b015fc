/*
 * Turns the named JSON arguments of a command into typed values, or into one finished error text.
 * A reader first asks find for the value, answers the missing-key text when there is none, and
 * checks the JSON type before converting, so a conversion never meets a type it would throw on.
 * Refusals pass through args_error, with unexpected describing the value that was found. Nothing
 * is kept between calls, and the args object is only read.
 */
#include "command_args.hpp"

#include <fmt/format.h>

#include <limits>

namespace zuvo_desktop_lib::command_args {

namespace {

// For a value of the wrong JSON type. The Err carries only the text, so readers with different
// result types can return it directly. With 5 under `paused` for pause_recording and "a boolean"
// expected, it gives "invalid args `paused` for command `pause_recording`: invalid type: integer
// `5`, expected a boolean".
zuvo::Err<std::string> invalid_type(std::string_view key, std::string_view command, const nlohmann::json& v,
                                    std::string_view expected) {
  std::string reason = "invalid type: " + unexpected(v) + ", expected ";
  reason += expected;
  return zuvo::Err{args_error(key, command, reason)};
}

// Key and command appear twice in the finished text, once in the frame and once in the reason:
// "invalid args `dir` for command `upload_mark`: command upload_mark missing required key dir".
zuvo::Err<std::string> missing(std::string_view key, std::string_view command) {
  return zuvo::Err{args_error(key, command, missing_key(key, command))};
}

// An unsigned integer no greater than `max`, named `expected` in the messages ("u16", "u32").
zuvo::Result<std::uint64_t> unsigned_arg(const nlohmann::json& args, std::string_view key, std::string_view command,
                                         std::uint64_t max, std::string_view expected) {
  const nlohmann::json* v = find(args, key);
  if (!v) return missing(key, command);
  // The JSON parser stores non-negative integers as unsigned, but a value built in code from a
  // signed int keeps the signed type even when positive; the second test accepts those too. After
  // it the value is known to be at least 0, so reading it as uint64 cannot wrap.
  if (v->is_number_unsigned() || (v->is_number_integer() && v->get<std::int64_t>() >= 0)) {
    const auto n = v->get<std::uint64_t>();
    // A number above max does not return here and drops out of the whole if chain to the "invalid
    // value" text below, as 70000 does for u16.
    if (n <= max) return n;
  } else if (!v->is_number_integer()) {
    // Reached by floats, strings, null and the other non-integers, so 1.0 is a wrong type. A
    // negative integer such as -1 skips this branch, because its type is right and only its value
    // is refused.
    return invalid_type(key, command, *v, expected);
  }
  std::string reason = "invalid value: " + unexpected(*v) + ", expected ";
  reason += expected;
  return zuvo::Err{args_error(key, command, reason)};
}

// Needs at least one variant; variant_index deals with the empty list before calling. Two names
// read "`a` or `b`", and three or more read "one of `a`, `b`, `c`".
std::string one_of(std::span<const std::string_view> variants) {
  if (variants.size() == 1) return "`" + std::string(variants[0]) + "`";
  if (variants.size() == 2) return "`" + std::string(variants[0]) + "` or `" + std::string(variants[1]) + "`";
  std::string s = "one of ";
  for (std::size_t i = 0; i < variants.size(); ++i) {
    if (i) s += ", ";
    s += "`" + std::string(variants[i]) + "`";
  }
  return s;
}

// Exact, case-sensitive match, where the first of two equal names would win. The error has no key
// or command, since enumeration_value hands it on bare and enumeration adds them.
zuvo::Result<std::size_t> variant_index(const std::string& name, std::span<const std::string_view> variants) {
  for (std::size_t i = 0; i < variants.size(); ++i) {
    if (variants[i] == name) return i;
  }
  if (variants.empty()) return zuvo::Err{"unknown variant `" + name + "`, there are no variants"};
  return zuvo::Err{"unknown variant `" + name + "`, expected " + one_of(variants)};
}

}  // namespace

std::string args_error(std::string_view key, std::string_view command, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::string missing_key(std::string_view key, std::string_view command) {
  return fmt::format("command {} missing required key {}", command, key);
}

std::string bytes_payload(std::string_view key, std::string_view command) {
  return fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command, key);
}

// The text goes straight after "invalid type: " or "invalid value: ", so it has no capital or full
// stop. Scalars are quoted with their content, while arrays and maps are named by kind only, which
// keeps the message short however large they are.
std::string unexpected(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_integer:
      return "integer `" + value.dump() + "`";
    case nlohmann::json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case nlohmann::json::value_t::string:
      // Text that is not valid UTF-8 is shown with replacement characters rather than refused.
      return "string " + value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    case nlohmann::json::value_t::array:
      return "sequence";
    // Objects land here, as do the library's binary and discarded values, so the switch has an
    // answer for any type.
    default:
      return "map";
  }
}

// The pointer leads into `args` and holds only while that object lives unchanged. A key present
// with the value null gives a non-null pointer to a JSON null, which is how callers tell null from
// absent.
const nlohmann::json* find(const nlohmann::json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

zuvo::Result<std::string> string(const nlohmann::json& args, std::string_view key, std::string_view command) {
  const nlohmann::json* v = find(args, key);
  if (!v) return missing(key, command);
  if (!v->is_string()) return invalid_type(key, command, *v, "a string");
  return v->get<std::string>();
}

zuvo::Result<std::string> path(const nlohmann::json& args, std::string_view key, std::string_view command) {
  auto text = string(args, key, command);
  if (text && text->find('\0') != std::string::npos) {
    return zuvo::Err{args_error(key, command, "invalid value: " + unexpected(*find(args, key)) +
                                                  ", expected a path without a NUL byte")};
  }
  return text;
}

zuvo::Result<std::optional<std::string>> optional_string(const nlohmann::json& args, std::string_view key,
                                                        std::string_view command) {
  const nlohmann::json* v = find(args, key);
  // The pointer is tested first, so is_null is never called on an absent value. An empty string is
  // not none: it comes back as a present, empty text.
  if (!v || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) return invalid_type(key, command, *v, "a string");
  return std::optional<std::string>(v->get<std::string>());
}

zuvo::Result<bool> boolean(const nlohmann::json& args, std::string_view key, std::string_view command) {
  const nlohmann::json* v = find(args, key);
  if (!v) return missing(key, command);
  if (!v->is_boolean()) return invalid_type(key, command, *v, "a boolean");
  return v->get<bool>();
}

zuvo::Result<std::uint16_t> u16(const nlohmann::json& args, std::string_view key, std::string_view command) {
  auto n = unsigned_arg(args, key, command, std::numeric_limits<std::uint16_t>::max(), "u16");
  if (!n) return zuvo::Err{std::move(n).error()};
  // The cast loses nothing, since unsigned_arg has already refused anything above 65535.
  return static_cast<std::uint16_t>(*n);
}

zuvo::Result<std::uint32_t> u32(const nlohmann::json& args, std::string_view key, std::string_view command) {
  auto n = unsigned_arg(args, key, command, std::numeric_limits<std::uint32_t>::max(), "u32");
  if (!n) return zuvo::Err{std::move(n).error()};
  return static_cast<std::uint32_t>(*n);
}

zuvo::Result<double> number(const nlohmann::json& args, std::string_view key, std::string_view command) {
  const nlohmann::json* v = find(args, key);
  if (!v) return missing(key, command);
  if (!v->is_number()) return invalid_type(key, command, *v, "f64");
  // Integers beyond 2^53 may be rounded to the nearest double: 9007199254740993 becomes
  // 9007199254740992.
  return v->get<double>();
}

zuvo::Result<nlohmann::json> any(const nlohmann::json& args, std::string_view key, std::string_view command) {
  const nlohmann::json* v = find(args, key);
  if (!v) return missing(key, command);
  return *v;
}

zuvo::Result<std::size_t> enumeration_value(const nlohmann::json& value, std::span<const std::string_view> variants) {
  if (value.is_string()) return variant_index(value.get_ref<const std::string&>(), variants);
  if (!value.is_object()) return zuvo::Err{"invalid type: " + unexpected(value) + ", expected string or map"};
  // Must come before begin() is read, because an empty object has no first entry. Both {} and an
  // object with two keys stop here.
  if (value.size() != 1) return zuvo::Err{"invalid value: map, expected map with a single key"};
  auto entry = value.begin();
  // The name is judged before its value, so {"camera": 5} reports the unknown variant, while
  // {"screen": 5} with a known `screen` reports "invalid type: integer `5`, expected unit".
  auto index = variant_index(entry.key(), variants);
  if (!index) return index;
  if (!entry.value().is_null()) {
    return zuvo::Err{"invalid type: " + unexpected(entry.value()) + ", expected unit"};
  }
  return index;
}

zuvo::Result<std::size_t> enumeration(const nlohmann::json& args, std::string_view key, std::string_view command,
                                      std::span<const std::string_view> variants) {
  const nlohmann::json* v = find(args, key);
  if (!v) return missing(key, command);
  auto index = enumeration_value(*v, variants);
  // Adds the key and command that enumeration_value leaves out, so this error has the same form as
  // those of the other readers.
  if (!index) return zuvo::Err{args_error(key, command, index.error())};
  return index;
}

}  // namespace zuvo_desktop_lib::command_args
