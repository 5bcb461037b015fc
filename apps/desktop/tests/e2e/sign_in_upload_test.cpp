// Sign-in and upload in the whole program: the test build on a private X display, session bus and
// PulseAudio fed by espeak-ng, an unlocked gnome-keyring in a fresh home, and the loopback stand-in
// of the service (its object storage included) over TLS, which the main page calls as its service
// and website. The browser is a handler of https links registered in the test's own XDG folders
// that writes the address it was given to a file.
//
// A recording made signed out stays on the device; the page's Google sign-in opens the website's
// sign-in page, the test gets a code for its challenge from the stand-in and hands it to the
// program through second launches, as the browser would; the new session's pass then uploads the
// recording, whose pieces open apart from our code (node:crypto for the key, Python's
// cryptography for the pieces) and decode with opusfile as one Ogg Opus stream.
#include <openssl/evp.h>
#include <opus/opusfile.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fake_service.hpp"
#include "program.hpp"
#include "servers.hpp"
#include "zuvo/seal/keys.hpp"

namespace zuvo_desktop_lib::e2e_testing {
namespace {

const fs::path kFakeDir = ZUVO_FAKE_SERVICE_DIR;

auto* const servers = ::testing::AddGlobalTestEnvironment(new Servers());

std::string base64url_sha256(const std::string& text) {
  unsigned char digest[32];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr);
  unsigned char encoded[64] = {};
  const int n = EVP_EncodeBlock(encoded, digest, 32);
  std::string out(reinterpret_cast<char*>(encoded), static_cast<std::size_t>(n));
  std::replace(out.begin(), out.end(), '+', '-');
  std::replace(out.begin(), out.end(), '/', '_');
  out.erase(out.find_last_not_of('=') + 1);
  return out;
}

// Requests the stand-in received on `path` ("/rpc/recordings/pieceUrl", ...), from its log.
Json requests_to(const Json& log, const std::string& method, const std::string& path) {
  Json out = Json::array();
  for (const auto& e : log) {
    if (e["method"] == method && e["path"] == path) out.push_back(e);
  }
  return out;
}

class SignInAndUpload : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(FakeService::built(kFakeDir)) << "the fake service is not built: run scripts/web build";
    ts::Environment env = ts::Environment::current();
    env.merge(home_.env());

    // The browser: every https address it is asked to open goes into a file.
    install_test_browser(home_, opened_);

    // An unlocked keyring of this home on the session bus.
    ASSERT_NO_FATAL_FAILURE(start_keyring(home_, env, keyring_));

    fake_ = std::make_unique<FakeService>(kFakeDir, home_.root());
    ASSERT_FALSE(fake_->url().empty()) << "the fake service printed no address";
    launch_ = fake_->launch();
    launch_.env.emplace_back("ZUVO_E2E_WEBSITE", fake_->url());
    program_ = std::make_unique<Program>(home_, launch_);
    ASSERT_TRUE(program_->ready());
    // The page's platform adapter, with the sign-in keys of a build with a service.
    ASSERT_TRUE(program_->wait_page("main", kPageAdapter + "?.signIn"));
  }

  Json js(const std::string& body, milliseconds timeout = milliseconds(30000)) {
    return program_->js("main", "const FAKE = " + Json(fake_->url()).dump() + ";\n" + body, timeout);
  }
  Json log() { return js("return await (await fetch(FAKE + '/__fake/log')).json();"); }
  Json stored() { return js("return await (await fetch(FAKE + '/__fake/storage')).json();"); }

  // A second launch of the program with these arguments; it hands them over and ends.
  void launch_again(const std::string& link) {
    Launch again{.program = ZUVO_SHIPPED_PROGRAM, .args = {link}, .control = false};
    Program second(home_, again);
    EXPECT_EQ(second.child().wait_for(milliseconds(30000)), 0) << second.err();
  }

  // What the keyring holds for the program's session, or "" (secret-tool exits 1 without one).
  std::string keyring_session() {
    ts::Environment env = ts::Environment::current();
    env.merge(home_.env());
    auto out = ts::run({"secret-tool", "lookup", "service", "app.zuvo", "username", "session"}, {.env = env});
    return out && out->ok() ? out->out : std::string();
  }

  Home home_;
  fs::path opened_ = home_.root() / "opened.txt";
  ts::Child keyring_;
  std::unique_ptr<FakeService> fake_;
  Launch launch_;
  std::unique_ptr<Program> program_;
};

