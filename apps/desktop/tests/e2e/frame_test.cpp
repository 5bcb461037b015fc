// The main window's frame around a recording in the real program: the test build with the loopback
// stand-in of the service over TLS and an unlocked gnome-keyring of a fresh home (holding a session
// token, or none when signed out), on a private X display, session bus and PulseAudio whose
// microphone hears a tone. The recording starts from the tray's record item, chosen through the
// tray's exported menu as the desktop's tray host chooses it.
//
// Signed out, a three-minute run stays on the live page, asks the service nothing and stays on
// disk. Signed in, the sidebar's "Now" shows the run from another screen, leads back to the live
// page, and shows it again after a reload of the page.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fake_service.hpp"
#include "program.hpp"
#include "servers.hpp"

namespace zuvo_desktop_lib::e2e_testing {
namespace {

const fs::path kFakeDir = ZUVO_FAKE_SERVICE_DIR;
const std::string kToken = "session-token-frame-e2e";

auto* const servers = ::testing::AddGlobalTestEnvironment(new Servers());

// A gdbus call to the program (it owns the bus name app.zuvo); its output, or "".
std::string gdbus(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"gdbus", "call", "--session", "--dest", "app.zuvo"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto out = ts::run(argv);
  return out && out->ok() ? out->out : std::string();
}

const std::string kTrayMenu = "/org/ayatana/NotificationItem/app_zuvo_main/Menu";

// Chooses the tray item labelled `label` the way the desktop's tray host does (a dbusmenu click
// event on the entry's id); false while the exported menu has no such entry.
bool click_tray(const std::string& label) {
  const std::string layout = gdbus({"--object-path", kTrayMenu, "--method", "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "[]"});
  const auto at = layout.find("'label': <'" + label + "'>");
  if (at == std::string::npos) return false;
  const auto open = layout.rfind("<(", at);
  const std::string id = layout.substr(open + 2, layout.find(',', open) - open - 2);
  return !gdbus({"--object-path", kTrayMenu, "--method", "com.canonical.dbusmenu.Event", id, "clicked", "<0>", "0"}).empty();
}

// Page helpers: clicking a visible control by its text or label, the place the main window's
// in-memory router holds (the address bar never changes), and the stand-in's request log.
const std::string kPage = R"(
  const shown = (e) => e.getClientRects().length > 0;
  const words = (e) => e.textContent.replace(/\s+/g, " ").trim();
  const click = (text, scope) => {
    // Inside the open dialog when there is one.
    const root = scope ?? [...document.querySelectorAll("[role=dialog], [role=alertdialog]")].filter(shown).pop() ?? document;
    const all = [...root.querySelectorAll("button, [role=radio], [role=menuitem], a, label")].filter(shown);
    const el = all.find((e) => words(e) === text || e.getAttribute("aria-label") === text) ??
               all.find((e) => words(e).startsWith(text));
    if (!el) throw new Error("nothing to click named " + text);
    el.click();
    return true;
  };
  const route = () => ()" + page_context_value("typeof v.pathname === 'string' && typeof v.push === 'function' && 'canGoBack' in v") + R"()?.pathname ?? null;
  const router = () => )" + page_context_value("typeof v.pathname === 'string' && typeof v.push === 'function' && 'canGoBack' in v") + R"(;
  const rpcPaths = async () => (await (await fetch(FAKE + "/__fake/log")).json())
    .filter((e) => e.path.startsWith("/rpc/")).map((e) => e.path);
  const now = () => {
    const section = document.querySelector("section[aria-label=Now]");
    const link = section?.querySelector("a[data-now-recording]");
    if (!link || !shown(link)) return null;
    return { href: link.getAttribute("href"), title: words(link).replace(words(link.querySelector("[data-now-time]")), "").trim(),
             time: link.querySelector("[data-now-time]").textContent, current: link.getAttribute("aria-current") };
  };
)";

// Texts shown as the page shows them (its texts keep words together with no-break spaces).
const std::string kText = "document.body.innerText.replace(/\\s+/g, ' ')";
const std::string kStartDialog = kText + ".includes('Start recording?')";

// Seconds in a "m:ss" or "h:mm:ss" clock text, or -1.
int clock_seconds(const std::string& text) {
  std::smatch m;
  if (std::regex_match(text, m, std::regex(R"((\d+):(\d\d))"))) return std::stoi(m[1]) * 60 + std::stoi(m[2]);
  if (std::regex_match(text, m, std::regex(R"((\d+):(\d\d):(\d\d))"))) {
    return std::stoi(m[1]) * 3600 + std::stoi(m[2]) * 60 + std::stoi(m[3]);
  }
  return -1;
}

class Frame : public ::testing::Test {
 protected:
  // Starts the keyring (holding `token` as the session unless it is empty), the stand-in, which
  // refuses every call without kToken, and the program with the stand-in as its page's service.
  void start(const std::string& token) {
    ASSERT_TRUE(FakeService::built(kFakeDir)) << "the fake service is not built: run scripts/web build";
    if (auto tool = missing_tool({"gnome-keyring-daemon", "secret-tool", "sox", "gdbus", "dbus-send"}))
      GTEST_SKIP() << *tool << " is not installed";
    ts::Environment env = ts::Environment::current();
    env.merge(home_.env());
    ASSERT_NO_FATAL_FAILURE(start_keyring(home_, env, keyring_, token));

    // A tone into the microphone for as long as any run here lasts.
    const fs::path tone = home_.root() / "tone.wav";
    auto made = ts::run({"sox", "-n", "-r", "48000", "-c", "1", tone.string(), "synth", "400", "sine", "440", "vol", "0.3"}, {},
                        milliseconds(60000));
    ASSERT_TRUE(made && made->ok()) << (made ? made->err : made.error());
    auto playing = Servers::pa().play_file("micfeed", tone.string());
    ASSERT_TRUE(playing) << playing.error();

    fake_ = std::make_unique<FakeService>(kFakeDir, home_.root(), std::vector<std::string>{"--token", kToken});
    ASSERT_FALSE(fake_->url().empty()) << "the fake service printed no address";
    Launch launch = fake_->page_launch();
    program_ = std::make_unique<Program>(home_, launch);
    ASSERT_TRUE(program_->ready());
    ASSERT_TRUE(wait(kPageAdapter + " !== null && document.querySelector('#root')?.childElementCount > 0"));
  }
  void TearDown() override {
    if (program_) program_->call({{"op", "eval"}, {"window", "main"}, {"body", "await window.__ZUVO__.invoke('stop_recording'); return true;"}});
    Servers::pa().stop_tones();
  }

  Json js(const std::string& body, milliseconds timeout = milliseconds(30000)) {
    return program_->js("main", "const FAKE = " + Json(fake_->url()).dump() + ";\n" + kPage + body, timeout);
  }
  // Waits for `condition` (an expression that may use the page helpers); on a timeout the page's
  // place and text go to the log.
  bool wait(const std::string& condition, milliseconds timeout = milliseconds(60000)) {
    return wait_main(*program_,
                     "(() => { const FAKE = " + Json(fake_->url()).dump() + ";\n" + kPage + "\nreturn Boolean(" + condition + "); })()",
                     kPage + "return route() + '\\n' + document.body.innerText.slice(0, 1500);", timeout, condition);
  }

  // The tray's record item, then the start dialog's microphone choice; answers the run's status
  // once the live page shows it.
  Json record_from_tray() {
    // The page takes the tray's request once its hooks are subscribed: choose the item again
    // until the dialog shows.
    const bool asked = eventually(
        [&] {
          if (!click_tray("Record")) return false;
          return program_->call({{"op", "wait"}, {"window", "main"}, {"condition", kStartDialog}, {"timeout_ms", 15000}})
              .value("ok", false);
        },
        milliseconds(90000));
    EXPECT_TRUE(asked) << "the tray's record item never opened the start dialog: "
                       << program_->call({{"op", "eval"}, {"window", "main"}, {"body", "return document.body.innerText;"}}).dump();
    if (!asked) return Json();
    js("return click('Microphone');");
    js("return click('Start recording');");
    if (!wait("route() === '/app/record' && document.querySelector('[data-live-page]') !== null")) return Json();
    return js("return await window.__ZUVO__.invoke('recording_status');");
  }

  Home home_;
  ts::Child keyring_;
  std::unique_ptr<FakeService> fake_;
  std::unique_ptr<Program> program_;
};

TEST_F(Frame, SignedOutATrayRecordingStaysOnTheLivePageAsksTheServiceNothingAndStaysOnDisk) {
  start("");
  if (IsSkipped() || HasFatalFailure()) return;
  // Signed out, the window shows the welcome screen; the tray's record item brings the frame.
  ASSERT_TRUE(wait("document.querySelector('[data-welcome]') !== null"));
  const Json status = record_from_tray();
  ASSERT_TRUE(status.is_object() && status["dir"].is_string()) << status.dump();
  const fs::path dir = status["dir"].get<std::string>();
  const RunClock run(status["startedAtMs"].get<std::int64_t>());

  // The page notes every moment it is not on the live page, or shows the welcome screen.
  js(R"(window.__offPage = [];
    window.__watch = setInterval(() => {
      const at = route();
      const welcome = document.querySelector('[data-welcome]') !== null;
      if (at !== '/app/record' || welcome || !document.querySelector('[data-live-page]')) window.__offPage.push({ at, welcome, t: Date.now() });
    }, 250);
    return true;)");
  // Three minutes of the run, looked at from outside every few seconds as well.
  int looks = 0;
  while (run.elapsed_ms() < 180000) {
    const Json here = js("return { at: route(), live: document.querySelector('[data-live-page]') !== null,"
                         " welcome: document.querySelector('[data-welcome]') !== null, off: window.__offPage };");
    ++looks;
    ASSERT_EQ(here["at"], "/app/record") << here.dump();
    ASSERT_EQ(here["live"], true) << here.dump();
    ASSERT_EQ(here["welcome"], false) << here.dump();
    ASSERT_EQ(here["off"], Json::array()) << here.dump();
    ASSERT_TRUE(program_->js("main", "return await window.__ZUVO__.invoke('recording_status');").is_object()) << "the run ended early";
    std::this_thread::sleep_for(milliseconds(3000));
  }
  EXPECT_GE(looks, 30);

  // The service was asked nothing for the run: no registration, no live key, no preferences.
  const Json asked = js("return await rpcPaths();");
  for (const char* path : {"/rpc/recordings/start", "/rpc/recordings/liveKey", "/rpc/me/prefs"}) {
    EXPECT_EQ(std::count(asked.begin(), asked.end(), Json(path)), 0) << path << " in " << asked.dump();
  }

  // Finished from the live page; the window goes home, not to the welcome screen.
  js("clearInterval(window.__watch); return click('Finish', document.querySelector('[data-live-page]'));");
  ASSERT_TRUE(wait(kText + ".includes('Finish recording?')"));
  js("return click('Finish');");
  ASSERT_TRUE(wait("route() === '/app'"));
  ASSERT_TRUE(program_->js("main", "return await window.__ZUVO__.invoke('recording_status');").is_null());
  const std::int64_t stopped_after = run.elapsed_ms();
  EXPECT_EQ(js("return route();"), "/app");

  // The run is on disk: its sealed pieces listed in its manifest, about three minutes in all.
  ASSERT_TRUE(eventually([&] {
    const Json manifest = Json::parse(slurp(dir / "recording.json"), nullptr, false);
    return manifest.is_object() && !manifest["finishedAtMs"].is_null();
  })) << slurp(dir / "recording.json");
  const Json manifest = Json::parse(slurp(dir / "recording.json"));
  EXPECT_EQ(manifest["recordingId"], status["recordingId"]);
  ASSERT_GE(manifest["pieces"].size(), 6u) << manifest.dump();
  std::int64_t total = 0;
  for (const auto& piece : manifest["pieces"]) {
    const fs::path file = dir / piece["file"].get<std::string>();
    ASSERT_TRUE(fs::exists(file)) << file;
    EXPECT_EQ(fs::file_size(file), piece["bytes"].get<std::uintmax_t>()) << file;
    // Sealed: no Ogg page in the clear.
    EXPECT_EQ(slurp(file).find("OggS"), std::string::npos) << file;
    total += piece["durationMs"].get<std::int64_t>();
  }
  std::cout << "signed-out run: " << manifest["pieces"].size() << " pieces, " << total << " ms; finished "
            << stopped_after << " ms after its start" << std::endl;
  EXPECT_GE(total, 179000) << manifest.dump();
  EXPECT_LE(total, stopped_after + 1000) << manifest.dump();
  // Nothing moved after the finish either.
  const Json later = js("return await rpcPaths();");
  for (const char* path : {"/rpc/recordings/start", "/rpc/recordings/liveKey", "/rpc/me/prefs"}) {
    EXPECT_EQ(std::count(later.begin(), later.end(), Json(path)), 0) << path << " in " << later.dump();
  }
}

TEST_F(Frame, SignedInTheSidebarNowShowsTheRunFromAnotherScreenLeadsToTheLivePageAndSurvivesAReload) {
  start(kToken);
  if (IsSkipped() || HasFatalFailure()) return;
  const Json status = record_from_tray();
  ASSERT_TRUE(status.is_object() && status["startedAtMs"].is_number()) << status.dump();
  const RunClock run(status["startedAtMs"].get<std::int64_t>());

  // Another screen: home, through the rail.
  js("return click('Home', document.querySelector('nav[aria-label=Sections]'));");
  ASSERT_TRUE(wait("route() === '/app' && document.querySelector('[data-live-page]') === null"));
  ASSERT_TRUE(wait("now() !== null"));
  Json seen = js("return now();");
  EXPECT_EQ(seen["href"], "/app/record");
  EXPECT_EQ(seen["title"], "New recording");
  EXPECT_TRUE(seen["current"].is_null()) << "marked while the live page is not open: " << seen.dump();
  // Its time is the run's and goes on.
  const int first = clock_seconds(seen["time"].get<std::string>());
  ASSERT_GE(first, 0) << seen.dump();
  EXPECT_LE(std::abs(first * 1000 - run.elapsed_ms()), 3000) << seen.dump();
  ASSERT_TRUE(wait("(() => { const n = now(); const [m, s] = n?.time.split(':').map(Number) ?? [0, 0]; return m * 60 + s >= " +
                   std::to_string(first + 2) + "; })()"));

  snapshot_main(*program_, ZUVO_TEST_OUTPUT_DIR, "frame-now");

  // Chosen, it leads to the live page, where it is marked.
  js("document.querySelector('a[data-now-recording]').click(); return true;");
  ASSERT_TRUE(wait("route() === '/app/record' && document.querySelector('[data-live-page]') !== null"));
  ASSERT_TRUE(wait("now()?.current === 'page'"));

  // A reload on another screen: the reloaded page takes the run up and "Now" shows it again.
  js("return click('Home', document.querySelector('nav[aria-label=Sections]'));");
  ASSERT_TRUE(wait("route() === '/app'"));
  const int before = clock_seconds(js("return now()?.time ?? '';").get<std::string>());
  program_->call({{"op", "eval"}, {"window", "main"}, {"body", "window.__beforeReload = true; setTimeout(() => location.reload(), 0); return true;"}});
  ASSERT_TRUE(wait("window.__beforeReload === undefined && window.__ZUVO__ !== undefined && " + kPageAdapter + " !== null"));
  // A signed-in page goes home by itself once it has read the session.
  ASSERT_TRUE(wait("route() === '/app' && now() !== null"));
  seen = js("return now();");
  EXPECT_EQ(seen["href"], "/app/record");
  EXPECT_EQ(seen["title"], "New recording");
  EXPECT_GE(clock_seconds(seen["time"].get<std::string>()), before) << seen.dump();
  EXPECT_LE(std::abs(clock_seconds(seen["time"].get<std::string>()) * 1000 - run.elapsed_ms()), 3000) << seen.dump();
  js("document.querySelector('a[data-now-recording]').click(); return true;");
  ASSERT_TRUE(wait("route() === '/app/record' && document.querySelector('[data-live-page]') !== null && now()?.current === 'page'"));
}

}  // namespace
}  // namespace zuvo_desktop_lib::e2e_testing
