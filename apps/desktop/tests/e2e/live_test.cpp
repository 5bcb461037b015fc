// Live recording from the page in the real program: the test build signed in by a session token
// in a private, unlocked gnome-keyring, recording words espeak-ng speaks into the private
// PulseAudio's microphone (`micfeed` null sink, `mic` remap source), with the loopback stand-in of
// the service as the pages' service and speech host. The program runs on a session bus of its own
// on which nothing is started on demand, so its keyring comes only when the test starts it: first
// the page finds no secret service, then one holding the session. The page is driven as a user
// would: the start dialog, the live transcript, a reload mid-run and the finish.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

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
  // The calls of a method as the stand-in received them: their bodies, or {at, mono, body} with
  // the time each one arrived on the wall clock and on the monotonic clock.
  const logged = async (method) => (await (await fetch(fake + "/__fake/log")).json())
    .filter((e) => e.method === "POST" && e.path === "/rpc/" + method.replace(".", "/"))
    .map((e) => ({ at: e.at, mono: e.mono, body: JSON.parse(e.body) }));
  const calls = async (method) => (await logged(method)).map((e) => e.body);
  const openKey = async (sealed, recordingId) => {
    const r = await fetch(fake + "/__fake/open-key", { method: "POST", body: JSON.stringify({ sealed, recordingId }) });
    return r.status;
  };
  const speech = async () => (await fetch(fake + "/__fake/speech")).json();
)";

// The place the main window's router holds is `path`.
std::string route_is(const std::string& path) {
  return "(" + page_context_value("typeof v.pathname === 'string' && typeof v.push === 'function' && 'canGoBack' in v") +
         ")?.pathname === " + Json(path).dump();
}

// A session bus for one program, from a configuration that names no service folders: a name that
// nobody owns is not started on demand (the desktop's keyring would be), it is simply not there.
class PrivateBus {
 public:
  explicit PrivateBus(const fs::path& dir) {
    const fs::path config = dir / "bus.conf";
    std::ofstream(config) << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=)" << (dir / "bus").string() << R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
    auto daemon = ts::Child::spawn({"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--nopidfile",
                                    "--print-address=1"},
                                   {.stdout_to = ts::Output::pipe(), .stderr_to = ts::Output::file((dir / "bus.log").string()),
                                    .die_with_parent = true});
    EXPECT_TRUE(daemon) << daemon.error();
    if (!daemon) return;
    daemon_ = std::move(*daemon);
    auto address = daemon_.read_stdout_line(milliseconds(20000));
    EXPECT_TRUE(address && !address->empty()) << "the private bus did not start: " << slurp(dir / "bus.log");
    if (address) address_ = *address;
  }
  const std::string& address() const { return address_; }

 private:
  ts::Child daemon_;
  std::string address_;
};

// The live page is showing (its transcript heading).
const std::string kOnLivePage = "document.body.innerText.replace(/\\s+/g, ' ').includes('Live transcript')";

// The place the main window's in-memory router holds (the address bar never changes): the value
// of its context provider.
const std::string kRoute = "return (" +
    page_context_value("typeof v.pathname === 'string' && typeof v.push === 'function' && 'canGoBack' in v") +
    ")?.pathname ?? null;";

