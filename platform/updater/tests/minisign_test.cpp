// Signatures made by the minisign tool itself, in both of its forms, checked over the exact bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <iterator>
#include <span>

#include "zuvo/test_servers/process.hpp"
#include "zuvo/updater/minisign.hpp"

namespace {

namespace fs = std::filesystem;
namespace ts = zuvo::test_servers;
using Bytes = std::vector<std::uint8_t>;

// Runs the real signing tool on generated packages and feeds its output to the updater's key
// parser, verifier and base64 decoder. A fixture supplies a fresh folder for each test; signers
// keep their key pairs there and return signature files as text, so a test can alter that text
// before checking it. Verification is exercised both in one call and as start, update over
// consecutive parts, then finish, whose success value is the trusted comment.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A key pair made by `minisign -G` in a private folder, and signing with it.
class Signer {
 public:
  // `name` keeps several key pairs apart in one folder. `-W` makes a key without a password, so
  // later signing never waits for a prompt.
  explicit Signer(const fs::path& dir, const std::string& name) : dir_(dir), name_(name) {
    auto made = ts::run({"minisign", "-G", "-W", "-p", pub().string(), "-s", sec().string()});
    EXPECT_TRUE(made && made->ok()) << (made ? made->err : made.error());
  }
  fs::path pub() const { return dir_ / (name_ + ".pub"); }
  fs::path sec() const { return dir_ / (name_ + ".key"); }
  // The signature file's text for `data`; legacy: the form without prehashing.
  std::string sign(const Bytes& data, bool legacy, const std::string& trusted = "timestamp:1 file:zuvo") const {
    // Each call reuses this path and `package.minisig`, also across signers of the same folder, so
    // only the returned text outlives the next call.
    const fs::path file = dir_ / "package";
    // The temporary stream is closed at the end of this statement, so the tool started below reads
    // the complete package.
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());
    std::vector<std::string> argv = {"minisign", "-S", "-s", sec().string(), "-m", file.string(),
                                     "-x", (dir_ / "package.minisig").string(), "-t", trusted};
    // Position 2 is just after "minisign" and "-S".
    if (legacy) argv.insert(argv.begin() + 2, "-l");
    auto signed_ = ts::run(argv);
    EXPECT_TRUE(signed_ && signed_->ok()) << (signed_ ? signed_->err : signed_.error());
    return slurp(dir_ / "package.minisig");
  }
  zuvo::updater::PublicKey key() const {
    auto key = zuvo::updater::parse_public_key(slurp(pub()));
    EXPECT_TRUE(key) << key.error();
    // A failed parse is already recorded by the non-fatal check; the empty key only lets the
    // function return a value.
    return key ? *key : zuvo::updater::PublicKey{};
  }

 private:
  fs::path dir_;
  std::string name_;
};

class Minisign : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = ts::TempDir::create("zuvo-minisign-");
    ASSERT_TRUE(dir) << dir.error();
    dir_ = std::move(*dir);
  }
  ts::TempDir dir_;
};

std::string replace_line(const std::string& text, std::size_t index, const std::string& line) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  lines.at(index) = line;
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

