/*
 * Gives a command one answer. Copies of a Responder share one State, and the first resolve,
 * resolve_bytes or reject passes its answer to the sink while later ones are dropped. If the last
 * copy goes away unanswered, the State sends an error itself, so the asking side still hears back.
 */
#include "zuvo/webview/ipc.hpp"

#include <exception>

#include "text.hpp"
#include "zuvo/logging/log.hpp"

namespace zuvo::webview {

Headers::Headers(std::initializer_list<std::pair<std::string, std::string>> entries) : entries_(entries) {}

void Headers::add(std::string name, std::string value) { entries_.emplace_back(std::move(name), std::move(value)); }

std::optional<std::string> Headers::get(std::string_view name) const {
  // Entries are searched in the order they were added, so the first of several equal names wins.
  for (const auto& [n, v] : entries_) {
    if (detail::equals_ignoring_ascii_case(n, name)) return v;
  }
  return std::nullopt;
}

std::string unanswered_text(std::string_view command) {
  return "Command " + std::string(command) + " ended without an answer";
}

struct Responder::State {
  State(std::string c, Sink s) : command(std::move(c)), sink(std::move(s)) {}
  ~State() {
    if (!answered.exchange(true)) deliver(ErrorAnswer{unanswered_text(command)});
  }
  // Also runs from the destructor, where an escaping exception would end the program, so whatever
  // the sink throws is logged here.
  void deliver(Answer answer) noexcept {
    try {
      if (sink) sink(std::move(answer));
    } catch (const std::exception& e) {
      ZUVO_ERROR("zuvo::webview::ipc", "answer_failed", {"command", command}, {"error", e.what()});
    } catch (...) {
      ZUVO_ERROR("zuvo::webview::ipc", "answer_failed", {"command", command});
    }
    // Releases what the sink captured at once, even while copies of the Responder live on.
    sink = nullptr;
  }

  std::string command;
  Sink sink;
  std::atomic<bool> answered{false};
};

Responder::Responder(std::string command, Sink sink)
    : state_(std::make_shared<State>(std::move(command), std::move(sink))) {}

void Responder::answer(Answer answer) const {
  // The exchange tests and sets in one step, so of two threads answering together only one goes
  // on.
  if (!state_ || state_->answered.exchange(true)) return;
  state_->deliver(std::move(answer));
}

// The index names the Json alternative outright, leaving no room for a conversion to pick another
// one.
void Responder::resolve(Json value) const { answer(Answer{std::in_place_index<0>, std::move(value)}); }

void Responder::resolve_bytes(Bytes bytes, Headers headers) const {
  answer(Answer{RawBody{std::move(bytes), std::move(headers)}});
}

void Responder::reject(std::string text) const { answer(Answer{ErrorAnswer{std::move(text)}}); }

bool Responder::answered() const noexcept { return state_ && state_->answered.load(); }

const std::string& Responder::command() const noexcept {
  static const std::string none;
  return state_ ? state_->command : none;
}

}  // namespace zuvo::webview
