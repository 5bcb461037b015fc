// A large answer's text, handed to the page in parts.
//
// WebKit copies a reply's value several times on the main thread (into a script string, then into
// its serialised form for the web process), so one reply of a hundred megabytes holds the main
// loop for seconds. An answer longer than kAnswerPartBytes is therefore kept here, once, and the
// page's bridge script asks for it part by part; each request is one message of its own, handled
// in its own turn of the main loop.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace zuvo::webview::detail {

// The largest part: a megabyte costs the main thread a few milliseconds to hand over (copied into
// a script string, serialised, sent), while a hundred-megabyte answer still needs only about a
// hundred requests, each a short round trip to the web process.
inline constexpr std::size_t kAnswerPartBytes = std::size_t{1} << 20;

// UTF-8 text given as pieces that join in order, handed out as parts of at most `part_bytes`
// bytes (four at the least) that never split a character. The text is held once: each piece is
// released as soon as its last byte has been handed out.
class AnswerParts {
 public:
  explicit AnswerParts(std::vector<std::string> pieces, std::size_t part_bytes = kAnswerPartBytes);

  // How many parts the text makes (none for an empty text).
  std::size_t count() const noexcept { return ends_.size(); }
  // How many parts have been handed out.
  std::size_t taken() const noexcept { return taken_; }
  bool done() const noexcept { return taken_ == ends_.size(); }
  // The bytes still held.
  std::size_t held() const noexcept { return held_; }
  // The next part; empty once done.
  std::string next();

 private:
  std::vector<std::string> pieces_;
  std::size_t piece_ = 0;   // the piece the next part starts in
  std::size_t offset_ = 0;  // where in it
  std::vector<std::size_t> ends_;  // each part's end in the whole text
  std::size_t taken_ = 0;
  std::size_t position_ = 0;  // the next part's start in the whole text
  std::size_t held_ = 0;
};

// Joins `pieces` into one text, releasing each piece as it goes.
std::string join_pieces(std::vector<std::string> pieces);

}  // namespace zuvo::webview::detail
