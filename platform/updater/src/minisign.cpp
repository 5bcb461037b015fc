/*
 * Decodes minisign keys and signature texts and checks Ed25519 signatures through OpenSSL. A check
 * runs in a fixed order: start() parses the signature text into a State, update() feeds the bytes
 * into a running hash or a buffer, and finish() first checks the signature over those bytes, then
 * the global signature over the trusted comment. The comment is handed out after both have passed,
 * so a caller can rely on what it says. finish() finalises the hash, so it is called once, after
 * the last update().
 */
#include "zuvo/updater/minisign.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace zuvo::updater {

namespace {

// The space belongs to the prefix, so what follows it is exactly the comment text that the global
// signature covers.
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::size_t kSignatureLength = 64;

// Dropping '\r' lets files with CRLF line ends through; a blank at the start of a line stays and
// later fails the base64 check.
std::string_view trim_line(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  return line;
}

// The views point into `text`, which must outlive them. A final newline adds no empty line
// ("a\nb\n" gives two), but an empty line in the middle is kept, so line positions stay meaningful
// to start().
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(trim_line(text.substr(start, end - start)));
    start = end + 1;
  }
  return lines;
}

// Ed25519 takes the whole message in one call in OpenSSL, which is why the legacy form has to be
// buffered. The call returns 1 for a match and 0 or a negative value otherwise, so comparing with
// 1 turns mismatches and internal errors alike into false.
bool ed25519_verify(const std::array<std::uint8_t, 32>& key, std::span<const std::uint8_t> message,
                    std::span<const std::uint8_t> signature) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), &EVP_PKEY_free);
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::optional<std::string> decode_base64(std::string_view text) {
  // Empty input counts as invalid; parse_public_key relies on this when it finds no key line.
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  // EVP_DecodeBlock skips some white space by itself, which would make its output shorter than the
  // length computed here, so such characters are refused first.
  if (text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=") !=
      std::string_view::npos) {
    return std::nullopt;
  }
  // EVP_DecodeBlock counts padding as zero bytes: "QQ==" decodes to 3 bytes, and taking off pad =
  // 2 leaves the single byte "A".
  const std::size_t pad = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
  // '=' may stand only in the final padding. In "Q===" pad is 2 but the first '=' is at 1, below 4
  // - 2, so it is refused; without any '=' find gives npos and the test passes.
  if (text.find('=') < text.size() - pad) return std::nullopt;
  std::string out(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

Result<PublicKey> parse_public_key(std::string_view text) {
  std::string_view line;
  // The first line that is neither empty nor an untrusted comment is taken as the key, which is
  // how a whole file and a bare key line both work; later lines are ignored.
  for (auto l : lines_of(text)) {
    if (l.empty() || l.starts_with("untrusted comment:")) continue;
    line = l;
    break;
  }
  auto raw = decode_base64(line);
  // 42 bytes: 2 of algorithm, 8 of key id and 32 of key, hence the offsets 2 and 10 below.
  if (!raw || raw->size() != 42) return Err{std::string("the update public key is not a minisign public key")};
  if (raw->compare(0, 2, "Ed") != 0) return Err{std::string("the update public key's algorithm is not Ed25519")};
  PublicKey key;
  std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw->begin() + 10, 32, key.key.begin());
  return key;
}

Result<PublicKey> parse_public_key_base64(std::string_view base64_of_file) {
  auto file = decode_base64(base64_of_file);
  if (!file) return Err{std::string("the update public key is not base64")};
  return parse_public_key(*file);
}

struct SignatureCheck::State {
  PublicKey key;
  bool prehashed = true;
  std::array<std::uint8_t, kSignatureLength> signature{};
  std::string trusted_comment;
  // Still in base64; finish() decodes it.
  std::string global;
  // Prehashed: the running BLAKE2b-512. Legacy: the bytes themselves, up to LEGACY_MAX_BYTES.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> hash{nullptr, &EVP_MD_CTX_free};
  // Once set it stays set, and finish() then reports a mismatch.
  bool hash_failed = false;
  std::vector<std::uint8_t> message;
  bool too_long = false;
};

SignatureCheck::SignatureCheck(std::unique_ptr<State> state) : state_(std::move(state)) {}
// The moves and the destructor are defined here because unique_ptr needs the complete State to
// delete it. A moved-from object has a null state_, so update() and finish() must not be called on
// it.
SignatureCheck::SignatureCheck(SignatureCheck&&) noexcept = default;
SignatureCheck& SignatureCheck::operator=(SignatureCheck&&) noexcept = default;
SignatureCheck::~SignatureCheck() = default;

Result<SignatureCheck> SignatureCheck::start(std::string_view signature_text, const PublicKey& key) {
  const auto lines = lines_of(signature_text);
  if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with(kTrustedPrefix)) {
    return Err{std::string("the update signature is not a minisign signature")};
  }
  auto signature = decode_base64(lines[1]);
  if (!signature || signature->size() != 2 + 8 + kSignatureLength) {
    return Err{std::string("the update signature is not a minisign signature")};
  }
  const std::string_view algorithm(signature->data(), 2);
  if (algorithm != "ED" && algorithm != "Ed") return Err{std::string("the update signature's algorithm is unknown")};
  // The key id gives an early and clearer error; it proves nothing by itself, as the signature is
  // still checked in finish().
  if (std::memcmp(key.key_id.data(), signature->data() + 2, key.key_id.size()) != 0) {
    return Err{std::string("the update was signed by another key")};
  }
  auto state = std::make_unique<State>();
  state->key = key;
  // The two forms differ in the case of one letter, and this flag decides what update() does with
  // the bytes.
  state->prehashed = algorithm == "ED";
  std::memcpy(state->signature.data(), signature->data() + 10, kSignatureLength);
  state->trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  state->global = std::string(lines[3]);
  if (state->prehashed) {
    state->hash.reset(EVP_MD_CTX_new());
    state->hash_failed = !state->hash || EVP_DigestInit_ex(state->hash.get(), EVP_blake2b512(), nullptr) != 1;
  } else {
    // Room for the most it may hold, so that growing never holds two copies (pages are only
    // taken as they are written).
    state->message.reserve(LEGACY_MAX_BYTES);
  }
  return SignatureCheck(std::move(state));
}

