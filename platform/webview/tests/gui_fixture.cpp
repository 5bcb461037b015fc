/*
 * Builds the world the GUI tests run in and the one application they share. SetUp points the
 * environment at a temporary tree, writes stub desktop handlers into it, then starts a session
 * bus, an X display, a keyring daemon and a file manager; the application comes last, when those
 * are in place. Its callbacks write what they see into a Record under its mutex, and page commands
 * go to handle_command, whose branches answer in different ways. The free functions at the end
 * reach the application through the static instance pointer, so they need a SetUp that has got
 * that far and no TearDown yet.
 */
#include "gui_fixture.hpp"

#include <glib.h>
#include <sys/stat.h>

#include <condition_variable>
#include <fstream>
#include <sstream>
#include <thread>

#include "zuvo/webview/plugins/deep_link.hpp"
#include "zuvo/webview/plugins/keyring.hpp"
#include "zuvo/webview/plugins/opener.hpp"
#include "zuvo/webview/plugins/single_instance.hpp"

namespace zuvo::webview::gui_test {

namespace {

using test_servers::ChildOptions;
using test_servers::Output;

// Returns a CSP source expression with its single quotes, which are part of the syntax. The hash
// covers the exact bytes of the script, so one extra space or newline gives a value that no longer
// matches. A 32-byte digest becomes 44 base64 characters.
std::string script_hash(std::string_view script) {
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, reinterpret_cast<const guchar*>(script.data()), static_cast<gssize>(script.size()));
  guint8 digest[32];
  // Goes in as the size of the buffer and comes back as the number of digest bytes written.
  gsize length = sizeof digest;
  g_checksum_get_digest(checksum, digest, &length);
  g_checksum_free(checksum);
  gchar* encoded = g_base64_encode(digest, length);
  std::string out = "'sha256-" + std::string(encoded) + "'";
  g_free(encoded);
  return out;
}

const char* kIndex = R"(<!doctype html><html><head><meta charset="utf-8"><title>index</title>
<style>html,body{margin:0;background:#22aa66;color:#fff;font:20px sans-serif}</style>
<script>window.inlineWithNonce = true;</script>
</head><body><h1 id="h">Zuvo test page</h1></body></html>)";

// Paints its background and nothing contentful until a test gives it content.
const char* kLate = R"(<!doctype html><html><head><meta charset="utf-8"><title>late</title>
<style>html,body{margin:0;height:100%;background:rgb(30,60,200)}</style></head><body></body></html>)";

// The inline script has no allowance in TestAssets::csp(), whose script-src is only 'self', so
// under that policy it needs a nonce or a hash to run.
const char* kCsp = R"(<!doctype html><html><head><meta charset="utf-8"><title>csp</title>
<script>window.pageScript = true;</script></head><body><div id="probe" data-csp-probe></div></body></html>)";

// A data: frame (its own, opaque origin) that tries the bridge directly and through its parent.
const char* kFrame = R"(<!doctype html><html><head><meta charset="utf-8"><title>frame</title></head><body>
<script>
window.frameResults = [];
window.addEventListener('message', (e) => window.frameResults.push(String(e.data)));
const code = `
  const report = (m) => parent.postMessage(m, '*');
  const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.zuvoIpc;
  report('handler:' + typeof h);
  try { report('parent:' + typeof parent.__ZUVO__); } catch (e) { report('parent:' + e.name); }
  report('own:' + typeof window.__ZUVO__);
  h.postMessage(JSON.stringify({token: 'guess', cmd: 'frame_call', args: {}}))
    .then((r) => report('answered:' + r), (e) => report('refused:' + (e && e.message)));
`;
const frame = document.createElement('iframe');
frame.src = 'data:text/html,' + encodeURIComponent('<scr' + 'ipt nonce="' + document.currentScript.nonce + '">' + code + '</scr' + 'ipt>');
document.body.appendChild(frame);
</script></body></html>)";

// Fixed positions put each link at a known place for pointer input: "same", for instance, covers x
// from 0 to 280 and y from 60 to 100.
const char* kLinks = R"(<!doctype html><html><head><meta charset="utf-8"><title>links</title>
<style>html,body{margin:0} a{position:fixed;left:0;width:280px;height:40px;display:block;background:#ddd}</style>
</head><body>
<a id="blank" target="_blank" href="https://example.test/blank?code=1" style="top:0">blank</a>
<a id="same" href="https://example.test/same" style="top:60px">same</a>
<a id="ftp" href="ftp://example.test/x" style="top:120px">ftp</a>
</body></html>)";