// The recording clock's check, run in the page over what the stand-in received. Every synced
// segment lies within the recording as it stood when its sync arrived (its `durationMs`, itself
// no later than the time since the run's start allows); segments are ordered by position;
// `durationMs` keeps up with that time until the finish. Times are the monotonic clock's: a
// virtual machine's wall clock may step forward after a pause, which the recording does not
// count. Segments are grouped by connection (sp / 100) and matched to the stand-in's connection
// whose final words they carry: within a connection every segment sits at one offset from the
// words' audio time, and `lag` is how long after the segment's start on the recording clock the
// audio frame holding its first word reached the stand-in (never much before, and promptly for
// some word of each connection).
const std::string kClockReport = R"(
  const status = __STATUS__, startMono = __START_MONO__, finishMono = __FINISH_MONO__;
  const onClock = (mono) => mono - startMono + status.fromMs;
  const problems = [];
  const byPosition = new Map();
  for (const { mono, body } of await logged('recordings.sync')) {
    if (body.durationMs > onClock(mono) + 1000) problems.push(`durationMs ${body.durationMs} ahead of the recording's ${onClock(mono)}`);
    if (mono < finishMono && body.durationMs < onClock(mono) - 4000) problems.push(`durationMs ${body.durationMs} behind the recording's ${onClock(mono)}`);
    body.segments.forEach((g, i) => {
      // The clock a sync carries moves in steps of up to a second, and after a reload a connection's
      // offset comes from the wall clock since the start, which runs ahead of the audio by the
      // capture's delay: a segment may end up to 1.5 s past it, not whole seconds.
      if (!(g.s >= status.fromMs && g.s <= g.e && g.e <= body.durationMs + 1500)) problems.push(`segment ${JSON.stringify(g)} outside ${status.fromMs}..${body.durationMs}`);
      byPosition.set(body.base + i, g);
    });
  }
  const segments = [...byPosition.entries()].sort((a, b) => a[0] - b[0]).map((e) => e[1]);
  for (let i = 1; i < segments.length; i++) {
    if (segments[i].s < segments[i - 1].s) problems.push(`segment ${i} starts before segment ${i - 1}: ${JSON.stringify(segments.slice(i - 1, i + 1))}`);
  }
  const connections = (await speech()).connections;
  const finals = connections.map((c) => new Map(c.sent.flatMap((m) => (m.tokens ?? []).filter((t) => t.is_final)).map((t) => [t.text.trim(), t])));
  const groups = new Map();
  for (const g of segments) if (g.sp !== null) groups.set(Math.floor(g.sp / 100), [...(groups.get(Math.floor(g.sp / 100)) ?? []), g]);
  const report = [];
  let from = 0;
  for (const [k, group] of [...groups.entries()].sort((a, b) => a[0] - b[0])) {
    const word = (c, g) => finals[c].get(g.t.split(' ')[0]);
    let c = from;
    while (c < connections.length && !group.every((g) => word(c, g) && Number(word(c, g).speaker) - 1 === g.sp % 100)) c++;
    if (c === connections.length) {
      report.push({ k, connection: null, segments: group.length });
      continue;
    }
    from = c + 1;
    const offsets = [...new Set(group.map((g) => g.s - word(c, g).start_ms))];
    const lags = group.map((g) => onClock(connections[c].frameMono[word(c, g).start_ms / 100]) - g.s);
    report.push({ k, connection: c, segments: group.length, offsets, minLag: Math.min(...lags), maxLag: Math.max(...lags) });
  }
  return { problems, report, segments: segments.length };)";

