// The whole program, end to end: the test build of the program (the shipped start plus a control
// socket that evaluates scripts in its pages) and the shipped executable, each started as its own
// process with a fresh home, on a private X display, session bus and PulseAudio.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <ctime>
#include <regex>
#include <thread>

#include "program.hpp"
#include "servers.hpp"
#include "run/run_support.hpp"
#include "zuvo/recording/device.hpp"
#include "zuvo/recording/manifest.hpp"
#include "zuvo/seal/keys.hpp"
#include "zuvo/test_servers/cpu_load.hpp"
#include "zuvo/test_servers/analysis.hpp"
#include "zuvo/test_servers/session.hpp"
#include "zuvo/test_servers/sound_server.hpp"

namespace zuvo_desktop_lib::e2e_testing {
namespace {

// Where screenshots kept for looking at go: the test's folder under the build folder, wherever
// the test was started from.
std::string output_file(const std::string& name) { return std::string(ZUVO_TEST_OUTPUT_DIR) + "/" + name; }

using zuvo_recorder::run_testing::Bytes;

// Two RandR outputs, so that a test can give GDK two monitors.
auto* const servers = ::testing::AddGlobalTestEnvironment(new Servers(ts::XvfbDisplay::Options{.outputs = 2}));

// ---- helpers ----------------------------------------------------------------------------------------

// Starts collecting the named events in the page's window.__seen as [event, payload] pairs.
void collect(Program& program, const std::string& window, const std::vector<std::string>& events) {
  program.js(window, "window.__seen = window.__seen || []; for (const e of " + Json(events).dump() +
                         ") await window.__ZUVO__.listen(e, (m) => window.__seen.push([m.event, m.payload]));"
                         " return true;");
}

// The events seen so far, after every event sent before this call has arrived: the page sends
// itself a marker through the program and waits for it.
Json seen_after_flush(Program& program, const std::string& window) {
  static int marker = 0;
  const std::string name = "e2e-flush-" + std::to_string(++marker);
  program.js(window, "await window.__ZUVO__.listen('" + name + "', () => { window.__flushed = '" + name +
                         "'; }); await window.__ZUVO__.emit('" + name + "', null); return true;");
  program.wait_page(window, "window.__flushed === '" + name + "'");
  return program.js(window, "return window.__seen;");
}

std::size_t count_of(const Json& seen, const std::string& event) {
  return static_cast<std::size_t>(
      std::count_if(seen.begin(), seen.end(), [&](const Json& e) { return e[0] == event; }));
}

// A gdbus call to the program (it owns the bus name app.zuvo); its output, or none.
std::optional<std::string> try_gdbus(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"gdbus", "call", "--session", "--dest", "app.zuvo"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto out = ts::run(argv);
  if (!out || !out->ok()) return std::nullopt;
  return out->out;
}
std::string gdbus(const std::vector<std::string>& args) {
  auto out = try_gdbus(args);
  EXPECT_TRUE(out) << "gdbus call failed: " << Json(args).dump();
  return out.value_or("");
}

const std::string kTrayItem = "/org/ayatana/NotificationItem/app_zuvo_main";

std::string tray_layout() {
  return gdbus({"--object-path", kTrayItem + "/Menu", "--method", "com.canonical.dbusmenu.GetLayout", "--", "0",
                "-1", "[]"});
}

// Chooses the tray item labelled `label` the way the desktop's tray host does.
void click_tray(const std::string& label) {
  const std::string layout = tray_layout();
  const auto at = layout.find("'label': <'" + label + "'>");
  ASSERT_NE(at, std::string::npos) << layout;
  const auto open = layout.rfind("<(", at);
  const std::string id = layout.substr(open + 2, layout.find(',', open) - open - 2);
  gdbus({"--object-path", kTrayItem + "/Menu", "--method", "com.canonical.dbusmenu.Event", id, "clicked", "<0>",
         "0"});
}

// The exported menu as the tray host reads it, one row per entry: {kind, text, enabled, checked}.
Json tray_rows() {
  const std::string layout = tray_layout();
  static const std::regex entry(R"(<\((\d+), \{([^}]*)\}, @av \[\]\)>)");
  static const std::regex label(R"('label': <'((?:[^'\\]|\\.)*)'>)");
  Json rows = Json::array();
  for (std::sregex_iterator it(layout.begin(), layout.end(), entry), end; it != end; ++it) {
    const std::string props = (*it)[2];
    Json row;
    const bool separator = props.find("'type': <'separator'>") != std::string::npos;
    const bool check = props.find("'toggle-type': <'checkmark'>") != std::string::npos;
    row["kind"] = separator ? "separator" : check ? "check" : "item";
    std::smatch text;
    // dbusmenu labels mark a mnemonic with "_" and write a literal one as "__".
    std::string shown;
    const std::string raw = std::regex_search(props, text, label) ? text[1].str() : "";
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != '_') {
        shown.push_back(raw[i]);
      } else if (i + 1 < raw.size() && raw[i + 1] == '_') {
        shown.push_back('_');
        ++i;
      }
    }
    row["text"] = shown;
    row["enabled"] = props.find("'enabled': <false>") == std::string::npos;
    row["checked"] = props.find("'toggle-state': <1>") != std::string::npos;
    rows.push_back(row);
  }
  return rows;
}

// The program's own model of its menu, in the same rows (ids dropped: the host numbers entries).
Json model_rows(Program& program) {
  Json rows = program.ok({{"op", "tray_model"}});
  for (auto& row : rows) row.erase("id");
  return rows;
}

// The exported menu equals the model once the last refresh has reached the tray.
void expect_tray_matches_model(Program& program, const std::vector<std::string>& texts) {
  Json model;
  const bool same = eventually([&] {
    model = model_rows(program);
    return tray_rows() == model;
  });
  EXPECT_TRUE(same) << "exported: " << tray_rows().dump() << "\nmodel: " << model.dump();
  std::vector<std::string> seen;
  for (const auto& row : model) seen.push_back(row["kind"] == "separator" ? "-" : row["text"].get<std::string>());
  EXPECT_EQ(seen, texts);
}

// The recording run folders under the data folder.
std::vector<fs::path> run_folders(const Home& home) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(home.data() / "recordings", ec)) {
    if (entry.is_directory()) out.push_back(entry.path());
  }
  return out;
}

// Every piece of the run opened with the recording key (unwrapped with the device key the
// program stored) and joined in seq order; the decoded audio.
zuvo_recorder::testing::Decoded decode_run(const Home& home, const Json& manifest, const fs::path& dir) {
  zuvo_desktop_lib::recording::DeviceStore store;
  const fs::path data = home.data();
  auto identity = store.load_or_create([data]() -> zuvo::Result<fs::path> { return data; });
  EXPECT_TRUE(identity);
  auto id = zuvo_seal::parse_uuid(manifest["recordingId"].get<std::string>());
  auto wrapped = zuvo_seal::decode_base64(manifest["localKey"].get<std::string>());
  EXPECT_TRUE(id && wrapped);
  if (!identity || !id || !wrapped) return {};
  auto key = zuvo_seal::unwrap_recording_key(*wrapped, (*identity)->key.bytes(), *id);
  EXPECT_TRUE(key) << "the recording key does not open with the device key";
  if (!key) return {};
  Bytes stream;
  for (const auto& piece : manifest["pieces"]) {
    auto opened = zuvo_recorder::run_testing::open_sealed_piece(
        zuvo_recorder::run_testing::read_file(dir / piece["file"].get<std::string>()), key->data());
    EXPECT_TRUE(opened) << piece.dump();
    if (opened) stream.insert(stream.end(), opened->begin(), opened->end());
  }
  EXPECT_TRUE(zuvo_recorder::run_testing::ends_with_eos(stream)) << "the last piece ends the stream";
  return zuvo_recorder::testing::decode(stream);
}

// Starts a microphone recording from the page; its status.
Json start_mic_recording(Program& program) {
  return program.js("main", "return await window.__ZUVO__.invoke('start_recording', {source: 'mic'});",
                    milliseconds(30000));
}

// ---- start-up, main window, tray ------------------------------------------------------------------

TEST(Startup, MainWindowWithoutTitleBarTrayAndNothingWritten) {
  Home home;
  Program program(home, {});
  ASSERT_TRUE(program.ready());

  const Json windows = program.windows();
  ASSERT_TRUE(windows.contains("main")) << windows.dump();
  EXPECT_EQ(windows.size(), 1u) << "only main is built at start: " << windows.dump();
  EXPECT_EQ(windows["main"]["visible"], true);
  EXPECT_EQ(windows["main"]["decorated"], false);
  // The page's own view of it: served from the embedded application, titled by the context.
  EXPECT_EQ(program.js("main", "return [document.title, location.href, await window.__ZUVO__.invoke("
                               "'plugin:window|is_decorated')];"),
            Json::array({"Zuvo", "zuvo-app://localhost/index.html", false}));

  // The tray: id main on the session bus, titled Zuvo, menu open and quit.
  const std::string title = gdbus({"--object-path", kTrayItem, "--method", "org.freedesktop.DBus.Properties.Get",
                                   "org.kde.StatusNotifierItem", "Title"});
  EXPECT_NE(title.find("'Zuvo'"), std::string::npos) << title;
  const std::string layout = tray_layout();
  EXPECT_NE(layout.find("'label': <'Open Zuvo'>"), std::string::npos) << layout;
  EXPECT_NE(layout.find("'label': <'Quit Zuvo'>"), std::string::npos) << layout;

  // The main window as it looks, for the record.
  const fs::path shot = home.root() / "main-window.png";
  program.ok({{"op", "snapshot"}, {"window", "main"}, {"path", shot.string()}});
  EXPECT_GT(fs::file_size(shot), 1000u);
  if (const char* keep = std::getenv("ZUVO_E2E_SCREENSHOT")) fs::copy_file(shot, keep, fs::copy_options::overwrite_existing);

  // Start-up reads settings.json and island.json but writes neither.
  EXPECT_FALSE(fs::exists(home.config() / "settings.json"));
  EXPECT_FALSE(fs::exists(home.config() / "island.json"));

  ASSERT_EQ(program.terminate(), 0);
#ifndef ZUVO_E2E_UPDATES_BASE_SET
  EXPECT_EQ(lines_with(program.out(), "updates_off").size(), 1u) << program.out();
#endif
}

