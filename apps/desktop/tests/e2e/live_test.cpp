// Live recording from the page in the real program: the test build signed in by a session token
// in a private, unlocked gnome-keyring, recording words espeak-ng speaks into the private
// PulseAudio's microphone (`micfeed` null sink, `mic` remap source), with the loopback stand-in of
// the service as the pages' service and speech host. The page is driven as a user would: the
// start dialog, the live transcript, a reload mid-run and the finish.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_service.hpp"
#include "program.hpp"
#include "servers.hpp"

namespace zuvo_desktop_lib::e2e_testing {
namespace {

const fs::path kFakeDir = ZUVO_FAKE_SERVICE_DIR;
const std::string kToken = "session-token-live-e2e";

auto* const servers = ::testing::AddGlobalTestEnvironment(new Servers());

// Page helpers: clicking a visible control by its text, and the stand-in's own endpoints.
const std::string kPage = R"(
  const fake = "https://" + globalThis.__ZUVO_E2E_HOSTS__.api;
  const shown = (e) => e.getClientRects().length > 0;
  const click = (text) => {
    // Inside the open dialog when there is one.
    const root = [...document.querySelectorAll("[role=dialog], [role=alertdialog]")].filter(shown).pop() ?? document;
    const all = [...root.querySelectorAll("button, [role=radio], [role=menuitem], a, label")].filter(shown);
    const words = (e) => e.textContent.replace(/\s+/g, " ").trim();
    const el = all.find((e) => words(e) === text || e.getAttribute("aria-label") === text) ??
               all.find((e) => words(e).startsWith(text));
    if (!el) throw new Error("nothing to click named " + text);
    el.click();
    return true;
  };
  const calls = async (method) => (await (await fetch(fake + "/__fake/log")).json())
    .filter((e) => e.method === "POST" && e.path === "/rpc/" + method.replace(".", "/"))
    .map((e) => JSON.parse(e.body));
  const openKey = async (sealed, recordingId) => {
    const r = await fetch(fake + "/__fake/open-key", { method: "POST", body: JSON.stringify({ sealed, recordingId }) });
    return r.status;
  };
  const speech = async () => (await fetch(fake + "/__fake/speech")).json();
)";

// The live page is showing (its transcript heading).
const std::string kOnLivePage = "document.body.innerText.replace(/\\s+/g, ' ').includes('Live transcript')";

class LiveRecording : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(FakeService::built(kFakeDir)) << "the fake service is not built: run scripts/web build";
    for (const char* tool : {"espeak-ng", "paplay", "gnome-keyring-daemon", "secret-tool"}) {
      auto found = ts::run({"sh", "-c", std::string("command -v ") + tool});
      if (!found || !found->ok()) GTEST_SKIP() << tool << " is not installed";
    }
    // An unlocked keyring in the fresh home holding the session token, as the page's token store
    // reads it (service "app.zuvo", user "session").
    ts::Environment env = ts::Environment::current();
    env.merge(home_.env());
    const fs::path secret = home_.root() / "secret";
    std::ofstream(secret) << "keyring-password";
    auto keyring = ts::run({"sh", "-c", "gnome-keyring-daemon --unlock --components=secrets <\"$0\" >/dev/null 2>&1",
                            secret.string()},
                           {.env = env}, milliseconds(20000));
    ASSERT_TRUE(keyring && keyring->ok()) << "gnome-keyring-daemon did not start";
    std::ofstream(secret, std::ios::trunc) << kToken;
    auto stored = ts::run({"secret-tool", "store", "--label=Zuvo session", "service", "app.zuvo", "username", "session"},
                          {.env = env, .stdin_path = secret.string()}, milliseconds(20000));
    ASSERT_TRUE(stored && stored->ok()) << "secret-tool could not store the token: " << (stored ? stored->err : stored.error());

