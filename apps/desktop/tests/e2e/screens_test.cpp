// The home screen and the recordings list in the real program: the test build signed in by a
// session token in a private, unlocked gnome-keyring, on a private X display, session bus and
// PulseAudio, with the loopback stand-in of the service over TLS as the page's service and speech
// host. Voice typing on the home screen records the private microphone through the web view's own
// media capture (WebKitGTK's GStreamer) and streams it to the speech stand-in. A recording in the
// stand-in, with its audio (Ogg Opus) and a picture sealed by the program's own sealer in the
// stand-in's storage, shows its summary (a table, math, Persian, citations), plays a citation's
// range through WebKitGTK's GStreamer, shows the picture and saves its audio into the download
// folder. Screenshots of the screens in light and dark go to screens/ in the test output folder.
#include <filesystem>
#include <iostream>
#include <regex>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_service.hpp"
#include "program.hpp"
#include "servers.hpp"
#include "zuvo/seal/keys.hpp"
#include "zuvo/seal/piece.hpp"

namespace zuvo_desktop_lib::e2e_testing {
namespace {

namespace zs = zuvo_seal;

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


const std::string kRecording = "0190a3b4-c5d6-7e8f-9a0b-00000000ab01";
const std::string kDevice = "0190a3b4-c5d6-7e8f-9a0b-00000000cc01";
const std::string kPicture = "0190a3b4-c5d6-7e8f-9a0b-00000000dd01";
const std::string kTitle = "Launch planning";

// Runs a tool that must succeed.
void tool(const std::vector<std::string>& argv) {
  auto ran = ts::run(argv, {}, milliseconds(120000));
  ASSERT_TRUE(ran && ran->ok()) << argv[0] << ": " << (ran ? ran->err : ran.error());
}

// `plain` sealed into `sealed` by the program's own sealer, as piece (recording, device, run, seq).
void seal_file(const fs::path& plain, const fs::path& sealed, std::span<const std::uint8_t> key, const std::string& device,
               std::uint16_t run, std::uint16_t seq) {
  zs::PieceHeader header;
  header.recording_id = *zs::parse_uuid(kRecording);
  header.device_id = *zs::parse_uuid(device);
  header.run = run;
  header.seq = seq;
  auto piece = zs::SealedPiece::create(sealed, key, header);
  ASSERT_TRUE(piece) << piece.error();
  const std::string bytes = slurp(plain);
  ASSERT_TRUE(piece->write(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())));
  ASSERT_TRUE(piece->finish());
}

std::string base64_of(const fs::path& file) {
  const std::string bytes = slurp(file);
  return zs::encode_base64(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// The summary: a citation, a table, inline and display math, and a Persian paragraph with one.
std::string summary() {
  return "We agreed on **March** for the launch [[cite:" + kRecording + ":6000-12000]].\n\n"
         "| Item | Owner | Due |\n|---|---|---|\n| Build freeze | Sam | 1 March |\n| Launch page | Ana | 8 March |\n\n"
         "Sign-ups should grow by $r = 0.12$ a month, compounding as\n\n"
         "$$\nN(t) = N_0 (1 + r)^t\n$$\n\n"
         "- Freeze the build on the first\n- Marketing prepares the page\n\n"
         "تیم بازاریابی صفحهٔ معرفی را تا هفتهٔ دوم اسفند آماده می‌کند [[cite:" + kRecording + ":12000-18000]].\n";
}

class Screens : public SignedInPage {
 protected:
  Screens() : SignedInPage(kPage, "(" + kRouter + ")?.pathname + '\\n' + document.body.innerText.slice(0, 1500)") {}

  void SetUp() override {
    home_.write_config("../user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
    ASSERT_NO_FATAL_FAILURE(start_signed_in(kFakeDir, kToken, {"sox", "opusenc", "opusinfo", "convert", "xdotool"}));
    if (IsSkipped()) return;
    ASSERT_TRUE(wait(kRouter + " !== null"));
    ASSERT_EQ(js("return await post('/__fake/state', {recordings: " + recordings().dump() + "});"), 200);
  }
  void TearDown() override { Servers::pa().stop_tones(); }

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

  // A click of the pointer on the X display at the middle of the element `element` (a page
  // expression) names, as a user's click reaches the page: playing sound needs the user's action.
  void pointer_click(const std::string& element) {
    const Json box = js("const r = (" + element + ").getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 };");
    const Json at = program_->ok({{"op", "geometry"}, {"window", "main"}});
    ASSERT_TRUE(box.is_object() && at.is_object()) << box.dump() << at.dump();
    const int x = at["x"].get<int>() + static_cast<int>(box["x"].get<double>());
    const int y = at["y"].get<int>() + static_cast<int>(box["y"].get<double>());
    auto clicked = ts::run({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"});
    ASSERT_TRUE(clicked && clicked->ok()) << (clicked ? clicked->err : clicked.error());
  }

  // A screenshot of the window once its fonts are in and its transitions have run.
  fs::path shot(const std::string& name) {
    EXPECT_TRUE(wait(kPageSettled));
    return snapshot_main(*program_, fs::path(ZUVO_TEST_OUTPUT_DIR) / "screens", name);
  }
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

TEST_F(Screens, TheRecordingPagePlaysACitationShowsItsPictureAndSavesItsAudio) {
  if (IsSkipped() || HasFatalFailure()) return;
  // A minute of tone as Ogg Opus and a small JPEG, sealed under the recording's key.
  const fs::path dir = home_.root() / "recording";
  fs::create_directories(dir);
  ASSERT_NO_FATAL_FAILURE(tool({"sox", "-n", "-r", "48000", "-c", "1", "-b", "16", (dir / "tone.wav").string(), "synth", "60", "sine", "440", "vol", "0.3"}));
  ASSERT_NO_FATAL_FAILURE(tool({"opusenc", "--quiet", (dir / "tone.wav").string(), (dir / "audio.opus").string()}));
  ASSERT_NO_FATAL_FAILURE(tool({"convert", "-size", "64x36", "xc:#33aa77", (dir / "picture.jpg").string()}));
  auto key = zs::random_key();
  ASSERT_TRUE(key);
  ASSERT_NO_FATAL_FAILURE(seal_file(dir / "audio.opus", dir / "audio.sealed", key->bytes(), kDevice, 0, 65535));
  ASSERT_NO_FATAL_FAILURE(seal_file(dir / "picture.jpg", dir / "picture.sealed", key->bytes(), kPicture, 0, 0));

  const auto segment = [](int s, int e, int sp, const std::string& t) { return Json{{"s", s}, {"e", e}, {"sp", sp}, {"t", t}}; };
  const Json detail{{"id", kRecording}, {"title", kTitle}, {"kind", "meeting"}, {"status", "ready"},
                    {"recordedAt", {{"$date", "2026-03-20T09:00:00.000Z"}}}, {"durationMs", 60000}, {"organizationId", nullptr},
                    {"placeName", nullptr}, {"place", nullptr}, {"fresh", false}, {"language", "en"}, {"error", nullptr},
                    {"transcript", Json::array({segment(0, 6000, 1, "Morning everyone, shall we start with the launch date?"),
                                                segment(6000, 12000, 2, "The second week of March works for marketing."),
                                                segment(12000, 18000, 3, "سلام، من هم موافقم.")})},
                    {"liveTranscript", Json::array()}, {"speakerNames", Json::object()}, {"merges", Json::array()}, {"me", nullptr},
                    {"yourNotes", ""}, {"notesMarkdown", "## Decisions\n\n- Launch in March"}, {"summaryMarkdown", summary()},
                    {"summaryShape", "auto"},
                    {"actionItems", Json::array({{{"text", "Book the launch venue"}, {"who", "Sam"}, {"todoId", nullptr}},
                                                 {{"text", "Send the deck to marketing"}, {"who", nullptr}, {"todoId", nullptr}}})},
                    {"events", Json::array({{{"eventId", nullptr}, {"title", "Launch review"}, {"day", "2026-03-02"}, {"time", "14:00"},
                                             {"saidAtMs", 6000}, {"added", false}}})},
                    {"placeId", nullptr},
                    {"eventId", nullptr},
                    {"runs", Json::array({{{"deviceId", kDevice}, {"run", 0}, {"pieces", 1}, {"mime", "audio/ogg;codecs=opus"}, {"durationMs", 60000}}})},
                    {"versions", 0}, {"mood", nullptr}};
  const Json picture{{"recordingId", kRecording}, {"id", kPicture}, {"kind", "picture"}, {"source", "change"}, {"atMs", 15000},
                     {"durationMs", 0}, {"width", 64}, {"height", 36}, {"mime", "image/jpeg"},
                     {"bytes", static_cast<int>(fs::file_size(dir / "picture.jpg"))}, {"summaryPoint", nullptr},
                     {"createdAt", {{"$date", "2026-03-20T09:00:15.000Z"}}}};
  Json rows = recordings();
  rows.insert(rows.begin(), Json{{"id", kRecording}, {"title", kTitle}, {"kind", "meeting"}, {"status", "ready"},
                                 {"recordedAt", {{"$date", "2026-03-20T09:00:00.000Z"}}}, {"durationMs", 60000},
                                 {"organizationId", nullptr}, {"placeName", nullptr}, {"place", nullptr}, {"fresh", false}});
  // the free plan, near its month's end: "4 of 60 minutes left"
  const Json usage = Json::array({{{"organizationId", nullptr}, {"plan", "free"}, {"weekStart", {{"$date", "2026-03-16T00:00:00.000Z"}}},
                                   {"limitMs", 3600000}, {"usedMs", 3330000}, {"boughtMs", 0}, {"returnedMs", 0}}});
  const Json state{{"recordings", rows},
                   {"usage", usage},
                   {"recording", {{"detail", detail},
                                  {"playback", {{"key", zs::encode_base64(key->bytes())},
                                                {"runs", Json::array({{{"deviceId", kDevice}, {"run", 0}, {"durationMs", 60000},
                                                                       {"sealed", base64_of(dir / "audio.sealed")}}})}}},
                                  {"pictures", Json::array({{{"picture", picture}, {"sealed", base64_of(dir / "picture.sealed")}}})}}}};
  ASSERT_EQ(js("return await post('/__fake/state', " + state.dump() + ");"), 200);

  // Opened from the sidebar, as a user opens it.
  ASSERT_TRUE(open_home());
  ASSERT_TRUE(wait(with_page("[...aside().querySelectorAll('a')].some((a) => words(a).startsWith(" + Json(kTitle).dump() + "))")));
  js("[...aside().querySelectorAll('a')].find((a) => words(a).startsWith(" + Json(kTitle).dump() + ")).click(); return true;");
  ASSERT_TRUE(at("/app/recordings/" + kRecording));
  const std::string page = "document.querySelector('main [data-recording-page=\"" + kRecording + "\"]')";
  ASSERT_TRUE(wait(page + " !== null"));

  // The summary as the page shows it: the table, both kinds of math as MathML, the Persian
  // paragraph right to left, and the two citations.
  ASSERT_TRUE(wait(page + ".querySelector('[data-summary-tab] [data-markdown] math') !== null"));
  const Json shown = js("const v = " + page + ".querySelector('[data-summary-tab] [data-markdown]');" + R"JS(
    const persian = [...v.querySelectorAll("p")].find((p) => /[\u0600-\u06FF]/.test(p.textContent));
    return { cells: [...v.querySelectorAll("table tr")].map((r) => [...r.children].map(words)),
             inline: v.querySelectorAll("[data-math] math:not([display=block])").length,
             block: v.querySelectorAll("[data-math-block] math").length,
             persian: persian ? getComputedStyle(persian).direction : null,
             cites: [...v.querySelectorAll("[data-cite]")].map((c) => c.getAttribute("data-cite")) };)JS");
  EXPECT_EQ(shown["cells"], Json::parse(R"([["Item","Owner","Due"],["Build freeze","Sam","1 March"],["Launch page","Ana","8 March"]])"))
      << shown.dump();
  EXPECT_EQ(shown["inline"], 1) << shown.dump();
  EXPECT_EQ(shown["block"], 1) << shown.dump();
  EXPECT_EQ(shown["persian"], "rtl") << shown.dump();
  EXPECT_EQ(shown["cites"], Json::array({kRecording + ":6000-12000", kRecording + ":12000-18000"})) << shown.dump();

  // The picture comes from the storage, opened in the page into an object URL the policy lets in.
  const std::string img = page + ".querySelector('[data-pictures] [data-picture=\"" + kPicture + "\"] img')";
  ASSERT_TRUE(wait(img + "?.complete && " + img + ".naturalWidth > 0"));
  // The rail's to-dos and events and the free plan's minutes line are in before the screenshots.
  ASSERT_TRUE(wait(page + ".querySelectorAll('[data-recording-todos] [data-todo-item]').length === 2 && " + page +
                   ".querySelector('[data-recording-events] [data-event]') !== null && " + page +
                   ".querySelector('[data-minutes-line]') !== null"));
  EXPECT_EQ(js("return words(" + page + ".querySelector('[data-minutes-line] span'));"), "Free · 4 of 60 minutes left this month");
  const Json loaded = js("const i = " + img + "; return { width: i.naturalWidth, height: i.naturalHeight, src: i.src.slice(0, 5) };");
  EXPECT_EQ(nlohmann::json::parse(loaded.dump()), nlohmann::json::parse(R"({"width":64,"height":36,"src":"blob:"})"));

  for (int choice : {0, 1}) {
    ASSERT_NO_FATAL_FAILURE(theme(choice));
    shot(std::string("recording-") + (choice == 0 ? "light" : "dark"));
  }

  // The first citation plays 0:06 to 0:12 through the page's player (WebKitGTK's GStreamer into the
  // private PulseAudio) and stops at its end.
  const std::string audio = "document.querySelector('audio[data-page-player]')";
  ASSERT_NO_FATAL_FAILURE(pointer_click(page + ".querySelector('[data-cite=\"" + kRecording + ":6000-12000\"]')"));
  if (!wait(audio + " !== null && !" + audio + ".paused && " + audio + ".currentTime >= 6")) {
    FAIL() << "the citation did not play: "
           << js("const a = " + audio + "; return a && { error: a.error && [a.error.code, a.error.message], src: a.src.slice(0, 5),"
                 " network: a.networkState, ready: a.readyState, paused: a.paused, at: a.currentTime };")
                  .dump();
  }
  EXPECT_LT(js("return " + audio + ".currentTime;").get<double>(), 12.0);
  // The player bar sits at the top of the content, its glow following the tone it plays.
  const std::string glow = page + ".querySelector('[data-player-bar=\"top\"] [data-voice-glow]')";
  EXPECT_TRUE(wait(glow + "?.hasAttribute('data-active') && !" + glow + ".hasAttribute('data-idle')"))
      << js("const g = " + glow + "; return g && [g.hasAttribute('data-active'), g.hasAttribute('data-idle')];").dump();
  shot("recording-playing-dark");
  ASSERT_TRUE(wait(audio + ".paused && " + audio + ".currentTime >= 12"));
  const double stopped = js("return " + audio + ".currentTime;").get<double>();
  EXPECT_LT(stopped, 13.5);

  // "Download the recording" saves the opened audio, byte for byte, as "<title>.ogg".
  js("return click('Download the recording', " + page + ".querySelector('[data-audio-card]'));");
  const fs::path saved = home_.home() / "Downloads" / (kTitle + ".ogg");
  ASSERT_TRUE(eventually([&] { return fs::exists(saved) && fs::file_size(saved) == fs::file_size(dir / "audio.opus"); }, milliseconds(30000)))
      << saved << " is not there: " << js("return [...document.querySelectorAll('[data-toast-id]')].map(words);").dump();
  EXPECT_TRUE(slurp(saved) == slurp(dir / "audio.opus")) << "the saved audio differs from the recorded one";
  auto checked = ts::run({"opusinfo", saved.string()}, {}, milliseconds(30000));
  ASSERT_TRUE(checked && checked->ok()) << (checked ? checked->out + checked->err : checked.error());
  EXPECT_NE(checked->out.find("Playback length: 1m:00"), std::string::npos) << checked->out;
}

}  // namespace
}  // namespace zuvo_desktop_lib::e2e_testing
