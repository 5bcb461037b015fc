// Sealing across the two halves in the real program: the main page's sealers (the cryptographic
// primitives and the web view's Web Crypto) against the shared vectors and the native sealer, and
// recording keys sealed by the program's `seal_recording_key` and by the page, opened by the
// loopback stand-in of the service with node:crypto and its master key. On a private X display,
// session bus and PulseAudio; the stand-in runs with TLS on 127.0.0.1.
//
// The page's throughput on a 30 MB piece is a benchmark, run by hand:
//   zuvo_desktop_seal_e2e_test --gtest_also_run_disabled_tests --gtest_filter='*Throughput*'
#include <openssl/evp.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_service.hpp"
#include "program.hpp"
#include "run/run_support.hpp"
#include "servers.hpp"
#include "zuvo/recording/device.hpp"
#include "zuvo/seal/keys.hpp"
#include "zuvo/seal/piece.hpp"

namespace zuvo_desktop_lib::e2e_testing {
namespace {

namespace zs = zuvo_seal;
using Bytes = std::vector<std::uint8_t>;

const fs::path kFakeDir = ZUVO_FAKE_SERVICE_DIR;

auto* const servers = ::testing::AddGlobalTestEnvironment(new Servers());

Bytes from_hex(const std::string& hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::string sha256_hex(const Bytes& bytes) {
  unsigned char digest[32];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  std::string out;
  for (unsigned char d : digest) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", d);
    out += two;
  }
  return out;
}

Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The page's SHA-256 in lower-case hex, and base64 both ways, as helpers of every script here.
const std::string kPageHelpers = R"(
  const s = window.__zuvoE2E.seal;
  const sha = async (b) => Array.from(new Uint8Array(await crypto.subtle.digest("SHA-256", b)),
                                      (x) => x.toString(16).padStart(2, "0")).join("");
  const hex = (h) => Uint8Array.from(h.match(/../g), (x) => parseInt(x, 16));
  const pattern = (n) => Uint8Array.from({ length: n }, (_, i) => (i * 7 + 3) % 251);
  const failure = async (p) => { try { await p; return "opened"; } catch (e) { return e.name === "Error" ? e.message : e.name; } };
)";

class Sealing : public WithFakeService {
 protected:
  Sealing() : WithFakeService(kFakeDir) {}

