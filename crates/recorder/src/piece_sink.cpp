/*
 * Gives the encoded bytes one output that is either a plain file writer or a sealed piece, held in
 * a variant. Calls go to whichever is held and return its result; with neither held they fail.
 */
#include "zuvo/recorder/piece_sink.hpp"

#include <string>

namespace zuvo_recorder {

namespace {
constexpr const char* kNoPiece = "no piece is open";
}

PieceSink PieceSink::plain(zuvo_seal::FileWriter file) {
  PieceSink s;
  s.sink_.emplace<zuvo_seal::FileWriter>(std::move(file));
  return s;
}

PieceSink PieceSink::sealed(zuvo_seal::SealedPiece piece) {
  PieceSink s;
  s.sink_.emplace<zuvo_seal::SealedPiece>(std::move(piece));
  return s;
}

zuvo::Result<void> PieceSink::write(std::span<const std::uint8_t> bytes) {
  if (auto* f = std::get_if<zuvo_seal::FileWriter>(&sink_)) return f->write(bytes);
  if (auto* p = std::get_if<zuvo_seal::SealedPiece>(&sink_)) return p->write(bytes);
  return zuvo::Err{std::string(kNoPiece)};
}

zuvo::Result<void> PieceSink::flush() {
  if (auto* f = std::get_if<zuvo_seal::FileWriter>(&sink_)) return f->flush();
  if (auto* p = std::get_if<zuvo_seal::SealedPiece>(&sink_)) return p->flush();
  return zuvo::Err{std::string(kNoPiece)};
}

zuvo::Result<void> PieceSink::finish() {
  auto taken = std::move(sink_);
  // A moved-from variant still holds its old alternative, so it is emptied explicitly. Even if
  // finishing then fails, later calls get the kNoPiece error.
  sink_.emplace<std::monostate>();
  if (auto* f = std::get_if<zuvo_seal::FileWriter>(&taken)) return f->finish();
  if (auto* p = std::get_if<zuvo_seal::SealedPiece>(&taken)) return p->finish();
  return zuvo::Err{std::string(kNoPiece)};
}

}  // namespace zuvo_recorder
