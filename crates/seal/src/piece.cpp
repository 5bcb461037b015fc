/*
 * Writes a byte stream to a file as a clear header followed by AES-256-GCM chunks, each with its
 * own tag. start keys the cipher and writes the header, write fills one buffer and seals it in
 * place whenever it is full, and finish seals the rest and closes the file. Each chunk also
 * authenticates the header and takes its nonce from a running counter, so it opens only at its own
 * position and under its own header.
 */
#include "zuvo/seal/piece.hpp"

#include <openssl/evp.h>

#include <cstring>
#include <vector>

namespace zuvo_seal {

std::array<std::uint8_t, PIECE_HEADER_BYTES> PieceHeader::bytes() const {
  // The zero fill is what sets bytes 5 to 7 and 52 to 55, which nothing below writes. run and seq
  // go in high byte first: seq 0x0102 puts 1 at h[42] and 2 at h[43].
  std::array<std::uint8_t, PIECE_HEADER_BYTES> h{};
  std::memcpy(h.data(), PIECE_MAGIC.data(), 4);
  h[4] = PIECE_VERSION;
  std::memcpy(h.data() + 8, recording_id.data(), 16);
  std::memcpy(h.data() + 24, device_id.data(), 16);
  h[40] = static_cast<std::uint8_t>(run >> 8);
  h[41] = static_cast<std::uint8_t>(run);
  h[42] = static_cast<std::uint8_t>(seq >> 8);
  h[43] = static_cast<std::uint8_t>(seq);
  std::memcpy(h.data() + 44, nonce_prefix.data(), 8);
  return h;
}

// The index fills the last four bytes high byte first, so index 1 ends in 0, 0, 0, 1. GCM breaks
// down when a nonce repeats, so a prefix and index pair must not recur under the same key.
std::array<std::uint8_t, 12> chunk_nonce(const std::array<std::uint8_t, 8>& prefix, std::uint32_t index) {
  std::array<std::uint8_t, 12> n{};
  std::memcpy(n.data(), prefix.data(), 8);
  n[8] = static_cast<std::uint8_t>(index >> 24);
  n[9] = static_cast<std::uint8_t>(index >> 16);
  n[10] = static_cast<std::uint8_t>(index >> 8);
  n[11] = static_cast<std::uint8_t>(index);
  return n;
}

std::uint64_t encrypted_size(std::uint64_t n) {
  // Zero bytes still cost one chunk, because finish seals an empty one: 56 + 0 + 16 = 72. For
  // 65537 bytes the rounding up gives 2 chunks and 56 + 65537 + 32 = 65625.
  const std::uint64_t chunks = n == 0 ? 1 : (n + CHUNK_BYTES - 1) / CHUNK_BYTES;
  return PIECE_HEADER_BYTES + n + TAG_BYTES * chunks;
}

namespace {
constexpr const char* kSealFailed = "sealing a chunk failed";
constexpr const char* kFinished = "the piece is already finished";

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const noexcept { EVP_CIPHER_CTX_free(c); }
};
}  // namespace

struct SealedPiece::State {
  std::optional<FileWriter> file;
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> cipher;  // keyed once; freeing it cleanses the key schedule
  std::array<std::uint8_t, PIECE_HEADER_BYTES> header{};
  std::array<std::uint8_t, 8> nonce_prefix{};
  std::vector<std::uint8_t> chunk;  // room for one sealed chunk, allocated once
  std::size_t buffered = 0;
  std::uint32_t chunk_counter = 0;

  ~State() { cleanse(chunk.data(), chunk.size()); }

  zuvo::Result<void> seal_chunk() {
    const auto nonce = chunk_nonce(nonce_prefix, chunk_counter);
    int len = 0;
    // Null cipher and key keep those set in start, so only the nonce changes. The header then goes
    // in with a null output, which makes it associated data: covered by the tag but not encrypted.
    bool ok = EVP_EncryptInit_ex(cipher.get(), nullptr, nullptr, nullptr, nonce.data()) == 1 &&
              EVP_EncryptUpdate(cipher.get(), nullptr, &len, header.data(), static_cast<int>(header.size())) == 1;
    // GCM keeps the length, so the ciphertext overwrites the plaintext and the tag goes right
    // behind it. An empty chunk skips this step and is a tag alone.
    if (ok && buffered > 0)
      ok = EVP_EncryptUpdate(cipher.get(), chunk.data(), &len, chunk.data(), static_cast<int>(buffered)) == 1;
    ok = ok && EVP_EncryptFinal_ex(cipher.get(), chunk.data() + buffered, &len) == 1 &&
         EVP_CIPHER_CTX_ctrl(cipher.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(TAG_BYTES),
                             chunk.data() + buffered) == 1;
    if (!ok) return zuvo::Err{std::string(kSealFailed)};
    if (!file) return zuvo::Err{std::string(kFinished)};
    auto written = file->write(std::span(chunk).first(buffered + TAG_BYTES));
    cleanse(chunk.data(), chunk.size());
    buffered = 0;
    if (!written) return written;
    ++chunk_counter;
    return zuvo::ok;
  }
};