TEST_F(Minisign, BothFormsVerifyAndEveryTamperingIsRefused) {
  const Signer signer(dir_.path(), "update");
  const Signer other(dir_.path(), "other");
  Bytes package(100000);
  for (std::size_t i = 0; i < package.size(); ++i) package[i] = static_cast<std::uint8_t>(i * 7 + 3);

  for (const bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "prehashed");
    const std::string signature = signer.sign(package, legacy);
    EXPECT_TRUE(signature.find("trusted comment: timestamp:1 file:zuvo") != std::string::npos) << signature;
    auto good = zuvo::updater::verify_signature(package, signature, signer.key());
    ASSERT_TRUE(good) << good.error();
    EXPECT_EQ(*good, "timestamp:1 file:zuvo");

    // The same bytes given in uneven parts.
    auto parts = zuvo::updater::SignatureCheck::start(signature, signer.key());
    ASSERT_TRUE(parts) << parts.error();
    // `at` advances by the old step before the step grows: parts of 1, 4, 13, 40 bytes start at 0,
    // 1, 5, 18. The eleventh starts at 44281 and is cut from 88573 to the 55719 bytes left.
    for (std::size_t at = 0, step = 1; at < package.size(); at += step, step = step * 3 + 1) {
      parts->update(std::span<const std::uint8_t>(package).subspan(at, std::min(step, package.size() - at)));
    }
    auto in_parts = parts->finish();
    ASSERT_TRUE(in_parts) << in_parts.error();
    EXPECT_EQ(*in_parts, "timestamp:1 file:zuvo");

    // The key from the context's form: base64 of the whole public-key file.
    auto from_context = zuvo::updater::parse_public_key_base64(
        ts::run({"sh", "-c", "base64 -w0 '" + signer.pub().string() + "'"})->out);
    ASSERT_TRUE(from_context) << from_context.error();
    EXPECT_TRUE(zuvo::updater::verify_signature(package, signature, *from_context));

    Bytes flipped = package;
    // The length stays the same, so only the content can give this change away.
    flipped[50000] ^= 0x01;
    Bytes longer = package;
    longer.push_back(0);
    std::string other_comment = replace_line(signature, 2, "trusted comment: timestamp:2 file:zuvo");
    std::string bad_signature_line = signature;
    // This hits the character at index 19 of the second line, beyond the algorithm and key id and
    // inside the signature bytes. The changed character may decode to other bytes or fall outside
    // the base64 alphabet.
    bad_signature_line[bad_signature_line.find('\n') + 20] ^= 0x01;

    struct Case {
      const char* name;
      // A reference, so the packages must outlive the `cases` table.
      const Bytes& data;
      std::string signature;
      zuvo::updater::PublicKey key;
      std::string error;
    };
    const std::vector<Case> cases = {
        {"one bit of the package", flipped, signature, signer.key(), "the update's signature does not match its bytes"},
        {"a byte more", longer, signature, signer.key(), "the update's signature does not match its bytes"},
        {"another trusted comment", package, other_comment, signer.key(),
         "the update signature's trusted comment does not match"},
        {"another key", package, signature, other.key(), "the update was signed by another key"},
        {"a changed signature line", package, bad_signature_line, signer.key(), ""},
        {"not a signature", package, "hello", signer.key(), "the update signature is not a minisign signature"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      auto refused = zuvo::updater::verify_signature(c.data, c.signature, c.key);
      ASSERT_FALSE(refused);
      // An empty expected text means that only the refusal counts, not its wording.
      if (!c.error.empty()) {
        EXPECT_EQ(refused.error(), c.error);
      }
    }
  }
}

// The prehashed form is checked over any length in parts; the legacy form needs the whole message
// in memory and is refused past its bound.
TEST_F(Minisign, ALargePackageIsCheckedInPartsOnlyInThePrehashedForm) {
  const Signer signer(dir_.path(), "update");
  // One byte past the bound is the smallest package the legacy form must refuse.
  Bytes package(zuvo::updater::LEGACY_MAX_BYTES + 1);
  // Marks the start of each 4096-byte block with the low byte of its number: offset 8192 gets 2.
  // The other bytes stay zero.
  for (std::size_t i = 0; i < package.size(); i += 4096) package[i] = static_cast<std::uint8_t>(i >> 12);
  for (const bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "prehashed");
    auto check = zuvo::updater::SignatureCheck::start(signer.sign(package, legacy), signer.key());
    ASSERT_TRUE(check) << check.error();
    for (std::size_t at = 0; at < package.size(); at += 1 << 20) {
      // The explicit type is needed because `1 << 20` is an int and the remainder a size_t, which
      // std::min cannot deduce together.
      check->update(std::span<const std::uint8_t>(package).subspan(at, std::min<std::size_t>(1 << 20, package.size() - at)));
    }
    // Starting succeeds for both forms; the legacy refusal is expected only here, after all parts
    // were given.
    auto done = check->finish();
    if (!legacy) {
      EXPECT_TRUE(done) << done.error();
    } else {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error(),
                "the update's signature is of the legacy form, which is accepted for packages of at most 16 MiB");
    }
  }
}

TEST(Base64, StrictDecoding) {
  EXPECT_EQ(zuvo::updater::decode_base64("aGk="), "hi");
  EXPECT_EQ(zuvo::updater::decode_base64("aGV5"), "hey");
  EXPECT_EQ(zuvo::updater::decode_base64("aA=="), "h");
  // Among these are missing padding, padding in the middle, a space, and one padding character too
  // many.
  for (const char* bad : {"", "aGk", "a=Gk", "aG k", "aGk=="}) EXPECT_FALSE(zuvo::updater::decode_base64(bad)) << bad;
}

}  // namespace
