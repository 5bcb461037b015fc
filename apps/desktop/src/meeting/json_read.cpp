/*
 * Turns JSON text into a tree of Nodes and reads records from it, with errors worded for the
 * caller. parse_text feeds parser events to TreeBuilder, whose tree keeps repeated keys so that
 * read_members can refuse them; from_json makes the same tree from a value already parsed. The
 * typed readers check one node each, and the record readers run them through a Field table, by
 * name for objects and by position for arrays.
 */
#include "json_read.hpp"

#include <fcntl.h>

#include <optional>

#include "command_args.hpp"
#include "zuvo/recording/file_io.hpp"

namespace zuvo_desktop_lib::meeting::detail {
namespace {

// Builds the tree from the parser's events, keeping repeated keys.
class TreeBuilder final : public nlohmann::json_sax<nlohmann::json> {
 public:
  // Set only once the outermost value is complete.
  std::optional<Node> root;
  std::string error;

  bool null() override { return put_scalar(nullptr); }
  bool boolean(bool v) override { return put_scalar(v); }
  bool number_integer(number_integer_t v) override { return put_scalar(v); }
  bool number_unsigned(number_unsigned_t v) override { return put_scalar(v); }
  bool number_float(number_float_t v, const string_t&) override { return put_scalar(v); }
  bool string(string_t& v) override { return put_scalar(std::move(v)); }
  bool binary(binary_t&) override { return put_scalar(nullptr); }
  bool start_object(std::size_t) override { return open(Node::Kind::Object); }
  bool key(string_t& v) override {
    // The key waits here until its value is complete, which for a nested container is after all
    // its contents.
    keys_.push_back(std::move(v));
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Node::Kind::Array); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    error = ex.what();
    // "[json.exception.parse_error.101] parse error at line 1, column 3: ..." without the tag.
    if (!error.empty() && error.front() == '[') {
      const auto end = error.find("] ");
      if (end != std::string::npos) error.erase(0, end + 2);
    }
    // Returning false stops the parser, and parse_text then answers with the stored text.
    return false;
  }

 private:
  bool open(Node::Kind kind) {
    // Bounds the nesting, and with it the recursion of later walks over the tree. The container
    // that would exceed MAX_JSON_DEPTH open ones is refused.
    if (open_.size() >= MAX_JSON_DEPTH) {
      error = "recursion limit exceeded";
      return false;
    }
    open_.push_back(Node{kind, {}, {}, {}});
    return true;
  }

  bool put_scalar(nlohmann::json value) {
    Node n;
    n.scalar = std::move(value);
    return put(std::move(n));
  }
  // The finished container must leave the stack before put runs, so that put sees its parent on
  // top, or an empty stack for the root.
  bool close() {
    Node n = std::move(open_.back());
    open_.pop_back();
    return put(std::move(n));
  }
  bool put(Node n) {
    if (open_.empty()) {
      root = std::move(n);
    } else if (open_.back().kind == Node::Kind::Array) {
      open_.back().items.push_back(std::move(n));
    } else {
      // The last key belongs to the innermost open object. In {"a": {"b": 1}} the stack holds a,
      // b; the 1 takes b, then the closed inner object takes a.
      open_.back().members.emplace_back(std::move(keys_.back()), std::move(n));
      keys_.pop_back();
    }
    return true;
  }

  // Containers begun but not yet ended, outermost first.
  std::vector<Node> open_;
  std::vector<std::string> keys_;
};

}  // namespace

zuvo::Result<Node> parse_text(std::string_view text) {
  TreeBuilder builder;
  // The last argument makes the parse strict: text after the first complete value is an error.
  const bool ok = nlohmann::json::sax_parse(text, &builder, nlohmann::json::input_format_t::json, true);
  if (!ok || !builder.root) {
    if (builder.error.empty()) return zuvo::Err{std::string("invalid JSON text")};
    return zuvo::Err{std::move(builder.error)};
  }
  return std::move(*builder.root);
}