// A page whose image is held back, so that its document stays loading until a test lets it go.
const char* kHeld = R"(<!doctype html><html><head><meta charset="utf-8"><title>held</title>
<style>html,body{margin:0;height:100%;background:rgb(30,60,200)}</style>
<script>
window.ticks = 0;
setInterval(() => window.ticks++, 10);
window.framesWhileLoading = 0;
requestAnimationFrame(function frame() {
  if (document.readyState === 'complete') { window.drawnLoaded = true; return; }
  window.framesWhileLoading++;
  requestAnimationFrame(frame);
});
</script></head><body><p>held</p><img src="/held.gif" alt=""></body></html>)";

// Shared by hold_asset, which sets the flag, and TestAssets::get, which waits on it. The mutex
// guards held; changed is notified after each write to it.
struct HeldGate {
  std::mutex mutex;
  std::condition_variable changed;
  bool held = false;
};

HeldGate& held_gate() {
  static HeldGate gate;
  return gate;
}

// Serves the pages above from memory. The map is not written after construction, so lookups from
// several threads need no lock; only the held image touches shared mutable state.
class TestAssets : public AssetProvider {
 public:
  TestAssets() {
    // The image needs its explicit length of 14: built from the literal alone, the string would
    // end at the first zero byte, after 7 bytes.
    files_ = {{"/index.html", kIndex},
              {"/about.html", "<!doctype html><title>about</title>about page"},
              {"/docs/index.html", "<!doctype html><title>docs</title>docs page"},
              {"/csp.html", kCsp},
              {"/frame.html", kFrame},
              {"/links.html", kLinks},
              {"/late.html", kLate},
              {"/held.html", kHeld},
              {"/held.gif", std::string("GIF89a\x01\x00\x01\x00\x00\x00\x00;", 14)},
              {"/assets/app.js", "window.appScript = true;"}};
  }
  // Looks up the exact path, leading slash included. "/docs/index.html" is found, while "/docs/"
  // gives nullopt, because directories are not resolved here.
  std::optional<Bytes> get(std::string_view path) const override {
    if (path == "/held.gif") {
      // Served on a thread of its own: waits for the test, up to a bound so that nothing hangs.
      HeldGate& gate = held_gate();
      std::unique_lock lock(gate.mutex);
      // The predicate is tested before the first wait, so an image that is not held goes out at
      // once. Waiting releases the mutex, which lets hold_asset in. The result is ignored: after a
      // timeout the image is served just as after a release.
      gate.changed.wait_for(lock, std::chrono::seconds(60), [&] { return !gate.held; });
    }
    auto it = files_.find(std::string(path));
    if (it == files_.end()) return std::nullopt;
    return Bytes(it->second.begin(), it->second.end());
  }
  // Inline styles are allowed because the pages carry style blocks, and kLinks also has style
  // attributes, which a nonce cannot cover. The frame-src entry is what lets kFrame load its data:
  // frame.
  CspPolicy csp() const override {
    return {{"default-src", "'self'"},
            {"script-src", "'self'"},
            {"style-src", "'self' 'unsafe-inline'"},
            {"connect-src", "'self'"},
            {"frame-src", "data:"},
            {"img-src", "'self' data:"}};
  }
  std::vector<std::string> global_script_hashes() const override {
    return {script_hash("window.hashedRan = true;")};
  }
  std::vector<std::string> page_script_hashes(std::string_view page) const override {
    // The page is compared with its leading slash, as in the keys of files_. Other pages get no
    // hash of their own.
    if (page == "/csp.html") return {script_hash("window.pageHashedRan = true;")};
    return {};
  }

 private:
  std::map<std::string, std::string> files_;
};

// Appends its name to plugin_order when initialized. SetUp registers one before and one after the
// real plugins, so the list shows the order in which they ran. It keeps a reference, so the Record
// must outlive the application.
class RecordingPlugin : public Plugin {
 public:
  RecordingPlugin(std::string name, Record& record) : name_(std::move(name)), record_(record) {}
  std::string_view name() const override { return name_; }
  Result<void> initialize(App&) override {
    record_.with([&](Record& r) { r.plugin_order.push_back(name_); });
    return ok;
  }

