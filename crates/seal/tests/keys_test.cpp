/*
 * Checks the key helpers from outside: error texts, UUID and base64 handling by table, and the two
 * ways a recording key is protected. Wrapping under a device key is tested by a round trip through
 * the library itself, while a key sealed to the master key is opened by open_sealed, written here
 * against OpenSSL alone, so the format is checked independently of the library. Both must also
 * fail for the wrong recording identifier. Keys and identifiers are random on each run, so the
 * tests compare lengths and properties rather than fixed ciphertext.
 */
#include "zuvo/seal/keys.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace zs = zuvo_seal;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Used by both the error table and the unwrap refusals, which compare whole messages, so a change
// of wording has to be made here too.
const char* kTruncated = "the piece is cut short";
const char* kAuth = "the piece or key failed authentication (wrong key, or changed bytes)";

}  // namespace

// Pins both text forms of an error: to_string gives the message and debug the variant name, with
// its payload in brackets where there is one, as in UnsupportedVersion(7).
TEST(SealError, DisplayAndDebugForms) {
  struct Case {
    zs::SealError error;
    const char* display;
    const char* debug;
  };
  const Case cases[] = {
      {zs::SealError::not_a_piece(), "not an Zuvo piece", "NotAPiece"},
      {zs::SealError::unsupported_version(7), "piece version 7 is not supported", "UnsupportedVersion(7)"},
      {zs::SealError::truncated(), kTruncated, "Truncated"},
      {zs::SealError::authentication(), kAuth, "Authentication"},
      {zs::SealError::bad_public_key(), "the master public key is not usable", "BadPublicKey"},
      {zs::SealError::randomness(), "no randomness from the system", "Randomness"},
      {zs::SealError::io("Permission denied (os error 13)"), "Permission denied (os error 13)",
       "Io(Permission denied (os error 13))"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.to_string(), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
}

TEST(Uuid, ParseTable) {
  const std::string canonical = "0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b";
  struct Case {
    std::string text;
    bool ok;
  };
  // The rule these rows pin down is 32 hex digits in either case, with hyphens ignored wherever
  // they stand. Braces, a urn prefix, spaces and non-ASCII bytes are refused rather than skipped.
  const Case cases[] = {
      {canonical, true},
      {"0190A1B2-C3D4-7E5F-8A6B-7C8D9E0F1A2B", true},
      {"0190a1b2c3d47e5f8a6b7c8d9e0f1a2b", true},
      {"01-90a1b2c3d47e5f8a6b7c8d9e0f1a2b----", true},
      {"-0190a1b2c3d47e5f8a6b7c8d9e0f1a2b-", true},
      {"0190a1b2c3d47e5f8a6b7c8d9e0f1a2", false},    // 31 digits
      {"0190a1b2c3d47e5f8a6b7c8d9e0f1a2bc", false},  // 33 digits
      {"0190a1b2c3d47e5f8a6b7c8d9e0f1a2g", false},
      {"{0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b}", false},
      {"urn:uuid:0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b", false},
      {" 0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b", false},
      {"0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b ", false},
      {"0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2\xc3\xa9", false},
      {"", false},
  };
  for (const auto& c : cases) {
    const auto id = zs::parse_uuid(c.text);
    EXPECT_EQ(id.has_value(), c.ok) << c.text;
    if (id) {
      // Whatever spelling was accepted, formatting must give back the lower-case form with hyphens
      // in the usual places.
      EXPECT_EQ(zs::format_uuid(*id), canonical) << c.text;
    }
  }
}

TEST(Uuid, NewIdentifiersAreVersion7WithTheClock) {
  using namespace std::chrono;
  // Taken before the loop, while the upper bound is read again after each identifier, so the
  // embedded time must fall between two readings of the same clock.
  const auto before = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    auto id = zs::new_recording_id();
    ASSERT_TRUE(id);
    const std::string text = zs::format_uuid(*id);
    ASSERT_EQ(text.size(), 36u);
    EXPECT_EQ(text[14], '7') << text;  // 15th character
    // The variant field sets the top two bits of this byte to 10, which leaves 8, 9, a or b as its
    // first hex digit.
    EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos) << text;  // 20th character
    std::uint64_t ms = 0;
    // A version 7 UUID starts with a 48-bit count of milliseconds since the Unix epoch, high byte
    // first, so six bytes are shifted in one after another.
    for (int b = 0; b < 6; ++b) ms = (ms << 8) | (*id)[b];
    const auto after = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    EXPECT_GE(ms, static_cast<std::uint64_t>(before));
    EXPECT_LE(ms, static_cast<std::uint64_t>(after));
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 64u);
}

