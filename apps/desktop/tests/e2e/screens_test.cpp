// The home screen and the recordings list in the real program: the test build signed in by a
// session token in a private, unlocked gnome-keyring, on a private X display, session bus and
// PulseAudio, with the loopback stand-in of the service over TLS as the page's service and speech
// host. Voice typing on the home screen records the private microphone through the web view's own
// media capture (WebKitGTK's GStreamer) and streams it to the speech stand-in. Screenshots of the
// screens in light and dark go to screens/ in the test output folder.
#include <filesystem>
#include <iostream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_service.hpp"
#include "program.hpp"
#include "servers.hpp"

namespace zuvo_desktop_lib::e2e_testing {
namespace {

const fs::path kFakeDir = ZUVO_FAKE_SERVICE_DIR;
const std::string kToken = "session-token-screens-e2e";

auto* const servers = ::testing::AddGlobalTestEnvironment(new Servers());

// Page helpers: the frame's regions and menus, clicks by a control's text or label, and the
// stand-in's own endpoints.
const std::string kPage = R"(
  const fake = "https://" + globalThis.__ZUVO_E2E_HOSTS__.api;
  const shown = (e) => e.getClientRects().length > 0;
  const words = (e) => (e?.textContent ?? "").replace(/\s+/g, " ").trim();
  const aside = () => document.querySelector("aside");
  const dialog = () => [...document.querySelectorAll("[role=dialog]")].filter(shown).pop() ?? null;
  const account = () => aside()?.querySelector(":scope > div:last-child button[aria-expanded]") ?? null;
  // A press as a mouse makes it (the page hides focus rings after pointer input).
  const press = (e) => { e.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true })); e.click(); return true; };
  const escape = () => document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
  const click = (text, scope) => {
    const root = scope ?? dialog() ?? document;
    const all = [...root.querySelectorAll("button, [role=radio], [role=menuitem], a, label")].filter(shown);
    // (the page keeps a label's words together with no-break spaces)
    const el = all.find((e) => words(e) === text || (e.getAttribute("aria-label") ?? "").replace(/\s+/g, " ") === text);
    if (!el) throw new Error("nothing to click named " + text);
    return press(el);
  };
  // The account menu's theme choices, by position: 0 light, 1 dark, 2 system.
  const pickTheme = (i) => press(dialog().querySelector("[role=radiogroup]").querySelectorAll("[role=radio]")[i]);
  const prefsArrived = () => performance.getEntriesByType("resource").some((e) => e.name.endsWith("/rpc/me/prefs") && e.responseEnd > 0);
  const post = (path, body) => fetch(fake + path, { method: "POST", body: JSON.stringify(body) }).then((r) => r.status);
  const calls = async (method) => (await (await fetch(fake + "/__fake/log")).json())
    .filter((e) => e.method === "POST" && e.path === "/rpc/" + method.replace(".", "/"))
    .map((e) => JSON.parse(e.body));
  const speech = async () => (await fetch(fake + "/__fake/speech")).json();
  const askField = () => document.querySelector("[data-home-ask] textarea, [data-home-ask] input");
  const dictation = () => document.querySelector("[data-dictation]")?.getAttribute("data-dictation") ?? null;
)";

// The main window's in-memory router (the value of its context provider).
const std::string kRouter =
    page_context_value("typeof v.pathname === 'string' && typeof v.push === 'function' && 'canGoBack' in v");

std::string recording_id(int n) {
  char id[40];
  std::snprintf(id, sizeof id, "0190a3b4-c5d6-7e8f-9a0b-%012d", n);
  return id;
}