zuvo::Result<SealedPiece> SealedPiece::create(const std::filesystem::path& path, std::span<const std::uint8_t> key,
                                              const PieceHeader& header) {
  auto file = FileWriter::create(path);
  if (!file) return zuvo::Err{std::move(file).error()};
  return start(std::move(*file), key, header);
}

zuvo::Result<SealedPiece> SealedPiece::start(FileWriter file, std::span<const std::uint8_t> key,
                                             const PieceHeader& header) {
  auto state = std::make_unique<State>();
  state->header = header.bytes();
  state->nonce_prefix = header.nonce_prefix;
  state->cipher.reset(EVP_CIPHER_CTX_new());
  if (!state->cipher || key.size() != 32 ||
      EVP_EncryptInit_ex(state->cipher.get(), EVP_aes_256_gcm(), nullptr, key.data(), nullptr) != 1)
    return zuvo::Err{std::string(kSealFailed)};
  if (auto r = file.write(state->header); !r) return zuvo::Err{std::move(r).error()};
  state->file.emplace(std::move(file));
  state->chunk.assign(SEALED_CHUNK_BYTES, 0);
  return SealedPiece(std::move(state));
}

SealedPiece::SealedPiece(std::unique_ptr<State> state) : state_(std::move(state)) {}
SealedPiece::SealedPiece(SealedPiece&&) noexcept = default;
SealedPiece& SealedPiece::operator=(SealedPiece&&) noexcept = default;
// Dropping: State's destructor zeroes the buffer and the file writer flushes what it holds.
SealedPiece::~SealedPiece() = default;

zuvo::Result<void> SealedPiece::write(std::span<const std::uint8_t> bytes) {
  // Once finished the chunk buffer is gone: nothing more can be taken.
  if (!state_ || !state_->file) return zuvo::Err{std::string(kFinished)};
  State& s = *state_;
  while (!bytes.empty()) {
    // Starting from an empty buffer, 65537 bytes fill and seal one chunk and leave 1 byte waiting
    // for a later write or finish.
    const std::size_t n = std::min(CHUNK_BYTES - s.buffered, bytes.size());
    std::memcpy(s.chunk.data() + s.buffered, bytes.data(), n);
    s.buffered += n;
    bytes = bytes.subspan(n);
    if (s.buffered == CHUNK_BYTES) {
      if (auto r = s.seal_chunk(); !r) return r;
    }
  }
  return zuvo::ok;
}

zuvo::Result<void> SealedPiece::flush() {
  if (!state_ || !state_->file) return zuvo::Err{std::string(kFinished)};
  return state_->file->flush();
}

zuvo::Result<void> SealedPiece::finish() {
  if (!state_ || !state_->file) return zuvo::Err{std::string("finish runs once")};
  State& s = *state_;
  zuvo::Result<void> result = zuvo::ok;
  // An empty piece gets one chunk holding just a tag. After exactly 131072 bytes the buffer is
  // empty and the counter is 2, so nothing is added.
  if (s.buffered > 0 || s.chunk_counter == 0) result = s.seal_chunk();
  // Taking the file out before closing it marks the piece finished even if the sealing above or
  // the close fails.
  FileWriter file = std::move(*s.file);
  s.file.reset();
  // finish(): flush, fsync, close; the first error counts.
  auto closed = file.finish();
  cleanse(s.chunk.data(), s.chunk.size());
  s.chunk = {};
  if (!result) return result;
  return closed;
}

std::uint32_t SealedPiece::chunks_sealed() const noexcept { return state_ ? state_->chunk_counter : 0; }

}  // namespace zuvo_seal