TEST(MainWindow, CloseHidesItAndWindowOpenedFollowsOnlyAHiddenMain) {
  Home home;
  Program program(home, {});
  ASSERT_TRUE(program.ready());
  collect(program, "main", {"window-opened"});

  // Open while shown: raised, no event.
  program.ok({{"op", "tray"}, {"id", "open"}});
  EXPECT_EQ(count_of(seen_after_flush(program, "main"), "window-opened"), 0u);

  // The page's close control: the close is cancelled, the window hides, the program runs on.
  EXPECT_EQ(program.js("main", "return await window.__ZUVO__.invoke('plugin:window|close');"), Json());
  ASSERT_TRUE(eventually([&] { return program.windows()["main"]["visible"] == false; }));
  EXPECT_TRUE(program.child().running());

  // Open while hidden: shown, and window-opened (null) once.
  program.ok({{"op", "tray"}, {"id", "open"}});
  ASSERT_TRUE(eventually([&] { return program.windows()["main"]["visible"] == true; }));
  program.ok({{"op", "open_main_window"}});
  const Json seen = seen_after_flush(program, "main");
  EXPECT_EQ(seen, Json::array({Json::array({"window-opened", nullptr})})) << seen.dump();

  // A minimised main comes back through open without window-opened (it was visible).
  program.ok({{"op", "window"}, {"action", "minimize"}});
  program.ok({{"op", "open_main_window"}});
  EXPECT_EQ(count_of(seen_after_flush(program, "main"), "window-opened"), 1u);
  EXPECT_EQ(program.terminate(), 0);
}

TEST(SecondLaunch, HandsOverItsArgumentsAndRaisesMainSendingOnlyASingleZuvoLink) {
  Home home;
  Program first(home, {});
  ASSERT_TRUE(first.ready());
  collect(first, "main", {"deep-link://new-url", "window-opened"});

  struct Case {
    std::vector<std::string> args;
    Json links;  // the deep-link events the first instance has sent after this launch
  };
  const std::vector<Case> cases = {
      {{"zuvo://auth?code=abc"}, Json::array({Json::array({"zuvo://auth?code=abc"})})},
      {{"zuvo://auth?code=one", "zuvo://auth?code=two"}, Json::array({Json::array({"zuvo://auth?code=abc"})})},
      {{"https://example.com/auth?code=abc"}, Json::array({Json::array({"zuvo://auth?code=abc"})})},
      {{}, Json::array({Json::array({"zuvo://auth?code=abc"})})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Json(c.args).dump());
    first.ok({{"op", "window"}, {"action", "hide"}});
    ASSERT_TRUE(eventually([&] { return first.windows()["main"]["visible"] == false; }));

    Program second(home, Launch{.program = ZUVO_SHIPPED_PROGRAM, .args = c.args, .control = false});
    EXPECT_EQ(second.child().wait_for(milliseconds(30000)), 0) << second.err();
    EXPECT_EQ(second.out(), "") << "the second launch ends before any setup";

    ASSERT_TRUE(eventually([&] { return first.windows()["main"]["visible"] == true; }));
    const Json seen = seen_after_flush(first, "main");
    Json links = Json::array();
    for (const auto& e : seen) {
      if (e[0] == "deep-link://new-url") links.push_back(e[1]);
    }
    EXPECT_EQ(links, c.links) << seen.dump();
    EXPECT_EQ(count_of(seen, "window-opened"), 0u) << "raising main is not an opening: " << seen.dump();
  }
  // The page reads the last link as the current one.
  EXPECT_EQ(first.js("main", "return await window.__ZUVO__.invoke('plugin:deep-link|get_current');"),
            Json::array({"zuvo://auth?code=abc"}));
  EXPECT_EQ(first.terminate(), 0);
}

// ---- the bridge and the embedded application -------------------------------------------------------

TEST(Bridge, UnknownCommandsArgumentErrorsAndTheGrantsOfEachWindow) {
  Home home;
  Program program(home, {});
  ASSERT_TRUE(program.ready());
  // The island and the prompt as test windows with their own pages.
  for (const char* label : {"island", "prompt"}) {
    program.ok({{"op", "build_window"}, {"label", label}, {"url", std::string(label) + ".html"}});
    ASSERT_TRUE(program.wait_page(label, "window.__ZUVO__ !== undefined"));
  }
  const std::string probe = R"(
    const outcome = (p) => p.then((v) => ['ok', v === undefined ? null : v], (e) => ['error', String(e)]);
    return {
      unknown: await outcome(window.__ZUVO__.invoke('no_such_command', {})),
      badArgs: await outcome(window.__ZUVO__.invoke('start_recording', {source: 5})),
      query: (await outcome(window.__ZUVO__.invoke('plugin:window|is_decorated')))[0],
    };)";
  for (const char* label : {"main", "island", "prompt"}) {
    SCOPED_TRACE(label);
    const Json seen = program.js(label, probe);
    EXPECT_EQ(seen["unknown"], Json::array({"error", "Command no_such_command not found"}));
    EXPECT_EQ(seen["badArgs"][0], "error");
    EXPECT_EQ(seen["badArgs"][1].get<std::string>().rfind("invalid args `source` for command `start_recording`: ", 0),
              0u)
        << seen["badArgs"].dump();
    EXPECT_EQ(seen["query"], "ok");
  }
  // Closing is granted to main only.
  for (const char* label : {"island", "prompt"}) {
    const Json close = program.js(label, R"(
      return await window.__ZUVO__.invoke('plugin:window|close').then(() => 'closed', (e) => 'refused: ' + e);)");
    EXPECT_EQ(close.get<std::string>().rfind("refused: ", 0), 0u) << label << ": " << close.dump();
  }
  const Json windows = program.windows();
  EXPECT_TRUE(windows.contains("island") && windows.contains("prompt")) << windows.dump();
  EXPECT_EQ(program.terminate(), 0);
}

// The page's helpers for deep values: deep(n) is n nested lists; raw(command, args, key, n)
// invokes with the argument `key` set to n nested lists written straight into the message's text
// (deeper than the page's own JSON writer goes), or, with key null, a message key beside "args".
const std::string kDeepHelpers = R"(
    const deep = (n) => { let v = []; for (let i = 1; i < n; i++) v = [v]; return v; };
    const outcome = (p) => p.then((v) => ['ok', v === undefined ? null : v], (e) => ['error', String(e)]);
    const raw = (command, args, key, n) => {
      const real = JSON.stringify;
      const text = '['.repeat(n) + ']'.repeat(n);
      JSON.stringify = (message) => {
        JSON.stringify = real;
        const t = real(message);
        if (key === null) return t.slice(0, -1) + ',"extra":' + text + '}';
        return t.replace('"__deep__":0', real(key) + ':' + text);
      };
      return outcome(window.__ZUVO__.invoke(command, {...args, __deep__: 0}));
    };
)";

// Arguments nest at most 128 levels: deeper ones are refused with the usual argument error while
// the message is read, through an ordinary invoke and a hand-made message alike; the program
// stays alive and answers.
TEST(Bridge, ArgumentsDeeperThanTheirLimitAreRefused) {
  Home home;
  Program program(home, {});
  ASSERT_TRUE(program.ready());
  const std::string too_deep = "recursion limit exceeded";
  const struct {
    int depth;
    bool accepted;
  } invokes[] = {{1, true}, {64, true}, {128, true}, {129, false}, {30000, false}};
  for (const auto& c : invokes) {
    SCOPED_TRACE(c.depth);
    const Json seen = program.js("main", kDeepHelpers + "const n = " + std::to_string(c.depth) + R"(;
      return [await outcome(window.__ZUVO__.invoke('upload_mark', {dir: '/nowhere', state: deep(n)})),
              await outcome(window.__ZUVO__.invoke('plugin:event|emit', {event: 'deep', payload: deep(n)}))];)",
                                 milliseconds(60000));
    if (c.accepted) {
      // The folder is looked at only once both arguments were read.
      EXPECT_EQ(seen[0][0], "error");
      EXPECT_EQ(seen[0][1].get<std::string>().find("invalid args"), std::string::npos) << seen[0].dump();
      EXPECT_EQ(seen[1], Json::array({"ok", nullptr}));
    } else {
      EXPECT_EQ(seen[0], Json::array({"error", "invalid args `state` for command `upload_mark`: " + too_deep}));
      EXPECT_EQ(seen[1], Json::array({"error", "invalid args `payload` for command `plugin:event|emit`: " + too_deep}));
    }
  }
  const Json raw = program.js("main", kDeepHelpers + R"(
    return [await raw('start_recording', {source: 'mic'}, 'into', 1000000),
            await raw('plugin:event|emit', {event: 'deep'}, 'payload', 1000000),
            await raw('upload_mark', {dir: '/nowhere'}, 'state', 129),
            await raw('recording_status', {}, null, 1000000)];)",
                              milliseconds(120000));
  ASSERT_EQ(raw.size(), 4u) << raw.dump().substr(0, 500);
  EXPECT_EQ(raw[0], Json::array({"error", "invalid args `into` for command `start_recording`: " + too_deep}));
  EXPECT_EQ(raw[1], Json::array({"error", "invalid args `payload` for command `plugin:event|emit`: " + too_deep}));
  EXPECT_EQ(raw[2], Json::array({"error", "invalid args `state` for command `upload_mark`: " + too_deep}));
  EXPECT_EQ(raw[3][0], "error") << "a deep value beside the arguments refuses the message";
  EXPECT_TRUE(run_folders(home).empty());
  EXPECT_EQ(program.js("main", "return await window.__ZUVO__.invoke('recording_status');"), Json());
  EXPECT_TRUE(program.child().running());
  EXPECT_EQ(program.terminate(), 0);
}

