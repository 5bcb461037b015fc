// Reading a command's named arguments from its JSON object, with the bridge's error texts:
// "invalid args `{key}` for command `{command}`: {reason}", the reason being
// "command {command} missing required key {key}" or the JSON reader's message
// ("invalid type: integer `5`, expected a boolean").
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "zuvo/runtime/result.hpp"

namespace zuvo_desktop_lib::command_args {

std::string args_error(std::string_view key, std::string_view command, std::string_view reason);
std::string missing_key(std::string_view key, std::string_view command);
// How the JSON reader names a value it did not expect: "null", "boolean `true`",
// "integer `5`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string unexpected(const nlohmann::json& value);

// The argument's value; nullptr when absent (or when `args` is not an object).
const nlohmann::json* find(const nlohmann::json& args, std::string_view key);

// Absent or null: none.
zuvo::Result<std::optional<std::string>> optional_string(const nlohmann::json& args, std::string_view key,
                                                        std::string_view command);
zuvo::Result<bool> boolean(const nlohmann::json& args, std::string_view key, std::string_view command);

}  // namespace zuvo_desktop_lib::command_args
