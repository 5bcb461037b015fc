#include "command_args.hpp"

namespace zuvo_desktop_lib::command_args {

std::string args_error(std::string_view key, std::string_view command, std::string_view reason) {
  std::string out = "invalid args `";
  out += key;
  out += "` for command `";
  out += command;
  out += "`: ";
  out += reason;
  return out;
}

std::string missing_key(std::string_view key, std::string_view command) {
  std::string out = "command ";
  out += command;
  out += " missing required key ";
  out += key;
  return out;
}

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
      return "string " + value.dump();
    case nlohmann::json::value_t::array:
      return "sequence";
    default:
      return "map";
  }
}

const nlohmann::json* find(const nlohmann::json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

zuvo::Result<std::optional<std::string>> optional_string(const nlohmann::json& args, std::string_view key,
                                                        std::string_view command) {
  const nlohmann::json* v = find(args, key);
  if (!v || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) {
    return zuvo::Err{args_error(key, command, "invalid type: " + unexpected(*v) + ", expected a string")};
  }
  return std::optional<std::string>(v->get<std::string>());
}

zuvo::Result<bool> boolean(const nlohmann::json& args, std::string_view key, std::string_view command) {
  const nlohmann::json* v = find(args, key);
  if (!v) return zuvo::Err{args_error(key, command, missing_key(key, command))};
  if (!v->is_boolean()) {
    return zuvo::Err{args_error(key, command, "invalid type: " + unexpected(*v) + ", expected a boolean")};
  }
  return v->get<bool>();
}

}  // namespace zuvo_desktop_lib::command_args