TEST(Serving, FallbacksPolicyRunTimeStylesInlineScriptsAndOtherOrigins) {
  Home home;
  Program program(home, {});
  ASSERT_TRUE(program.ready());
  const Json served = program.js("main", R"(
    // Each HTML answer carries a fresh nonce on its script elements; the rest is the page as built.
    const get = async (p) => {
      const r = await fetch(p);
      return [(await r.text()).replace(/ nonce="[^"]*"/g, ''), r.headers.get('content-security-policy')];
    };
    const [index, policy] = await get('/index.html');
    const [settings] = await get('/app/settings');
    const [missing] = await get('/assets/missing-00000000.js');
    return {same: settings === index, missingIsIndex: missing === index, policy,
            isIndex: index.includes('<title>Zuvo</title>')};)");
  EXPECT_EQ(served["isIndex"], true);
  EXPECT_EQ(served["same"], true);
  EXPECT_EQ(served["missingIsIndex"], true);
  const std::string policy = served["policy"].get<std::string>();
  EXPECT_NE(policy.find("script-src 'self' 'nonce-"), std::string::npos) << policy;
  EXPECT_NE(policy.find("'sha256-"), std::string::npos) << "script hashes in script-src: " << policy;
  EXPECT_NE(policy.find("style-src 'self' 'unsafe-inline'"), std::string::npos) << policy;
  EXPECT_EQ(policy.find("style-src 'self' 'unsafe-inline' '"), std::string::npos) << "style-src unchanged: " << policy;
  EXPECT_NE(policy.find("frame-src 'none'"), std::string::npos) << policy;

  EXPECT_EQ(program.js("main", R"(
    const style = document.createElement('style');
    style.textContent = 'body { --e2e-probe: applied; }';
    document.head.appendChild(style);
    const script = document.createElement('script');
    script.textContent = 'window.__inlineRan = true;';
    document.head.appendChild(script);
    return [getComputedStyle(document.body).getPropertyValue('--e2e-probe').trim(), window.__inlineRan === true];)"),
            Json::array({"applied", false}));

  // A page of another origin in one of the program's windows gets no bridge and is refused.
  const fs::path foreign = home.root() / "foreign.html";
  std::ofstream(foreign) << "<!doctype html><title>foreign</title>elsewhere";
  program.ok({{"op", "build_window"}, {"label", "elsewhere"}, {"url", "index.html"}});
  ASSERT_TRUE(program.wait_page("elsewhere", "window.__ZUVO__ !== undefined"));
  program.ok({{"op", "load_foreign"}, {"window", "elsewhere"}, {"uri", "file://" + foreign.string()}});
  ASSERT_TRUE(program.wait_page("elsewhere", "location.protocol === 'file:' && document.readyState === 'complete'"));
  EXPECT_EQ(program.js("elsewhere", R"(
    const direct = await window.webkit.messageHandlers.zuvoIpc
        .postMessage(JSON.stringify({token: 'x', cmd: 'recording_status', args: {}}))
        .then(() => 'answered', () => 'refused');
    return [typeof window.__ZUVO__, direct];)"),
            Json::array({"undefined", "refused"}));
  EXPECT_EQ(program.terminate(), 0);
}

// ---- recording through the page, raw bytes, and the exits ------------------------------------------

class Recording : public ::testing::Test {
 protected:
  void SetUp() override {
    auto tone = Servers::pa().play_tone("micfeed", 440, 120);
    ASSERT_TRUE(tone) << tone.error();
  }
  void TearDown() override { Servers::pa().stop_tones(); }
};

TEST_F(Recording, APageRecordsTheMicrophoneAndMovesRawBytesBothWays) {
  Home home;
  home.write_config("../user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
  fs::create_directories(home.home() / "Downloads");
  Program program(home, {});
  ASSERT_TRUE(program.ready());
  collect(program, "main", {"recorder:started", "recorder:level", "recorder:stopped"});

  EXPECT_EQ(program.js("main", "return await window.__ZUVO__.invoke('recording_status');"), Json());
  const Json status = start_mic_recording(program);
  ASSERT_TRUE(status.is_object()) << status.dump();
  ASSERT_TRUE(program.wait_page("main", "window.__seen.filter((e) => e[0] === 'recorder:level').length >= 3"));
  const Json summary = program.js("main", "return await window.__ZUVO__.invoke('stop_recording');", milliseconds(30000));
  ASSERT_TRUE(summary.is_object()) << summary.dump();
  ASSERT_TRUE(program.wait_page("main", "window.__seen.some((e) => e[0] === 'recorder:stopped')"));
  const Json seen = program.js("main", "return window.__seen;");
  EXPECT_EQ(seen[0][0], "recorder:started") << seen.dump();
  EXPECT_EQ(count_of(seen, "recorder:started"), 1u);
  EXPECT_EQ(count_of(seen, "recorder:stopped"), 1u);
  EXPECT_EQ(program.js("main", "return await window.__ZUVO__.invoke('recording_status');"), Json());

  // Raw bytes out: the first piece as upload_piece answers it is the file on disk.
  const auto folders = run_folders(home);
  ASSERT_EQ(folders.size(), 1u);
  const Json manifest = Json::parse(slurp(folders[0] / "recording.json"));
  ASSERT_FALSE(manifest["pieces"].empty()) << manifest.dump();
  const std::string first_piece = slurp(folders[0] / manifest["pieces"][0]["file"].get<std::string>());
  const Json piece = program.js("main", "const body = await window.__ZUVO__.invoke('upload_piece', {dir: " +
                                            Json(folders[0].string()).dump() +
                                            ", seq: 0}); return Array.from(new Uint8Array(body));");
  ASSERT_TRUE(piece.is_array()) << piece.dump().substr(0, 200);
  EXPECT_EQ(piece.size(), first_piece.size());
  EXPECT_TRUE(std::equal(piece.begin(), piece.end(), first_piece.begin(),
                         [](const Json& a, char b) { return a.get<int>() == static_cast<unsigned char>(b); }));

  // Raw bytes in: every byte value, with a file name outside ASCII in the header.
  const Json saved = program.js("main", R"(
    const bytes = new Uint8Array(512).map((_, i) => i % 256);
    const name = encodeURIComponent('Zusammenfassung – Überblick.bin');
    return await window.__ZUVO__.invoke('save_download', bytes, {headers: {'x-file-name': name}});)");
  const fs::path file = home.home() / "Downloads" / "Zusammenfassung – Überblick.bin";
  EXPECT_EQ(saved, file.string());
  ASSERT_TRUE(fs::exists(file)) << saved.dump();
  const std::string written = slurp(file);
  ASSERT_EQ(written.size(), 512u);
  for (std::size_t i = 0; i < written.size(); ++i) ASSERT_EQ(static_cast<unsigned char>(written[i]), i % 256) << i;
  EXPECT_EQ(program.terminate(), 0);
}

// A page-given device name of 1 MB: the start goes on with the default microphone, and the log
// line that names the device carries its first kilobyte and an ellipsis.
TEST_F(Recording, AHugeDeviceNameIsLoggedCut) {
  Home home;
  Program program(home, {});
  ASSERT_TRUE(program.ready());
  const Json status = program.js("main", R"(
    return await window.__ZUVO__.invoke('start_recording', {source: 'mic', device: 'd'.repeat(1 << 20)});)",
                                 milliseconds(30000));
  ASSERT_TRUE(status.is_object()) << status.dump();
  ASSERT_TRUE(program.js("main", "return await window.__ZUVO__.invoke('stop_recording');", milliseconds(30000))
                  .is_object());
  ASSERT_EQ(program.terminate(), 0);
  const std::string out = program.out();
  const auto named = lines_with(out, std::string(1024, 'd'));
  ASSERT_FALSE(named.empty()) << "the device's name is logged";
  for (const auto& line : named) {
    EXPECT_LT(line.size(), 1400u);
    EXPECT_NE(line.find(std::string(1024, 'd') + "\u2026"), std::string::npos) << line.substr(0, 200);
  }
  for (const auto& line : lines_with(out, "")) EXPECT_LT(line.size(), 8192u) << line.substr(0, 200);
}

// Quitting while a recording runs: the process ends only once the run is saved.
void expect_saved_run(const Home& home) {
  const auto folders = run_folders(home);
  ASSERT_EQ(folders.size(), 1u);
  const Json manifest = Json::parse(slurp(folders[0] / "recording.json"));
  EXPECT_TRUE(manifest["finishedAtMs"].is_number()) << manifest.dump();
  ASSERT_FALSE(manifest["pieces"].empty()) << manifest.dump();
  const auto decoded = decode_run(home, manifest, folders[0]);
  ASSERT_TRUE(decoded.ok);
  EXPECT_GE(decoded.frames_read, 48000) << "at least a second of audio";
}

TEST_F(Recording, QuitFromTheTrayWhileRecordingSavesTheRunBeforeTheProcessEnds) {
  Home home;
  Program program(home, {});
  ASSERT_TRUE(program.ready());
  collect(program, "main", {"recorder:level"});
  ASSERT_TRUE(start_mic_recording(program).is_object());
  ASSERT_TRUE(program.wait_page("main", "window.__seen.length >= 15"));
  click_tray("Quit Zuvo");
  EXPECT_EQ(program.child().wait_for(milliseconds(60000)), 0) << program.err();
  expect_saved_run(home);
}

TEST_F(Recording, SigtermWhileRecordingSavesTheRunBeforeTheProcessEnds) {
  Home home;
  Program program(home, {});
  ASSERT_TRUE(program.ready());
  collect(program, "main", {"recorder:level"});
  ASSERT_TRUE(start_mic_recording(program).is_object());
  ASSERT_TRUE(program.wait_page("main", "window.__seen.length >= 15"));
  EXPECT_EQ(program.terminate(), 0) << program.err();
  expect_saved_run(home);
}

// Counts the recorder's level and audio events in the page (window.__counts).
void count_recorder_events(Program& program, const std::string& window) {
  program.js(window, R"(
    window.__counts = {level: 0, audio: 0};
    await window.__ZUVO__.listen('recorder:level', () => window.__counts.level++);
    await window.__ZUVO__.listen('recorder:audio', () => window.__counts.audio++);
    return true;)");
}

// Recordings with the level and audio events flowing into every window, page reloads, windows
// closed and rebuilt, calls whose windows are gone before they are answered, while busy threads
// load the processor; then a thousand upload_piece answers of a real piece, each byte-exact, and
// the process still there once it has been idle long enough for WebKit to release its script
// context.
TEST_F(Recording, RecordingsReloadsClosedWindowsAndThousandsOfPieceAnswersUnderLoad) {
  Home home;
  Program program(home, {});
  ASSERT_TRUE(program.ready());
  std::optional<ts::CpuLoad> load(std::in_place, ts::CpuLoad::half_of_processors(3));
  count_recorder_events(program, "main");

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_TRUE(start_mic_recording(program).is_object());
    for (int step = 0; step < 4; ++step) {
      for (const char* label : {"island", "prompt"}) {
        // The program builds its own island at a start; a window destroyed before is built here.
        const Json built = program.call({{"op", "build_window"}, {"label", label}, {"url", std::string(label) + ".html"}});
        ASSERT_TRUE(built["ok"] == true || built["error"] == "a window labelled `" + std::string(label) + "` already exists")
            << built.dump();
        ASSERT_TRUE(program.wait_page(label, "window.__ZUVO__ !== undefined"));
        count_recorder_events(program, label);
      }
      ASSERT_TRUE(program.wait_page("island", "window.__counts.level >= 5 && window.__counts.audio >= 5"));
      // Calls answered later, on other threads, by then to windows that are gone or reloaded.
      const std::string calls = R"(
        for (let i = 0; i < 10; i++) {
          window.__ZUVO__.invoke('list_input_devices').catch(() => {});
          window.__ZUVO__.invoke('permission_status', {kind: 'microphone'}).catch(() => {});
          window.__ZUVO__.invoke('recordings_dir').catch(() => {});
        }
        return true;)";
      program.js("island", calls);
      program.js("prompt", calls);
      program.js("main", calls);
      program.js("main", "window.__reloading = true; setTimeout(() => location.reload(), 0); return true;");
      program.ok({{"op", "window"}, {"window", "island"}, {"action", "destroy"}});
      program.ok({{"op", "window"}, {"window", "prompt"}, {"action", "destroy"}});
      ASSERT_TRUE(program.wait_page(
          "main", "!window.__reloading && document.readyState === 'complete' && window.__ZUVO__ !== undefined"));
      count_recorder_events(program, "main");
      ASSERT_TRUE(program.wait_page("main", "window.__counts.level >= 5 && window.__counts.audio >= 5"));
    }
    const Json summary = program.js("main", "return await window.__ZUVO__.invoke('stop_recording');", milliseconds(30000));
    ASSERT_TRUE(summary.is_object()) << summary.dump();
  }

  // The largest piece of the runs, as upload_piece answers it, against the file; then a thousand more.
  fs::path dir, file;
  int seq = 0;
  for (const auto& folder : run_folders(home)) {
    const Json manifest = Json::parse(slurp(folder / "recording.json"));
    for (const auto& piece : manifest["pieces"]) {
      const fs::path path = folder / piece["file"].get<std::string>();
      if (file.empty() || fs::file_size(path) > fs::file_size(file)) {
        dir = folder;
        file = path;
        seq = piece["seq"].get<int>();
      }
    }
  }
  ASSERT_FALSE(file.empty());
  const std::string bytes = slurp(file);
  ASSERT_GE(bytes.size(), 5000u) << "a piece of several seconds";
  const std::string call = "window.__ZUVO__.invoke('upload_piece', {dir: " + Json(dir.string()).dump() +
                           ", seq: " + std::to_string(seq) + "})";
  const Json first = program.js("main", "window.__piece = new Uint8Array(await " + call +
                                            "); return Array.from(window.__piece);");
  ASSERT_TRUE(first.is_array()) << first.dump().substr(0, 200);
  ASSERT_EQ(first.size(), bytes.size());
  EXPECT_TRUE(std::equal(first.begin(), first.end(), bytes.begin(),
                         [](const Json& a, char b) { return a.get<int>() == static_cast<unsigned char>(b); }));
  for (int done = 0; done < 1000; done += 100) {
    const Json checked = program.js("main", R"(
      const expected = window.__piece;
      let same = 0, failure = null, next = 0;
      const worker = async () => {
        while (next < 100 && failure === null) {
          next++;
          try {
            const body = new Uint8Array(await )" + call + R"();
            if (body.length !== expected.length) failure = `length ${body.length}`;
            else if (!body.every((b, i) => b === expected[i])) failure = 'bytes differ';
            else same++;
          } catch (error) {
            failure = String(error);
          }
        }
      };
      await Promise.all([worker(), worker(), worker(), worker()]);
      return {same, failure};)", milliseconds(60000));
    ASSERT_TRUE(checked.is_object()) << "after " << done << " answers; stderr:\n" << program.err();
    ASSERT_EQ(checked["failure"], nullptr) << "after " << done << " answers";
    ASSERT_EQ(checked["same"], 100);
  }
  load.reset();
  std::this_thread::sleep_for(std::chrono::seconds(15));
  ASSERT_TRUE(program.child().running()) << program.err();
  EXPECT_EQ(program.js("main", "return await window.__ZUVO__.invoke('recording_status');"), Json());
  EXPECT_EQ(program.terminate(), 0) << program.err();
}