TEST(Base64, DecodeTable) {
  struct Case {
    std::string text;
    std::optional<Bytes> bytes;
  };
  // Padding is optional and its length is not checked, but it may stand only at the end: "QQ" and
  // "QQ=======" both decode, "Q=Q=" does not. A lone character left over carries just 6 bits, too
  // few for a byte, so "Q" and "QUJDR" fail. The URL alphabet and whitespace are refused.
  const Case cases[] = {
      {"", Bytes{}},
      {"=", Bytes{}},
      {"QQ==", Bytes{0x41}},
      {"QQ=", Bytes{0x41}},
      {"QQ", Bytes{0x41}},
      {"QQ=======", Bytes{0x41}},
      {"QR==", Bytes{0x41}},  // low bits of a short group are ignored
      {"QUI=", Bytes{0x41, 0x42}},
      {"QUJD", Bytes{0x41, 0x42, 0x43}},
      {"+/+/", Bytes{0xfb, 0xff, 0xbf}},
      {"Q", std::nullopt},
      {"QUJDR", std::nullopt},
      {"Q=Q=", std::nullopt},
      {"QU=I", std::nullopt},
      {"QUJD\nQUJD", std::nullopt},
      {"QUJD ", std::nullopt},
      {"-_-_", std::nullopt},
      {"QUJ_", std::nullopt},
      {"QUJ-", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zs::decode_base64(c.text), c.bytes) << c.text;
  }
}

TEST(Base64, EncodePadsAndRoundTrips) {
  EXPECT_EQ(zs::encode_base64(Bytes{}), "");
  EXPECT_EQ(zs::encode_base64(Bytes{0x41}), "QQ==");
  EXPECT_EQ(zs::encode_base64(Bytes{0x41, 0x42}), "QUI=");
  EXPECT_EQ(zs::encode_base64(Bytes{0xfb, 0xff, 0xbf}), "+/+/");
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  // A step of 37 leaves remainder 1 when divided by 3, so the lengths 0, 37, 74 and so on up to
  // 222 pass through each of the three padding cases.
  for (std::size_t n = 0; n <= all.size(); n += 37) {
    const Bytes part(all.begin(), all.begin() + static_cast<long>(n));
    EXPECT_EQ(zs::decode_base64(zs::encode_base64(part)), part);
  }
  // A wrapped key is 80 characters without padding; a sealed key 108 with one "=".
  EXPECT_EQ(zs::encode_base64(Bytes(60)).size(), 80u);
  // 80 bytes are 26 groups of three with two left over, so 27 groups of four characters, the last
  // with one padding sign.
  const std::string sealed = zs::encode_base64(Bytes(80));
  EXPECT_EQ(sealed.size(), 108u);
  EXPECT_EQ(sealed.substr(106), "A=");
}

TEST(WrapKey, RoundTripAndRefusals) {
  auto key = zs::random_key();
  auto device = zs::random_key();
  auto other_device = zs::random_key();
  auto id = zs::new_recording_id();
  auto other_id = zs::new_recording_id();
  // Each result is dereferenced below, so a failure to get randomness has to stop the test here.
  ASSERT_TRUE(key && device && other_device && id && other_id);
  EXPECT_EQ(key->size(), 32u);

  auto wrapped = zs::wrap_recording_key(key->bytes(), device->bytes(), *id);
  ASSERT_TRUE(wrapped);
  ASSERT_EQ(wrapped->size(), 60u);
  auto again = zs::wrap_recording_key(key->bytes(), device->bytes(), *id);
  ASSERT_TRUE(again);
  EXPECT_NE(*wrapped, *again);  // a fresh nonce each time

  auto opened = zs::unwrap_recording_key(*wrapped, device->bytes(), *id);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(std::equal(opened->bytes().begin(), opened->bytes().end(), key->bytes().begin()));

  Bytes short_one(wrapped->begin(), wrapped->end() - 1);
  Bytes long_one = *wrapped;
  long_one.push_back(0);
  struct Case {
    const char* name;
    Bytes wrapped;
    // Points at device or other_device, which are declared before the table and outlive it.
    const zs::SecretBytes* device;
    zs::Uuid id;
    const char* error;
  };
  // Length is judged first: one byte too many gives the same error as one too few. At the right
  // length, a wrong recording identifier or device key cannot be told apart from damaged data and
  // gives the authentication error.
  std::vector<Case> cases = {
      {"59 bytes", short_one, &*device, *id, kTruncated},
      {"61 bytes", long_one, &*device, *id, kTruncated},
      {"empty", Bytes{}, &*device, *id, kTruncated},
      {"other recording", *wrapped, &*device, *other_id, kAuth},
      {"foreign device key", *wrapped, &*other_device, *id, kAuth},
  };
  // Flips one bit at offsets 0, 7, 14 and so on up to 56, nine places spread over the 60 bytes, so
  // the start, middle and end are each covered.
  for (std::size_t i = 0; i < wrapped->size(); i += 7) {
    Bytes changed = *wrapped;
    changed[i] ^= 0x01;
    cases.push_back({"changed byte", changed, &*device, *id, kAuth});
  }
  for (const auto& c : cases) {
    auto r = zs::unwrap_recording_key(c.wrapped, c.device->bytes(), c.id);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().to_string(), c.error) << c.name;
  }
}