  Json js(const std::string& body, milliseconds timeout = milliseconds(60000)) {
    return program_->js("main", kPageHelpers + body, timeout);
  }
};

// The page seals the vectors' plaintexts with their fixed key and salt, both ways, to the vectors'
// bytes, which open natively; pieces the native sealer writes open in the page.
TEST_F(Sealing, PageAndNativeSealersAgreeOnTheSharedVectors) {
  const Json vectors = Json::parse(slurp(ZUVO_SEAL_VECTORS));
  const Bytes key = from_hex(vectors["key"]);
  zs::PieceHeader header;
  header.recording_id = zs::parse_uuid(vectors["recordingId"].get<std::string>()).value();
  header.device_id = zs::parse_uuid(vectors["deviceId"].get<std::string>()).value();
  header.run = vectors["run"].get<std::uint16_t>();
  header.seq = vectors["seq"].get<std::uint16_t>();
  const Bytes salt = from_hex(vectors["salt"]);
  std::copy(salt.begin(), salt.end(), header.nonce_prefix.begin());

  // Natively sealed pieces of every case, base64, for the page to open.
  Json native = Json::array();
  std::vector<Bytes> plains;
  for (const auto& c : vectors["cases"]) {
    const auto n = c["plaintextBytes"].get<std::size_t>();
    Bytes plain(n);
    for (std::size_t i = 0; i < n; ++i) plain[i] = static_cast<std::uint8_t>((i * 7 + 3) % 251);
    const fs::path path = home_.root() / ("native-" + std::to_string(n) + ".acp");
    auto piece = zs::SealedPiece::create(path, key, header);
    ASSERT_TRUE(piece) << piece.error();
    ASSERT_TRUE(piece->write(plain));
    ASSERT_TRUE(piece->finish());
    native.push_back(zs::encode_base64(bytes_of(slurp(path))));
    plains.push_back(std::move(plain));
  }

  const Json got = js("const v = " + vectors.dump() + "; const native = " + native.dump() + R"(;
    const key = hex(v.key), salt = hex(v.salt);
    const fields = { recordingId: v.recordingId, deviceId: v.deviceId, run: v.run, seq: v.seq };
    const cryptoKey = await s.importDataKey(key);
    const out = [];
    for (const [i, c] of v.cases.entries()) {
      const plain = pattern(c.plaintextBytes);
      const sync = s.sealPieceWithSalt(plain, key, fields, salt);
      const web = await s.sealPieceAsyncWithSalt(plain, cryptoKey, fields, salt);
      // Ids are compared in lower case: the expected device id is given in upper case.
      const opened = await s.openPiece(s.fromBase64(native[i]), cryptoKey,
                                       { ...fields, deviceId: v.deviceId.toUpperCase() });
      out.push({ sync: await sha(sync), web: await sha(web), bytes: s.toBase64(sync), opened: await sha(opened) });
    }
    // A changed reserved header byte, and a piece expected elsewhere, open nothing.
    const changed = s.fromBase64(native[1]);
    changed[52] ^= 1;
    const rejected = [await failure(s.openPiece(changed, cryptoKey)),
                      await failure(s.openPiece(s.fromBase64(native[1]), cryptoKey, { ...fields, seq: 0 }))];
    return { out, rejected };
  )");
  const Json& cases = vectors["cases"];
  ASSERT_EQ(got["out"].size(), cases.size()) << got.dump().substr(0, 400);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Json& page = got["out"][i];
    const auto n = cases[i]["plaintextBytes"].get<std::size_t>();
    EXPECT_EQ(page["sync"], cases[i]["sealedSha256"]) << n;
    EXPECT_EQ(page["web"], cases[i]["sealedSha256"]) << n;
    EXPECT_EQ(page["opened"], sha256_hex(plains[i])) << n;
    const auto sealed = zs::decode_base64(page["bytes"].get<std::string>());
    ASSERT_TRUE(sealed) << n;
    EXPECT_EQ(sealed->size(), cases[i]["sealedBytes"].get<std::size_t>()) << n;
    EXPECT_EQ(zuvo_recorder::run_testing::open_sealed_piece(*sealed, key.data()), plains[i]) << n;
  }
  EXPECT_EQ(got["rejected"], Json::array({"OperationError", "piece: header doesn't match where it was stored"}));
}