// ---- the tray menu --------------------------------------------------------------------------------------

TEST_F(Recording, TheExportedTrayMenuFollowsRecordingPendingAppsTheMeetingSettingAndAReadyUpdate) {
  Home home;
  Program program(home, {});
  ASSERT_TRUE(program.ready());
  collect(program, "main", {"meeting:settings", "ui:confirm-start", "ui:confirm-finish", "recorder:started"});

  expect_tray_matches_model(program, {"Open Zuvo", "Record", "-", "Ask when a meeting starts", "-", "Quit Zuvo"});
  EXPECT_EQ(tray_rows()[3]["checked"], true);

  // The application detected last is offered; its name is plain text, not a mnemonic.
  program.ok({{"op", "pend_app"}, {"id", "com.first"}, {"name", "First"}});
  program.ok({{"op", "pend_app"}, {"id", "org.team_chat"}, {"name", "Team_Chat"}});
  expect_tray_matches_model(program,
                            {"Open Zuvo", "Record Team_Chat call", "-", "Ask when a meeting starts", "-", "Quit Zuvo"});
  EXPECT_NE(tray_layout().find("'label': <'Record Team__Chat call'>"), std::string::npos) << tray_layout();

  // A required update while recording: stop, and the update item disabled until the end.
  program.ok({{"op", "ready_update"}, {"version", "2.0.0"}, {"minimum", "1.0.0"}});
  ASSERT_TRUE(start_mic_recording(program).is_object());
  expect_tray_matches_model(program, {"Open Zuvo", "Stop recording", "-", "Ask when a meeting starts", "-",
                                      "Update to 2.0.0 after this recording", "-", "Quit Zuvo"});
  EXPECT_EQ(tray_rows()[5]["enabled"], false);
  program.ok({{"op", "tray"}, {"id", "update"}});  // as if chosen despite being disabled
  EXPECT_EQ(program.js("main", "try { await window.__ZUVO__.invoke('update_install'); return 'installed'; }"
                               " catch (e) { return String(e.message ?? e); }"),
            "Finish the recording first; the update restarts the app.");
  // Compared without key order: the main page's application reorders the answer's keys.
  EXPECT_EQ(nlohmann::json::parse(program.js("main", "return await window.__ZUVO__.invoke('update_status');").dump()),
            nlohmann::json::parse(R"({"version":"2.0.0","notes":null,"required":true})"))
      << "the refusals leave the update ready";
  ASSERT_TRUE(program.wait_out("update_install_failed"));
  EXPECT_EQ(lines_with(program.out(), "update_install_failed").size(), 1u);
  EXPECT_NE(program.out().find("Finish the recording first; the update restarts the app."), std::string::npos);

  // Stop only asks the page; the recording runs on.
  click_tray("Stop recording");
  ASSERT_TRUE(program.wait_page("main", "window.__seen.some((e) => e[0] === 'ui:confirm-finish')"));
  EXPECT_TRUE(program.js("main", "return await window.__ZUVO__.invoke('recording_status');").is_object());
  ASSERT_TRUE(program.js("main", "return await window.__ZUVO__.invoke('stop_recording');", milliseconds(30000))
                  .is_object());
  expect_tray_matches_model(program, {"Open Zuvo", "Record Team_Chat call", "-", "Ask when a meeting starts", "-",
                                      "Update required: restart to update to 2.0.0", "-", "Quit Zuvo"});
  EXPECT_EQ(tray_rows()[5]["enabled"], true);

  // Ask, twice: settings.json follows, meeting:settings goes out, the check mark follows.
  for (const bool expected : {false, true}) {
    click_tray("Ask when a meeting starts");
    ASSERT_TRUE(eventually([&] {
      return fs::exists(home.config() / "settings.json") &&
             Json::parse(slurp(home.config() / "settings.json"))["detectMeetings"] == expected;
    }));
    expect_tray_matches_model(program, {"Open Zuvo", "Record Team_Chat call", "-", "Ask when a meeting starts", "-",
                                        "Update required: restart to update to 2.0.0", "-", "Quit Zuvo"});
    EXPECT_EQ(tray_rows()[3]["checked"], expected);
  }
  const Json seen = seen_after_flush(program, "main");
  Json settings_events = Json::array();
  for (const auto& e : seen) {
    if (e[0] == "meeting:settings") settings_events.push_back(e[1]["detectMeetings"]);
  }
  EXPECT_EQ(settings_events, Json::array({false, true})) << seen.dump();
  EXPECT_EQ(count_of(seen, "ui:confirm-start"), 0u);
  EXPECT_EQ(program.terminate(), 0);
}

TEST(Tray, RecordAsksThePageAndAFailedSaveOfTheMeetingToggleIsAWarning) {
  Home home;
  // settings.json cannot be written: a folder stands where its partial file goes.
  fs::create_directories(home.config() / "settings.json.partial");
  Program program(home, {});
  ASSERT_TRUE(program.ready());
  collect(program, "main", {"meeting:settings", "ui:confirm-start"});

  click_tray("Record");
  ASSERT_TRUE(program.wait_page("main", "window.__seen.some((e) => e[0] === 'ui:confirm-start')"));
  EXPECT_TRUE(program.js("main", "return await window.__ZUVO__.invoke('recording_status');").is_null());

  program.ok({{"op", "tray"}, {"id", "ask"}});
  ASSERT_TRUE(program.wait_out("meeting_settings_save_failed"));
  const auto warned = lines_with(program.out(), "meeting_settings_save_failed");
  ASSERT_EQ(warned.size(), 1u) << program.out();
  EXPECT_NE(warned[0].find("WARN"), std::string::npos) << warned[0];
  EXPECT_NE(warned[0].find("zuvo_desktop_lib::tray"), std::string::npos) << warned[0];
  // In force for this run, without an event.
  EXPECT_EQ(program.ok({{"op", "meeting_state"}})["detectEnabled"], false);
#ifndef ZUVO_E2E_UPDATES_BASE_SET
  // A build without an update base: nothing is ever ready.
  EXPECT_EQ(program.js("main", "return await window.__ZUVO__.invoke('update_status');"), Json());
#endif
  EXPECT_EQ(count_of(seen_after_flush(program, "main"), "meeting:settings"), 0u);
  EXPECT_EQ(program.terminate(), 0);
}

