/*
 * Tests the piece format by writing real files into a temporary directory and reading them back
 * with open_piece, a separate reader built on OpenSSL with the sizes and offsets written out as
 * numbers. A changed constant or layout in the library therefore shows up as a failure instead of
 * moving both sides together. header_for supplies headers with fixed identifiers and a random
 * nonce prefix; the last test takes its header from a vector file instead, so that the output can
 * be compared by hash.
 */
#include "zuvo/seal/piece.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

namespace zs = zuvo_seal;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Gives a test its own directory and removes it with its contents when the test leaves scope, also
// when an ASSERT returns early.
class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the six X characters in place, so it needs a writable string and not a
    // temporary path.
    std::string tmpl = (fs::temp_directory_path() / "zuvo-seal-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A file that cannot be opened gives an empty result, which the size checks in the callers then
// catch.
Bytes read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The sequence of mt19937 is fixed by the C++ standard, so the same seed gives the same bytes on
// every platform.
Bytes pattern(std::size_t n, unsigned seed) {
  Bytes b(n);
  std::mt19937 rng(seed);
  for (auto& x : b) x = static_cast<std::uint8_t>(rng());
  return b;
}

// Opens a sealed piece the way a reader does: header, then chunks of up to 65,552 bytes.
// Returns the plaintext and the number of chunks that opened; nullopt when any failed.
struct Opened {
  Bytes plain;
  std::size_t chunks = 0;
  std::size_t failed = 0;
};

// A chunk that fails is counted and skipped and the loop goes on, so a test can tell one bad chunk
// from a piece that fails throughout. The plaintext gathers just the chunks whose tag matched. The
// file must hold at least the 56-byte header, and its last chunk at least a 16-byte tag.
Opened open_piece(const Bytes& file, const Bytes& key) {
  Opened o;
  const Bytes header(file.begin(), file.begin() + 56);
  std::size_t at = 56;
  std::uint32_t i = 0;
  while (at < file.size()) {
    // Nothing in the file marks where chunks end; each takes 65536 + 16 bytes and the last takes
    // what remains. A file of 65625 bytes gives 65552, then 17, which is 1 byte of data and its
    // tag.
    const std::size_t len = std::min<std::size_t>(65552, file.size() - at);
    unsigned char nonce[12];
    std::memcpy(nonce, header.data() + 44, 8);
    nonce[8] = static_cast<unsigned char>(i >> 24);
    nonce[9] = static_cast<unsigned char>(i >> 16);
    nonce[10] = static_cast<unsigned char>(i >> 8);
    nonce[11] = static_cast<unsigned char>(i);
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    Bytes plain(len - 16 + 16);
    int out = 0;
    bool ok = EVP_DecryptInit_ex(c, EVP_aes_256_gcm(), nullptr, key.data(), nonce) == 1 &&
              EVP_DecryptUpdate(c, nullptr, &out, header.data(), 56) == 1;
    // A length of exactly 16 is an empty chunk: there is nothing to decrypt, but the tag still
    // vouches for the header.
    if (ok && len > 16) ok = EVP_DecryptUpdate(c, plain.data(), &out, file.data() + at, static_cast<int>(len - 16)) == 1;
    ok = ok && EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_TAG, 16, const_cast<std::uint8_t*>(file.data() + at + len - 16)) == 1 &&
         EVP_DecryptFinal_ex(c, plain.data() + len - 16, &out) == 1;
    EVP_CIPHER_CTX_free(c);
    ++o.chunks;
    if (ok) {
      o.plain.insert(o.plain.end(), plain.begin(), plain.begin() + static_cast<long>(len - 16));
    } else {
      ++o.failed;
    }
    at += len;
    ++i;
  }
  return o;
}

zs::PieceHeader header_for(std::uint16_t seq) {
  zs::PieceHeader h;
  h.recording_id = *zs::parse_uuid("0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b");
  h.device_id = *zs::parse_uuid("0190a1b2-0000-7000-8000-000000000001");
  h.run = 3;
  h.seq = seq;
  // Drawn anew on each call, so a test that needs the header again must keep the one it passed to
  // create.
  EXPECT_TRUE(zs::fill_random(h.nonce_prefix));
  return h;
}

}  // namespace