// Recordings of the personal workspace, newest first, in the RPC codec's wire form.
Json recordings() {
  const Json office{{"id", recording_id(91)}, {"name", "Office"}, {"color", "blue"}};
  const auto row = [](int n, const std::string& title, const std::string& day, std::int64_t ms, const std::string& status,
                      const Json& place, bool fresh) {
    return Json{{"id", recording_id(n)}, {"title", title},   {"kind", "meeting"}, {"status", status},
                {"recordedAt", {{"$date", day}}}, {"durationMs", ms}, {"organizationId", nullptr},
                {"placeName", place.is_null() ? Json() : place["name"]}, {"place", place}, {"fresh", fresh}};
  };
  return Json::array({row(1, "Weekly planning with the design team", "2026-03-27T09:05:00.000Z", 3'540'000, "ready", office, true),
                      row(2, "Standup", "2026-03-26T08:00:00.000Z", 900'000, "ready", Json(), false),
                      row(3, "جلسهٔ هفتگی", "2026-03-24T14:00:00.000Z", 4'500'000, "writing", Json(), false),
                      row(4, "Interview: backend role", "2026-03-12T10:30:00.000Z", 2'700'000, "failed", office, false),
                      row(5, "", "2026-02-20T16:00:00.000Z", 3'600'000, "ready", Json(), false)});
}

class Screens : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(FakeService::built(kFakeDir)) << "the fake service is not built: run scripts/web build";
    for (const char* tool : {"gnome-keyring-daemon", "secret-tool", "sox"}) {
      auto found = ts::run({"sh", "-c", std::string("command -v ") + tool});
      if (!found || !found->ok()) GTEST_SKIP() << tool << " is not installed";
    }
    ts::Environment env = ts::Environment::current();
    env.merge(home_.env());
    ASSERT_NO_FATAL_FAILURE(start_keyring(home_, env, keyring_, kToken));

    fake_ = std::make_unique<FakeService>(kFakeDir, home_.root(), std::vector<std::string>{"--token", kToken});
    ASSERT_FALSE(fake_->url().empty()) << "the fake service printed no address";
    Launch launch = fake_->launch();
    launch.env.emplace_back("ZUVO_E2E_PAGE_SERVICE", "1");
    program_ = std::make_unique<Program>(home_, launch);
    ASSERT_TRUE(program_->ready());
    ASSERT_TRUE(wait(kRouter + " !== null"));
    ASSERT_EQ(js("return await post('/__fake/state', {recordings: " + recordings().dump() + "});"), 200);
  }
  void TearDown() override { Servers::pa().stop_tones(); }

  Json js(const std::string& body, milliseconds timeout = milliseconds(30000)) {
    return program_->js("main", kPage + body, timeout);
  }
  // A condition over the page helpers.
  static std::string with_page(const std::string& expression) { return "(() => {" + kPage + " return " + expression + "; })()"; }
  // Waits for `condition` in the page; on a timeout the page's place and text go to the log.
  bool wait(const std::string& condition, milliseconds timeout = milliseconds(60000)) {
    if (program_->wait_page("main", condition, timeout)) return true;
    const Json seen = program_->call({{"op", "eval"}, {"window", "main"},
                                      {"body", "return (" + kRouter + ")?.pathname + '\\n' + document.body.innerText.slice(0, 1500);"}});
    ADD_FAILURE() << "the page: " << seen.dump() << "\nstderr:\n" << program_->err().substr(0, 6000);
    return false;
  }
  bool at(const std::string& path) { return wait("(" + kRouter + ")?.pathname === " + Json(path).dump()); }

  // Home, where a signed-in start lands once the page has read the session. The page is loaded
  // again first, so that its first calls meet what the test has set in the stand-in.
  bool open_home() {
    js("window.__beforeReload = true; setTimeout(() => location.reload(), 0); return true;");
    return wait("window.__beforeReload !== true && (" + kRouter + ")?.pathname === '/app' && " +
                with_page("document.querySelector('[data-home-screen]') !== null && account() !== null && prefsArrived()"));
  }

  // The theme chosen in the account menu: 0 light, 1 dark.
  void theme(int choice) {
    js("return press(account());");
    ASSERT_TRUE(wait(with_page("dialog()?.querySelector('[role=radiogroup]') != null")));
    js("return pickTheme(" + std::to_string(choice) + ");");
    js("escape(); return true;");
    ASSERT_TRUE(wait(with_page("dialog() === null")));
    ASSERT_TRUE(wait(std::string("document.documentElement.classList.contains('") + (choice == 0 ? "light" : "dark") + "')"));
  }

  // A screenshot of the window once its fonts are in and its transitions have run.
  fs::path shot(const std::string& name) {
    EXPECT_TRUE(wait("document.fonts.status === 'loaded' && document.getAnimations().every((a) => a.playState !== 'running' || "
                     "!Number.isFinite(a.effect?.getComputedTiming().endTime))"));
    const fs::path dir = fs::path(ZUVO_TEST_OUTPUT_DIR) / "screens";
    fs::create_directories(dir);
    const fs::path path = dir / (name + ".png");
    program_->ok({{"op", "snapshot"}, {"window", "main"}, {"path", path.string()}});
    std::cout << "screenshot: " << path << std::endl;
    return path;
  }

  Home home_;
  ts::Child keyring_;
  std::unique_ptr<FakeService> fake_;
  std::unique_ptr<Program> program_;
};

// The streams recording from the private microphone (`mic`) for a client, by pactl's short list:
// the remap module's own stream has no client and the keep-alive recorders read the monitors.
std::vector<std::string> mic_recorders() {
  std::vector<std::string> out;
  auto sources = Servers::pa().pactl({"list", "short", "sources"});
  auto outputs = Servers::pa().pactl({"list", "short", "source-outputs"});
  if (!sources || !outputs) return out;
  std::smatch m;
  std::string mic;
  for (const auto& line : lines_with(*sources, "\tmic\t")) {
    if (std::regex_search(line, m, std::regex(R"(^(\d+)\t)"))) mic = m[1];
  }
  for (const auto& line : lines_with(*outputs, "\t")) {
    if (std::regex_search(line, m, std::regex(R"(^(\d+)\t(\d+)\t(\d+)\t)")) && m[2] == mic) out.push_back(line);
  }
  return out;
}