namespace {

// Opens a sealed key with the master private key, using OpenSSL directly.
std::optional<Bytes> open_sealed(const Bytes& sealed, const Bytes& master_private, const zs::Uuid& id) {
  EVP_PKEY* priv = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, master_private.data(), 32);
  EVP_PKEY* eph = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, sealed.data(), 32);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(priv, nullptr);
  Bytes shared(32);
  std::size_t len = 32;
  bool ok = EVP_PKEY_derive_init(ctx) == 1 && EVP_PKEY_derive_set_peer(ctx, eph) == 1 &&
            EVP_PKEY_derive(ctx, shared.data(), &len) == 1;
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(eph);
  EVP_PKEY_free(priv);
  if (!ok) return std::nullopt;
  EVP_PKEY_CTX* kctx = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
  Bytes derived(32);
  std::size_t dlen = 32;
  // The recording identifier is the salt, so another identifier derives another AES key. The info
  // string counts 11 bytes, without its terminating zero; a change to either must be made on the
  // sealing side as well.
  ok = EVP_PKEY_derive_init(kctx) == 1 && EVP_PKEY_CTX_set_hkdf_md(kctx, EVP_sha256()) == 1 &&
       EVP_PKEY_CTX_set1_hkdf_salt(kctx, id.data(), 16) == 1 &&
       EVP_PKEY_CTX_set1_hkdf_key(kctx, shared.data(), 32) == 1 &&
       EVP_PKEY_CTX_add1_hkdf_info(kctx, reinterpret_cast<const unsigned char*>("zuvo-seal-1"), 11) == 1 &&
       EVP_PKEY_derive(kctx, derived.data(), &dlen) == 1;
  EVP_PKEY_CTX_free(kctx);
  if (!ok) return std::nullopt;
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  Bytes plain(32);
  int out = 0;
  // The nonce is fixed at zero, so it is the derived key that has to differ from one seal to the
  // next.
  const unsigned char nonce[12] = {};
  ok = EVP_DecryptInit_ex(c, EVP_aes_256_gcm(), nullptr, derived.data(), nonce) == 1 &&
       EVP_DecryptUpdate(c, plain.data(), &out, sealed.data() + 32, 32) == 1 &&
       EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_TAG, 16, const_cast<std::uint8_t*>(sealed.data() + 64)) == 1 &&
       EVP_DecryptFinal_ex(c, plain.data() + 32, &out) == 1;
  EVP_CIPHER_CTX_free(c);
  if (!ok) return std::nullopt;
  return plain;
}

// X25519 accepts any 32 bytes as a private key, which is why the test can use random_key for the
// master key and compute the public half here.
Bytes public_of(const Bytes& priv) {
  EVP_PKEY* p = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, priv.data(), 32);
  Bytes pub(32);
  std::size_t len = 32;
  EVP_PKEY_get_raw_public_key(p, pub.data(), &len);
  EVP_PKEY_free(p);
  return pub;
}

}  // namespace

TEST(SealKey, OpensWithTheMasterPrivateKeyAndDiffersEachTime) {
  auto key = zs::random_key();
  auto master = zs::random_key();
  auto id = zs::new_recording_id();
  ASSERT_TRUE(key && master && id);
  const Bytes master_private(master->bytes().begin(), master->bytes().end());
  const Bytes master_public = public_of(master_private);

  auto a = zs::seal_to_master_key(key->bytes(), *id, master_public);
  auto b = zs::seal_to_master_key(key->bytes(), *id, master_public);
  ASSERT_TRUE(a && b);
  ASSERT_EQ(a->size(), 80u);
  EXPECT_NE(*a, *b);
  // The two sealed forms differ, yet both must open to the same recording key.
  for (const auto* s : {&*a, &*b}) {
    auto opened = open_sealed(*s, master_private, *id);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(std::equal(opened->begin(), opened->end(), key->bytes().begin()));
  }
  // Bound to the recording identifier through the HKDF salt.
  auto other_id = zs::new_recording_id();
  EXPECT_FALSE(open_sealed(*a, master_private, *other_id));
}

TEST(SealKey, RefusesUnusableMasterKeys) {
  auto key = zs::random_key();
  auto id = zs::new_recording_id();
  ASSERT_TRUE(key && id);
  // Small-order points of Curve25519: zero, one, and a point of order 8; with the top bit set
  // (ignored by X25519) as well.
  Bytes zero(32, 0);
  Bytes one(32, 0);
  one[0] = 1;
  Bytes order8 = {0xe0, 0xeb, 0x7a, 0x7c, 0x3b, 0x41, 0xb8, 0xae, 0x16, 0x56, 0xe3, 0xfa, 0xf1, 0x9f, 0xc4, 0x6a,
                  0xda, 0x09, 0x8d, 0xeb, 0x9c, 0x32, 0xb1, 0xfd, 0x86, 0x62, 0x05, 0x16, 0x5f, 0x49, 0xb8, 0x00};
  Bytes zero_top = zero;
  zero_top[31] = 0x80;
  // A small-order point yields an all-zero shared secret whatever the private key is, so anyone
  // could derive the AES key. The last two entries have the wrong length, 31 and 33 bytes, and
  // must give the same message.
  for (const Bytes& pk : {zero, one, order8, zero_top, Bytes(31, 9), Bytes(33, 9)}) {
    auto r = zs::seal_to_master_key(key->bytes(), *id, pk);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "the master public key is not usable");
  }
}