    fake_ = std::make_unique<FakeService>(kFakeDir, home_.root(), std::vector<std::string>{"--token", kToken});
    ASSERT_FALSE(fake_->url().empty()) << "the fake service printed no address";
    Launch launch = fake_->launch();
    launch.env.emplace_back("ZUVO_E2E_PAGE_SERVICE", "1");
    program_ = std::make_unique<Program>(home_, launch);
    ASSERT_TRUE(program_->ready());
  }

  Json js(const std::string& body, milliseconds timeout = milliseconds(30000)) {
    return program_->js("main", kPage + body, timeout);
  }
  // Waits for `condition` in the page; on a timeout the page's place and text go to the log.
  bool wait(const std::string& condition, milliseconds timeout = milliseconds(60000)) {
    if (program_->wait_page("main", condition, timeout)) return true;
    const Json seen = program_->call({{"op", "eval"}, {"window", "main"},
                                      {"body", "return location.pathname + '\\n' + document.body.innerText.slice(0, 1500);"}});
    ADD_FAILURE() << "the page: " << seen.dump() << "\nstderr:\n" << program_->err().substr(0, 6000);
    return false;
  }

  // Sends the page the event the tray's "open the recording" item sends, until the frame shows
  // (the page subscribes once it has mounted) and offers a new recording.
  bool open_live_page() {
    const bool shown = eventually(
        [&] {
          return program_->js("main", R"(if (document.body.innerText.replace(/\s+/g, " ").includes("New recording")) return true;
            if (document.querySelector("[data-not-built]")) await window.__ZUVO__.emit("ui:open-recording");
            return false;)") == true;
        },
        milliseconds(60000));
    EXPECT_TRUE(shown) << program_->js("main", "return document.body.innerText;").dump();
    return shown;
  }

  // A minute and a half of two voices taking turns, played into the microphone.
  std::unique_ptr<ts::Child> speak() {
    const fs::path wav = home_.root() / "speech.wav";
    std::string text;
    for (int i = 0; i < 12; ++i) {
      text += "Good morning everyone, thank you for joining the weekly planning meeting today. "
              "Let us look at the numbers from last week before we decide what comes next. ";
    }
    auto made = ts::run({"espeak-ng", "-s", "150", "-w", wav.string(), text}, {}, milliseconds(60000));
    EXPECT_TRUE(made && made->ok()) << "espeak-ng failed";
    auto child = ts::Child::spawn({"paplay", "-d", "micfeed", wav.string()}, {.die_with_parent = true});
    EXPECT_TRUE(child) << child.error();
    return child ? std::make_unique<ts::Child>(std::move(*child)) : nullptr;
  }

  Home home_;
  std::unique_ptr<FakeService> fake_;
  std::unique_ptr<Program> program_;
};