TEST(Tray, TheIconFileIsNamedForItsProcessSoAnotherInstanceLeavesItAlone) {
  Home home;
  const auto run_dir = home.root() / "run";
  fs::create_directories(run_dir);
  fs::permissions(run_dir, fs::perms::owner_all);
  Launch launch;
  launch.env.emplace_back("XDG_RUNTIME_DIR", run_dir.string());
  Program first(home, launch);
  ASSERT_TRUE(first.ready());
  const std::string icon = gdbus({"--object-path", kTrayItem, "--method", "org.freedesktop.DBus.Properties.Get",
                                  "org.kde.StatusNotifierItem", "IconName"});
  const std::string pid = std::to_string(first.child().pid());
  EXPECT_NE(icon.find("/tray-main-" + pid + "-"), std::string::npos) << icon;

  // A second instance on a bus of its own shares the runtime folder; its end removes only its icon.
  auto bus = ts::SessionBus::start({.export_environment = false});
  ASSERT_TRUE(bus) << bus.error();
  Launch other = launch;
  other.env.emplace_back("DBUS_SESSION_BUS_ADDRESS", bus.value()->address());
  {
    Program second(home, other);
    ASSERT_TRUE(second.ready());
    EXPECT_EQ(second.terminate(), 0);
  }
  std::vector<std::string> icons;
  for (const auto& entry : fs::directory_iterator(run_dir / "app.zuvo")) {
    if (entry.path().filename().string().starts_with("tray-")) icons.push_back(entry.path().filename());
  }
  EXPECT_EQ(icons, std::vector<std::string>{"tray-main-" + pid + "-1.png"});
  EXPECT_EQ(first.terminate(), 0);
}

TEST(SecondLaunch, WithoutADisplayItStillHandsItsLinkOver) {
  Home home;
  Program first(home, {});
  ASSERT_TRUE(first.ready());
  collect(first, "main", {"deep-link://new-url"});
  Program second(home, Launch{.program = ZUVO_SHIPPED_PROGRAM,
                              .args = {"zuvo://auth?code=headless"},
                              .unset = {"DISPLAY", "WAYLAND_DISPLAY"},
                              .control = false});
  EXPECT_EQ(second.child().wait_for(milliseconds(30000)), 0) << second.err();
  ASSERT_TRUE(first.wait_page("main", "window.__seen.length >= 1"));
  EXPECT_EQ(first.js("main", "return window.__seen;"),
            Json::array({Json::array({"deep-link://new-url", Json::array({"zuvo://auth?code=headless"})})}));
  EXPECT_EQ(first.terminate(), 0);
}

// ---- meeting settings as start-up reads them ----------------------------------------------------------

TEST(Settings, DetectionSettingsAndIslandPlacementAsReadAtStartAndNothingWritten) {
  const Json defaults = Json::parse(R"({"detectMeetings":true,"respectFocus":false,"ignoredApps":[],"alwaysAskApps":[]})");
  struct Case {
    const char* name;
    std::optional<std::string> settings, island;
    Json expected_settings, expected_placement;
  };
  const std::vector<Case> cases = {
      {"missing", std::nullopt, std::nullopt, defaults, Json()},
      {"only detectMeetings", R"({"detectMeetings": false})", R"({"x": 10, "y": 20.5})",
       Json::parse(R"({"detectMeetings":false,"respectFocus":false,"ignoredApps":[],"alwaysAskApps":[]})"),
       Json::parse(R"({"x":10.0,"y":20.5,"monitor":null})")},
      {"valid with apps, as an array", R"([true, true, [{"id": "zoom", "name": "Zoom", "x": 1}], [["meet", "Meet"]]])",
       R"([1, 2, "HDMI-1"])",
       Json::parse(
           R"({"detectMeetings":true,"respectFocus":true,"ignoredApps":[{"id":"zoom","name":"Zoom"}],"alwaysAskApps":[{"id":"meet","name":"Meet"}]})"),
       Json::parse(R"({"x":1.0,"y":2.0,"monitor":"HDMI-1"})")},
      {"invalid", R"({"detectMeetings": false,)", R"({"x": 10})", defaults, Json()},
      {"ids where apps belong", R"({"detectMeetings": false, "ignoredApps": ["zoom"]})", "[]", defaults, Json()},
      {"nested 500,000 levels deep", std::string(500'000, '[') + std::string(500'000, ']'),
       std::string(500'000, '[') + std::string(500'000, ']'), defaults, Json()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Home home;
    if (c.settings) home.write_config("settings.json", *c.settings);
    if (c.island) home.write_config("island.json", *c.island);
    Program program(home, {});
    ASSERT_TRUE(program.ready());
    const Json state = program.ok({{"op", "meeting_state"}});
    EXPECT_EQ(state["settings"], c.expected_settings);
    EXPECT_EQ(state["detectEnabled"], c.expected_settings["detectMeetings"]);
    EXPECT_EQ(state["island"]["placement"], c.expected_placement);
    EXPECT_EQ(state["updates"], true);
    EXPECT_EQ(program.terminate(), 0);
    EXPECT_EQ(fs::exists(home.config() / "settings.json"), c.settings.has_value());
    if (c.settings) {
      EXPECT_EQ(slurp(home.config() / "settings.json"), *c.settings) << "start-up leaves the file alone";
    }
    EXPECT_EQ(fs::exists(home.config() / "island.json"), c.island.has_value());
  }
}

TEST(Settings, PlantedFilesNeitherHangStartUpNorAreFollowed) {
  Home home;
  fs::create_directories(home.config());
  fs::create_directories(home.data());
  home.write_config("elsewhere.json", R"({"detectMeetings": false})");
  ASSERT_EQ(::mkfifo((home.config() / "settings.json").c_str(), 0600), 0);
  fs::create_symlink(home.config() / "elsewhere.json", home.config() / "island.json");
  ASSERT_EQ(::mkfifo((home.data() / "device.json").c_str(), 0600), 0);
  Program program(home, {});
  ASSERT_TRUE(program.ready());
  const Json state = program.ok({{"op", "meeting_state"}});
  EXPECT_EQ(state["settings"]["detectMeetings"], true);
  EXPECT_EQ(state["island"]["placement"], Json());
  EXPECT_EQ(program.terminate(), 0);
  EXPECT_EQ(slurp(home.config() / "elsewhere.json"), R"({"detectMeetings": false})");
}

// upload_waiting reads every waiting folder's state, megabytes each, off the main thread: a call
// made right after it is answered first.
TEST(Upload, WaitingStatesAreReadOffTheMainThread) {
  Home home;
  std::string state = "{\n  \"outcome\": null,\n  \"words\": [";
  for (int i = 0; state.size() < (std::size_t{8} << 20); ++i) {
    state += (i ? ",\n    {\n      \"s\": " : "\n    {\n      \"s\": ") + std::to_string(i) + ",\n      \"w\": \"word\"\n    }";
  }
  state += "\n  ]\n}";
  constexpr int kFolders = 6;
  for (int i = 0; i < kFolders; ++i) {
    const fs::path dir = home.data() / "recordings" / ("2026-01-01_10-00-0" + std::to_string(i));
    fs::create_directories(dir);
    recording::Manifest m;
    m.recording_id = zuvo_seal::format_uuid(*zuvo_seal::new_recording_id());
    m.device_id = zuvo_seal::format_uuid(*zuvo_seal::new_recording_id());
    m.started_at_ms = 1'700'000'000'000 + static_cast<std::uint64_t>(i);
    m.pieces.push_back(recording::ManifestPiece{0, "0000.acp", 0, 30000, 1000});
    ASSERT_TRUE(recording::write_manifest(m, dir));
    std::ofstream(dir / "upload.json", std::ios::binary) << state;
  }
  Program program(home, {});
  ASSERT_TRUE(program.ready());
  const Json order = program.js("main", R"(
    const order = [];
    const waiting = window.__ZUVO__.invoke('upload_waiting').then((rows) => {
      order.push(`waiting ${rows.length} ${rows.every((r) => r.state.words.length > 100000 && r.state.outcome === null)}`);
    });
    const status = window.__ZUVO__.invoke('recording_status').then(() => order.push('status'));
    await Promise.all([waiting, status]);
    return order;)", milliseconds(120000));
  EXPECT_EQ(order, Json::array({"status", "waiting 6 true"}));
  EXPECT_EQ(program.terminate(), 0);
}

// The runtime folder's client configuration and the user's mimeapps.list, both written or read on
// the main thread at every start: a link planted there is not followed and a FIFO holds nothing up.
TEST(Startup, PlantedRuntimeAndMimeFilesNeitherHangStartUpNorAreFollowed) {
  for (const bool fifo : {false, true}) {
    SCOPED_TRACE(fifo ? "FIFO" : "symbolic link");
    Home home;
    const fs::path run = home.root() / "run";
    fs::create_directories(run / "app.zuvo");
    fs::permissions(run, fs::perms::owner_all, fs::perm_options::replace);
    const fs::path canary = home.root() / "outside.txt";
    std::ofstream(canary, std::ios::binary) << "outside content";
    const std::vector<fs::path> planted = {run / "app.zuvo/pulse-client.conf.partial", home.home() / ".config/mimeapps.list"};
    for (const auto& at : planted) {
      if (fifo) {
        ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0) << at;
      } else {
        fs::create_symlink(canary, at);
      }
    }
    Launch launch;
    launch.env.emplace_back("XDG_RUNTIME_DIR", run.string());
    Program program(home, launch);
    ASSERT_TRUE(program.ready());
    EXPECT_TRUE(program.js("main", "return await window.__ZUVO__.invoke('recording_status');").is_null());
    const std::string conf = slurp(run / "app.zuvo/pulse-client.conf");
    EXPECT_TRUE(conf.ends_with("enable-shm = no\n")) << conf;
    EXPECT_EQ(program.terminate(), 0);
    EXPECT_EQ(slurp(canary), "outside content");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(canary)));
    if (fifo) {
      EXPECT_EQ(lines_with(program.out(), "zuvo:// links not registered").size(), 1u) << program.out();
    }
  }
}

// ---- logging and start-up failures ------------------------------------------------------------------