void SignatureCheck::update(std::span<const std::uint8_t> bytes) {
  State& s = *state_;
  if (s.prehashed) {
    if (!s.hash_failed && !bytes.empty()) s.hash_failed = EVP_DigestUpdate(s.hash.get(), bytes.data(), bytes.size()) != 1;
    return;
  }
  // message.size() never exceeds the limit, so the subtraction cannot wrap, as adding the sizes
  // could. With 100 bytes of room left, a part of 101 is refused. Testing too_long first keeps a
  // later, smaller part from being accepted after a gap.
  if (s.too_long || bytes.size() > LEGACY_MAX_BYTES - s.message.size()) {
    s.too_long = true;
    s.message = {};
    return;
  }
  s.message.insert(s.message.end(), bytes.begin(), bytes.end());
}

Result<std::string> SignatureCheck::finish() {
  State& s = *state_;
  bool valid = false;
  if (s.prehashed) {
    std::array<std::uint8_t, 64> digest{};
    unsigned int length = 0;
    valid = !s.hash_failed && EVP_DigestFinal_ex(s.hash.get(), digest.data(), &length) == 1 && length == 64 &&
            ed25519_verify(s.key.key, digest, s.signature);
  } else {
    if (s.too_long) {
      return Err{"the update's signature is of the legacy form, which is accepted for packages of at most " +
                 std::to_string(LEGACY_MAX_BYTES >> 20) + " MiB"};
    }
    valid = ed25519_verify(s.key.key, s.message, s.signature);
  }
  if (!valid) return Err{std::string("the update's signature does not match its bytes")};

  // The global signature covers the signature and the trusted comment's text.
  auto global = decode_base64(s.global);
  if (!global || global->size() != kSignatureLength) {
    return Err{std::string("the update signature's trusted comment is not signed")};
  }
  // The message is the 64 raw signature bytes followed by the comment without its prefix. This
  // binds the comment to this one signature, so a comment taken from another signature by the same
  // key does not pass.
  std::string signed_text(s.signature.begin(), s.signature.end());
  signed_text.append(s.trusted_comment);
  if (!ed25519_verify(s.key.key, bytes_of(signed_text), bytes_of(*global))) {
    return Err{std::string("the update signature's trusted comment does not match")};
  }
  return s.trusted_comment;
}

Result<std::string> verify_signature(std::span<const std::uint8_t> data, std::string_view signature_text,
                                     const PublicKey& key) {
  auto check = SignatureCheck::start(signature_text, key);
  if (!check) return Err{check.error()};
  check->update(data);
  return check->finish();
}

}  // namespace zuvo::updater