// Every failure, including an error from the size-limited read, becomes nullopt, so callers cannot
// tell a missing file from an unreadable one.
std::optional<std::string> read_config_file(const std::filesystem::path& path) {
  if (path.empty()) return std::nullopt;
  std::string text;
  if (recording::read_file_at(AT_FDCWD, path.c_str(), recording::CONFIG_MAX_BYTES, text) != 0) return std::nullopt;
  return text;
}

// A nlohmann::json object holds each key once, so a tree built this way cannot trigger the
// duplicate-field error.
Node from_json(const nlohmann::json& value) {
  Node n;
  if (value.is_array()) {
    n.kind = Node::Kind::Array;
    for (const auto& item : value) n.items.push_back(from_json(item));
  } else if (value.is_object()) {
    n.kind = Node::Kind::Object;
    for (const auto& [key, item] : value.items()) n.members.emplace_back(key, from_json(item));
  } else {
    n.scalar = value;
  }
  return n;
}

std::string unexpected(const Node& node) {
  switch (node.kind) {
    case Node::Kind::Array:
      return "sequence";
    case Node::Kind::Object:
      return "map";
    case Node::Kind::Scalar:
      break;
  }
  return command_args::unexpected(node.scalar);
}

std::string invalid_type(const Node& node, std::string_view expected) {
  std::string out = "invalid type: " + unexpected(node) + ", expected ";
  out += expected;
  return out;
}

zuvo::Result<bool> read_bool(const Node& node) {
  if (node.kind != Node::Kind::Scalar || !node.scalar.is_boolean()) return zuvo::Err{invalid_type(node, "a boolean")};
  return node.scalar.get<bool>();
}

zuvo::Result<std::string> read_string(const Node& node) {
  if (node.kind != Node::Kind::Scalar || !node.scalar.is_string()) return zuvo::Err{invalid_type(node, "a string")};
  return node.scalar.get<std::string>();
}

// Integers pass too: 10 is read as 10.0, but the string "10" is refused.
zuvo::Result<double> read_f64(const Node& node) {
  if (node.kind != Node::Kind::Scalar || !node.scalar.is_number()) return zuvo::Err{invalid_type(node, "f64")};
  return node.scalar.get<double>();
}

// Keys that match no field are skipped without an error. A repeated known key fails at its second
// appearance, after the first value has already been read, so targets may be partly written on
// failure.
zuvo::Result<void> read_members(const Node& object, std::span<const Field> fields) {
  std::vector<bool> seen(fields.size(), false);
  for (const auto& [key, value] : object.members) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].name != key) continue;
      if (seen[i]) return zuvo::Err{"duplicate field `" + key + "`"};
      seen[i] = true;
      auto read = fields[i].read(value);
      if (!read) return read;
      break;
    }
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].required && !seen[i]) return zuvo::Err{"missing field `" + std::string(fields[i].name) + "`"};
  }
  return zuvo::ok;
}

// Matches items to fields by position and ignores their required flags; `least` sets how many must
// be present. Fields beyond a shorter array are not read and keep what their targets held.
zuvo::Result<void> read_elements(const Node& array, std::span<const Field> fields, std::size_t least,
                                 std::string_view record) {
  const std::size_t length = array.items.size();
  if (length < least) {
    return zuvo::Err{"invalid length " + std::to_string(length) + ", expected struct " + std::string(record) +
                     " with " + std::to_string(fields.size()) + " elements"};
  }
  if (length > fields.size()) {
    return zuvo::Err{"invalid length " + std::to_string(length) + ", expected fewer elements in array"};
  }
  for (std::size_t i = 0; i < length; ++i) {
    if (auto r = fields[i].read(array.items[i]); !r) return r;
  }
  return zuvo::ok;
}

}  // namespace zuvo_desktop_lib::meeting::detail