TEST(Logging, FilterColourAndLineFormatOfTheRealOutput) {
  const std::string info_line = "updates_off: no ZUVO_UPDATES_BASE in this build";
  const std::string debug_line = "meeting_watcher_started: detections go to the prompt";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> env;
    bool info, debug, colour;
  };
  const std::vector<Case> cases = {
      {"unset", {{"NO_COLOR", "1"}}, true, false, false},
      {"debug", {{"ZUVO_LOG", "debug"}, {"NO_COLOR", "1"}}, true, true, false},
      {"empty piece first", {{"ZUVO_LOG", ",debug"}, {"NO_COLOR", "1"}}, true, true, false},
      {"one invalid directive drops all", {{"ZUVO_LOG", "debug,zuvo_desktop_lib=loud"}, {"NO_COLOR", "1"}}, true,
       false, false},
      {"target directive", {{"ZUVO_LOG", "zuvo_desktop_lib=debug,zuvo_desktop_lib::updates=warn"}, {"NO_COLOR", "1"}},
       false, true, false},
      {"NO_COLOR empty", {{"NO_COLOR", ""}}, true, false, true},
      {"NO_COLOR unset", {}, true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Home home;
    Program program(home, Launch{.env = c.env});
    ASSERT_TRUE(program.ready());
    ASSERT_EQ(program.terminate(), 0);
    const std::string out = program.out();
    EXPECT_EQ(!lines_with(out, info_line).empty(), c.info) << out;
    EXPECT_EQ(!lines_with(out, debug_line).empty(), c.debug) << out;
    EXPECT_EQ(out.find("\x1b[") != std::string::npos, c.colour) << out;
    if (c.info && !c.colour) {
      static const std::regex format(
          R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  INFO zuvo_desktop_lib::updates: updates_off: no ZUVO_UPDATES_BASE in this build$)");
      EXPECT_TRUE(std::regex_match(lines_with(out, info_line).at(0), format)) << lines_with(out, info_line).at(0);
    }
    EXPECT_EQ(program.err().find("Unable to install"), std::string::npos);
  }
}

TEST(Startup, ABuildFailureStopsWithItsTextAndStatus101) {
  Home home;
  Program program(home, Launch{.program = ZUVO_SHIPPED_PROGRAM, .unset = {"DISPLAY", "WAYLAND_DISPLAY"},
                               .control = false});
  EXPECT_EQ(program.child().wait_for(milliseconds(30000)), 101);
  EXPECT_EQ(program.err(), "error while building the Zuvo app: cannot open the display\n");
  EXPECT_EQ(lines_with(program.out(), "error while building").size(), 0u) << "nothing is logged";
}

TEST(Startup, ARefusedLinkRegistrationIsOneWarningAndStartUpGoesOn) {
  Home home;
  // The desktop's applications folder cannot be made: a file stands in its place.
  std::ofstream(home.home() / ".local/share/applications") << "not a folder";
  Program program(home, {});
  ASSERT_TRUE(program.ready());
  EXPECT_EQ(program.windows()["main"]["visible"], true);
  EXPECT_EQ(program.ok({{"op", "has_tray"}}), true);
  ASSERT_EQ(program.terminate(), 0);
  const auto warnings = lines_with(program.out(), "zuvo:// links not registered: ");
  ASSERT_EQ(warnings.size(), 1u) << program.out();
  EXPECT_NE(warnings[0].find(" WARN zuvo_desktop_lib: zuvo:// links not registered: "), std::string::npos)
      << warnings[0];
}

TEST(Startup, TheShippedProgramRunsAndEndsOnSigterm) {
  Home home;
  Program program(home, Launch{.program = ZUVO_SHIPPED_PROGRAM, .control = false});
  ASSERT_TRUE(program.wait_out("updates_off")) << program.err();
  ASSERT_TRUE(eventually([&] {
    auto layout = try_gdbus({"--object-path", kTrayItem + "/Menu", "--method", "com.canonical.dbusmenu.GetLayout",
                             "--", "0", "-1", "[]"});
    return layout && layout->find("Quit Zuvo") != std::string::npos;
  }));
  EXPECT_EQ(program.terminate(), 0);
}

// ---- the main page ------------------------------------------------------------------------------

TEST(MainPage, ShowsTheFrameAndAFailureToastForAnUnhandledRejection) {
  Home home;
  Program program(home, {});
  ASSERT_TRUE(program.ready());
  // The frame's parts arrive at their own times (the home screen is loaded apart): each is waited
  // for before the frame is read.
  ASSERT_TRUE(program.wait_page("main", "!!document.querySelector('aside p') && !!document.querySelector('main [data-home-screen]')"
                                        " && document.querySelectorAll('[data-window-controls] button').length > 0"));
  const Json frame = program.js("main", R"(
    const text = (s) => (document.querySelector(s)?.textContent ?? '').replace(/\u00a0/g, ' ');
    return [document.querySelectorAll('nav[aria-label=Sections] a').length, text('aside').includes('Personal'),
            text('aside').includes('New recording'), text('aside p'),
            document.querySelectorAll('[data-window-controls] button').length, !!document.querySelector('main [data-home-screen]')];)");
  EXPECT_EQ(frame, Json::array({6, true, true, "No recordings yet. They'll gather here as you record.", 3, true}))
      << frame.dump();

  const fs::path shot = home.root() / "main-page.png";
  program.ok({{"op", "snapshot"}, {"window", "main"}, {"path", shot.string()}});
  EXPECT_GT(fs::file_size(shot), 1000u);
  if (const char* keep = std::getenv("ZUVO_E2E_FRAME_SCREENSHOT")) fs::copy_file(shot, keep, fs::copy_options::overwrite_existing);

  program.js("main", "Promise.reject(new Error('lost on the way')); return null;");
  ASSERT_TRUE(program.wait_page("main", "!!document.querySelector('[data-toast-id=failure]')"));
  // The page stays usable: the rail still navigates.
  program.js("main", "document.querySelectorAll('nav[aria-label=Sections] a')[5].click(); return null;");
  ASSERT_TRUE(program.wait_page("main", "document.querySelector('main').textContent.includes('Places')"));
}

// The page's saveFile, as the screens call it: the name goes out percent-encoded and lands in the
// download folder with the slash made a blank.
TEST(MainPage, SaveFileLandsInTheDownloadFolderUnderItsCleanedName) {
  Home home;
  home.write_config("../user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
  const fs::path downloads = home.home() / "Downloads";
  fs::create_directories(downloads);
  Program program(home, {});
  ASSERT_TRUE(program.ready());
  ASSERT_TRUE(program.wait_page("main", "!!document.querySelector('nav[aria-label=Sections]')"));
  // The platform adapter the page hands its screens.
  const Json saved = program.js("main", "const adapter = " + kPageAdapter + R"(;
    if (typeof adapter?.saveFile !== 'function') return 'no adapter with saveFile';
    await adapter.saveFile('Notes · 1/2.txt', new Blob(['Notes of the meeting']));
    return 'saved';)");
  EXPECT_EQ(saved, "saved");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(downloads)) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"Notes · 1 2.txt"});
  EXPECT_EQ(slurp(downloads / "Notes · 1 2.txt"), "Notes of the meeting");
  EXPECT_EQ(program.terminate(), 0);
}

// ---- sound-server outages during a recording ---------------------------------------------------------

// ---- the meeting prompt -------------------------------------------------------------------------

// Window `prompt` as the control sees it (null before it is built).
Json prompt_window(Program& program) {
  const Json windows = program.call({{"op", "windows"}});
  for (const auto& w : windows.value("value", Json::array())) {
    if (w["label"] == "prompt") return w;
  }
  return Json();
}

Json prompt_state(Program& program) {
  return program.js("main", "return await window.__ZUVO__.invoke('prompt_state');");
}

// Waits until the prompt's card is of this kind (null: no card); the card.
Json wait_card(Program& program, const std::string& kind, milliseconds timeout) {
  Json card;
  eventually([&] {
    card = prompt_state(program)["card"];
    return kind.empty() ? card.is_null() : (card.is_object() && card["kind"] == kind);
  }, timeout);
  return card;
}

Json invoke_outcome(Program& program, const std::string& call) {
  return program.js("main", "try { return await window.__ZUVO__.invoke(" + call + "); }"
                            " catch (e) { return 'refused: ' + String(e.message ?? e); }",
                    milliseconds(30000));
}