 private:
  std::string name_;
  Record& record_;
};

struct SetupMark {
  int value = 7;
};

// Gives 12 window labels the same 10 basic commands, 120 grants, then adds a few for particular
// windows. A window opened under a label not listed here, such as "later", has none of them, so a
// test that needs commands in a new window must add its label.
GrantTable test_grants() {
  GrantTable grants;
  const std::vector<std::string> labels = {"main", "island", "prompt", "a", "b", "csp", "frame", "links",
                                           "foreign", "closable", "serve", "shot"};
  const std::vector<std::string> core = {"plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit",
                                         "plugin:event|emit_to", "plugin:app|name", "plugin:app|version",
                                         "plugin:app|identifier", "plugin:window|is_decorated",
                                         "plugin:window|is_maximized", "plugin:window|is_fullscreen"};
  for (const auto& label : labels) {
    for (const auto& command : core) grants.grant(label, command);
  }
  grants.grant("main", "plugin:window|start_dragging").grant("island", "plugin:window|start_dragging");
  for (const char* command : {"plugin:deep-link|get_current", "plugin:keyring|get_password",
                              "plugin:keyring|set_password", "plugin:keyring|delete_password",
                              "plugin:opener|reveal_item_in_dir", "plugin:window|close", "plugin:window|minimize",
                              "plugin:window|toggle_maximize"}) {
    grants.grant("main", command);
  }
  // The patterns cover the four schemes SetUp registers the fake browser for. The ftp link in
  // kLinks matches none of them.
  grants.grant("main", "plugin:opener|open_url", {"mailto:*", "tel:*", "http://*", "https://*"});
  grants.grant("closable", "plugin:window|close");
  return grants;
}

// A 32 by 32 square, 4096 bytes at four per pixel, in opaque #22aa66, the same colour as the
// background of the index page.
Icon test_icon() {
  Icon icon{32, 32, Bytes(32 * 32 * 4)};
  for (std::size_t i = 0; i < icon.rgba.size(); i += 4) {
    icon.rgba[i] = 0x22;
    icon.rgba[i + 1] = 0xaa;
    icon.rgba[i + 2] = 0x66;
    icon.rgba[i + 3] = 0xff;
  }
  return icon;
}

// Must stay identical, in content and order, to the tokens in kLargeValueJs: both sides pick by
// index, so a difference makes the page's value differ from the answer.
const std::vector<std::string> kLargeTokens = {"abcdefgh", "\"quoted\"", "back\\slash", "line\nbreak", "h\u00e9llo",
                                               "\u20acuro", "\u65e5\u672c\u8a9e", "\x01\x1f", "emoji \U0001F399"};

}  // namespace

void hold_asset(bool held) {
  HeldGate& gate = held_gate();
  {
    // Changing the flag under the mutex keeps a waiter from missing it between testing the
    // predicate and going to sleep. The notification comes after the unlock, so a woken thread can
    // take the mutex at once.
    std::lock_guard lock(gate.mutex);
    gate.held = held;
  }
  gate.changed.notify_all();
}

const char* const kLargeValueJs = R"(
  const largeValue = (strings, bytes, seed) => {
    const tokens = ["abcdefgh", "\"quoted\"", "back\\slash", "line\nbreak", "h\u00e9llo", "\u20acuro",
                    "\u65e5\u672c\u8a9e", "\x01\x1f", "emoji \u{1F399}"];
    const sizes = tokens.map((token) => new TextEncoder().encode(token).length);
    const out = [];
    for (let s = 0; s < strings; s++) {
      const parts = [];
      for (let i = 0, length = 0; length < bytes; i++) {
        const k = (i * 7 + s + seed) % tokens.length;
        parts.push(tokens[k]);
        length += sizes[k];
      }
      out.push(parts.join(''));
    }
    return out;
  };)";