TEST(PieceHeader, LayoutIsBigEndianWithZeroReservedBytes) {
  zs::PieceHeader h = header_for(0x0102);
  h.run = 0xA0B0;
  h.nonce_prefix = {1, 2, 3, 4, 5, 6, 7, 8};
  const auto b = h.bytes();
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "ACP1");
  EXPECT_EQ(b[4], 1);
  // The bytes are joined with OR, so the result is zero only if each of them is.
  EXPECT_EQ(b[5] | b[6] | b[7], 0);
  EXPECT_TRUE(std::equal(b.begin() + 8, b.begin() + 24, h.recording_id.begin()));
  EXPECT_TRUE(std::equal(b.begin() + 24, b.begin() + 40, h.device_id.begin()));
  EXPECT_EQ(b[40], 0xA0);
  EXPECT_EQ(b[41], 0xB0);
  EXPECT_EQ(b[42], 0x01);
  EXPECT_EQ(b[43], 0x02);
  EXPECT_TRUE(std::equal(b.begin() + 44, b.begin() + 52, h.nonce_prefix.begin()));
  EXPECT_EQ(b[52] | b[53] | b[54] | b[55], 0);
  const auto n = zs::chunk_nonce(h.nonce_prefix, 0x01020304);
  EXPECT_EQ(Bytes(n.begin() + 8, n.end()), (Bytes{1, 2, 3, 4}));
}

TEST(SealedPiece, SizesChunksAndContent) {
  TempDir dir;
  auto key = zs::random_key();
  ASSERT_TRUE(key);
  const Bytes k(key->bytes().begin(), key->bytes().end());
  struct Case {
    std::size_t plain;
    std::uint64_t file_size;
    std::size_t chunks;
    std::vector<std::size_t> write_sizes;  // how the bytes are handed over
  };
  // Sizes sit on and around the chunk boundary: 65536 bytes stay in one chunk and one more byte
  // opens a second. 200000 bytes fill three chunks, 196608 in all, and leave 3392 for a fourth.
  // Splitting the writes differently must not change the count.
  const Case cases[] = {
      {0, 72, 1, {}},
      {1, 56 + 1 + 16, 1, {1}},
      {65536, 65608, 1, {65536}},
      {65536, 65608, 1, {1000, 64536}},
      {65537, 65625, 2, {65537}},
      {65537, 65625, 2, {65535, 1, 1}},
      {200000, 56 + 200000 + 16 * 4, 4, {7, 8192, 100000, 91801}},
      {131072, 56 + 131072 + 32, 2, {131072}},
  };
  for (const auto& c : cases) {
    // The cases share this path, and the last file is shorter than the one before it, so the size
    // check also relies on create starting the file afresh.
    const fs::path path = dir.path() / "0000.acp";
    const auto h = header_for(5);
    auto piece = zs::SealedPiece::create(path, key->bytes(), h);
    ASSERT_TRUE(piece) << piece.error();
    const Bytes plain = pattern(c.plain, static_cast<unsigned>(c.plain));
    std::size_t at = 0;
    for (std::size_t n : c.write_sizes) {
      ASSERT_TRUE(piece->write(std::span(plain).subspan(at, n)));
      at += n;
      // Flushing must not seal a half-filled buffer. If it did, writes of 1000 and 64536 bytes
      // would give two chunks where one is expected.
      ASSERT_TRUE(piece->flush());
    }
    ASSERT_EQ(at, c.plain);
    ASSERT_TRUE(piece->finish());
    EXPECT_EQ(zs::encrypted_size(c.plain), c.file_size);
    const Bytes file = read_file(path);
    ASSERT_EQ(file.size(), c.file_size) << c.plain;
    const auto hb = h.bytes();
    EXPECT_TRUE(std::equal(hb.begin(), hb.end(), file.begin()));
    const Opened o = open_piece(file, k);
    EXPECT_EQ(o.chunks, c.chunks) << c.plain;
    EXPECT_EQ(o.failed, 0u);
    EXPECT_EQ(o.plain, plain);
  }
}

TEST(SealedPiece, AnyChangedHeaderByteFailsEveryChunk) {
  TempDir dir;
  auto key = zs::random_key();
  ASSERT_TRUE(key);
  const Bytes k(key->bytes().begin(), key->bytes().end());
  const fs::path path = dir.path() / "0001.acp";
  auto piece = zs::SealedPiece::create(path, key->bytes(), header_for(1));
  ASSERT_TRUE(piece);
  // Three full chunks and one of 100 bytes make the four counted below.
  ASSERT_TRUE(piece->write(pattern(3 * 65536 + 100, 1)));
  ASSERT_TRUE(piece->finish());
  const Bytes file = read_file(path);
  ASSERT_EQ(open_piece(file, k).failed, 0u);
  // Every header byte except the nonce prefix (which moves the nonces too) goes through the
  // associated data; the prefix changes every nonce. Either way every chunk fails.
  for (std::size_t i = 0; i < 56; ++i) {
    Bytes changed = file;
    changed[i] ^= 0x01;
    // open_piece does not look at the magic or version, so a flipped bit there can be noticed only
    // through the tags.
    const Opened o = open_piece(changed, k);
    EXPECT_EQ(o.chunks, 4u);
    EXPECT_EQ(o.failed, 4u) << "header byte " << i;
  }
  Bytes other_key = k;
  other_key[0] ^= 1;
  EXPECT_EQ(open_piece(file, other_key).failed, 4u);
}