std::int64_t wall_ms() {
  return std::chrono::duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// When each finished piece of the run in `dir` was written (wall clock ms): the pieces its
// recording.json lists, by their files' modification times (the piece in progress is not listed).
std::vector<std::int64_t> finished_pieces(const fs::path& dir) {
  std::vector<std::int64_t> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename() != "recording.json") continue;
    const Json manifest = Json::parse(slurp(it->path()), nullptr, false);
    if (!manifest.is_object() || !manifest["pieces"].is_array()) continue;
    for (const auto& piece : manifest["pieces"]) {
      struct stat st {};
      const fs::path file = it->path().parent_path() / piece.value("file", "");
      if (::stat(file.c_str(), &st) == 0) out.push_back(st.st_mtim.tv_sec * 1000 + st.st_mtim.tv_nsec / 1000000);
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

class LiveRecording : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(FakeService::built(kFakeDir)) << "the fake service is not built: run scripts/web build";
    if (auto tool = missing_tool({"espeak-ng", "paplay", "gnome-keyring-daemon", "secret-tool", "dbus-daemon"}))
      GTEST_SKIP() << *tool << " is not installed";
    bus_ = std::make_unique<PrivateBus>(home_.root());
    ASSERT_FALSE(bus_->address().empty());

    fake_ = std::make_unique<FakeService>(kFakeDir, home_.root(), std::vector<std::string>{"--token", kToken});
    ASSERT_FALSE(fake_->url().empty()) << "the fake service printed no address";
    Launch launch = fake_->page_launch();
    launch.env.emplace_back("DBUS_SESSION_BUS_ADDRESS", bus_->address());
    program_ = std::make_unique<Program>(home_, launch);
    ASSERT_TRUE(program_->ready());
  }

  // An unlocked keyring on the program's bus, in the fresh home, holding the session token as the
  // page's token store reads it (service "app.zuvo", user "session").
  // Makes the keyring, with the session's token in it, available on the program's bus. The token
  // is stored first through a keyring daemon on a bus of its own, so that the page never finds the
  // service there without the token (a read in between answers "no session", a sign-out).
  void start_keyring() {
    const auto on_bus = [&](const std::string& bus) {
      ts::Environment env = ts::Environment::current();
      env.merge(home_.env()).set("DBUS_SESSION_BUS_ADDRESS", bus);
      return env;
    };
    {
      const fs::path dir = home_.root() / "store-bus";
      fs::create_directories(dir);
      PrivateBus store_bus(dir);
      ASSERT_FALSE(store_bus.address().empty());
      ts::Child storing;
      ASSERT_NO_FATAL_FAILURE(e2e_testing::start_keyring(home_, on_bus(store_bus.address()), storing, kToken));
      storing.stop();
    }
    const ts::Environment env = on_bus(bus_->address());
    ASSERT_NO_FATAL_FAILURE(e2e_testing::start_keyring(home_, env, keyring_));
    // The daemon has opened the keyring once the token reads back on the program's bus.
    std::string read;
    const bool found = eventually(
        [&] {
          auto r = ts::run({"secret-tool", "lookup", "service", "app.zuvo", "username", "session"}, {.env = env},
                           milliseconds(20000));
          read = r && r->ok() ? r->out : "";
          while (!read.empty() && read.back() == '\n') read.pop_back();
          return read == kToken;
        },
        milliseconds(30000));
    ASSERT_TRUE(found) << "the token did not read back from the keyring: " << read;
  }

  Json js(const std::string& body, milliseconds timeout = milliseconds(30000)) {
    return program_->js("main", kPage + body, timeout);
  }
  // Waits for `condition` in the page; on a timeout the page's place and text go to the log.
  bool wait(const std::string& condition, milliseconds timeout = milliseconds(60000)) {
    if (program_->wait_page("main", condition, timeout)) return true;
    const Json seen = program_->call({{"op", "eval"}, {"window", "main"},
                                      {"body", "return location.pathname + '\\n' + document.body.innerText.slice(0, 1500);"}});
    // Calls the stand-in refused for want of the session's token send the window to the welcome screen.
    const Json refused = program_->js("main", kPage + "return (await (await fetch(fake + '/__fake/log')).json())"
                                      ".filter((e) => e.headers.authorization !== 'Bearer " + std::string(kToken) + "')"
                                      ".map((e) => e.method + ' ' + e.path + ' at ' + e.at);");
    ADD_FAILURE() << "the page: " << seen.dump() << "\ncalls without the token: " << refused.dump()
                  << "\nstderr:\n" << program_->err().substr(0, 6000);
    return false;
  }

  // Sends the page the event the tray's "open the recording" item sends, until the live page shows
  // (the page subscribes once it has mounted).
  bool open_live_page() {
    const bool shown = eventually(
        [&] {
          return program_->js("main", "if (" + kOnLivePage + R"() return true;
            if (document.querySelector("[data-welcome], [data-not-built], [data-home-screen]")) await window.__ZUVO__.emit("ui:open-recording");
            return false;)") == true;
        },
        milliseconds(60000));
    EXPECT_TRUE(shown) << program_->js("main", "return document.body.innerText;").dump();
    return shown;
  }

  // Two and a half minutes of two voices taking turns, played into the microphone.
  std::unique_ptr<ts::Child> speak() {
    const fs::path wav = home_.root() / "speech.wav";
    std::string text;
    for (int i = 0; i < 16; ++i) {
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
  std::unique_ptr<PrivateBus> bus_;
  std::unique_ptr<FakeService> fake_;
  std::unique_ptr<Program> program_;
  ts::Child keyring_;
};

TEST_F(LiveRecording, FromTheStartDialogThroughAReloadToTheFinishedRecording) {
  auto voice = speak();
  ASSERT_TRUE(voice);

  // No secret service yet: the page can't tell whether it is signed in, and waits on the welcome
  // screen it starts at; it is not signed out by that, and goes home once the keyring is there.
  ASSERT_TRUE(wait("document.querySelector('[data-welcome]') !== null"));
  EXPECT_EQ(js(R"(try {
      await window.__ZUVO__.invoke("plugin:keyring|get_password", { service: "app.zuvo", user: "session" });
      return "read";
    } catch (e) { return "unreadable"; })"), "unreadable");
  EXPECT_EQ(program_->js("main", kRoute), "/app/welcome");
  ASSERT_NO_FATAL_FAILURE(start_keyring());
  ASSERT_TRUE(wait(route_is("/app")));

  // Home offers a new recording; the dialog starts it with the microphone.
  ASSERT_TRUE(wait("document.body.innerText.replace(/\\s+/g, ' ').includes('New recording')"));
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
  const Json status = js("return await window.__ZUVO__.invoke('recording_status');");
  ASSERT_TRUE(status.is_object() && status["startedAtMs"].is_number() && status["dir"].is_string()) << status.dump();
  ASSERT_EQ(status["recordingId"], id);
  const RunClock run(status["startedAtMs"].get<std::int64_t>());
  const fs::path dir = status["dir"].get<std::string>();
  EXPECT_EQ(js("return await openKey(" + started[0]["sealedKey"]["sealed"].dump() + ", " + Json(id).dump() + ");"), 200);

  // The speech stand-in hears the words and answers two speakers; the page names them.
  ASSERT_TRUE(wait("document.body.innerText.replace(/\\s+/g, ' ').includes('Speaker 1') && document.body.innerText.replace(/\\s+/g, ' ').includes('Speaker 2')",
                   milliseconds(90000)))
      << program_->err();
  const fs::path shot = snapshot_main(*program_, home_.root(), "live-page");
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
  const std::size_t syncs = js("return (await calls('recordings.sync')).length;").get<std::size_t>();
  const std::int64_t reload_at = wall_ms();
  // The old document is marked, so that only the new one (with its bridge, its body and the test
  // hosts it reads) counts as reloaded: on a busy machine the old one answers for a while.
  program_->call({{"op", "eval"}, {"window", "main"}, {"body", "window.__beforeReload = true; setTimeout(() => location.reload(), 0); return true;"}});
  ASSERT_TRUE(wait("window.__beforeReload === undefined && window.__ZUVO__ !== undefined && document.body !== null && "
                   "globalThis.__ZUVO_E2E_HOSTS__ !== undefined"));
  // What the folder holds once the old document is gone: on a busy machine the old page goes on
  // writing and syncing between the first read and the reload.
  const Json held_state = Json::parse(slurp(upload));
  const std::size_t held = held_state["segments"].size();
  // Signed in, the reloaded page goes home; the tray's "open the recording" brings the live page.
  ASSERT_TRUE(wait(route_is("/app")));
  ASSERT_TRUE(open_live_page());
  ASSERT_TRUE(wait(kOnLivePage));
  const std::int64_t back_at = wall_ms();
  ASSERT_TRUE(eventually(
      [&] {
        const Json later = js(R"(return (await calls('recordings.sync')).slice()" + std::to_string(syncs) + R"().flatMap((c) => c.segments.map((s) => s.sp));)");
        return std::any_of(later.begin(), later.end(), [](const Json& sp) { return sp.is_number() && sp.get<int>() >= 200; });
      },
      milliseconds(90000)));
  const Json after = js("return (await calls('recordings.sync')).slice(" + std::to_string(syncs) + ");");
  // After the reload the syncs go on from the service's count that the folder kept: what the
  // service had not confirmed by then is sent again as it was held, nothing is skipped, and
  // everything past what the folder held comes from the new connection's voices.
  const std::size_t confirmed = before.value("stored", std::size_t{0});
  for (const auto& sync : after) {
    const std::size_t base = sync["base"].get<std::size_t>();
    EXPECT_GE(base, confirmed) << sync.dump().substr(0, 300);
    for (std::size_t i = 0; i < sync["segments"].size(); ++i) {
      const Json& s = sync["segments"][i];
      if (base + i < held) {
        EXPECT_EQ(s["sp"], held_state["segments"][base + i]["sp"]) << "sent again at " << base + i << ": " << s.dump();
      } else if (s["sp"].is_number()) {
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

  // The main window hidden, as most meetings are recorded: its page hears no level events, so the
  // live page's clock stands still while the island's goes on; the words it syncs meanwhile keep
  // to the recording's clock all the same (the clock check at the end), and shown again its clock
  // is the island's.
  const std::string seconds_of = "const seconds = (sel) => document.querySelector(sel).textContent.trim().split(':').reduce((a, x) => a * 60 + Number(x), 0);";
  const auto island_seconds = [&] {
    return program_->js("island", seconds_of + "return seconds('[data-elapsed]');").get<int>();
  };
  ASSERT_TRUE(program_->call({{"op", "window"}, {"window", "main"}, {"action", "hide"}})["ok"] == true);
  ASSERT_TRUE(wait("document.visibilityState === 'hidden'"));
  const Json hidden_clock = js(seconds_of + "return seconds('[data-live-time]');");
  const int island_then = island_seconds();
  ASSERT_TRUE(eventually([&] { return island_seconds() >= island_then + 3; }, milliseconds(30000)));
  EXPECT_EQ(js(seconds_of + "return seconds('[data-live-time]');"), hidden_clock);

  // Every 30 s piece brings a sync at once, not only the quiet-time check (which waits 35 s after
  // a piece). The pieces checked are those a live page was there for: not while it reloaded. The
  // run goes on until two such pieces are written and the sync after the last one came.
  const auto checked_pieces = [&] {
    std::vector<std::int64_t> out;
    for (std::int64_t at : finished_pieces(dir)) {
      if (at < reload_at || at > back_at + 1000) out.push_back(at);
    }
    return out;
  };
  ASSERT_TRUE(eventually([&] { return checked_pieces().size() >= 2; }, milliseconds(120000)))
      << "pieces written: " << finished_pieces(dir).size() << " in " << dir;
  const std::int64_t last_piece = checked_pieces().back();
  eventually([&] {
    return js("return (await logged('recordings.sync')).some((c) => c.at >= " + std::to_string(last_piece) + ");") == true;
  }, milliseconds(10000));
  const Json sync_times = js("return (await logged('recordings.sync')).map((c) => c.at);");
  for (std::int64_t piece : checked_pieces()) {
    const auto next = std::find_if(sync_times.begin(), sync_times.end(), [&](const Json& at) { return at.get<std::int64_t>() >= piece; });
    const std::int64_t delay = next == sync_times.end() ? -1 : next->get<std::int64_t>() - piece;
    // A piece that came while a sync was in flight (one that arrived just before it; a key-point
    // look syncs first) may find nothing new to send.
    const bool in_flight = std::any_of(sync_times.begin(), sync_times.end(), [&](const Json& at) {
      return at.get<std::int64_t>() < piece && at.get<std::int64_t>() >= piece - 2000;
    });
    std::cout << "piece written at " << piece << ": sync " << delay << " ms later" << std::endl;
    EXPECT_TRUE((delay >= 0 && delay <= 3000) || in_flight)
        << "no recordings.sync within 3 s of the piece written at " << piece << " (next after " << delay << " ms); syncs at "
        << sync_times.dump();
  }

  ASSERT_TRUE(program_->call({{"op", "window"}, {"window", "main"}, {"action", "show"}})["ok"] == true);
  ASSERT_TRUE(eventually([&] {
    const int island = island_seconds();
    return js(seconds_of + "return seconds('[data-live-time]');") == island && island_seconds() == island;
  }, milliseconds(10000)));

  // Finish from the live page: the words after the end frame are synced, the route is the recording.
  js("return click('Finish');");
  ASSERT_TRUE(wait("document.body.innerText.replace(/\\s+/g, ' ').includes('Finish recording?')"));
  const std::int64_t finish_mono = RunClock::now_ms();
  js("return click('Finish');");
  ASSERT_TRUE(wait("document.querySelector('[data-recording-page], [data-recording-loading], [data-recording-failed], [data-recording-missing]') !== null",
                   milliseconds(60000)));
  EXPECT_EQ(program_->js("main", kRoute), "/app/recordings/" + id);
  const Json last = js(R"(const s = await speech(); const c = s.connections[s.connections.length - 1];
    const finals = c.sent.flatMap((m) => (m.tokens ?? []).filter((t) => t.is_final && t.text.trim())).map((t) => t.text.trim());
    const synced = (await calls('recordings.sync')).flatMap((x) => x.segments.map((g) => g.t)).join(' ');
    return { ended: c.ended, lastWord: finals[finals.length - 1] ?? null, synced };)");
  EXPECT_EQ(last["ended"], true);
  ASSERT_TRUE(last["lastWord"].is_string()) << last.dump().substr(0, 400);
  EXPECT_NE(last["synced"].get<std::string>().find(last["lastWord"].get<std::string>()), std::string::npos);

  // Everything synced sits on the recording's clock: sp 1xx before the reload, 2xx after it.
  std::string body = kClockReport;
  body.replace(body.find("__STATUS__"), 10, status.dump());
  body.replace(body.find("__START_MONO__"), 14, std::to_string(run.began_ms()));
  body.replace(body.find("__FINISH_MONO__"), 15, std::to_string(finish_mono));
  const Json clock = js(body);
  std::cout << "recording clock: " << clock.dump() << std::endl;
  EXPECT_EQ(clock["problems"], Json::array()) << clock.dump().substr(0, 3000);
  ASSERT_TRUE(clock["report"].is_array() && clock["report"].size() >= 2) << clock.dump();
  EXPECT_EQ(clock["report"][0]["k"], 1);
  for (const auto& group : clock["report"]) {
    ASSERT_TRUE(group["connection"].is_number()) << "no speech connection answered the words of " << group.dump();
    EXPECT_EQ(group["offsets"].size(), 1u) << "segments of one connection at different offsets: " << group.dump();
    EXPECT_GE(group["minLag"].get<std::int64_t>(), -1500) << group.dump();
    EXPECT_LE(group["minLag"].get<std::int64_t>(), 3000) << group.dump();
  }
}

}  // namespace
}  // namespace zuvo_desktop_lib::e2e_testing
