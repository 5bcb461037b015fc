// Reading a command's named arguments from its JSON object, with the bridge's error texts:
// "invalid args `{key}` for command `{command}`: {reason}", the reason being
// "command {command} missing required key {key}", "command {command} expected a value for key
// {key} but the IPC call used a bytes payload", or the JSON reader's message for the value
// ("invalid type: integer `5`, expected a string", "invalid value: integer `70000`, expected u16",
// "unknown variant `camera`, expected one of `microphone`, `screen`, `notifications`",
// "invalid value: map, expected map with a single key").
//
// Every reader returns the whole argument error (key and command included) on failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "zuvo/runtime/result.hpp"

namespace zuvo_desktop_lib::command_args {

std::string args_error(std::string_view key, std::string_view command, std::string_view reason);
std::string missing_key(std::string_view key, std::string_view command);
// The reason when a named argument is asked of a call that carried raw bytes instead of JSON.
std::string bytes_payload(std::string_view key, std::string_view command);
// How the JSON reader names a value it did not expect: "null", "boolean `true`",
// "integer `5`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string unexpected(const nlohmann::json& value);

// The argument's value; nullptr when absent (or when `args` is not an object).
const nlohmann::json* find(const nlohmann::json& args, std::string_view key);

// Must be a JSON string.
zuvo::Result<std::string> string(const nlohmann::json& args, std::string_view key, std::string_view command);
// A path: a JSON string without a NUL byte (the system would read such a path only up to the
// NUL, so it names another file than the one given).
zuvo::Result<std::string> path(const nlohmann::json& args, std::string_view key, std::string_view command);
// Absent or null: none.
zuvo::Result<std::optional<std::string>> optional_string(const nlohmann::json& args, std::string_view key,
                                                        std::string_view command);
zuvo::Result<bool> boolean(const nlohmann::json& args, std::string_view key, std::string_view command);
// JSON integers in range; a floating-point number is refused, as any other type.
zuvo::Result<std::uint16_t> u16(const nlohmann::json& args, std::string_view key, std::string_view command);
zuvo::Result<std::uint32_t> u32(const nlohmann::json& args, std::string_view key, std::string_view command);
// Any JSON number (unsigned, signed or floating), as a 64-bit float.
zuvo::Result<double> number(const nlohmann::json& args, std::string_view key, std::string_view command);
// Any JSON value (null included), taken unchanged; only an absent key is refused.
zuvo::Result<nlohmann::json> any(const nlohmann::json& args, std::string_view key, std::string_view command);

// A unit enumeration: a JSON string naming the variant, or an object whose single key names it
// with the value null. Answers the variant's index in `variants`, or the reader's message alone
// (no key or command), for callers that wrap it themselves.
zuvo::Result<std::size_t> enumeration_value(const nlohmann::json& value, std::span<const std::string_view> variants);
// The same, read from the argument `key` (absent: the missing-key error).
zuvo::Result<std::size_t> enumeration(const nlohmann::json& args, std::string_view key, std::string_view command,
                                      std::span<const std::string_view> variants);

// An optional record: absent or null is none; any other value goes to `read`, which answers
// zuvo::Result<T> with the reader's message as its error (wrapped here in the argument error).
template <class T, class Read>
zuvo::Result<std::optional<T>> optional_object(const nlohmann::json& args, std::string_view key,
                                               std::string_view command, Read&& read) {
  const nlohmann::json* v = find(args, key);
  if (!v || v->is_null()) return std::optional<T>();
  zuvo::Result<T> r = read(*v);
  if (!r) return zuvo::Err{args_error(key, command, r.error())};
  return std::optional<T>(std::move(r).value());
}

}  // namespace zuvo_desktop_lib::command_args