// A meeting from the ask card to the saved card, a meeting in a browser, and an application
// ignored from the card. Two RandR monitors, neither at the screen's corner: "work", the primary,
// with a panel at its top, and "side" beside it. Each card shows at the top right of the work area
// of the monitor that holds the pointer.
TEST(MeetingPrompt, AskRecordEndInABrowserAndIgnore) {
  const char* display = std::getenv("DISPLAY");
  ASSERT_NE(display, nullptr);
  // A 64-pixel panel at the top of the screen, announced as a window manager would; GDK applies
  // the work area to the primary monitor only.
  auto monitors = ts::RandrMonitors::set(display, {{"work", 100, 100, 600, 600}, {"side", 700, 50, 580, 700}},
                                         ts::RandrMonitors::Monitor{"", 0, 164, 1280, 636});
  ASSERT_TRUE(monitors) << monitors.error();
  auto pointer_to = [](int x, int y) {
    auto moved = ts::run({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y)});
    return moved && moved->ok();
  };
  ASSERT_TRUE(pointer_to(1000, 300));  // on "side"
  auto tone = Servers::pa().play_tone("micfeed", 440, 200);
  ASSERT_TRUE(tone) << tone.error();

  Home home;
  Program program(home, {});
  ASSERT_TRUE(program.ready());
  // An object's keys have no order: compared as plain JSON.
  EXPECT_EQ(nlohmann::json::parse(prompt_state(program).dump()), nlohmann::json::parse(R"({"seq":0,"card":null})"));
  collect(program, "main", {"recorder:started", "recorder:stopped"});

  // Held for 15 s: the ask card, in window prompt at the top right of the work area.
  const int meet = start_meeting_app("Meet <b>Now</b>", "meetapp");
  EXPECT_TRUE(eventually([&] { return prompt_window(program)["visible"] == true; }, milliseconds(40000)));
  const auto shown_at = std::chrono::system_clock::now();
  // The figure of the card's way from the finished hold to the shown window (the window was built
  // when the hold began), read against the program's log line of the finished hold: printed, not
  // held to a bound; zuvo_desktop_windows_bench times the card's paint.
  if (const auto held = lines_with(program.out(), "mic_detected"); !held.empty()) {
    if (const auto detected_at = log_time(held.front())) {
      const auto ms = std::chrono::duration_cast<milliseconds>(shown_at - *detected_at).count();
      std::printf("prompt: from the finished hold to window prompt shown: %lld ms (20 ms polls)\n",
                  static_cast<long long>(ms));
      RecordProperty("hold_to_prompt_shown_ms", static_cast<int>(ms));
    }
  }
  Json card = wait_card(program, "ask", milliseconds(40000));
  ASSERT_EQ(card["kind"], "ask") << program.out();
  ASSERT_EQ(card["apps"].size(), 1u);
  const Json app = card["apps"][0];
  EXPECT_EQ(app["name"], "Meet <b>Now</b>");
  // The window was built while the hold ran and fitted to the empty page then; shown, it fits
  // the card's height.
  ASSERT_TRUE(program.wait_page("prompt", "!!document.querySelector('.prompt-card[data-kind=ask]')"));
  Json window, height;
  EXPECT_TRUE(eventually([&] {
    window = prompt_window(program);
    height = program.js("prompt", "return Math.ceil(document.querySelector('.prompt-outer').getBoundingClientRect().height);");
    return window.is_object() && window["visible"] == true && window["size"] == Json::array({384, height});
  }));
  EXPECT_EQ(window["position"], Json::array({700 + 580 - 384 - 8, 50 + 8})) << window.dump();
  EXPECT_EQ(window["size"], Json::array({384, height})) << window.dump();
  EXPECT_GT(height, 60);
  EXPECT_LE(height, 480);
  EXPECT_EQ(window["decorated"], false);
  // The page marks its timeline once the card is drawn (the prompt benchmark reads the mark).
  EXPECT_TRUE(program.wait_page("prompt", "performance.getEntriesByName('zuvo:prompt-card-painted').length === 1"));
  EXPECT_TRUE(program.call({{"op", "snapshot"}, {"window", "prompt"}, {"path", output_file("e2e_prompt_ask.png")}})["ok"] == true);
  // On the screen too (a newly built window shows its first frame later than the page draws it):
  // a pixel inside the card, right of the main window, is lit over the black root window.
  EXPECT_TRUE(eventually(
      [&] {
        auto pixel = ts::run({"import", "-display", display, "-window", "root", "-crop", "1x1+1242+98", "txt:-"});
        return pixel && pixel->ok() && pixel->out.find("#000000") == std::string::npos &&
               pixel->out.find("srgb") != std::string::npos;
      },
      milliseconds(30000)));
  (void)ts::run({"import", "-display", display, "-window", "root", output_file("e2e_prompt_screen.png")});
  EXPECT_EQ(lines_with(program.out(), "prompt_show").size(), 1u);

  // Two holds at once: one meeting run, whose origin lists the application.
  const Json both = program.js("main", R"(
    const one = () => window.__ZUVO__.invoke('prompt_record').then((v) => v, (e) => String(e.message ?? e));
    return await Promise.all([one(), one()]);)", milliseconds(30000));
  EXPECT_TRUE((both == Json::array({nullptr, "Nothing to record."}) || both == Json::array({"Nothing to record.", nullptr})))
      << both.dump();
  const Json status = program.js("main", "return await window.__ZUVO__.invoke('recording_status');");
  ASSERT_TRUE(status.is_object());
  EXPECT_EQ(nlohmann::json::parse(status["origin"].dump()),
            nlohmann::json::parse(Json{{"kind", "meeting"}, {"apps", Json::array({app})}}.dump()));
  EXPECT_EQ(status["source"], "mic_and_system");
  EXPECT_EQ(nlohmann::json::parse(wait_card(program, "recording", milliseconds(5000))["apps"].dump()),
            nlohmann::json::parse(Json::array({app}).dump()));

  // The application lets go: 5 s later the run ends and the saved card shows.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  Servers::pa().stop_tone(meet);
  const auto stopped_at = std::chrono::steady_clock::now();
  card = wait_card(program, "saved", milliseconds(30000));
  const auto waited = std::chrono::steady_clock::now() - stopped_at;
  ASSERT_EQ(card["kind"], "saved") << program.out();
  EXPECT_GE(waited, std::chrono::milliseconds(4900));
  EXPECT_EQ(lines_with(program.out(), "meeting_ended").size(), 1u);
  EXPECT_TRUE(program.js("main", "return await window.__ZUVO__.invoke('recording_status');").is_null());
  auto folders = run_folders(home);
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(card["dir"], folders[0].string());
  EXPECT_GT(card["durationMs"].get<std::uint64_t>(), 1000u);
  const Json manifest = Json::parse(slurp(folders[0] / "recording.json"));
  ASSERT_FALSE(manifest["pieces"].empty());
  const auto decoded = decode_run(home, manifest, folders[0]);
  ASSERT_TRUE(decoded.ok);
  EXPECT_EQ(decoded.channels, 2);
  EXPECT_GE(decoded.frames_read, 48000);

  // In a browser: the ended card, and the run goes on until the user stops it.
  const int browser = start_meeting_app("Firefox", "firefox");
  card = wait_card(program, "ask", milliseconds(40000));
  ASSERT_EQ(card["apps"][0]["id"], "firefox") << card.dump();
  EXPECT_TRUE(invoke_outcome(program, "'prompt_record'").is_null());
  ASSERT_TRUE(program.js("main", "return await window.__ZUVO__.invoke('recording_status');").is_object());
  Servers::pa().stop_tone(browser);
  card = wait_card(program, "ended", milliseconds(30000));
  ASSERT_EQ(card["kind"], "ended");
  EXPECT_EQ(card["apps"][0]["id"], "firefox");
  EXPECT_TRUE(program.js("main", "return await window.__ZUVO__.invoke('recording_status');").is_object());
  EXPECT_TRUE(invoke_outcome(program, "'prompt_stop'").is_null());
  EXPECT_EQ(prompt_state(program)["card"]["kind"], "saved");
  EXPECT_EQ(invoke_outcome(program, "'prompt_stop'"), "refused: Not recording.");

  // Never ask about an application again: settings.json, and the card cleared and hidden. This
  // card follows the pointer to "work", below its panel.
  ASSERT_TRUE(pointer_to(400, 300));
  const int chat = start_meeting_app("Chat", "chatapp");
  card = wait_card(program, "ask", milliseconds(40000));
  ASSERT_EQ(card["apps"][0]["id"], "chatapp") << card.dump();
  EXPECT_TRUE(eventually([&] { return prompt_window(program)["position"] == Json::array({100 + 600 - 384 - 8, 164 + 8}); }))
      << prompt_window(program).dump();
  std::this_thread::sleep_for(milliseconds(500));
  (void)ts::run({"import", "-display", display, "-window", "root", output_file("e2e_prompt_screen_work.png")});
  EXPECT_TRUE(invoke_outcome(program, "'prompt_ignore_app', {id: 'chatapp'}").is_null());
  EXPECT_TRUE(prompt_state(program)["card"].is_null());
  const Json settings = Json::parse(slurp(home.config() / "settings.json"));
  EXPECT_EQ(settings["ignoredApps"], Json::parse(R"([{"id":"chatapp","name":"Chat"}])"));
  EXPECT_TRUE(eventually([&] { return prompt_window(program)["visible"] == false; }));
  Servers::pa().stop_tone(chat);
  // A hide decided while no card was current finds the card shown since then, and leaves it.
  EXPECT_EQ(program.call({{"op", "late_prompt_hide"}}), (Json{{"ok", true}, {"value", true}}));
  // The tray's meeting item: the ask card for the pending applications, the newest first (once
  // the stopped stand-in has left them).
  EXPECT_TRUE(eventually([&] {
    const Json rows = program.call({{"op", "tray_model"}})["value"];
    return std::none_of(rows.begin(), rows.end(), [](const Json& r) { return r["id"] == "record_meeting"; });
  }));
  program.ok({{"op", "pend_app"}, {"id", "com.first"}, {"name", "First"}});
  program.ok({{"op", "pend_app"}, {"id", "com.second"}, {"name", "Second"}});
  program.ok({{"op", "tray"}, {"id", "record_meeting"}});
  card = wait_card(program, "ask", milliseconds(5000));
  EXPECT_EQ(nlohmann::json::parse(card["apps"].dump()),
            nlohmann::json::parse(R"([{"id":"com.second","name":"Second"},{"id":"com.first","name":"First"}])"));
  Servers::pa().stop_tone(*tone);

  const Json seen = seen_after_flush(program, "main");
  EXPECT_EQ(count_of(seen, "recorder:started"), 2u);
  EXPECT_EQ(count_of(seen, "recorder:stopped"), 2u);
  // The shows of the prompt after a hide came on screen once its page had painted the card, none
  // after the wait for a page that never paints.
  EXPECT_TRUE(repeated_unpainted_shows(program.out()).empty()) << program.out();
  EXPECT_EQ(program.terminate(), 0);
}

// Window `prompt` is built, hidden, as soon as a hold begins, and its page is loaded with no card:
// nothing shows, also not for a clear sent to it, and nothing shows when the hold is cancelled.
// The next finished hold shows its card in that same window and page.
TEST(MeetingPrompt, WindowIsBuiltHiddenWhenAHoldBegins) {
  Home home;
  Program program(home, {});
  ASSERT_TRUE(program.ready());
  EXPECT_TRUE(prompt_window(program).is_null()) << "no window before a hold";
  const std::string no_card =
      "!!document.querySelector('.prompt-outer') && document.querySelector('.prompt-card') === null && "
      "performance.getEntriesByName('zuvo:prompt-card-painted').length === 0";

  // A hold that is cancelled after 3 s.
  const auto began = std::chrono::steady_clock::now();
  const int brief = start_meeting_app("Brief", "briefapp");
  ASSERT_TRUE(eventually([&] { return prompt_window(program).is_object(); }, milliseconds(10000))) << program.out();
  EXPECT_EQ(prompt_window(program)["visible"], false);
  std::this_thread::sleep_until(began + std::chrono::seconds(3));
  Servers::pa().stop_tone(brief);
  ASSERT_TRUE(program.wait_out("cancelled_mic_active_timer")) << program.out();

  // The page loads and shows nothing; a clear before any card changes nothing.
  ASSERT_TRUE(program.wait_page("prompt", no_card, milliseconds(60000)));
  // A mark on the loaded document: a page loaded again would not have it.
  ASSERT_EQ(program.js("prompt", "window.__firstLoad = true; return true;"), true);
  program.js("main", "await window.__ZUVO__.invoke('prompt_dismiss'); return null;");
  std::this_thread::sleep_until(began + std::chrono::seconds(17));
  EXPECT_TRUE(program.js("prompt", "return " + no_card + ";") == true);
  EXPECT_EQ(prompt_window(program)["visible"], false);
  EXPECT_TRUE(prompt_state(program)["card"].is_null());
  EXPECT_TRUE(lines_with(program.out(), "mic_detected").empty());
  EXPECT_TRUE(lines_with(program.out(), "prompt_show").empty());
  EXPECT_TRUE(lines_with(program.out(), "prompt_window_failed").empty());

  // A finished hold: its card in the window built before.
  const int meet = start_meeting_app("Meet", "heldapp");
  Json card = wait_card(program, "ask", milliseconds(40000));
  Servers::pa().stop_tone(meet);
  ASSERT_TRUE(card.is_object()) << program.out();
  EXPECT_EQ(card["apps"][0]["id"], "heldapp");
  EXPECT_TRUE(eventually([&] { return prompt_window(program)["visible"] == true; }));
  EXPECT_TRUE(program.wait_page("prompt", "!!document.querySelector('.prompt-card[data-kind=ask]')"));
  EXPECT_EQ(program.js("prompt", "return window.__firstLoad === true;"), true) << "the page was loaded again";
  const Json windows = program.call({{"op", "windows"}})["value"];
  EXPECT_EQ(std::count_if(windows.begin(), windows.end(), [](const Json& w) { return w["label"] == "prompt"; }), 1);
  EXPECT_EQ(lines_with(program.out(), "prompt_show").size(), 1u);
  EXPECT_EQ(program.terminate(), 0);
}

