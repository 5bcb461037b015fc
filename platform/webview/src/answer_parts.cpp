/*
 * The constructor plans every cut up front as offsets into the whole text, and next() then walks
 * pieces and offsets in step, copying out one planned range per call. Pieces are moved in and
 * never joined, so a part may span several of them.
 */
#include "answer_parts.hpp"

#include <algorithm>
#include <utility>

namespace zuvo::webview::detail {

namespace {

bool continues_character(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

}  // namespace

AnswerParts::AnswerParts(std::vector<std::string> pieces, std::size_t part_bytes) {
  // A UTF-8 character takes up to four bytes, so a smaller limit could leave no whole character in
  // a part.
  part_bytes = std::max<std::size_t>(part_bytes, 4);
  pieces_.reserve(pieces.size());
  std::vector<std::size_t> starts;  // each kept piece's start in the whole text
  for (auto& piece : pieces) {
    // Keeps the starts strictly increasing, which the search in byte_at relies on.
    if (piece.empty()) continue;
    starts.push_back(held_);
    held_ += piece.size();
    pieces_.push_back(std::move(piece));
  }
  auto byte_at = [&](std::size_t at) {
    const std::size_t i = static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), at) - starts.begin()) - 1;
    return pieces_[i][at - starts[i]];
  };
  // A cut goes back to the start of the character it would split (at most three bytes).
  for (std::size_t start = 0; start < held_;) {
    // With a limit of 4, "abc€" (6 bytes) first tries 4, backs up to 3, and ends as {3, 6}.
    std::size_t end = std::min(held_, start + part_bytes);
    while (end < held_ && end > start + 1 && continues_character(byte_at(end))) --end;
    ends_.push_back(end);
    start = end;
  }
}

std::string AnswerParts::next() {
  if (done()) return {};
  const std::size_t end = ends_[taken_++];
  std::string part;
  part.reserve(end - position_);
  while (position_ < end) {
    std::string& piece = pieces_[piece_];
    const std::size_t n = std::min(piece.size() - offset_, end - position_);
    part.append(piece, offset_, n);
    offset_ += n;
    position_ += n;
    if (offset_ == piece.size()) {
      // Drops by whole pieces, so a partly copied piece still counts in full.
      held_ -= piece.size();
      std::string().swap(piece);
      ++piece_;
      offset_ = 0;
    }
  }
  return part;
}

std::string join_pieces(std::vector<std::string> pieces) {
  // A single piece is moved out without copying.
  if (pieces.size() == 1) return std::move(pieces.front());
  std::size_t size = 0;
  for (const auto& piece : pieces) size += piece.size();
  std::string out;
  out.reserve(size);
  for (auto& piece : pieces) {
    out += piece;
    std::string().swap(piece);
  }
  return out;
}

}  // namespace zuvo::webview::detail