// A recording's key sealed by the program and a data key sealed by the page both open in the
// stand-in service (node:crypto and its master private key) to the right 32 bytes; the recorded
// piece then opens in the page under the key the service found.
TEST_F(Sealing, SealedKeysOpenInTheServiceApartFromOurCode) {
  auto tone = Servers::pa().play_tone("micfeed", 440, 60);
  ASSERT_TRUE(tone) << tone.error();
  js("window.__levels = 0; await window.__ZUVO__.listen('recorder:level', () => window.__levels++); return true;");
  const Json status = js("return await window.__ZUVO__.invoke('start_recording', {source: 'mic'});");
  ASSERT_TRUE(status.is_object()) << status.dump();
  ASSERT_TRUE(program_->wait_page("main", "window.__levels >= 3"));
  const Json summary = js("return await window.__ZUVO__.invoke('stop_recording');");
  Servers::pa().stop_tones();
  ASSERT_TRUE(summary.is_object()) << summary.dump();
  const fs::path dir = status["dir"].get<std::string>();
  const Json manifest = Json::parse(slurp(dir / "recording.json"));
  ASSERT_FALSE(manifest["pieces"].empty()) << manifest.dump();

  // The recording key in the clear, from the device key the program keeps.
  zuvo_desktop_lib::recording::DeviceStore store;
  const fs::path data = home_.data();
  auto identity = store.load_or_create([data]() -> zuvo::Result<fs::path> { return data; });
  ASSERT_TRUE(identity) << identity.error();
  const auto id = zs::parse_uuid(manifest["recordingId"].get<std::string>());
  const auto wrapped = zs::decode_base64(manifest["localKey"].get<std::string>());
  ASSERT_TRUE(id && wrapped);
  const auto key = zs::unwrap_recording_key(*wrapped, (*identity)->key.bytes(), *id);
  ASSERT_TRUE(key) << key.error().to_string();

  const Json got = js("const dir = " + Json(dir.string()).dump() + "; const m = " + manifest.dump() + R"(;
    const client = window.__zuvoE2E.createRpcClient({ baseUrl: window.URL_OF_FAKE, token: () => "t" });
    const master = await client.keys.current();
    const openKey = async (sealed, recordingId) => {
      const r = await fetch(window.URL_OF_FAKE + "/__fake/open-key", { method: "POST", body: JSON.stringify({ sealed, recordingId }) });
      return { status: r.status, ...(await r.json()) };
    };
    const native = await window.__ZUVO__.invoke("seal_recording_key", { dir, keyVersion: master.version, publicKey: master.publicKey });
    const nativeOpened = await openKey(native.sealed, m.recordingId);
    const dek = s.newDataKey();
    const pageSealed = s.sealDataKey(dek, m.recordingId, s.fromBase64(master.publicKey));
    const pageOpened = await openKey(s.toBase64(pageSealed), m.recordingId);
    const piece = new Uint8Array(await window.__ZUVO__.invoke("upload_piece", { dir, seq: 0 }));
    const opened = await s.openPiece(piece, await s.importDataKey(s.fromBase64(nativeOpened.key)),
                                     { recordingId: m.recordingId, deviceId: m.deviceId, run: m.run, seq: 0 });
    return { version: master.version, native, nativeOpened, dek: s.toBase64(dek), pageBytes: pageSealed.length,
             pageOpened, opened: await sha(opened) };
  )");
  EXPECT_EQ(got["native"]["keyVersion"], got["version"]) << got.dump();
  EXPECT_EQ(got["native"]["sealed"], Json::parse(slurp(dir / "recording.json"))["sealedKey"]["sealed"]);
  EXPECT_EQ(zs::decode_base64(got["native"]["sealed"].get<std::string>()).value_or(Bytes{}).size(), zs::SEALED_KEY_BYTES);
  EXPECT_EQ(got["nativeOpened"]["status"], 200) << got.dump();
  EXPECT_EQ(got["nativeOpened"]["key"], zs::encode_base64(key->bytes()));
  EXPECT_EQ(got["pageBytes"], zs::SEALED_KEY_BYTES);
  EXPECT_EQ(got["pageOpened"]["status"], 200) << got.dump();
  EXPECT_EQ(got["pageOpened"]["key"], got["dek"]);
  const auto first = zuvo_recorder::run_testing::open_sealed_piece(
      zuvo_recorder::run_testing::read_file(dir / manifest["pieces"][0]["file"].get<std::string>()), key->data());
  ASSERT_TRUE(first);
  EXPECT_EQ(got["opened"], sha256_hex(*first));
}

// Seal and open MB/s of a 30 MB piece in the program's web view; figures only.
TEST_F(Sealing, DISABLED_Throughput) {
  const Json figures = js("return await window.__zuvoE2E.benchSealing(30, 3);", milliseconds(600000));
  std::cout << "WebKitGTK, 30 MB piece, MB/s (best of 3): " << figures.dump() << std::endl;
  EXPECT_TRUE(figures.is_object()) << figures.dump();
}

}  // namespace
}  // namespace zuvo_desktop_lib::e2e_testing