// A recording of the microphone and the system's sound while the sound server is killed for 5 s,
// ten times, then for 15 s, ten times, in one run of the program. Real time: the server really
// goes away. Each round: both sides are back, the silence playback is back on the server, both
// tones are recorded, then the next outage.
class Outage : public ::testing::Test {
 protected:
  static constexpr double kSystemTone = 440;
  static constexpr double kMicTone = 1000;

  void SetUp() override { play_tones(); }
  void TearDown() override { Servers::pa().stop_tones(); }

  // Plays both tones and waits until the server lists both players: paplay starts in the
  // background, and on a busy machine it can connect well after the capture is back, so that a
  // round's recorded window would begin before its tones.
  static void play_tones() {
    Servers::pa().stop_tones();
    ASSERT_TRUE(Servers::pa().play_tone("spk", kSystemTone, 600));
    ASSERT_TRUE(Servers::pa().play_tone("micfeed", kMicTone, 600));
    std::string inputs;
    ASSERT_TRUE(eventually([&] {
      inputs = Servers::pa().pactl({"list", "sink-inputs"}).value_or("");
      std::size_t players = 0;
      for (auto at = inputs.find("application.name = \"zuvo-test-tone\""); at != std::string::npos;
           at = inputs.find("application.name = \"zuvo-test-tone\"", at + 1)) {
        ++players;
      }
      return players >= 2;
    }, milliseconds(30000))) << "the tones are not both playing:\n" << inputs;
  }
  // The program's threads, less the two kinds that WebKit starts and ends with the page's
  // rendering and messages whatever the sound does; of ten looks 100 ms apart, the one with the
  // fewest, so that a thread that is just ending is not counted.
  static std::vector<std::string> settled_threads(pid_t pid) {
    std::vector<std::string> fewest;
    for (int i = 0; i < 10; ++i) {
      auto names = ts::thread_names(pid);
      // GLib's shared pool ("pool-<program>") keeps an idle worker for a while after a task and
      // ends it on its own schedule: it may be there at one count and gone at the next.
      std::erase_if(names, [](const std::string& n) {
        return n == "VBlankMonitor" || n == "ReceiveQueue" || n.starts_with("pool-");
      });
      if (i == 0 || names.size() < fewest.size()) fewest = std::move(names);
      std::this_thread::sleep_for(milliseconds(100));
    }
    return fewest;
  }
  // The program's silence playback among the server's sink inputs.
  static bool playback_shown(pid_t pid) {
    const std::string inputs = Servers::pa().pactl({"list", "sink-inputs"}).value_or("");
    return inputs.find("application.process.id = \"" + std::to_string(pid) + "\"") != std::string::npos;
  }
};

TEST_F(Outage, CaptureAndSilencePlaybackComeBackAfterEveryOutageAndNothingIsLeftBehind) {
  Home home;
  Program program(home, {});
  ASSERT_TRUE(program.ready());
  const pid_t pid = program.child().pid();
  collect(program, "main", {"recorder:status"});
  // Where the recording's own timeline is: the elapsed time of the latest level event.
  program.js("main", "await window.__ZUVO__.listen('recorder:level', (m) => { window.__elapsed = m.payload.elapsedMs; });"
                     " return true;");
  auto elapsed_s = [&] { return program.js("main", "return window.__elapsed ?? 0;").get<double>() / 1000.0; };
  const Json status = program.js(
      "main", "return await window.__ZUVO__.invoke('start_recording', {source: 'mic_and_system'});", milliseconds(30000));
  ASSERT_TRUE(status.is_object()) << status.dump();
  const RunClock run(status["startedAtMs"].get<std::int64_t>());

  // Both sides announced `n` times each (once at the start, once after each outage).
  auto ready_count = [&](int n) {
    const std::string cond = "['mic', 'system'].every((c) => window.__seen.filter((e) => e[0] === 'recorder:status' && "
                             "e[1].kind === 'channelReady' && e[1].channel === c).length >= " + std::to_string(n) + ")";
    return program.wait_page("main", cond, milliseconds(30000));
  };

  // The meeting detector connects again after each outage on a schedule of its own; its
  // connection's threads count only once it is back.
  auto detector_subscribed = [&](std::size_t n) {
    return eventually([&] {
      const std::string out = program.out();
      std::size_t found = 0;
      for (auto at = out.find("subscribed_to_pulseaudio_source_output_events"); at != std::string::npos;
           at = out.find("subscribed_to_pulseaudio_source_output_events", at + 1)) {
        ++found;
      }
      return found >= n;
    });
  };

  struct Window { double from, to; std::string what; };
  std::vector<Window> both_tones;  // seconds of the recording, with what they follow
  std::optional<std::size_t> threads_after_first;
  std::vector<std::string> names_after_first;
  // The main page's notice card: while a side is lost it says the run goes on, and it goes once
  // the sides are back; it never says the recording stopped while the run goes on.
  const std::string card_text =
      "(document.querySelector('[data-notice]')?.innerText ?? '').replace(/\\u00a0/g, ' ')";
  bool lost_card_shown = false;
  const std::vector<int> outages = {5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15};
  for (std::size_t round = 0; round <= outages.size(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_TRUE(ready_count(static_cast<int>(round) + 1)) << program.out().substr(0, 20000);
    if (round > 0 && lost_card_shown) {
      EXPECT_TRUE(program.wait_page("main", "!document.querySelector('[data-notice]')", milliseconds(10000)))
          << program.js("main", "return " + card_text + ";").dump();
    }
    EXPECT_EQ(program.js("main", "return " + card_text + ".includes('Recording stopped');"), Json(false));
    const double ready_at = elapsed_s();
    EXPECT_TRUE(eventually([&] { return playback_shown(pid); }, milliseconds(10000)))
        << "the silence playback is not on the server";
    std::this_thread::sleep_for(milliseconds(2500));
    const double end_at = elapsed_s();
    if (round == 1) {
      EXPECT_TRUE(detector_subscribed(2)) << "the meeting detector did not connect again";
      names_after_first = settled_threads(pid);
      threads_after_first = names_after_first.size();
    }
    both_tones.push_back({ready_at + 0.7, end_at - 0.3,
                          round == 0 ? std::string("the start") : "outage " + std::to_string(round)});
    if (round == outages.size()) break;
    Servers::pa().kill_daemon();
    const auto outage_began = std::chrono::steady_clock::now();
    if (outages[round] == 15 && !lost_card_shown) {
      lost_card_shown = program.wait_page("main", card_text + ".includes('Zuvo keeps trying')", milliseconds(12000));
      EXPECT_TRUE(lost_card_shown) << program.js("main", "return " + card_text + ";").dump();
    }
    std::this_thread::sleep_until(outage_began + std::chrono::seconds(outages[round]));
    auto back = Servers::pa().restart();
    ASSERT_TRUE(back) << back.error();
    ASSERT_NO_FATAL_FAILURE(play_tones());
  }
  EXPECT_TRUE(detector_subscribed(outages.size() + 1)) << "the meeting detector did not connect again";
  const auto names_after_last = settled_threads(pid);
  ASSERT_TRUE(threads_after_first);
  EXPECT_EQ(names_after_last.size(), *threads_after_first)
      << "after the first outage: " << Json(names_after_first).dump() << "\nafter the last: " << Json(names_after_last).dump();

  const std::int64_t stop_asked_at = run.elapsed_ms();
  const Json summary = program.js("main", "return await window.__ZUVO__.invoke('stop_recording');", milliseconds(30000));
  const std::int64_t stop_answered_at = run.elapsed_ms();
  ASSERT_TRUE(summary.is_object()) << summary.dump();
  // The outages are in the timeline: the recording's length follows the time from the start to
  // the stop across all twenty outages, the sides' start-up included. The stop takes effect
  // somewhere between the request and its answer (on a busy machine the request takes a good
  // part of a second to reach the recorder); the length must be within 0.3 s of that span.
  const double to_request_ms = static_cast<double>(stop_asked_at);
  const double to_answer_ms = static_cast<double>(stop_answered_at);
  const double duration_ms = summary["durationMs"].get<double>();
  EXPECT_GE(duration_ms, to_request_ms - 300.0) << summary.dump();
  EXPECT_LE(duration_ms, to_answer_ms + 300.0) << summary.dump();
  std::printf("durationMs %.0f, %.0f ms from the start to the stop's request, %.0f ms to its answer, %zu outages\n",
              duration_ms, to_request_ms, to_answer_ms, outages.size());
  EXPECT_EQ(program.terminate(), 0) << "the program did not exit in order";

  const auto folders = run_folders(home);
  ASSERT_EQ(folders.size(), 1u);
  const Json manifest = Json::parse(slurp(folders[0] / "recording.json"));
  const auto decoded = decode_run(home, manifest, folders[0]);
  ASSERT_TRUE(decoded.ok);
  ASSERT_EQ(decoded.channels, 2);
  const auto mic = zuvo_recorder::run_testing::channel_of(decoded.samples, 2, 0);
  const auto system = zuvo_recorder::run_testing::channel_of(decoded.samples, 2, 1);
  for (const auto& w : both_tones) {
    SCOPED_TRACE("after " + w.what + ", seconds " + std::to_string(w.from) + " to " + std::to_string(w.to));
    const auto a = static_cast<std::size_t>(w.from * 48000), b = static_cast<std::size_t>(w.to * 48000);
    ASSERT_LT(a, b);
    ASSERT_LE(b, mic.size());
    const std::span<const float> m(mic.data() + a, b - a), s(system.data() + a, b - a);
    EXPECT_GT(ts::goertzel_power(m, 48000, kMicTone), 0.1);
    EXPECT_GT(ts::goertzel_power(s, 48000, kSystemTone), 0.1);
  }
}

}  // namespace
}  // namespace zuvo_desktop_lib::e2e_testing