TEST_F(SignInAndUpload, ARecordingMadeSignedOutUploadsAfterTheBrowserHandOff) {
  // ~80 s of speech into the microphone.
  const fs::path speech = home_.root() / "speech.wav", looped = home_.root() / "looped.wav";
  auto spoken = ts::run({"espeak-ng", "-s", "150", "-w", speech.string(),
                         "Good morning. This is the weekly planning meeting. We will go through the open items, "
                         "agree on the next steps, and write down who takes each one."});
  ASSERT_TRUE(spoken && spoken->ok()) << (spoken ? spoken->err : spoken.error());
  auto repeated = ts::run({"sox", speech.string(), looped.string(), "repeat", "12"}, {}, milliseconds(30000));
  ASSERT_TRUE(repeated && repeated->ok()) << (repeated ? repeated->err : repeated.error());
  auto playing = Servers::pa().play_file("micfeed", looped.string());
  ASSERT_TRUE(playing) << playing.error();

  // Signed out: ~70 s recorded (three pieces), and no pass sends anything.
  ASSERT_EQ(keyring_session(), "");
  const Json status = js("return await window.__ZUVO__.invoke('start_recording', {source: 'mic'});");
  ASSERT_TRUE(status.is_object()) << status.dump();
  const fs::path dir = status["dir"].get<std::string>();
  std::this_thread::sleep_for(milliseconds(70000));
  const Json summary = js("return await window.__ZUVO__.invoke('stop_recording');");
  Servers::pa().stop_tones();
  ASSERT_TRUE(summary.is_object()) << summary.dump();
  ASSERT_EQ(summary["pieces"].size(), 3u) << summary.dump();
  std::this_thread::sleep_for(milliseconds(3000));
  const Json before = log();
  for (const char* path : {"/rpc/recordings/pieceUrl", "/rpc/recordings/finish"}) {
    EXPECT_EQ(requests_to(before, "POST", path), Json::array()) << path;
  }
  EXPECT_EQ(stored(), Json::array());

  // The page's Google sign-in opens the website's sign-in page in the browser.
  js("const adapter = " + kPageAdapter + R"(;
        window.__signIn = undefined;
        adapter.signIn.social("google").then((r) => (window.__signIn = r), (e) => (window.__signIn = { thrown: String(e) }));
        return true;)");
  ASSERT_TRUE(eventually([&] { return slurp(opened_).find('\n') != std::string::npos; })) << program_->err();
  const std::string opened = slurp(opened_);
  std::smatch match;
  const std::regex page(std::regex_replace(fake_->url(), std::regex(R"([.])"), R"(\.)") +
                        R"(/app/app-sign-in\?for=desktop&way=google&challenge=([A-Za-z0-9_-]{43})\n)");
  ASSERT_TRUE(std::regex_match(opened, match, page)) << opened;
  const std::string challenge = match[1].str();
  const std::string code =
      js("const r = await fetch(FAKE + '/__fake/hand-off', { method: 'POST', body: JSON.stringify({ challenge: " +
         Json(challenge).dump() + " }) }); return (await r.json()).code;")
          .get<std::string>();

  // A link without a code changes nothing; the one with the code signs in.
  launch_again("zuvo://auth?code=");
  std::this_thread::sleep_for(milliseconds(1000));
  EXPECT_EQ(js("return window.__signIn === undefined;"), true);
  launch_again("zuvo://auth/?code=" + code);
  ASSERT_TRUE(program_->wait_page("main", "window.__signIn !== undefined", milliseconds(30000)));
  const Json result = js("return window.__signIn;");
  EXPECT_FALSE(result.contains("error") || result.contains("thrown")) << result.dump();

  // The redeem carried the code and a verifier whose S256 is the challenge.
  const Json redeems = requests_to(log(), "POST", "/auth/app-hand-off/redeem");
  ASSERT_EQ(redeems.size(), 1u) << redeems.dump();
  EXPECT_EQ(redeems[0]["input"]["code"], code);
  EXPECT_EQ(base64url_sha256(redeems[0]["input"]["verifier"].get<std::string>()), challenge);
  const std::string token = keyring_session();
  EXPECT_TRUE(token.starts_with("session-")) << "the Secret Service holds: " << token;

  // The new session's pass: registered, three pieces stored, finished; upload.json settles.
  ASSERT_TRUE(eventually([&] { return stored().size() >= 3 && !requests_to(log(), "POST", "/rpc/recordings/finish").empty(); },
                         milliseconds(60000)))
      << stored().size() << "\n" << program_->err();
  ASSERT_TRUE(eventually(
      [&] {
        const Json read = Json::parse(slurp(dir / "upload.json"), nullptr, false);
        return read.is_object() && read.value("outcome", "") == "uploaded";
      },
      milliseconds(30000)))
      << slurp(dir / "upload.json");
  const Json state = Json::parse(slurp(dir / "upload.json"));
  EXPECT_FALSE(state.contains("segments") && !state["segments"].empty()) << state.dump();

  const Json after = log();
  // The live side's own registration at the start went out without a session (a real service
  // refuses it); the pass registers with the new one.
  Json registered = Json::array();
  for (const auto& call : requests_to(after, "POST", "/rpc/recordings/start")) {
    if (call["headers"].value("authorization", "") == "Bearer " + token) registered.push_back(call);
  }
  ASSERT_EQ(registered.size(), 1u) << requests_to(after, "POST", "/rpc/recordings/start").dump();
  const Json grants = requests_to(after, "POST", "/rpc/recordings/pieceUrl");
  ASSERT_EQ(grants.size(), 3u) << grants.dump();
  for (const auto& call : grants) EXPECT_EQ(call["headers"]["authorization"], "Bearer " + token);
  const Json pieces = stored();
  ASSERT_EQ(pieces.size(), 3u);
  const Json manifest = Json::parse(slurp(dir / "recording.json"));
  const auto recording_id = manifest["recordingId"].get<std::string>();
  const auto device_id = manifest["deviceId"].get<std::string>();
  std::vector<std::string> files;
  for (std::size_t seq = 0; seq < 3; ++seq) {
    const Json& piece = pieces[seq];
    EXPECT_EQ(piece["seq"], seq);
    EXPECT_EQ(piece["recordingId"], recording_id);
    EXPECT_EQ(piece["headers"]["content-type"], grants[seq]["input"]["mime"]) << piece["headers"].dump();
    const fs::path file = home_.root() / ("stored-" + std::to_string(seq));
    const auto bytes = zuvo_seal::decode_base64(piece["bytes"].get<std::string>());
    ASSERT_TRUE(bytes) << seq;
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
    files.push_back(file.string());
  }

  // The key the service gets, opened by the stand-in (node:crypto, its master key); the pieces
  // opened with it by Python against the header fields, then decoded as one Ogg Opus stream.
  const Json sealed_key = registered[0]["input"]["sealedKey"];
  EXPECT_EQ(registered[0]["input"]["id"], recording_id);
  const Json opened_key = js("const r = await fetch(FAKE + '/__fake/open-key', { method: 'POST', body: JSON.stringify({ sealed: " +
                             sealed_key["sealed"].dump() + ", recordingId: " + Json(recording_id).dump() +
                             " }) }); return { status: r.status, ...(await r.json()) };");
  ASSERT_EQ(opened_key["status"], 200) << opened_key.dump();
  const fs::path joined = home_.root() / "joined.ogg";
  std::vector<std::string> argv{"python3", ZUVO_UPLOAD_OPEN_SEALED, "pieces", opened_key["key"].get<std::string>(),
                                recording_id, device_id, std::to_string(manifest["run"].get<int>()), joined.string()};
  argv.insert(argv.end(), files.begin(), files.end());
  auto open = ts::run(argv, {}, milliseconds(30000));
  ASSERT_TRUE(open) << open.error();
  EXPECT_EQ(open->out, "ok\n") << open->err;
  int error = 0;
  OggOpusFile* ogg = op_open_file(joined.c_str(), &error);
  ASSERT_NE(ogg, nullptr) << "opusfile error " << error;
  EXPECT_EQ(op_link_count(ogg), 1);
  const ogg_int64_t samples = op_pcm_total(ogg, -1);
  float pcm[5760 * 2];
  ogg_int64_t decoded = 0;
  for (int n; (n = op_read_float(ogg, pcm, 5760 * 2, nullptr)) != 0;) {
    ASSERT_GT(n, 0) << "decode error " << n;
    decoded += n;
  }
  op_free(ogg);
  EXPECT_EQ(decoded, samples);
  const double ms = static_cast<double>(samples) * 1000.0 / 48000.0;
  EXPECT_NEAR(ms, summary["durationMs"].get<double>(), 100.0) << samples << " samples";

  // The next pass (the page's last one before a sign-out, which it waits for) sends nothing.
  const std::size_t calls = after.size();
  js("await (" + kPageAdapter + ").live.beforeSignOut(50000); return true;", milliseconds(60000));
  Json later = log();
  Json since = Json::array();
  for (std::size_t i = calls; i < later.size(); ++i) since.push_back(later[i]["path"]);
  for (const auto& path : since) {
    const std::string p = path;
    EXPECT_TRUE(p.find("/rpc/recordings/") == std::string::npos && !p.starts_with("/storage/")) << since.dump();
  }
  EXPECT_EQ(stored().size(), 3u);
  EXPECT_EQ(Json::parse(slurp(dir / "upload.json")).value("outcome", ""), "uploaded");
}

}  // namespace
}  // namespace zuvo_desktop_lib::e2e_testing