TEST_F(Screens, VoiceTypingOnHomeStreamsThePrivateMicrophoneToTheSpeechService) {
  if (IsSkipped() || HasFatalFailure()) return;
  // A tone into the microphone for as long as the test lasts.
  const fs::path tone = home_.root() / "tone.wav";
  auto made = ts::run({"sox", "-n", "-r", "48000", "-c", "1", tone.string(), "synth", "120", "sine", "440", "vol", "0.3"}, {},
                      milliseconds(60000));
  ASSERT_TRUE(made && made->ok()) << (made ? made->err : made.error());
  auto playing = Servers::pa().play_file("micfeed", tone.string());
  ASSERT_TRUE(playing) << playing.error();

  // The speech stand-in answers voice typing by the audio frames it has seen.
  ASSERT_EQ(js(R"(return await post('/__fake/speech', { dictationScript: [
      { afterFrames: 1, tokens: [{ text: "Hello", is_final: true }, { text: " wor", is_final: false }] },
      { afterFrames: 3, tokens: [{ text: " world", is_final: true }] } ] });)"),
            200);
  ASSERT_TRUE(open_home());
  ASSERT_TRUE(mic_recorders().empty()) << "something records the microphone before the dictation";
  ASSERT_TRUE(wait(with_page("askField() !== null && dictation() === 'idle'")));
  js("return click('Dictate', document);");

  // The words come back into the ask field while it listens, from the microphone's audio.
  if (!wait(with_page("askField().value === 'Hello world' && dictation() === 'listening'"))) {
    FAIL() << "voice typing: " << js("return { state: dictation(), field: askField().value, speech: await speech(),"
                                     " toasts: [...document.querySelectorAll('[data-toast-id]')].map(words) };").dump();
  }
  const auto recorders = mic_recorders();
  EXPECT_EQ(recorders.size(), 1u) << "the web view does not record the private microphone";
  const Json heard = js("return await speech();");
  ASSERT_FALSE(heard["connections"].empty()) << heard.dump();
  const Json connection = heard["connections"].back();
  EXPECT_EQ(connection["dictation"], true) << connection.dump();
  EXPECT_EQ(connection["keyAccepted"], true) << connection.dump();
  EXPECT_EQ(connection["config"]["model"], "stt-rt-v5") << connection.dump();
  EXPECT_EQ(connection["config"]["enable_speaker_diarization"], false) << connection.dump();
  EXPECT_EQ(connection["problems"], Json::array()) << connection.dump();
  EXPECT_GE(connection["frames"].size(), 3u);
  // The key is the one the page was handed for voice typing: the newest the stand-in issued.
  EXPECT_EQ(connection["key"], heard["keys"].back()) << heard["keys"].dump();
  EXPECT_EQ(js("return (await calls('me.dictationKey')).length;"), 1);

  // Stopped from its button: the audio ends, the use is reported, the microphone is let go.
  js("return click('Stop dictating', document);");
  ASSERT_TRUE(wait(with_page("dictation() === 'idle'")));
  ASSERT_TRUE(eventually([&] { return js("return (await speech()).connections.at(-1).ended;") == true; }));
  ASSERT_TRUE(eventually([&] { return js("return (await calls('me.dictationUsed')).length;") == 1; }));
  EXPECT_TRUE(eventually([&] { return mic_recorders().empty(); })) << "the microphone is still held";
  EXPECT_EQ(js("return askField().value;"), "Hello world");
}

TEST_F(Screens, ScreenshotsOfHomeAndTheRecordingsListInLightAndDark) {
  if (IsSkipped() || HasFatalFailure()) return;
  ASSERT_TRUE(open_home());
  ASSERT_TRUE(wait(with_page("document.querySelector('[data-home-greeting]') !== null && document.querySelector('[data-home-suggestions-loading]') === null")));
  for (int choice : {0, 1}) {
    const std::string name = choice == 0 ? "light" : "dark";
    ASSERT_NO_FATAL_FAILURE(theme(choice));
    if (choice == 1) {
      js("return click('Home', document.querySelector('nav[aria-label=Sections]'));");
      ASSERT_TRUE(at("/app"));
      ASSERT_TRUE(wait(with_page("document.querySelector('[data-home-screen]') !== null")));
    }
    shot("home-" + name);

    js("return click('Recordings', document.querySelector('nav[aria-label=Sections]'));");
    ASSERT_TRUE(at("/app/recordings"));
    ASSERT_TRUE(wait(with_page("document.querySelectorAll('[data-recordings-list] [data-recording-row]').length === 5")));
    const Json rows = js("return [...document.querySelectorAll('[data-recordings-list] [data-recording-row]')].map((r) => "
                           "r.getAttribute('data-recording-row'));");
    EXPECT_EQ(rows, Json::array({recording_id(1), recording_id(2), recording_id(3), recording_id(4), recording_id(5)}));
    shot("recordings-" + name);
  }
}

}  // namespace
}  // namespace zuvo_desktop_lib::e2e_testing