std::vector<std::string> large_answer_text(std::size_t strings, std::size_t bytes, std::uint64_t seed) {
  Json value = Json::array();
  for (std::size_t s = 0; s < strings; ++s) {
    std::string text;
    // Whole tokens are added until the size is reached, so a string can run over. With s and seed
    // 0 and bytes 20, the indexes are 0, 7, 5, 3 and the sizes 8, 2, 6, 10, which makes 26 bytes.
    // Since 7 and 9 share no factor, nine steps in a row visit every token once.
    for (std::size_t i = 0; text.size() < bytes; ++i) text += kLargeTokens[(i * 7 + s + seed) % kLargeTokens.size()];
    value.push_back(std::move(text));
  }
  const std::string whole = value.dump();
  std::vector<std::string> pieces;
  // Pieces grow as 1, 4, 13, 40, 121, so cuts fall at offsets 1, 5, 18, 58 and so on, whatever
  // character is there. The position advances by the old step before the step grows; the other
  // order would skip text. substr shortens the last piece, and the pieces joined give the whole
  // text.
  for (std::size_t at = 0, step = 1; at < whole.size(); at += step, step = step * 3 + 1) {
    pieces.push_back(whole.substr(at, step));
  }
  return pieces;
}

namespace {

// Answers a page's command by name. The call and its headers are recorded before any branch runs,
// so commands that stay silent or throw are still in the record.
void handle_command(Record& record, Invocation invocation) {
  record.with([&](Record& r) {
    r.calls.emplace_back(invocation.window, invocation.command);
    r.last_headers = invocation.request.headers;
  });
  const std::string& name = invocation.command;
  const Responder& r = invocation.responder;
  if (name == "echo") {
    Json headers = Json::object();
    for (const auto& [k, v] : invocation.request.headers.entries()) headers[k] = v;
    const Json* args = invocation.request.json();
    // A request without a JSON body is echoed with null as its args.
    r.resolve({{"window", invocation.window}, {"command", name}, {"args", args ? *args : Json()}, {"headers", headers}});
  } else if (name == "bytes") {
    const RawBody* raw = invocation.request.raw();
    if (raw == nullptr) return r.reject("Expected the file's bytes.");
    record.with([&](Record& rec) { rec.last_raw = *raw; });
    // Reversing the bytes, 1 2 3 to 3 2 1, shows that the answer was made from what arrived. The
    // request itself is kept in last_raw for comparison.
    Bytes reversed(raw->bytes.rbegin(), raw->bytes.rend());
    r.resolve_bytes(std::move(reversed), Headers{{"x-answer", "ok ✓"}});
  } else if (name == "piece") {
    Bytes piece(256 * 1024 + 3);
    // The value wraps at 256: byte 36 is 252 and byte 37 is 3. The size, 262147 bytes, is three
    // more than a multiple of that 256-byte cycle, so a shifted or lost part shows.
    for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<std::uint8_t>(i * 7);
    r.resolve_bytes(std::move(piece));
  } else if (name == "large" || name == "large_held") {
    const Json* args = invocation.request.json();
    // No JSON body, or a missing key, counts as 0, which yields an empty array or empty strings.
    const auto number = [&](const char* key) { return args ? args->value(key, std::size_t{0}) : std::size_t{0}; };
    if (name == "large_held") {
      // Leaves the answer to the test, which takes the responder from the record. A second held
      // call replaces the first one there.
      record.with([&](Record& rec) { rec.held = r; });
      return;
    }
    JsonText text{large_answer_text(number("strings"), number("bytes"), number("seed"))};
    if (args && args->value("later", false)) {
      // The responder is captured by value because the invocation it belongs to ends with this
      // function. The text is already built, so only the answering happens on the other thread;
      // mutable allows it to be moved out of the capture.
      std::thread([r, text = std::move(text)]() mutable { r.answer(std::move(text)); }).detach();
    } else {
      r.answer(std::move(text));
    }
  } else if (name == "fail") {
    r.reject("it failed");
  } else if (name == "silent") {
    // dropped unanswered
  } else if (name == "later") {
    std::thread([r] { r.resolve("answered on another thread"); }).detach();
  } else if (name == "throws") {
    throw std::runtime_error("thrown by the command");
  } else if (name == "twice") {
    // Answers one call three times, with 1, then 2, then a rejection, so what the page receives
    // shows which answer counted.
    r.resolve(1);
    r.resolve(2);
    r.reject("three");
  } else {
    r.reject("Command " + name + " not found");
  }
}

// A file that does not exist yet gives an empty list, which is the state before the fake browser
// has first run.
std::vector<std::string> read_lines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void write_executable(const std::string& path, const std::string& text) {
  ASSERT_TRUE(test_servers::write_file(path, text));
  ::chmod(path.c_str(), 0755);
}

}  // namespace

