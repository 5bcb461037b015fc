// Lenient reading of the program's own small records (meeting settings, island placement).
//
// The text is parsed whole (white space around the value only) into a tree that keeps every
// member of an object in its order, repeated keys included, so that a record reader can refuse a
// known key given twice and still skip unknown ones. A value that arrives already parsed (a
// command argument) becomes the same tree. Messages follow the JSON reader's wording:
// "invalid type: string \"x\", expected a boolean", "missing field `name`",
// "duplicate field `x`", "invalid length 5, expected fewer elements in array".
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "zuvo/runtime/result.hpp"

namespace zuvo_desktop_lib::meeting::detail {

// Lists and objects nested deeper than this make text unreadable ("recursion limit exceeded"):
// the records are two levels deep, and the tree stays shallow whatever the file holds.
inline constexpr std::size_t MAX_JSON_DEPTH = 128;

struct Node {
  enum class Kind { Scalar, Array, Object };
  Kind kind = Kind::Scalar;
  nlohmann::json scalar;  // Scalar: null, boolean, number or string
  std::vector<Node> items;
  std::vector<std::pair<std::string, Node>> members;
};

// The whole text as one JSON value; the parser's message without its exception prefix.
zuvo::Result<Node> parse_text(std::string_view text);
// The whole of the file `path` (a lone regular file of at most recording::CONFIG_MAX_BYTES,
// never through a link, never waiting on a FIFO), or none.
std::optional<std::string> read_config_file(const std::filesystem::path& path);
Node from_json(const nlohmann::json& value);

// How the reader names a value it did not expect: "null", "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string unexpected(const Node& node);
std::string invalid_type(const Node& node, std::string_view expected);

zuvo::Result<bool> read_bool(const Node& node);
zuvo::Result<std::string> read_string(const Node& node);
zuvo::Result<double> read_f64(const Node& node);

struct Field {
  std::string_view name;
  // Reads the member's value into the record being built.
  std::function<zuvo::Result<void>(const Node&)> read;
  // In the object form: absence is refused ("missing field `name`").
  bool required = false;
};

// The members of an object, in order: a field's value goes to its reader (a field given twice is
// refused), other keys are skipped; then a required field that was absent is refused.
zuvo::Result<void> read_members(const Node& object, std::span<const Field> fields);
// The elements of an array, in field order. More elements than fields: "invalid length 5,
// expected fewer elements in array"; fewer than `least`: "invalid length 1, expected struct
// {record} with {fields} elements".
zuvo::Result<void> read_elements(const Node& array, std::span<const Field> fields, std::size_t least,
                                 std::string_view record);

}  // namespace zuvo_desktop_lib::meeting::detail