TEST_F(LiveRecording, FromTheStartDialogThroughAReloadToTheFinishedRecording) {
  auto voice = speak();
  ASSERT_TRUE(voice);

  // The signed-in page opens on the welcome screen; the tray's "open the recording" event brings
  // the frame, which offers a new recording; the dialog starts it with the microphone.
  ASSERT_TRUE(open_live_page());
  js("return click('New recording');");
  ASSERT_TRUE(wait("document.body.innerText.replace(/\\s+/g, ' ').includes('Start recording?')"));
  js("return click('Microphone');");
  js("return click('Start recording');");
  ASSERT_TRUE(wait(kOnLivePage));

  // One registration, sealed with the service's master key.
  Json started;
  ASSERT_TRUE(eventually(
      [&] {
        started = js("return await calls('recordings.start');");
        return started.is_array() && !started.empty();
      },
      milliseconds(30000)));
  ASSERT_EQ(started.size(), 1u) << started.dump();
  EXPECT_EQ(started[0]["title"], "");
  EXPECT_EQ(started[0]["kind"], "meeting");
  EXPECT_EQ(started[0]["language"], "auto");
  const std::string id = started[0]["id"].get<std::string>();
  EXPECT_EQ(js("return await openKey(" + started[0]["sealedKey"]["sealed"].dump() + ", " + Json(id).dump() + ");"), 200);

  // The speech stand-in hears the words and answers two speakers; the page names them.
  ASSERT_TRUE(wait("document.body.innerText.replace(/\\s+/g, ' ').includes('Speaker 1') && document.body.innerText.replace(/\\s+/g, ' ').includes('Speaker 2')",
                   milliseconds(90000)))
      << program_->err();
  const fs::path shot = home_.root() / "live-page.png";
  program_->ok({{"op", "snapshot"}, {"window", "main"}, {"path", shot.string()}});
  std::cout << "screenshot of the live page: " << shot << std::endl;
  if (const char* keep = std::getenv("ZUVO_E2E_SCREENSHOT")) fs::copy_file(shot, keep, fs::copy_options::overwrite_existing);

  // Synced on the recording's clock with connection 1's speakers.
  Json speakers;
  ASSERT_TRUE(eventually(
      [&] {
        speakers = js(R"(const out = new Set();
          for (const c of await calls('recordings.sync')) for (const s of c.segments) out.add(s.sp);
          return [...out].sort();)");
        return speakers.size() >= 2;
      },
      milliseconds(60000)))
      << speakers.dump();
  EXPECT_EQ(speakers, Json::parse("[100, 101]"));
  const Json first = js("return await speech();");
  ASSERT_FALSE(first["connections"].empty());
  for (const auto& c : first["connections"]) EXPECT_EQ(c["problems"], Json::array()) << c.dump().substr(0, 400);
  EXPECT_EQ(first["connections"][0]["config"]["model"], "stt-rt-v5");

  // A reload mid-run: the folder keeps its segments, the base goes on and a new voice numbers on.
  fs::path upload;
  for (const auto& entry : fs::recursive_directory_iterator(home_.data())) {
    if (entry.path().filename() == "upload.json") upload = entry.path();
  }
  ASSERT_FALSE(upload.empty()) << "no upload.json under " << home_.data();
  ASSERT_TRUE(eventually([&] {
    const Json kept = Json::parse(slurp(upload), nullptr, false);
    return kept.is_object() && kept.contains("segments") && !kept["segments"].empty();
  }, milliseconds(60000))) << slurp(upload).substr(0, 600);
  const Json before = Json::parse(slurp(upload));
  const std::size_t held = before["segments"].size();
  const std::size_t syncs = js("return (await calls('recordings.sync')).length;").get<std::size_t>();
  program_->call({{"op", "eval"}, {"window", "main"}, {"body", "setTimeout(() => location.reload(), 0); return true;"}});
  std::this_thread::sleep_for(milliseconds(500));
  ASSERT_TRUE(wait("window.__ZUVO__ !== undefined"));
  ASSERT_TRUE(open_live_page());
  ASSERT_TRUE(wait(kOnLivePage));
  ASSERT_TRUE(eventually(
      [&] {
        const Json later = js(R"(return (await calls('recordings.sync')).slice()" + std::to_string(syncs) + R"().flatMap((c) => c.segments.map((s) => s.sp));)");
        return std::any_of(later.begin(), later.end(), [](const Json& sp) { return sp.is_number() && sp.get<int>() >= 200; });
      },
      milliseconds(90000)));
  const Json after = js("return (await calls('recordings.sync')).slice(" + std::to_string(syncs) + ");");
  for (const auto& sync : after) {
    EXPECT_GE(sync["base"].get<std::size_t>(), held) << sync.dump().substr(0, 300);
    for (const auto& s : sync["segments"]) {
      if (s["sp"].is_number()) {
        EXPECT_GE(s["sp"].get<int>(), 200) << s.dump();
      }
    }
  }
  EXPECT_GE(Json::parse(slurp(upload))["segments"].size(), held);
  const Json again = js("return await calls('recordings.start');");
  ASSERT_GE(again.size(), 1u);
  for (const auto& start : again) {
    EXPECT_EQ(js("return await openKey(" + start["sealedKey"]["sealed"].dump() + ", " + Json(id).dump() + ");"), 200);
  }

  // Finish from the live page: the words after the end frame are synced, the route is the recording.
  js("return click('Finish');");
  ASSERT_TRUE(wait("document.body.innerText.replace(/\\s+/g, ' ').includes('Finish recording?')"));
  js("return click('Finish');");
  ASSERT_TRUE(wait("document.querySelector('[data-not-built=\"The recording page\"]') !== null", milliseconds(60000)));
  const Json last = js(R"(const s = await speech(); const c = s.connections[s.connections.length - 1];
    const finals = c.sent.flatMap((m) => (m.tokens ?? []).filter((t) => t.is_final && t.text.trim())).map((t) => t.text.trim());
    const synced = (await calls('recordings.sync')).flatMap((x) => x.segments.map((g) => g.t)).join(' ');
    return { ended: c.ended, lastWord: finals[finals.length - 1] ?? null, synced };)");
  EXPECT_EQ(last["ended"], true);
  ASSERT_TRUE(last["lastWord"].is_string()) << last.dump().substr(0, 400);
  EXPECT_NE(last["synced"].get<std::string>().find(last["lastWord"].get<std::string>()), std::string::npos);
}

}  // namespace
}  // namespace zuvo_desktop_lib::e2e_testing