void GuiEnvironment::SetUp() {
  // Set before anything else because app(), used at the end of this function, goes through it.
  instance_ = this;
  auto root = test_servers::TempDir::create("zuvo-webview-");
  ASSERT_TRUE(root) << root.error();
  root_ = std::move(*root);
  const std::string& base = root_.path();
  for (const char* dir : {"home", "data/applications", "config", "cache", "run", "bin", "dir with space", "files"}) {
    ASSERT_TRUE(root_.make_dir(dir));
  }
  // Set before any process is spawned, so that the children inherit these paths and look up
  // settings and data in the temporary tree instead of the user's own home.
  env_.set("HOME", base + "/home");
  env_.set("XDG_DATA_HOME", base + "/data");
  env_.set("XDG_CONFIG_HOME", base + "/config");
  env_.set("XDG_CACHE_HOME", base + "/cache");
  env_.set("XDG_RUNTIME_DIR", base + "/run");
  env_.set("NO_AT_BRIDGE", "1");
  env_.set("MESA_SHADER_CACHE_DISABLE", "true");

  // The desktop's handlers: a fake browser for web, mail and phone links.
  write_executable(base + "/bin/fake-browser", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + base + "/opened.txt'\n");
  ASSERT_TRUE(test_servers::write_file(
      base + "/data/applications/fake-browser.desktop",
      "[Desktop Entry]\nType=Application\nName=Fake Browser\nExec=" + base +
          "/bin/fake-browser %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;"
          "x-scheme-handler/tel;\n"));
  // The desktop entry only says which schemes the browser can handle; this list makes it the
  // default for them. Both must use the same entry name.
  ASSERT_TRUE(test_servers::write_file(base + "/config/mimeapps.list",
                                       "[Default Applications]\nx-scheme-handler/http=fake-browser.desktop\n"
                                       "x-scheme-handler/https=fake-browser.desktop\n"
                                       "x-scheme-handler/mailto=fake-browser.desktop\n"
                                       "x-scheme-handler/tel=fake-browser.desktop\n"));
  // The program the desktop starts for zuvo: links, at a path that needs quoting.
  link_output_ = base + "/link-args.txt";
  // The space, dollar sign and double quotes have special meaning in a shell and in a desktop
  // entry's Exec line, so the path arrives intact only if it is escaped properly.
  link_program_ = base + "/dir with space/zu$vo \"link\" handler";
  write_executable(link_program_, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + link_output_ + "'\n");

  // Comes before the keyring and the file manager, which both claim names on this bus.
  auto bus = test_servers::SessionBus::start();
  ASSERT_TRUE(bus) << bus.error();
  bus_ = std::move(*bus);
  auto display = test_servers::XvfbDisplay::start({.width = 1280, .height = 800});
  ASSERT_TRUE(display) << display.error();
  display_ = std::move(*display);

  // An unlocked keyring on the private bus.
  ASSERT_TRUE(test_servers::write_file(base + "/keyring-password", "test-password"));
  // With --unlock the daemon reads the password from standard input, hence the file. Staying in
  // the foreground keeps it the direct child that TearDown stops.
  auto keyring = test_servers::Child::spawn(
      {"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
      ChildOptions{.stdout_to = Output::file(base + "/keyring.log"), .stderr_to = Output::file(base + "/keyring.log"),
                   .stdin_path = base + "/keyring-password"});
  ASSERT_TRUE(keyring) << keyring.error();
  keyring_ = std::move(*keyring);
  // A spawned daemon has not necessarily claimed its name yet. The question goes to the bus
  // itself, so asking does not start a secrets service. On a timeout the end of the daemon's log
  // goes into the failure message.
  ASSERT_TRUE(eventually(
      [] {
        auto owner = test_servers::run({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                        "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                                        "string:org.freedesktop.secrets"});
        return owner && owner->ok() && owner->out.find("boolean true") != std::string::npos;
      },
      milliseconds(10000)))
      << test_servers::file_tail(base + "/keyring.log");

  // A file manager on the bus that reports the items it is asked to show.
  ASSERT_TRUE(test_servers::write_file(base + "/bin/file-manager.py", R"(import sys
from gi.repository import Gio, GLib
xml = '<node><interface name="org.freedesktop.FileManager1"><method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method></interface></node>'
iface = Gio.DBusNodeInfo.new_for_xml(xml).interfaces[0]
def call(conn, sender, path, name, method, params, invocation):
    uris, startup = params.unpack()
    print(" ".join(uris), flush=True)
    invocation.return_value(None)
def bus_acquired(conn, name):
    conn.register_object("/org/freedesktop/FileManager1", iface, call, None, None)
def name_acquired(conn, name):
    print("ready", flush=True)
Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.FileManager1", Gio.BusNameOwnerFlags.NONE, bus_acquired, name_acquired, None)
GLib.MainLoop().run()
)"));
  auto file_manager = test_servers::Child::spawn({"/usr/bin/python3", base + "/bin/file-manager.py"},
                                                 ChildOptions{.stdout_to = Output::pipe()});
  ASSERT_TRUE(file_manager) << file_manager.error();
  file_manager_ = std::move(*file_manager);
  // The script prints "ready" when it owns its name, after registering the object, so calls can be
  // served from here on. Reading the line here also keeps it out of revealed_items().
  auto ready = file_manager_.read_stdout_line(milliseconds(10000));
  ASSERT_TRUE(ready && *ready == "ready") << (ready ? *ready : ready.error());

  Record& record = record_;
  const std::string program = link_program_;
  auto gui = testing::AppThread::start(
      [&record, program, files = base + "/files"]() -> Result<App> {
        AppContext context;
        context.identity = {"Zuvo Test", "1.2.3", "app.zuvo.test"};
        WindowDescription main;
        main.label = "main";
        main.url = "index.html";
        main.title = "Zuvo Test";
        main.x = 0;
        main.y = 0;
        main.width = 400;
        main.height = 300;
        main.decorations = false;
        main.background_color = Rgba{0x1a, 0x1a, 0x1a, 255};
        main.background_throttling = false;
        // Copied once main is filled in, so the two differ only in label and the create flag.
        WindowDescription later = main;
        later.label = "later";
        later.create = false;
        context.windows = {main, later};
        context.assets = std::make_shared<TestAssets>();
        context.grants = test_grants();
        context.default_window_icon = test_icon();
        context.deep_link_schemes = {"zuvo"};
        return AppBuilder()
            .plugin(std::make_unique<RecordingPlugin>("first", record))
            .plugin(SingleInstance::create([&record](App&, const std::vector<std::string>& args, const std::string& cwd) {
              record.with([&](Record& r) { r.second_launches.emplace_back(args, cwd); });
            }))
            .plugin(DeepLink::create({.program_path = program}))
            .plugin(Opener::create([files](const App&) {
              return std::vector<std::filesystem::path>{files};
            }))
            .plugin(Keyring::create())
            .plugin(std::make_unique<RecordingPlugin>("second", record))
            .manage(std::make_shared<std::string>("managed at build"))
            .setup([&record](App& app) -> Result<void> {
              // Looked up before the record is locked, so no application call runs while its mutex
              // is held.
              const bool main_exists = app.window("main").has_value();
              record.with([&](Record& r) {
                r.main_existed_at_setup = main_exists;
                r.run_events.push_back("setup");
              });
              return app.manage(std::make_shared<SetupMark>());
            })
            .on_window_event([&record](App&, Window& window, WindowEvent& event) {
              // Indexed by the variant's position, so these names must follow the order of
              // WindowEvent's alternatives; a new alternative needs an entry here.
              static const char* kinds[] = {"close-requested", "moved", "resized", "focused", "destroyed"};
              Record::WindowEventSeen seen{window.label(), kinds[event.index()]};
              // The same two fields hold a position for a move and a size for a resize, and stay 0
              // for other kinds.
              if (auto* moved = std::get_if<Moved>(&event)) seen.x = moved->x, seen.y = moved->y;
              if (auto* resized = std::get_if<Resized>(&event)) seen.x = resized->width, seen.y = resized->height;
              record.with([&](Record& r) { r.window_events.push_back(seen); });
              // These two windows are hidden instead of closed, after the request is recorded. For
              // other windows it is only recorded.
              if (auto* close = std::get_if<CloseRequested>(&event);
                  close != nullptr && (window.label() == "main" || window.label() == "closable")) {
                close->prevent();
                (void)window.hide();
              }
            })
            .on_command([&record](App&, Invocation invocation) { handle_command(record, std::move(invocation)); })
            .build(std::move(context));
      },
      [&record](App&, const RunEvent& event) {
        // Indexed by the enum's value, so the order must match that of RunEvent's kinds.
        static const char* kinds[] = {"ready", "exit-requested", "exit"};
        record.with([&](Record& r) { r.run_events.push_back(kinds[static_cast<int>(event.kind)]); });
      },
      milliseconds(60000));
  ASSERT_TRUE(gui) << gui.error();
  gui_ = std::move(*gui);
  // Makes the tests start with a loaded main page that can already be scripted. gui_ must be set
  // by now, since app() reads it.
  ASSERT_TRUE(testing::wait_until(app(), "main", "document.readyState === 'complete' && window.isZuvo === true",
                                  milliseconds(60000)));
}

// Stops things in reverse: the application before the file manager, keyring, display and bus it
// uses, and the directory goes once the processes writing there have stopped. gui_ is null when
// SetUp failed early, hence the check.
void GuiEnvironment::TearDown() {
  if (gui_) gui_->stop();
  gui_.reset();
  file_manager_.stop();
  keyring_.stop();
  display_.reset();
  bus_.reset();
  env_.restore();
  root_.remove();
  instance_ = nullptr;
}

// Reads the whole file on each call, so the list holds every URL since SetUp. Another process
// writes it, so a test should poll with eventually().
std::vector<std::string> GuiEnvironment::opened_urls() const { return read_lines(root_.path() + "/opened.txt"); }

// Takes lines out of the pipe, so each call returns only what came since the last one. It ends
// after 200 ms without a line, or on a read error. One line stands for one ShowItems call, with
// its URIs joined by spaces.
std::vector<std::string> GuiEnvironment::revealed_items() {
  std::vector<std::string> lines;
  for (;;) {
    auto line = file_manager_.read_stdout_line(milliseconds(200));
    if (!line) break;
    lines.push_back(*line);
  }
  return lines;
}

// An error marks the test as failed but does not end it; the caller goes on with a null value.
Json js(std::string_view label, std::string_view body) {
  auto value = testing::evaluate(app(), label, body);
  EXPECT_TRUE(value) << value.error() << "\nin: " << body;
  return value ? *value : Json();
}

std::optional<Window> open_window(const WindowDescription& description, bool wait_for_bridge) {
  std::optional<Window> window;
  std::string error;
  // The lambda fills locals by reference, and they are read straight after, so this relies on
  // run_on_main returning only when it has finished.
  auto done = GuiEnvironment::get().gui().run_on_main([&] {
    auto built = app().build_window(description);
    if (built) {
      window = *built;
    } else {
      error = built.error();
    }
  });
  EXPECT_TRUE(done) << done.error();
  EXPECT_TRUE(window) << error;
  // The wait stays on the calling thread, leaving the GUI thread free to load the page. A page
  // that cannot finish loading, such as /held.html while its image is held, should be opened
  // without it.
  if (window && wait_for_bridge) {
    auto ready = testing::wait_until(app(), description.label,
                                     "document.readyState === 'complete' && window.isZuvo === true",
                                     milliseconds(60000));
    EXPECT_TRUE(ready) << ready.error();
  }
  return window;
}

// The label is copied for the lambda, and one that names no window is ignored.
void close_window(std::string_view label) {
  (void)GuiEnvironment::get().gui().run_on_main([label = std::string(label)] {
    if (auto window = app().window(label)) (void)window->destroy();
  });
}

// The predicate may run many times, so one that consumes its source, as revealed_items() does,
// must collect what it has read. The steady clock keeps the deadline unaffected by changes to the
// system time.
bool eventually(const std::function<bool()>& predicate, milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (predicate()) return true;
    std::this_thread::sleep_for(milliseconds(20));
  }
  // One last try after the deadline catches a change made during the final sleep, and checks once
  // even when the timeout is 0.
  return predicate();
}

}  // namespace zuvo::webview::gui_test