TEST(SealedPiece, TwoPiecesHaveDifferentPrefixes) {
  // Compares two independent draws of 8 random bytes, which match by chance once in 2^64.
  const auto a = header_for(0);
  const auto b = header_for(1);
  EXPECT_NE(a.nonce_prefix, b.nonce_prefix);
}

TEST(SealedPiece, FinishRunsOnceAndFlushAfterFinishFails) {
  TempDir dir;
  auto key = zs::random_key();
  auto piece = zs::SealedPiece::create(dir.path() / "0000.acp", key->bytes(), header_for(0));
  ASSERT_TRUE(piece);
  ASSERT_TRUE(piece->finish());
  auto again = piece->finish();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "finish runs once");
  auto flushed = piece->flush();
  ASSERT_FALSE(flushed);
  EXPECT_EQ(flushed.error(), "the piece is already finished");
  // finish has released the chunk buffer, so write must refuse before it copies anything.
  auto written = piece->write(pattern(70000, 3));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "the piece is already finished");
}

TEST(SealedPiece, DroppedPieceKeepsOnlyWholeChunks) {
  TempDir dir;
  auto key = zs::random_key();
  const fs::path path = dir.path() / "0000.acp";
  {
    auto piece = zs::SealedPiece::create(path, key->bytes(), header_for(0));
    ASSERT_TRUE(piece);
    ASSERT_TRUE(piece->write(pattern(65536 + 10, 2)));
  }
  // Of the 65546 bytes, the first 65536 were sealed during write. The other 10 were still in the
  // buffer, and the destructor discards them instead of sealing a short chunk.
  EXPECT_EQ(fs::file_size(path), 56u + 65552u);
}

TEST(SealedPiece, CreateReportsTheSystemError) {
  auto key = zs::random_key();
  auto piece = zs::SealedPiece::create("/nonexistent-dir/0000.acp", key->bytes(), header_for(0));
  ASSERT_FALSE(piece);
  EXPECT_EQ(piece.error(), "No such file or directory (os error 2)");
}

// The vectors the page's sealer is checked against too: the same inputs give the same bytes.
TEST(SealedPiece, ReproducesTheSharedVectors) {
  std::ifstream in(ZUVO_SEAL_VECTORS);
  ASSERT_TRUE(in) << ZUVO_SEAL_VECTORS;
  const auto doc = nlohmann::json::parse(in);
  const auto from_hex = [](const std::string& h) {
    Bytes b;
    // Takes two digits at a time; an odd digit at the end is ignored.
    for (std::size_t i = 0; i + 1 < h.size(); i += 2) b.push_back(static_cast<std::uint8_t>(std::stoul(h.substr(i, 2), nullptr, 16)));
    return b;
  };
  const Bytes key = from_hex(doc.at("key").get<std::string>());
  const Bytes salt = from_hex(doc.at("salt").get<std::string>());
  zs::PieceHeader h;
  h.recording_id = zs::parse_uuid(doc.at("recordingId").get<std::string>()).value();
  h.device_id = zs::parse_uuid(doc.at("deviceId").get<std::string>()).value();
  h.run = doc.at("run").get<std::uint16_t>();
  h.seq = doc.at("seq").get<std::uint16_t>();
  // The copy has no bound of its own, so the salt in the vector file must not exceed the 8 bytes
  // of the prefix.
  std::copy(salt.begin(), salt.end(), h.nonce_prefix.begin());
  TempDir dir;
  for (const auto& c : doc.at("cases")) {
    const auto n = c.at("plaintextBytes").get<std::size_t>();
    Bytes plain(n);
    // Must match the formula the vectors were made with. The values run 3, 10, 17 and repeat every
    // 251 bytes, a length that does not divide the chunk size, so full chunks differ from each
    // other.
    for (std::size_t i = 0; i < n; ++i) plain[i] = static_cast<std::uint8_t>((i * 7 + 3) % 251);
    const fs::path path = dir.path() / ("v" + std::to_string(n) + ".acp");
    auto piece = zs::SealedPiece::create(path, key, h);
    ASSERT_TRUE(piece) << piece.error();
    ASSERT_TRUE(piece->write(plain));
    ASSERT_TRUE(piece->finish());
    const Bytes sealed = read_file(path);
    EXPECT_EQ(sealed.size(), c.at("sealedBytes").get<std::size_t>()) << n;
    unsigned char digest[32];
    unsigned int len = 0;
    ASSERT_EQ(EVP_Digest(sealed.data(), sealed.size(), digest, &len, EVP_sha256(), nullptr), 1);
    std::string text;
    for (unsigned char d : digest) {
      char two[3];
      std::snprintf(two, sizeof two, "%02x", d);
      text += two;
    }
    // Key, header and plaintext are all fixed here, so the whole file is repeatable and one hash
    // covers the header, ciphertext and tags.
    EXPECT_EQ(text, c.at("sealedSha256").get<std::string>()) << n;
    EXPECT_EQ(open_piece(sealed, key).plain, plain) << n;
  }
}
