// The bridge's invocations as the native side sees them: which window called, the command's
// name, what the page sent (JSON arguments, or raw bytes with headers) and the responder that
// answers the page's promise.
//
// Exactly one answer reaches the page per invocation: the first resolve/reject counts, later ones
// are ignored, and when the last copy of a Responder goes away unanswered the page gets the error
// "Command <name> ended without an answer".
//
// Thread safety: a Responder may be answered, copied and destroyed on any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace zuvo::webview {

// Ordered: object members keep the order in which they were written or received.
using Json = nlohmann::ordered_json;
using Bytes = std::vector<std::uint8_t>;

// Request or answer headers in the order given. Names keep their spelling; lookups ignore ASCII
// letter case. Values are the texts the page gave (UTF-8), unchanged.
class Headers {
 public:
  Headers() = default;
  Headers(std::initializer_list<std::pair<std::string, std::string>> entries);

  void add(std::string name, std::string value);
  // The value of the first header with this name.
  std::optional<std::string> get(std::string_view name) const;
  const std::vector<std::pair<std::string, std::string>>& entries() const noexcept { return entries_; }
  bool empty() const noexcept { return entries_.empty(); }
  bool operator==(const Headers&) const = default;

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
};

// Raw bytes with their headers, in either direction.
struct RawBody {
  Bytes bytes;
  Headers headers;
};

// What the page sent with a call.
struct Request {
  // A JSON value (normally an object of named arguments), or raw bytes with the call's headers.
  std::variant<Json, RawBody> payload;
  // The headers of the call (for a raw body the same as raw()->headers).
  Headers headers;

  const Json* json() const noexcept { return std::get_if<Json>(&payload); }
  const RawBody* raw() const noexcept { return std::get_if<RawBody>(&payload); }
};

// The error side of an answer: the page's promise rejects with this text.
struct ErrorAnswer {
  std::string text;
  bool operator==(const ErrorAnswer&) const = default;
};

// A JSON value already written as text, in parts that join in order to one valid JSON text. A
// large answer goes to the page this way without a tree of it ever being built, and its text is
// copied whole only once (each part is released as soon as it has been joined).
struct JsonText {
  std::vector<std::string> parts;
};

// An answer: a JSON value, raw bytes (with headers), an error text, or a JSON value as text.
using Answer = std::variant<Json, RawBody, ErrorAnswer, JsonText>;

class Responder {
 public:
  // Receives the one answer; called on the thread that answers (or that drops the last copy).
  using Sink = std::function<void(Answer)>;

  // A responder that answers nobody.
  Responder() = default;
  // `command` names the call in the fallback error text.
  Responder(std::string command, Sink sink);

  // Resolves the page's promise with a JSON value.
  void resolve(Json value) const;
  // Resolves it with raw bytes (the page receives an ArrayBuffer).
  void resolve_bytes(Bytes bytes, Headers headers = {}) const;
  // Rejects it with an error text.
  void reject(std::string text) const;
  // Sends a prepared answer.
  void answer(Answer answer) const;

  bool answered() const noexcept;
  const std::string& command() const noexcept;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// One call of a command by a page.
struct Invocation {
  std::string window;   // label of the calling window, taken from the native view
  std::string command;  // the name as the page gave it
  Request request;
  Responder responder;
};

// The text a call answers when its responder is dropped unanswered.
std::string unanswered_text(std::string_view command);

}  // namespace zuvo::webview
