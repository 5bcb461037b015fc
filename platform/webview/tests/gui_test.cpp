// The framework with real web views under Xvfb, a private session bus, an unlocked keyring and
// fake desktop handlers (see gui_fixture.cpp).
#include <gio/gio.h>
#include <unistd.h>
#include <sys/stat.h>
#include <fcntl.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <set>
#include <thread>

#include "gui_fixture.hpp"
#include "zuvo/logging/testing.hpp"
#include "zuvo/webview/plugins/deep_link.hpp"

namespace zuvo::webview::gui_test {
namespace {

// Answers from the pages are compared as unordered JSON: the member order a page builds is not
// under test.
using Json = nlohmann::json;

// Registered during static initialization, so before any test runs; googletest takes ownership of
// the pointer and deletes the environment itself, so it must not be freed here. The tests reach
// the same object through GuiEnvironment::get().
auto* const environment = ::testing::AddGlobalTestEnvironment(new GuiEnvironment());

// Builds the description most tests start from and then adjust. Without decorations the page
// begins at the window's own corner, so screen coordinates are window position plus page
// coordinates: a window at x = 700 clicked at 720 is hit 20 pixels into its page. The size matters
// too: the frame checks read pixel (200, 150), the middle of 400 by 300.
WindowDescription page(std::string label, std::string url = "index.html") {
  WindowDescription d;
  d.label = std::move(label);
  d.url = std::move(url);
  d.title = d.label;
  d.x = 0;
  d.y = 0;
  d.width = 400;
  d.height = 300;
  d.decorations = false;
  d.focus = false;
  return d;
}

// A file that cannot be opened gives an empty list, just like an empty one. The deep link test
// relies on this when it polls for an output file that may not have been written yet.
std::vector<std::string> read_lines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Compares whole elements, not parts of them: a line of a desktop file has to match from its first
// character to its last.
bool contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// Copies the command names out of the record in one step, so the caller searches its own list
// while further calls may still be recorded. The first member of each recorded pair is dropped.
std::vector<std::string> commands_seen() {
  return GuiEnvironment::get().record().with([](Record& r) {
    std::vector<std::string> out;
    for (const auto& call : r.calls) out.push_back(call.second);
    return out;
  });
}

// ---- start-up ---------------------------------------------------------------------------------

TEST(Startup, PluginsInOrderStateAndSetupHook) {
  auto& record = GuiEnvironment::get().record();
  // An ASSERT inside a lambda returns from the lambda only. Here it guards the two indexed reads
  // of run_events; the checks after this block run whether or not it failed. Later events may
  // follow the first two, hence at least two rather than exactly two.
  record.with([](Record& r) {
    EXPECT_EQ(r.plugin_order, (std::vector<std::string>{"first", "second"}));
    ASSERT_GE(r.run_events.size(), 2u);
    EXPECT_EQ(r.run_events[0], "setup");
    EXPECT_EQ(r.run_events[1], "ready");
    EXPECT_TRUE(r.main_existed_at_setup);
  });
  ASSERT_TRUE(app().state<std::string>());
  EXPECT_EQ(*app().state<std::string>(), "managed at build");
  // A type that was never managed gives a null pointer, not an error or a default value.
  EXPECT_EQ(app().state<int>(), nullptr);
  auto again = app().manage(std::make_shared<std::string>("twice"));
  ASSERT_FALSE(again);
  // The spelling of the type's name depends on the standard library (std::string is a longer
  // template name inside), so the message is checked at its start and its end, and the name
  // between them is left open.
  EXPECT_NE(again.error().find("` is already managed"), std::string::npos) << again.error();
  EXPECT_EQ(again.error().rfind("state for type `std::", 0), 0u) << again.error();

  bool later_exists = true;
  // The window is looked up on the main thread and the answer comes back through the captured
  // variable. That variable starts as true, so a lambda that never ran could not pass the check
  // below.
  ASSERT_TRUE(GuiEnvironment::get().gui().run_on_main([&] { later_exists = app().window("later").has_value(); }));
  EXPECT_FALSE(later_exists) << "a window marked create = false is left to the program";
}

// ---- the bridge ---------------------------------------------------------------------------------

TEST(Bridge, JsonBothWays) {
  // Text outside ASCII goes through the arguments and through a header value, since the two travel
  // by different ways and either could damage the encoding.
  const Json answer = js("main", R"(
    return await window.__ZUVO__.invoke('echo', {text: 'héllo €', n: 42, nested: {list: [1, null, true]}},
                                        {headers: {'X-Test': 'ü'}});)");
  // A braced list whose elements are all pairs beginning with a string becomes a JSON object, any
  // other list an array: {{"n", 42}} is an object, {1, nullptr, true} an array. The parentheses
  // around the value keep the preprocessor from splitting it into macro arguments at its commas.
  EXPECT_EQ(answer, (Json{{"window", "main"},
                          {"command", "echo"},
                          {"args", {{"text", "héllo €"}, {"n", 42}, {"nested", {{"list", {1, nullptr, true}}}}}},
                          {"headers", {{"X-Test", "ü"}}}}));
  EXPECT_EQ(js("main", "return window.isZuvo === true && typeof window.__ZUVO__.listen === 'function';"), true);
}

TEST(Bridge, RawBytesBothWaysWithHeaders) {
  // The body holds each byte value from 0 to 255 once, so a byte lost to text conversion or cut
  // off at a zero would show. The answer is expected in reverse order, which tells it apart from a
  // mere echo of the request.
  const Json answer = js("main", R"(
    const bytes = new Uint8Array(256);
    for (let i = 0; i < 256; i++) bytes[i] = i;
    const name = encodeURIComponent('Résumé – ü €.txt');
    const reply = await window.__ZUVO__.invoke('bytes', bytes,
        {headers: {'x-file-name': name, 'x-raw': 'naïve ✓'}, responseHeaders: true});
    return {isBuffer: reply.body instanceof ArrayBuffer, body: Array.from(new Uint8Array(reply.body)),
            headers: reply.headers, name};)");
  ASSERT_TRUE(answer.is_object()) << answer.dump();
  EXPECT_EQ(answer["isBuffer"], true);
  std::vector<int> reversed;
  for (int i = 255; i >= 0; --i) reversed.push_back(i);
  EXPECT_EQ(answer["body"], Json(reversed));
  EXPECT_EQ(answer["headers"], (Json{{"x-answer", "ok ✓"}}));

  auto& record = GuiEnvironment::get().record();
  record.with([&](Record& r) {
    // The size is asserted before the loop indexes the bytes.
    ASSERT_EQ(r.last_raw.bytes.size(), 256u);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(r.last_raw.bytes[i], i);
    EXPECT_EQ(r.last_raw.headers.get("x-file-name"), answer["name"].get<std::string>());
    // The header arrives exactly as the page encoded it: decoding the percent escapes is left to
    // the command. The line above ties it to the page's own encodeURIComponent, this one to a
    // fixed text.
    EXPECT_EQ(r.last_raw.headers.get("x-file-name"), "R%C3%A9sum%C3%A9%20%E2%80%93%20%C3%BC%20%E2%82%AC.txt");
    // The page sent this header as x-raw; finding it as X-RAW shows that the look-up ignores case,
    // as HTTP header names require.
    EXPECT_EQ(r.last_raw.headers.get("X-RAW"), "naïve ✓");
  });

  // A bigger raw answer resolves as a plain ArrayBuffer; a JSON call of a raw command gets its refusal.
  EXPECT_EQ(js("main", R"(
    const body = await window.__ZUVO__.invoke('piece', {dir: 'x', seq: 1});
    const view = new Uint8Array(body);
    if (!(body instanceof ArrayBuffer) || view.length !== 256 * 1024 + 3) return 'wrong size ' + view.length;
    for (let i = 0; i < view.length; i++) if (view[i] !== ((i * 7) & 255)) return 'wrong byte at ' + i;
    return 'ok';)"),
            "ok");
  // An object as the second argument travels as JSON, not as a raw body. The catch turns the
  // rejection into the script's value, so the refusal can be compared as an ordinary string; later
  // tests use the same form.
  EXPECT_EQ(js("main", "return await window.__ZUVO__.invoke('bytes', {}).catch((e) => e);"),
            "Expected the file's bytes.");
}

TEST(Bridge, EveryCallIsAnsweredExactlyOnce) {
  // Each outcome is wrapped as {value} or {error}, so the comparison also shows whether the
  // promise resolved or rejected. The calls are awaited one after another, so a stray second
  // answer to one of them could not be hidden by calls running beside it.
  const Json answers = js("main", R"(
    const settle = (p) => p.then((value) => ({value}), (error) => ({error}));
    const invoke = window.__ZUVO__.invoke;
    return {
      fail: await settle(invoke('fail')),
      silent: await settle(invoke('silent')),
      later: await settle(invoke('later')),
      throws: await settle(invoke('throws')),
      twice: await settle(invoke('twice')),
      unknown: await settle(invoke('recording_statuz')),
    };)");
  EXPECT_EQ(answers["fail"], (Json{{"error", "it failed"}}));
  // A command whose handler finishes without answering must not leave its promise pending: the
  // page gets a rejection that names the command.
  EXPECT_EQ(answers["silent"], (Json{{"error", "Command silent ended without an answer"}}));
  EXPECT_EQ(answers["later"], (Json{{"value", "answered on another thread"}}));
  // The page is told only that the command failed, not the text of what was thrown.
  EXPECT_EQ(answers["throws"], (Json{{"error", "Command throws failed"}}));
  EXPECT_EQ(answers["twice"], (Json{{"value", 1}}));
  // Unknown names reach the application's handler, which owns the text.
  EXPECT_EQ(answers["unknown"], (Json{{"error", "Command recording_statuz not found"}}));
  // The name is in the record although the call failed, which shows that it was passed on to the
  // handler and not turned away earlier.
  EXPECT_TRUE(contains(commands_seen(), "recording_statuz"));
}

// ---- large answers ---------------------------------------------------------------------------

// Starts `body` (an async function's body) in window `label` and waits for it to settle, however
// long the machine takes; its value, or {error}.
Json settle_in(std::string_view label, const std::string& body) {
  // The page may still be busy with the tens of megabytes of an earlier test: the start only waits.
  const auto started = testing::evaluate(app(), label, std::string(kLargeValueJs) + R"(
    window.__settled = null;
    (async () => {)" + body + R"(})().then(
        (value) => { window.__settled = {value}; }, (error) => { window.__settled = {error: String(error)}; });
    return true;)", milliseconds(120000));
  // The script does not await the async function, so this returns as soon as the body has started,
  // and a long body cannot run into the time limit of the start. The outcome is parked in
  // window.__settled, set to null first so that the outcome of an earlier call is not taken for
  // this one.
  EXPECT_TRUE(started) << started.error();
  auto done = testing::wait_until(app(), label, "window.__settled !== null", milliseconds(180000));
  // The failures here are not fatal because ASSERT cannot be used in a function that returns a
  // value. A rejection with an Error object comes back as its String form, such as "Error: stopped
  // asking"; one with a plain string comes back as that string.
  EXPECT_TRUE(done) << done.error();
  return js(label, "return window.__settled;");
}

// If the question itself fails, the failure is recorded and an empty list is returned. A caller
// that then checks for an empty list sees that check pass, but the test still fails through the
// EXPECT here.
std::vector<testing::HeldAnswer> held(std::string_view label) {
  auto answers = testing::held_answers(app(), label);
  EXPECT_TRUE(answers) << answers.error();
  return answers ? *answers : std::vector<testing::HeldAnswer>{};
}

// Makes the page's bridge stop before it asks for part `index` of an answer (its call then fails),
// so that the rest of that answer stays with the program.
std::string stop_asking_at(int index) {
  // Replaces JSON.stringify in the page and watches for an object with a `part` member and the
  // wanted index. The original is put back just before the throw, so one request is stopped and
  // later calls work as usual. With index 2 the requests for parts 0 and 1 go through, and the
  // program is left holding an answer of which two parts are taken.
  return R"(
    const stringify = JSON.stringify;
    JSON.stringify = function (value, ...rest) {
      if (value && typeof value === 'object' && 'part' in value && value.index === )" + std::to_string(index) + R"() {
        JSON.stringify = stringify;
        throw new Error('stopped asking');
      }
      return stringify.call(this, value, ...rest);
    };)";
}

// Tens of megabytes come in parts and equal what was sent, at once or from another thread, two at a
// time beside a small answer; nothing is kept afterwards.
TEST(Bridge, LargeAnswersArriveInPartsIntact) {
  // The three answers overlap: 12 strings of 3 MiB, 36 MiB in all, then 3 MiB from another thread,
  // and one of a few bytes. Different seeds make the contents differ, so parts put into the wrong
  // answer would be noticed. The comparison happens in the page, so just three booleans have to
  // travel back.
  const Json result = settle_in("main", R"(
    const invoke = window.__ZUVO__.invoke;
    const same = (a, b) => Array.isArray(a) && a.length === b.length && a.every((s, i) => s === b[i]);
    const [big, later, small] = await Promise.all([
      invoke('large', {strings: 12, bytes: 3 << 20, seed: 1}),
      invoke('large', {strings: 3, bytes: 1 << 20, seed: 2, later: true}),
      invoke('large', {strings: 2, bytes: 5, seed: 3}),
    ]);
    return {big: same(big, largeValue(12, 3 << 20, 1)), later: same(later, largeValue(3, 1 << 20, 2)),
            small: same(small, largeValue(2, 5, 3))};)");
  EXPECT_EQ(result, (Json{{"value", {{"big", true}, {"later", true}, {"small", true}}}}));
  EXPECT_TRUE(held("main").empty());
}

// A page that reloads between the parts of an answer, or before a late answer comes, leaves nothing
// behind for the new page, which gets its own answers whole.
TEST(Bridge, AReloadDropsTheAnswersOfTheOldPage) {
  // The first call is broken off by stop_asking_at(2), which leaves the rest of an answer of 8 MiB
  // with the program. That is the state a reload has to clear.
  ASSERT_TRUE(open_window(page("reload")));
  const Json stopped = settle_in("reload", stop_asking_at(2) + R"(
    return await window.__ZUVO__.invoke('large', {strings: 8, bytes: 1 << 20, seed: 5});)");
  EXPECT_EQ(stopped, (Json{{"error", "Error: stopped asking"}}));
  const auto waiting = held("reload");
  // Exactly one answer must be waiting before element 0 is read. Its `taken` is 2 for parts 0 and
  // 1, and `count` is above that, so there really is something left over.
  ASSERT_EQ(waiting.size(), 1u);
  EXPECT_EQ(waiting[0].taken, 2u);
  EXPECT_GT(waiting[0].count, 2u);
  EXPECT_GT(waiting[0].bytes, 0u);

  // A call answered only after the page has gone.
  GuiEnvironment::get().record().with([](Record& r) { r.held = Responder(); });
  js("reload", "window.__ZUVO__.invoke('large_held'); return true;");
  // Waits until the handler has stored its responder; otherwise the reload could overtake the call
  // and the test would check nothing. The record was given an empty responder beforehand, so one
  // kept from an earlier call of the same name cannot satisfy this.
  ASSERT_TRUE(eventually([] { return GuiEnvironment::get().record().with([](Record& r) { return r.held.command() == "large_held"; }); }));

  // The mark lives on the window object and disappears with the old document. The reload is put
  // into a timer so that this script can still return its answer before its page goes.
  js("reload", "window.__old = true; setTimeout(() => location.reload(), 0); return true;");
  // Both conditions are needed: the old page has the bridge too, so isZuvo alone would hold at
  // once, and a missing mark alone could be seen before the new page has its bridge.
  auto reloaded = testing::wait_until(app(), "reload", "window.isZuvo === true && !window.__old");
  ASSERT_TRUE(reloaded) << reloaded.error();
  EXPECT_TRUE(held("reload").empty()) << "the old page's parts are dropped";
  // Answers the old page's call after the new page has loaded. The text is a large one, so held()
  // could show it if it had been kept for the window.
  GuiEnvironment::get().record().with([](Record& r) { r.held.answer(JsonText{large_answer_text(4, 1 << 20, 6)}); });

  // The seed is 7 while the late answer used 6, so an answer delivered to the wrong call would
  // fail the comparison even though both have the same length.
  const Json fresh = settle_in("reload", R"(
    const value = await window.__ZUVO__.invoke('large', {strings: 4, bytes: 1 << 20, seed: 7});
    const expected = largeValue(4, 1 << 20, 7);
    return value.length === expected.length && value.every((s, i) => s === expected[i]);)");
  EXPECT_EQ(fresh, (Json{{"value", true}}));
  EXPECT_TRUE(held("reload").empty()) << "the late answer of the old page is not kept for the new one";
  close_window("reload");
}

// A window closed in the middle of an answer, or before its late answer comes: the program goes on
// (the sanitizer build checks that nothing leaks), and a new window of that name starts clean.
TEST(Bridge, AWindowClosedMidAnswer) {
  ASSERT_TRUE(open_window(page("closing")));
  // Broken off before part 1, so part 0 has been taken and the rest is still with the program when
  // the window closes.
  const Json stopped = settle_in("closing", stop_asking_at(1) + R"(
    return await window.__ZUVO__.invoke('large', {strings: 6, bytes: 1 << 20, seed: 8});)");
  EXPECT_EQ(stopped, (Json{{"error", "Error: stopped asking"}}));
  ASSERT_EQ(held("closing").size(), 1u);
  GuiEnvironment::get().record().with([](Record& r) { r.held = Responder(); });
  js("closing", "window.__ZUVO__.invoke('large_held'); return true;");
  // The call must have reached its handler before the window goes, or there would be no late
  // answer to give further down.
  ASSERT_TRUE(eventually([] { return GuiEnvironment::get().record().with([](Record& r) { return r.held.command() == "large_held"; }); }));
  // Still asking for parts while the window goes.
  js("closing", "window.__ZUVO__.invoke('large', {strings: 30, bytes: 1 << 20, seed: 9}); return true;");
  // At this point three calls are open for the window: one broken off between parts, one whose
  // responder is stored in the record, and one of 30 MiB that may be in mid-transfer.
  close_window("closing");
  ASSERT_TRUE(eventually([] { return !app().window("closing").has_value(); }));
  // The responder outlives its window here, and answering through it must do no harm. It is then
  // replaced by an empty one, so that the record keeps nothing of the closed window for later
  // tests.
  GuiEnvironment::get().record().with([](Record& r) {
    r.held.answer(JsonText{large_answer_text(4, 1 << 20, 10)});
    r.held = Responder();
  });

  // The same label is used on purpose: answers are looked up by label, so anything left from the
  // closed window would appear as belonging to this one.
  ASSERT_TRUE(open_window(page("closing")));
  EXPECT_TRUE(held("closing").empty());
  const Json fresh = settle_in("closing", R"(
    const value = await window.__ZUVO__.invoke('large', {strings: 2, bytes: 1 << 20, seed: 11});
    const expected = largeValue(2, 1 << 20, 11);
    return value.length === expected.length && value.every((s, i) => s === expected[i]);)");
  EXPECT_EQ(fresh, (Json{{"value", true}}));
  close_window("closing");
}

// ---- grants -------------------------------------------------------------------------------------

TEST(Grants, FrameworkCommandsPerWindow) {
  ASSERT_TRUE(open_window(page("island")));
  ASSERT_TRUE(open_window(page("prompt")));
  struct Case {
    std::string window, command, args, expected;
  };
  // This error shows that a command was allowed. It comes from the drag itself, which finds no
  // pressed button, so the call has got past the grant check; a refused command gets the text
  // built below instead.
  const std::string no_press = "no pointer button is pressed on the window";
  auto refused = [](const std::string& command, const std::string& window) {
    return command + " not allowed on window `" + window + "`";
  };
  // The arguments are JavaScript source pasted into the script. The expected text is the answer as
  // JSON or the bare error, so the two cannot be confused: the name comes as "Zuvo Test" with its
  // quotes, a refusal without any. An error about a missing key or a bad event name also means
  // that the command itself was granted.
  const std::vector<Case> cases = {
      {"main", "plugin:window|start_dragging", "{}", no_press},
      {"main", "plugin:window|is_decorated", "{}", "false"},
      {"main", "plugin:window|is_maximized", "{}", "false"},
      {"main", "plugin:deep-link|get_current", "{}", "null"},
      {"main", "plugin:app|name", "{}", "\"Zuvo Test\""},
      {"main", "plugin:app|version", "{}", "\"1.2.3\""},
      {"main", "plugin:app|identifier", "{}", "\"app.zuvo.test\""},
      {"main", "plugin:window|set_focus", "{}", refused("plugin:window|set_focus", "main")},
      {"main", "plugin:nothing|here", "{}", refused("plugin:nothing|here", "main")},
      {"island", "plugin:window|start_dragging", "{}", no_press},
      {"island", "plugin:window|close", "{}", refused("plugin:window|close", "island")},
      {"island", "plugin:keyring|get_password", "{service: 'a', user: 'b'}",
       refused("plugin:keyring|get_password", "island")},
      {"island", "plugin:deep-link|get_current", "{}", refused("plugin:deep-link|get_current", "island")},
      {"island", "plugin:opener|open_url", "{url: 'https://x.test'}", refused("plugin:opener|open_url", "island")},
      {"island", "plugin:event|unlisten", "{event: 'x', eventId: 99}", "null"},
      {"prompt", "plugin:window|start_dragging", "{}", refused("plugin:window|start_dragging", "prompt")},
      {"prompt", "plugin:window|minimize", "{}", refused("plugin:window|minimize", "prompt")},
      {"prompt", "plugin:app|name", "{}", "\"Zuvo Test\""},
      {"prompt", "plugin:event|listen", "{event: 'x'}",
       "invalid args `handler` for command `plugin:event|listen`: command plugin:event|listen missing required key "
       "handler"},
      {"prompt", "plugin:event|emit", "{event: 'bad name'}",
       "Event name `bad name` is invalid: only letters, digits, '-', '/', ':' and '_' are permitted"},
  };
  for (const auto& c : cases) {
    // stringify is applied to the answer and String to the error, so each row can be compared as
    // one string whichever way the call ends. The error text says which window and command it was.
    const Json result = js(c.window, "try { return JSON.stringify(await window.__ZUVO__.invoke('" + c.command +
                                         "', " + c.args + ")); } catch (e) { return String(e); }");
    EXPECT_EQ(result, c.expected) << c.window << " " << c.command;
  }
  close_window("island");
  close_window("prompt");
}

// ---- the application origin --------------------------------------------------------------------

TEST(Serving, FallbacksAndThePagePolicy) {
  ASSERT_TRUE(open_window(page("csp", "csp.html")));
  // Five paths are fetched as text and three for their policy header. Header values are null when
  // the server did not send them.
  const Json served = js("csp", R"(
    const text = async (p) => (await fetch(p)).text();
    const policy = async (p) => (await fetch(p)).headers.get('content-security-policy');
    return {settings: await text('/app/settings'), about: await text('/about'), docs: await text('/docs'),
            missingScript: await text('/assets/missing-1.js'), script: await text('/assets/app.js'),
            cspPolicy: await policy('/csp.html'), indexPolicy: await policy('/index.html'),
            scriptPolicy: await policy('/assets/app.js')};)");
  ASSERT_TRUE(served.is_object()) << served.dump();
  // A path that matches no file gets the index page, so that a page's own routes survive a reload.
  // The same holds for the missing script below: its answer is the index page, not an error.
  EXPECT_NE(served["settings"].get<std::string>().find("<title>index</title>"), std::string::npos);
  EXPECT_NE(served["about"].get<std::string>().find("about page"), std::string::npos);
  EXPECT_NE(served["docs"].get<std::string>().find("docs page"), std::string::npos);
  EXPECT_NE(served["missingScript"].get<std::string>().find("<title>index</title>"), std::string::npos);
  EXPECT_EQ(served["script"], "window.appScript = true;");
  // A script is served without the header; the policy goes with the pages.
  EXPECT_TRUE(served["scriptPolicy"].is_null());

  const std::string csp = served["cspPolicy"].get<std::string>();
  const std::string index = served["indexPolicy"].get<std::string>();
  EXPECT_NE(csp.find("script-src 'self' 'nonce-"), std::string::npos) << csp;
  EXPECT_NE(csp.find("style-src 'self' 'unsafe-inline'"), std::string::npos) << csp;
  // Another source after 'unsafe-inline' would be separated by a space, so the search with the
  // trailing space finds any addition. It matters because browsers ignore 'unsafe-inline' once a
  // style-src also holds a nonce or a hash, and the styles added at run time would then stop
  // working.
  EXPECT_EQ(csp.find("style-src 'self' 'unsafe-inline' "), std::string::npos) << "style-src is left as configured";
  // Two 'sha256-' sources on the page with its own hash, one elsewhere; a fresh nonce each time.
  auto count = [](const std::string& s, const std::string& what) {
    std::size_t n = 0;
    for (auto at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count(csp, "'sha256-"), 2u) << csp;
  EXPECT_EQ(count(index, "'sha256-"), 1u) << index;
  // Thirty characters take in the seven of 'nonce- with its opening quote and the next 23 of the
  // value. The two policies come from two fetches, so equal text here would mean that a nonce was
  // used twice.
  EXPECT_NE(csp.substr(csp.find("'nonce-"), 30), index.substr(index.find("'nonce-"), 30));

  // In the page: inline styles added at run time apply; inline scripts run only with the nonce or
  // a listed hash.
  const Json runtime = js("csp", R"(
    const style = document.createElement('style');
    style.textContent = '[data-csp-probe]{--zuvo-csp-probe:1}';
    document.head.appendChild(style);
    const probe = getComputedStyle(document.getElementById('probe')).getPropertyValue('--zuvo-csp-probe').trim();
    const run = (code, nonce) => {
      const s = document.createElement('script');
      if (nonce) s.nonce = nonce;
      s.textContent = code;
      document.head.appendChild(s);
    };
    run('window.unNonced = true;');
    run('window.withNonce = true;', document.scripts[0].nonce);
    run('window.hashedRan = true;');
    run('window.pageHashedRan = true;');
    return {probe, pageScript: window.pageScript === true, unNonced: window.unNonced === true,
            withNonce: window.withNonce === true, hashed: window.hashedRan === true,
            pageHashed: window.pageHashedRan === true};)");
  // The four scripts differ in what allows them: nothing, the page's nonce, a hash listed for
  // every page, and a hash listed for csp.html. A hash covers the exact source text, so changing
  // even a space in one of the strings passed to run() stops that script from running.
  EXPECT_EQ(runtime, (Json{{"probe", "1"},
                           {"pageScript", true},
                           {"unNonced", false},
                           {"withNonce", true},
                           {"hashed", true},
                           {"pageHashed", true}}));
  // The script that ran on csp.html is blocked here, because its hash is the second one in that
  // page's policy and the index page has just one. The index page's own inline script did run, by
  // its nonce.
  EXPECT_EQ(js("main", R"(
    const s = document.createElement('script');
    s.textContent = 'window.pageHashedRan = true;';
    document.head.appendChild(s);
    return [window.inlineWithNonce === true, window.pageHashedRan === true];)"),
            (Json{true, false}));
  close_window("csp");
}

TEST(Serving, OneSecureOriginWithSharedStorage) {
  // The value is random, so something left in the storage by an earlier run cannot make the
  // comparison below succeed.
  const Json first = js("main", R"(
    const value = 'v-' + Math.random();
    localStorage.setItem('shared', value);
    return {origin: location.origin, secure: isSecureContext, value};)");
  EXPECT_EQ(first["origin"], "zuvo-app://localhost");
  EXPECT_EQ(first["secure"], true);
  // The second window is opened on a different page of the application; storage belongs to the
  // origin, not to the page or the window.
  ASSERT_TRUE(open_window(page("a", "about")));
  EXPECT_EQ(js("a", "return localStorage.getItem('shared');"), first["value"]);
  close_window("a");
}

// ---- safety ---------------------------------------------------------------------------------------

TEST(Safety, AFrameOfAnotherOriginIsRefused) {
  ASSERT_TRUE(open_window(page("frame", "frame.html")));
  // Waits for at least four results and then asserts exactly four, so a frame that reports more
  // than expected is noticed as well.
  ASSERT_TRUE(testing::wait_until(app(), "frame", "window.frameResults && window.frameResults.length >= 4"));
  const Json results = js("frame", "return window.frameResults;");
  ASSERT_EQ(results.size(), 4u) << results.dump();
  // The handler object is visible in the frame, but its calls are refused.
  EXPECT_EQ(results[0], "handler:object");
  // Reaching into the parent from another origin throws a SecurityError, as the web platform
  // requires, so the frame cannot borrow the bridge of the page around it.
  EXPECT_EQ(results[1], "parent:SecurityError");
  EXPECT_EQ(results[2], "own:undefined");
  // A search for the last occurrence that may not begin after position 0 tests whether the text
  // starts with "refused:"; the reason that follows is left open.
  EXPECT_EQ(results[3].get<std::string>().rfind("refused:", 0), 0u) << results.dump();
  // The refusal happens before the application's handler: the frame's command is not in the
  // record.
  EXPECT_FALSE(contains(commands_seen(), "frame_call"));
  close_window("frame");
}

TEST(Safety, APageOfAnotherOriginHasNoBridge) {
  const std::string path = GuiEnvironment::get().root() + "/files/foreign.html";
  ASSERT_TRUE(test_servers::write_file(path, "<!doctype html><title>foreign</title>foreign page"));
  ASSERT_TRUE(open_window(page("foreign")));
  ASSERT_TRUE(testing::load_foreign_uri(app(), "foreign", "file://" + path));
  // The page loaded before may already be complete, so the readyState alone would not do; the
  // protocol shows that the new document is the one being asked.
  ASSERT_TRUE(testing::wait_until(app(), "foreign",
                                  "location.protocol === 'file:' && document.readyState === 'complete'"));
  // The message goes straight to the native handler, past the bridge, which this page does not
  // have. Passing two functions to then turns either outcome into a word, so a rejection does not
  // end the script.
  const Json seen = js("foreign", R"(
    const direct = await window.webkit.messageHandlers.zuvoIpc
        .postMessage(JSON.stringify({token: 'x', cmd: 'foreign_call', args: {}}))
        .then(() => 'answered', () => 'refused');
    return {bridge: typeof window.__ZUVO__, flag: typeof window.isZuvo, direct};)");
  // typeof yields the string "undefined" for a name that does not exist, which is why these are
  // strings and not null.
  EXPECT_EQ(seen, (Json{{"bridge", "undefined"}, {"flag", "undefined"}, {"direct", "refused"}}));
  EXPECT_FALSE(contains(commands_seen(), "foreign_call"));
  close_window("foreign");
}

TEST(Safety, PagesDoNotNavigateAway) {
  ASSERT_TRUE(open_window(page("a")));
  // The marker sits on the window object and would be lost with a new document. The two pauses
  // give a navigation or a popup time to happen before the page is asked whether anything changed.
  const Json stayed = js("a", R"(
    window.marker = 'still here';
    location.href = 'https://example.test/away';
    await new Promise((resolve) => setTimeout(resolve, 500));
    window.open('https://example.test/popup');
    await new Promise((resolve) => setTimeout(resolve, 300));
    return {marker: window.marker, origin: location.origin};)");
  EXPECT_EQ(stayed, (Json{{"marker", "still here"}, {"origin", "zuvo-app://localhost"}}));
  // Navigation started by a script is not handed to the desktop either. This differs from a click
  // by the user on a link, which the Opener tests expect to arrive there.
  for (const auto& url : GuiEnvironment::get().opened_urls()) {
    EXPECT_EQ(url.find("example.test/away"), std::string::npos);
    EXPECT_EQ(url.find("example.test/popup"), std::string::npos);
  }
  close_window("a");
}

// ---- events ----------------------------------------------------------------------------------------

TEST(Events, ToEveryWindowOrToOne) {
  ASSERT_TRUE(open_window(page("a")));
  ASSERT_TRUE(open_window(page("b")));
  for (const char* label : {"a", "b"}) {
    // The listeners are awaited, so they are registered before the first event is sent; an event
    // sent earlier would be missed and the waits below would time out.
    js(label, R"(
      window.got = [];
      window.done = [];
      window.stopPing = await window.__ZUVO__.listen('test:ping', (e) => window.got.push(e));
      await window.__ZUVO__.listen('test:done', (e) => window.done.push(e.payload));
      return true;)");
  }
  ASSERT_TRUE(app().emit("test:ping", Json{{"n", 1}}));
  ASSERT_TRUE(testing::wait_until(app(), "a", "window.got.length === 1"));
  ASSERT_TRUE(testing::wait_until(app(), "b", "window.got.length === 1"));
  const Json first = js("a", "return window.got[0];");
  EXPECT_EQ(first["event"], "test:ping");
  EXPECT_EQ(first["payload"], (Json{{"n", 1}}));
  EXPECT_TRUE(first["id"].is_number_unsigned());

  // Number 2 goes to one window and number 3 to both afterwards. Once "a" has received 3, a 2 sent
  // to it by mistake would already be in its list, so the lists [1, 3] and [1, 2, 3] show both the
  // addressing and the order.
  ASSERT_TRUE(app().emit_to("b", "test:ping", Json{{"n", 2}}));
  ASSERT_TRUE(app().emit("test:ping", Json{{"n", 3}}));
  ASSERT_TRUE(testing::wait_until(app(), "a", "window.got.length === 2"));
  ASSERT_TRUE(testing::wait_until(app(), "b", "window.got.length === 3"));
  EXPECT_EQ(js("a", "return window.got.map((e) => e.payload.n);"), (Json{1, 3}));
  EXPECT_EQ(js("b", "return window.got.map((e) => e.payload.n);"), (Json{1, 2, 3}));

  // After unlisten, a gets no more pings; a page's emit reaches the others.
  js("a", "await window.stopPing(); return true;");
  // The window that emits has a listener of its own and receives the event too, which makes four
  // entries in its list.
  js("b", "await window.__ZUVO__.emit('test:ping', {n: 4}); return true;");
  ASSERT_TRUE(testing::wait_until(app(), "b", "window.got.length === 4"));
  auto window_b = std::optional<Window>();
  // The look-up is done on the main thread; the Window it yields is then used from this thread,
  // since emitting does not require the main one.
  ASSERT_TRUE(GuiEnvironment::get().gui().run_on_main([&] { window_b = app().window("b"); }));
  ASSERT_TRUE(window_b);
  ASSERT_TRUE(window_b->emit("test:done", "b only"));  // from this (non-GUI) thread
  ASSERT_TRUE(app().emit_to("a", "test:done", "a only"));
  ASSERT_TRUE(testing::wait_until(app(), "a", "window.done.length === 1"));
  ASSERT_TRUE(testing::wait_until(app(), "b", "window.done.length === 1"));
  // "a" still has two pings although number 4 has reached "b" by now and a later event has reached
  // "a" itself. Just waiting for nothing to arrive could not show that.
  EXPECT_EQ(js("a", "return [window.got.length, window.done[0]];"), (Json{2, "a only"}));
  EXPECT_EQ(js("b", "return window.done[0];"), "b only");

  // A name with a space is refused by the call itself, with the same text a page gets for it.
  auto bad = app().emit("bad name", nullptr);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Event name `bad name` is invalid: only letters, digits, '-', '/', ':' and '_' are permitted");
  close_window("a");
  close_window("b");
}

// ---- posting to the main thread -------------------------------------------------------------------

TEST(Post, FromManyThreadsInPostingOrderOnTheGuiThread) {
  std::mutex m;
  std::vector<std::pair<int, int>> seen;
  std::set<std::thread::id> ran_on;
  std::vector<std::thread> threads;
  constexpr int kThreads = 4, kEach = 200;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // The counters t and i are captured by value because they change or end before the posted
        // function runs; the mutex and the containers are shared by reference. EXPECT can be used
        // from these threads, where an ASSERT would merely leave the lambda.
        EXPECT_TRUE(app().post([&, t, i] {
          std::lock_guard lock(m);
          seen.emplace_back(t, i);
          ran_on.insert(std::this_thread::get_id());
        }));
      }
    });
  }
  for (auto& t : threads) t.join();
  // Joining the threads shows that the posting is finished, not that the work is done: the 4 * 200
  // = 800 functions run later on the GUI thread.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(m);
    return seen.size() == kThreads * kEach;
  }));
  std::lock_guard lock(m);
  std::vector<int> next(kThreads, 0);
  // The threads may interleave in any way, but each thread's numbers must rise by one. (0,0),
  // (1,0), (0,1) passes; with (0,1) first the check fails, because next[0] is still 0.
  for (const auto& [t, i] : seen) EXPECT_EQ(i, next[t]++);
  EXPECT_EQ(ran_on.size(), 1u);
  // All of them ran on one thread, and that is not the thread of this test.
  EXPECT_EQ(ran_on.count(std::this_thread::get_id()), 0u);
}

// ---- windows ----------------------------------------------------------------------------------------

TEST(Windows, CloseRequestsDestroyAndMisuse) {
  auto closable = open_window(page("closable"));
  ASSERT_TRUE(closable);
  auto& gui = GuiEnvironment::get().gui();
  Result<bool> visible = false;
  // The close is requested and its effect read in a single step on the main thread, so nothing
  // else can happen to the window in between.
  ASSERT_TRUE(gui.run_on_main([&] {
    ASSERT_TRUE(closable->show());
    ASSERT_TRUE(closable->close());
    visible = closable->is_visible();
  }));
  ASSERT_TRUE(visible);
  EXPECT_FALSE(*visible) << "the handler prevented the close and hid the window";

  ASSERT_TRUE(gui.run_on_main([&] { ASSERT_TRUE(closable->show()); }));
  // The page's own close command takes the same way through the close handler, so the window is
  // hidden again and not destroyed. It was shown just before, or this would prove nothing.
  EXPECT_EQ(js("closable", "return await window.__ZUVO__.invoke('plugin:window|close');"), nullptr);
  ASSERT_TRUE(gui.run_on_main([&] { visible = closable->is_visible(); }));
  EXPECT_FALSE(*visible);

  // Off the main thread, window work is refused; whether it exists can be asked.
  EXPECT_TRUE(app().has_window("closable"));
  // The handle may be kept on any thread, but using it here returns an error instead of touching
  // the window.
  auto off_thread = closable->show();
  ASSERT_FALSE(off_thread);
  EXPECT_EQ(off_thread.error(), "must be called on the main thread");

  // Destroying does not ask the close handler, which would have prevented it. The record further
  // down shows this: two close requests, from the two closes, and then the destruction without a
  // third.
  ASSERT_TRUE(gui.run_on_main([&] { ASSERT_TRUE(closable->destroy()); }));
  std::optional<Window> gone;
  Result<void> stale = ok;
  // A handle that outlives its window remains usable and answers with an error that names the
  // window. `stale` starts as a success, so the assertion below fails if this lambda never runs.
  ASSERT_TRUE(gui.run_on_main([&] {
    gone = app().window("closable");
    stale = closable->show();
  }));
  EXPECT_FALSE(gone);
  EXPECT_FALSE(app().has_window("closable"));
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error(), "window `closable` no longer exists");
  GuiEnvironment::get().record().with([](Record& r) {
    std::vector<std::string> kinds;
    for (const auto& seen : r.window_events) {
      // Moves, resizes and focus changes depend on the window manager, so the comparison takes
      // just the two kinds whose order matters.
      if (seen.window == "closable" && (seen.kind == "close-requested" || seen.kind == "destroyed")) {
        kinds.push_back(seen.kind);
      }
    }
    EXPECT_EQ(kinds, (std::vector<std::string>{"close-requested", "close-requested", "destroyed"}));
  });

  struct Bad {
    WindowDescription description;
    std::string error;
  };
  // The third address has no scheme but still names a host: browsers resolve a leading // to
  // another origin, so looking for "https:" would not be enough to catch it.
  std::vector<Bad> bad = {{page("main"), "a window labelled `main` already exists"},
                          {page("x", "https://example.test/"), "window `x` can only show application pages"},
                          {page("x", "//example.test/"), "window `x` can only show application pages"},
                          {page("has space"), "window label `has space` is invalid: only letters, digits, '-', "
                                              "'/', ':' and '_' are permitted"}};
  for (const auto& b : bad) {
    // If the lambda did not run, the assertion below would still pass, but this placeholder text
    // would then fail the comparison of the error.
    Result<Window> built = Err{"not run"};
    ASSERT_TRUE(gui.run_on_main([&] { built = app().build_window(b.description); }));
    ASSERT_FALSE(built) << b.description.label;
    EXPECT_EQ(built.error(), b.error);
  }
}

TEST(Windows, MovesAndResizesAreReported) {
  WindowDescription movable = page("movable");
  // The title serves as the search key for xdotool. The pattern is anchored at both ends, so no
  // other window can match it by accident.
  movable.title = "movable-window";
  movable.x = 20;
  movable.y = 30;
  ASSERT_TRUE(open_window(movable, false));
  // Looks through the whole record and not just at the latest event, because a move and a resize
  // may be reported in either order and with steps in between. The values are whole numbers, so
  // comparing doubles for equality is exact.
  auto seen = [](const char* kind, double x, double y) {
    return GuiEnvironment::get().record().with([&](Record& r) {
      for (const auto& e : r.window_events) {
        if (e.window == "movable" && e.kind == kind && e.x == x && e.y == y) return true;
      }
      return false;
    });
  };
  ASSERT_TRUE(eventually([&] { return seen("moved", 20, 30) && seen("resized", 400, 300); }));
  // One xdotool command line does three things. The search leaves the window it finds on xdotool's
  // stack, the move takes it from there by default and the resize names it as %1. Each --sync
  // waits until the step has taken effect.
  auto moved = test_servers::run({"xdotool", "search", "--sync", "--name", "^movable-window$", "windowmove", "--sync",
                                  "500", "320", "windowsize", "--sync", "%1", "320", "200"});
  ASSERT_TRUE(moved) << moved.error();
  // Two separate outcomes: that the program could be run at all, and that it ended without an
  // error.
  ASSERT_TRUE(moved->ok()) << moved->err;
  EXPECT_TRUE(eventually([&] { return seen("moved", 500, 320); }));
  EXPECT_TRUE(eventually([&] { return seen("resized", 320, 200); }));
  close_window("movable");
}

// A floating window is hidden when built, keeps out of the focus, answers the monitor under the
// pointer, and still takes the size and place it is given although the user cannot resize it.
TEST(Windows, FloatingWindowIsPlacedAndSizedWithoutFocus) {
  WindowDescription floating = page("floating");
  // No place is given at the start, so the position checked later can come only from set_position.
  floating.x.reset();
  floating.y.reset();
  apply_floating_flags(floating);
  ASSERT_TRUE(open_window(floating, false));
  std::optional<Window> window;
  // The ASSERT leaves this helper lambda and not the test, so the values filled in through it are
  // checked again where they are used.
  auto on_main = [&](auto&& fn) { ASSERT_TRUE(GuiEnvironment::get().gui().run_on_main(fn)); };
  on_main([&] { window = app().window("floating"); });
  ASSERT_TRUE(window);

  // GDK reads the monitors when it opens the display (the e2e tests set RandR monitors before
  // the program starts); here the screen's one monitor.
  Result<MonitorArea> area = Err{std::string("not asked")};
  on_main([&] { area = window->pointer_monitor(); });
  ASSERT_TRUE(area) << area.error();
  EXPECT_GT(area->width, 0);
  EXPECT_EQ(area->scale, 1);

  Result<bool> shown = true;
  on_main([&] { shown = window->is_visible(); });
  EXPECT_EQ(shown, Result<bool>(false));
  // Size and place are set while the window is still hidden, and it is shown afterwards. The
  // results are not looked at because the polling below checks what came of them.
  on_main([&] {
    (void)window->set_size(384, 120);
    (void)window->set_position(708, 108);
    (void)window->show();
  });
  Result<std::pair<double, double>> size = Err{std::string()}, position = Err{std::string()};
  // The X server and the window manager apply such changes later, so both values are read again
  // until they match. They are compared together from one step, so an old size cannot be paired
  // with a new position.
  EXPECT_TRUE(eventually([&] {
    on_main([&] {
      size = window->size();
      position = window->position();
    });
    return size && position && *size == std::make_pair(384.0, 120.0) && *position == std::make_pair(708.0, 108.0);
  })) << (size ? size->first : -1) << "x" << (size ? size->second : -1) << " at " << (position ? position->first : -1);
  const bool focused = GuiEnvironment::get().record().with([](Record& r) {
    for (const auto& e : r.window_events) {
      if (e.window == "floating" && e.kind == "focused") return true;
    }
    return false;
  });
  // Not one focus event in the whole record, the moment of showing included; asking whether the
  // window has the focus now would miss a focus that came and went.
  EXPECT_FALSE(focused);
  close_window("floating");
}

// ---- showing a window only once its page has painted ---------------------------------------------

// Once the window is on screen with the pixel `expected` (waiting up to `within`), every frame
// recorded since the show that the user could have seen (the window on screen) had that pixel.
void expect_only_on_screen(std::string_view label, Rgba expected, milliseconds within = milliseconds(15000)) {
  Result<testing::Frame> now = Err{std::string("not read")};
  // First waits for the final state, so the frames recorded up to then cover the whole way from
  // hidden to painted. If the wait fails, the last pixel read is printed, or -1 when none could be
  // read.
  EXPECT_TRUE(eventually([&] {
    now = testing::current_frame(app(), label, 200, 150);
    return now && now->on_screen && now->pixel == expected;
  }, within)) << (now ? int(now->pixel.r) : -1) << "," << (now ? int(now->pixel.g) : -1) << ","
      << (now ? int(now->pixel.b) : -1) << " on screen " << (now && now->on_screen);
  auto frames = testing::recorded_frames(app(), label);
  ASSERT_TRUE(frames) << frames.error();
  // Without this an empty recording would pass, since the loop below would check nothing.
  EXPECT_FALSE(frames->empty());
  for (std::size_t i = 0; i < frames->size(); ++i) {
    const auto& frame = (*frames)[i];
    // Frames drawn while the window was kept off the screen may have any colour: nobody could see
    // them.
    if (!frame.on_screen) continue;
    EXPECT_EQ(frame.pixel, expected) << "frame " << i << " of " << frames->size() << " was on screen with "
                                     << int(frame.pixel.r) << "," << int(frame.pixel.g) << "," << int(frame.pixel.b);
  }
}

void show_window(std::string_view label) {
  // The label is copied into the lambda because a string_view does not own its text. If there is
  // no such window nothing happens here, and the failure appears in the caller's later checks.
  ASSERT_TRUE(GuiEnvironment::get().gui().run_on_main([label = std::string(label)] {
    if (auto window = app().window(label)) EXPECT_TRUE(window->show());
  }));
}

// Shows window `label`, recording every frame of it from now on.
void show_recorded(std::string_view label) {
  // Recording has to begin before the window is shown: the frames that matter most are the first
  // ones, and they would be lost the other way round.
  ASSERT_TRUE(testing::record_frames(app(), label, 200, 150));
  show_window(label);
}

// Opens window `label` of the slow page late.html hidden, then shows it, its frames recorded.
void show_late_page(const std::string& label) {
  WindowDescription late = page(label, "late.html");
  // Hidden at first, so that the page can load without its frames being seen or missed; they count
  // from the moment of the show.
  late.visible = false;
  ASSERT_TRUE(open_window(late));
  show_recorded(label);
}

// A hidden view keeps its last frame: a floating window shown again after its page changed must
// not show that frame before the page has drawn what it shows now.
TEST(Windows, AWindowShownAgainNeverShowsItsPreviousFrame) {
  // Created before the window is shown, so that a warning written during the show is caught.
  logging::testing::CaptureSink sink;
  WindowDescription floating = page("again");
  apply_floating_flags(floating);
  ASSERT_TRUE(open_window(floating));
  const Rgba green{0x22, 0xaa, 0x66, 0xff}, red{200, 30, 40, 0xff};

  show_recorded("again");
  expect_only_on_screen("again", green);

  ASSERT_TRUE(GuiEnvironment::get().gui().run_on_main([] { EXPECT_TRUE(app().window("again")->hide()); }));
  // Hidden, the page changes (as the prompt's card does), then the window is shown again.
  js("again", "for (const e of [document.documentElement, document.body]) e.style.background = 'rgb(200, 30, 40)';");
  // Counted anew from here: the green frames of the first showing were right then, but a single
  // one on screen now is the fault this test looks for.
  show_recorded("again");
  expect_only_on_screen("again", red);
  // The colours alone would also be right if the window had been shown by the time limit after the
  // page had painted. No warning means that the paint itself brought it on.
  EXPECT_TRUE(sink.find("window_shown_unpainted").empty()) << "shown by the wait, not by the page's paint";
  close_window("again");
}

// A page that takes its time (a loaded machine, a large page): its window stays off the screen
// while the page has painted only its background, and comes on once the page's content is drawn.
TEST(Windows, AWindowIsShownOnceItsPageHasPainted) {
  logging::testing::CaptureSink sink;
  // A fatal failure inside a helper ends the helper only; this macro ends the test as well, so it
  // does not go on with a window that was never opened.
  ASSERT_NO_FATAL_FAILURE(show_late_page("late"));
  // The page has drawn frames of its background by the time the second animation frame begins.
  ASSERT_TRUE(testing::evaluate(app(), "late",
                                "await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));"));
  auto frames = testing::recorded_frames(app(), "late");
  ASSERT_TRUE(frames);
  // The page has produced frames, and the loop then shows that the window was on screen for none
  // of them. Without frames that loop would prove nothing.
  EXPECT_FALSE(frames->empty());
  for (const auto& frame : *frames) EXPECT_FALSE(frame.on_screen);

  // The paragraph has text, which counts as content where a plain background does not. It fills
  // the full height, so the pixel read in the middle of the window is red once it has been drawn.
  js("late", "document.body.innerHTML = '<p style=\"margin:0;height:100vh;background:rgb(200,30,40)\">ready</p>';");
  expect_only_on_screen("late", Rgba{200, 30, 40, 0xff});
  EXPECT_TRUE(sink.find("window_shown_unpainted").empty()) << "shown by the wait, not by the page's paint";
  close_window("late");
}

// A page that never paints anything contentful still gets its window shown, after a wait that
// is logged.
TEST(Windows, AWindowWhosePageNeverPaintsIsShownAfterAWait) {
  logging::testing::CaptureSink sink;
  ASSERT_NO_FATAL_FAILURE(show_late_page("never"));
  // The expected colour is the page's background, all there will ever be to see. The limit is
  // twice the usual one because the window comes on only after the program's own wait has run out.
  expect_only_on_screen("never", Rgba{30, 60, 200, 0xff}, milliseconds(30000));
  const auto warned = sink.find("window_shown_unpainted", "zuvo::webview");
  // Exactly one warning: the wait was logged, and not repeated.
  ASSERT_EQ(warned.size(), 1u);
  close_window("never");
}

// A page is not drawn while its document is still loading (its window stays veiled until the
// page has painted, so a paint then would show nobody anything): no animation frame runs while an
// image of the page is held back, and one runs once the document has loaded.
TEST(Windows, APageIsFirstDrawnOnceItsDocumentHasLoaded) {
  // Held back before the window opens, or the image could load before the test has looked at the
  // page.
  hold_asset(true);
  struct LetGo {
    // Runs on every way out of the test, a failed assertion and the skip included, both of which
    // return early. Otherwise the image would stay held back and the window open for the tests
    // that follow. The image is let go first, then the window is closed.
    ~LetGo() {
      hold_asset(false);
      close_window("held");
    }
  } let_go;
  ASSERT_TRUE(open_window(page("held", "held.html"), false));
  // The window is shown (behind its veil), so nothing but the loading document keeps its page
  // from being drawn; the page's timer ticks on, 200 ms of its own time, while the image is held.
  auto ticked = testing::wait_until(app(), "held", "window.ticks >= 20", milliseconds(60000));
  ASSERT_TRUE(ticked) << ticked.error();
  // The three values are read by one script, so they describe the same moment; the time decides
  // whether the other two can be judged at all.
  const Json seen = js("held", "return [document.readyState, window.framesWhileLoading, performance.now()];");
  // WebKit draws a page that is still loading after 5 s all the same.
  if (seen[2].get<double>() > 4500) GTEST_SKIP() << "the page took too long to tick: " << seen.dump();
  // "interactive" means that the document is parsed but has not finished loading its images, which
  // is the state this test is about.
  EXPECT_EQ(seen[0], "interactive");
  EXPECT_EQ(seen[1], 0) << "frames drawn while the document was loading";
  // Let go here for the second half of the test; LetGo does the same once more at the end.
  hold_asset(false);
  EXPECT_TRUE(eventually([] { return js("held", "return window.drawnLoaded === true;") == true; }));
  // Read again after the load, since frames drawn between the first look and the release of the
  // image would have been counted too.
  EXPECT_EQ(js("held", "return window.framesWhileLoading;"), Json(0));
}

TEST(Windows, MainWindowRenders) {
  auto pixel = testing::snapshot_pixel(app(), "main", 200, 250);
  ASSERT_TRUE(pixel) << pixel.error();
  EXPECT_EQ(*pixel, (Rgba{0x22, 0xaa, 0x66, 0xff}));
  // Kept under the build folder, wherever the test was started from.
  const std::string shot = std::string(ZUVO_TEST_OUTPUT_DIR) + "/webview_main.png";
  // An image left by an earlier run is removed first, so that the file found below must come from
  // this one.
  std::remove(shot.c_str());
  ASSERT_TRUE(testing::snapshot_png(app(), "main", shot));
  EXPECT_TRUE(std::ifstream(shot).good()) << shot;
}

// ---- deep links ----------------------------------------------------------------------------------

TEST(DeepLinks, RegisteredWithTheDesktopAndStartTheProgramWithoutAShell) {
  auto* links = app().plugin<DeepLink>();
  ASSERT_NE(links, nullptr);
  auto registered = links->register_schemes(app());
  ASSERT_TRUE(registered) << registered.error();
  const std::string& root = GuiEnvironment::get().root();
  const auto entry = read_lines(root + "/data/applications/app.zuvo.test-handler.desktop");
  // The line is compared as desktop_exec_line builds it, which takes care of the quoting that
  // desktop files need for the program's path.
  EXPECT_TRUE(contains(entry, "Exec=" + desktop_exec_line(GuiEnvironment::get().link_handler_program())));
  EXPECT_TRUE(contains(entry, "MimeType=x-scheme-handler/zuvo;"));
  EXPECT_TRUE(contains(entry, "NoDisplay=true"));
  const auto mimeapps = read_lines(root + "/config/mimeapps.list");
  EXPECT_TRUE(contains(mimeapps, "x-scheme-handler/zuvo=app.zuvo.test-handler.desktop"));
  // Registering a scheme has to change its own entry in a file shared by all programs, without
  // rewriting the rest.
  EXPECT_TRUE(contains(mimeapps, "x-scheme-handler/https=fake-browser.desktop")) << "other entries are kept";

  // Asks the system's own tool, which reads the files the way the desktop does; the checks above
  // see just the text of them.
  auto query = test_servers::run({"gio", "mime", "x-scheme-handler/zuvo"});
  ASSERT_TRUE(query) << query.error();
  EXPECT_NE(query->out.find("app.zuvo.test-handler.desktop"), std::string::npos) << query->out << query->err;

  // The link holds a dollar sign and double quotes. A shell on the way would replace $b by a
  // variable and take the quotes away, so the text arriving unchanged shows that none was
  // involved.
  auto open = test_servers::run({"gio", "open", "zuvo://auth?code=a$b&c=\"d\""});
  ASSERT_TRUE(open) << open.error();
  EXPECT_TRUE(open->ok()) << open->err;
  const std::string output = GuiEnvironment::get().link_handler_output();
  // The opening command can end before the started program has written its line, so the file is
  // polled.
  ASSERT_TRUE(eventually([&] { return !read_lines(output).empty(); }));
  EXPECT_EQ(read_lines(output), (std::vector<std::string>{"zuvo://auth?code=a$b&c=\"d\""}));
}

TEST(DeepLinks, ASecondLaunchLinkBecomesCurrentAndReachesEveryWindow) {
  js("main", R"(
    window.links = [];
    await window.__ZUVO__.listen('deep-link://new-url', (e) => window.links.push(e.payload));
    return true;)");
  auto* links = app().plugin<DeepLink>();
  ASSERT_NE(links, nullptr);
  // Four launches, of which one counts. The first link has a foreign scheme, the second launch
  // carries an extra argument, and the third has no link at all. The last is taken although its
  // scheme is in capitals, and it is passed on as it was typed.
  ASSERT_TRUE(GuiEnvironment::get().gui().run_on_main([&] {
    links->handle_args(app(), {"/usr/bin/zuvo", "https://example.test/not-ours"});
    links->handle_args(app(), {"/usr/bin/zuvo", "zuvo://auth?code=1", "extra"});
    links->handle_args(app(), {"/usr/bin/zuvo", "not a link"});
    links->handle_args(app(), {"/usr/bin/zuvo", "ZUVO://auth/?code=xyz"});
  }));
  ASSERT_TRUE(testing::wait_until(app(), "main", "window.links.length === 1"));
  // The accepted launch comes last, so any event from the three before it would have arrived
  // already and the list would be longer.
  EXPECT_EQ(js("main", "return window.links;"), (Json{{"ZUVO://auth/?code=xyz"}}));
  EXPECT_EQ(js("main", "return await window.__ZUVO__.invoke('plugin:deep-link|get_current');"),
            (Json{"ZUVO://auth/?code=xyz"}));
}

// ---- secret store --------------------------------------------------------------------------------

TEST(Keyring, SetGetDeleteThroughTheSecretService) {
  // The small helper k turns an error into text with a prefix, so that a failure shows in the
  // comparison and is not mistaken for a null answer.
  const Json stored = js("main", R"(
    const k = (cmd, args) => window.__ZUVO__.invoke('plugin:keyring|' + cmd, args).catch((e) => 'error: ' + e);
    const who = {service: 'app.zuvo.test', user: 'session'};
    return {set: await k('set_password', {...who, password: 's3cr3t ü'}), get: await k('get_password', who),
            other: await k('get_password', {service: 'app.zuvo.test', user: 'device'})};)");
  // A secret that does not exist reads as null and is not an error; the same goes for deleting one
  // that is already gone, as the second half of the test shows.
  EXPECT_EQ(stored, (Json{{"set", nullptr}, {"get", "s3cr3t ü"}, {"other", nullptr}}));

  // Another process reads the entry, so it really is in the secret service and not just remembered
  // by the program. The page's `user` is stored under the attribute `username`, which other tools
  // need to find it.
  auto lookup = test_servers::run({"secret-tool", "lookup", "service", "app.zuvo.test", "username", "session"});
  ASSERT_TRUE(lookup) << lookup.error();
  EXPECT_TRUE(lookup->ok()) << lookup->err;
  EXPECT_EQ(lookup->out, "s3cr3t ü");

  const Json deleted = js("main", R"(
    const k = (cmd, args) => window.__ZUVO__.invoke('plugin:keyring|' + cmd, args).catch((e) => 'error: ' + e);
    const who = {service: 'app.zuvo.test', user: 'session'};
    return {remove: await k('delete_password', who), get: await k('get_password', who),
            again: await k('delete_password', who)};)");
  EXPECT_EQ(deleted, (Json{{"remove", nullptr}, {"get", nullptr}, {"again", nullptr}}));
  lookup = test_servers::run({"secret-tool", "lookup", "service", "app.zuvo.test", "username", "session"});
  ASSERT_TRUE(lookup);
  // secret-tool ends with a failure when it finds nothing, so here the program must run but not
  // succeed.
  EXPECT_FALSE(lookup->ok());
}

// Another application's secret in the same store is out of the pages' reach: reading, replacing
// and deleting it are refused, and it stays as it was.
TEST(Keyring, AnotherApplicationsSecretIsRefused) {
  auto& env = GuiEnvironment::get();
  // secret-tool reads the secret to store from its standard input, so it is written to a file and
  // passed in that way.
  const std::string input = env.root() + "/other-secret";
  ASSERT_TRUE(test_servers::write_file(input, "their secret"));
  auto stored = test_servers::run({"secret-tool", "store", "--label=other", "service", "other.app", "username", "me"},
                                  test_servers::ChildOptions{.stdin_path = input});
  ASSERT_TRUE(stored && stored->ok()) << (stored ? stored->err : stored.error());

  const std::string refused = "error: Not allowed to use the secrets of another application";
  // The service name has to match exactly: app.zuvo is a beginning of the application's own name
  // and app.zuvo.test.x a continuation of it, and both are refused, as is an empty name.
  const Json answers = js("main", R"(
    const k = (cmd, args) => window.__ZUVO__.invoke('plugin:keyring|' + cmd, args).catch((e) => 'error: ' + e);
    const who = {service: 'other.app', user: 'me'};
    return {get: await k('get_password', who), set: await k('set_password', {...who, password: 'mine'}),
            remove: await k('delete_password', who), prefix: await k('get_password', {service: 'app.zuvo', user: 'me'}),
            longer: await k('get_password', {service: 'app.zuvo.test.x', user: 'me'}),
            empty: await k('get_password', {service: '', user: 'me'})};)");
  EXPECT_EQ(answers, (Json{{"get", refused}, {"set", refused}, {"remove", refused}, {"prefix", refused},
                           {"longer", refused}, {"empty", refused}}));
  auto lookup = test_servers::run({"secret-tool", "lookup", "service", "other.app", "username", "me"});
  ASSERT_TRUE(lookup);
  EXPECT_TRUE(lookup->ok()) << lookup->err;
  EXPECT_EQ(lookup->out, "their secret");
}

// ---- the opener ----------------------------------------------------------------------------------

TEST(Opener, OpensUrlsInScopeAndRevealsFiles) {
  // Five requests, of which two are in scope. The last has an address that would be allowed, but
  // naming a program to open it with is refused on its own account.
  const Json answers = js("main", R"(
    const open = (args) => window.__ZUVO__.invoke('plugin:opener|open_url', args).catch((e) => 'error: ' + e);
    return {web: await open({url: 'https://example.test/path?x=1'}), mail: await open({url: 'mailto:a@example.test'}),
            file: await open({url: 'file:///etc/passwd'}), js: await open({url: 'javascript:alert(1)'}),
            withApp: await open({url: 'https://example.test/', with: 'firefox'})};)");
  EXPECT_EQ(answers, (Json{{"web", nullptr},
                           {"mail", nullptr},
                           {"file", "error: Not allowed to open this URL"},
                           {"js", "error: Not allowed to open this URL"},
                           {"withApp", "error: opening with a chosen program is not supported"}}));
  auto& env = GuiEnvironment::get();
  // The desktop handler runs as a process of its own and reports later than the call answers.
  // Reading the list does not empty it, so it can be read again for the checks below.
  ASSERT_TRUE(eventually([&] { return env.opened_urls().size() >= 2; }));
  const auto opened = env.opened_urls();
  EXPECT_TRUE(contains(opened, "https://example.test/path?x=1"));
  EXPECT_TRUE(contains(opened, "mailto:a@example.test"));
  EXPECT_FALSE(contains(opened, "file:///etc/passwd"));

  const std::string file = env.root() + "/files/report one.pdf";
  ASSERT_TRUE(test_servers::write_file(file, "pdf"));
  // Dumping the path as JSON gives a quoted and escaped string that is valid JavaScript, so blanks
  // and special characters in it cannot break the script.
  const Json revealed = js("main", "return await window.__ZUVO__.invoke('plugin:opener|reveal_item_in_dir', {paths: [" +
                                       Json(file).dump() + "]}).catch((e) => 'error: ' + e);");
  EXPECT_EQ(revealed, nullptr);
  std::vector<std::string> items;
  ASSERT_TRUE(eventually([&] {
    // Reading the revealed items empties their list, so each poll adds what it got to `items`;
    // otherwise lines seen by an earlier poll would be lost.
    for (auto& line : env.revealed_items()) items.push_back(line);
    return !items.empty();
  }));
  // The file manager is given file URIs, in which the blank of the name has to be written as %20.
  EXPECT_EQ(items, (std::vector<std::string>{"file://" + env.root() + "/files/report%20one.pdf"}));

  EXPECT_EQ(js("main", "return await window.__ZUVO__.invoke('plugin:opener|reveal_item_in_dir', "
                       "{paths: ['relative.txt']}).catch((e) => e);"),
            "path `relative.txt` is not absolute");
  EXPECT_EQ(js("main", "return await window.__ZUVO__.invoke('plugin:opener|reveal_item_in_dir', "
                       "{paths: [" + Json(env.root() + "/files/missing.pdf").dump() + "]}).catch((e) => e);"),
            "path `" + env.root() + "/files/missing.pdf` does not exist");
}

// Only files inside the reveal scope are shown; outside it the answer is the same whether the
// path exists or not, and a link or dot-dot out of the scope counts as outside.
TEST(Opener, RevealsOnlyInsideItsScopeAndTellsNothingOfOtherPaths) {
  auto& env = GuiEnvironment::get();
  const std::string files = env.root() + "/files";
  std::error_code ec;
  // Removes a link left by an earlier run, as creating one over it would fail. The error code
  // overload keeps a missing link from throwing.
  std::filesystem::remove(files + "/to-etc", ec);
  std::filesystem::create_directory_symlink("/etc", files + "/to-etc");
  (void)env.revealed_items();  // drains what earlier tests left
  // Existing and missing paths come in pairs, so that a difference between their answers would
  // show. The path with -other shares its beginning with the allowed folder as text but lies
  // beside it, so comparing strings without the separator would let it through.
  const std::vector<std::string> outside = {"/etc/passwd", "/no/such/file", files + "/../home",
                                            files + "/to-etc/passwd", files + "/to-etc/no-such-file",
                                            files + "-other/x", "/"};
  for (const auto& path : outside) {
    EXPECT_EQ(js("main", "return await window.__ZUVO__.invoke('plugin:opener|reveal_item_in_dir', {paths: [" +
                             Json(path).dump() + "]}).catch((e) => e);"),
              "path `" + path + "` is outside the folders that can be shown")
        << path;
  }
  // One path outside refuses the whole call.
  ASSERT_TRUE(test_servers::write_file(files + "/inside.txt", "x"));
  // The allowed file stands first in the list. It must not be shown before the second path has
  // been checked, which the empty list at the end confirms.
  EXPECT_EQ(js("main", "return await window.__ZUVO__.invoke('plugin:opener|reveal_item_in_dir', {paths: [" +
                           Json(files + "/inside.txt").dump() + ", '/etc/passwd']}).catch((e) => e);"),
            "path `/etc/passwd` is outside the folders that can be shown");
  // A NUL byte would cut the path short: refused.
  EXPECT_EQ(js("main", "return await window.__ZUVO__.invoke('plugin:opener|reveal_item_in_dir', {paths: [" +
                           Json(files + "/inside.txt" + std::string(1, '\0') + "/../../etc/passwd").dump() + "]}).catch((e) => e);"),
            "invalid args `paths` for command `plugin:opener|reveal_item_in_dir`: invalid value: a path with a NUL "
            "byte, expected a path");
  EXPECT_TRUE(env.revealed_items().empty()) << "nothing reached the file manager";
}

TEST(Opener, LinkClicksThatLeaveTheOriginGoToTheDesktop) {
  WindowDescription links = page("links", "links.html");
  // Placed to the right of the windows that tests open at 0, which are 400 wide, so that the
  // clicks cannot land on one of them.
  links.x = 700;
  links.width = 300;
  links.height = 200;
  ASSERT_TRUE(open_window(links));
  auto& env = GuiEnvironment::get();
  // Takes screen coordinates: with the window at (700, 0), a click at (720, 140) is the point (20,
  // 140) of the page.
  auto click = [](int x, int y) {
    auto r = test_servers::run({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"});
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(r->ok()) << r->err;
  };
  // Clicked first on purpose: once the next click has had its effect, this one has long been
  // handled, so its absence from the list is a result and not just a delay.
  click(720, 140);  // ftp: not a scheme for the desktop
  click(720, 20);   // target _blank
  ASSERT_TRUE(eventually([&] { return contains(env.opened_urls(), "https://example.test/blank?code=1"); }))
      << "opened: " << Json(env.opened_urls()).dump();
  click(720, 80);  // same window
  ASSERT_TRUE(eventually([&] { return contains(env.opened_urls(), "https://example.test/same"); }));
  EXPECT_FALSE(contains(env.opened_urls(), "ftp://example.test/x"));
  // The page stays where it was although its links were followed elsewhere, including the one
  // meant for the same window.
  EXPECT_EQ(js("links", "return location.href;"), "zuvo-app://localhost/links.html");
  close_window("links");
}

// ---- tooltips ---------------------------------------------------------------------------------

// A press hides the tooltip, and GTK drops its tooltip half a second later, cancelling a showing
// still waiting out its short delay. A title that changes under the resting pointer at any moment
// after the press, that last stretch included, still shows as the view's tooltip.
TEST(Tooltips, ANewTitleUnderARestingPointerShowsAtAnyMomentAfterAPress) {
  WindowDescription d = page("tips");
  // With the window at (800, 400), the resting place (950, 500) of the pointer is the point (150,
  // 100) of the page, covered by the element that carries the title.
  d.x = 800;
  d.y = 400;
  d.width = 300;
  d.height = 200;
  ASSERT_TRUE(open_window(d));
  // An element with a title covers the page (whose heading stays its first paint); a press on it
  // sets the next title `window.delayMs` later.
  js("tips", R"(
    document.body.insertAdjacentHTML('beforeend', '<div id="tip" title="first" style="position:fixed;inset:0"></div>');
    const tip = document.getElementById('tip');
    tip.addEventListener('mousedown', () => setTimeout(() => tip.title = window.nextTitle, window.delayMs));
    return true;)");
  // A failed question and no tooltip both give an empty string, which none of the expected titles
  // is, so the polling simply goes on.
  auto tooltip = [] {
    auto shown = testing::shown_tooltip(app());
    return shown && *shown ? **shown : std::string();
  };
  auto pointer_to = [](int x, int y) {
    auto r = test_servers::run({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y)});
    ASSERT_TRUE(r && r->ok());
  };
  // Two moves, so that the pointer also moves once it is inside the window. From then on it rests,
  // and new titles must show without any further motion.
  pointer_to(940, 490);
  pointer_to(950, 500);
  ASSERT_TRUE(eventually([&] { return tooltip() == "first"; })) << tooltip();

  // From well before GTK's drop to past it, in steps shorter than GTK's delay.
  for (int delay = 380; delay <= 500; delay += 10) {
    // The delay is part of the title, so each of the 13 rounds waits for a text that no earlier
    // round has shown.
    const std::string next = "after " + std::to_string(delay) + " ms";
    SCOPED_TRACE(next);
    // Title and delay have to be in place before the press, because the page's listener reads the
    // delay at the press and the title when the timer fires.
    js("tips", "window.nextTitle = " + Json(next).dump() + "; window.delayMs = " + std::to_string(delay) +
                   "; return true;");
    auto clicked = test_servers::run({"xdotool", "click", "1"});
    ASSERT_TRUE(clicked && clicked->ok());
    ASSERT_TRUE(eventually([&] { return tooltip() == next; })) << tooltip();
  }
  close_window("tips");
}

}  // namespace
}  // namespace zuvo::webview::gui_test

namespace zuvo::webview::gui_test {
namespace {

// The session connection that GIO returns is shared within a process, so its unique name is also
// the name of the application running here, and gdbus can address it directly. The name belongs to
// the connection and is copied before the reference is given up; without a bus the result is
// empty.
std::string bus_name() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  std::string name = bus != nullptr ? g_dbus_connection_get_unique_name(bus) : "";
  if (bus != nullptr) g_object_unref(bus);
  return name;
}

// Puts the destination first and the caller's arguments after it, and returns what gdbus printed.
// The result is empty when it could not be run; a call that ran but failed is recorded as a
// failure and its output still returned.
std::string gdbus(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"gdbus", "call", "--session", "--dest", bus_name()};
  argv.insert(argv.end(), args.begin(), args.end());
  auto out = test_servers::run(argv);
  EXPECT_TRUE(out) << out.error();
  if (!out) return {};
  EXPECT_TRUE(out->ok()) << out->err;
  return out->out;
}

// The path is made from the item's id, app.zuvo.test-main, with dots and hyphens turned into
// underscores, since D-Bus allows only letters, digits and underscores in a path element.
const std::string kItem = "/org/ayatana/NotificationItem/app_zuvo_test_main";

// The answer is in GVariant text form, such as (<'Active'>,), which is why the tests look for the
// value together with its quotes.
std::string item_property(const std::string& name) {
  return gdbus({"--object-path", kItem, "--method", "org.freedesktop.DBus.Properties.Get",
                "org.kde.StatusNotifierItem", name});
}

// The double dash ends the options, so that -1 is not taken for one. The arguments ask for
// everything below the root item 0, to any depth, with all properties.
std::string layout() {
  return gdbus({"--object-path", kItem + "/Menu", "--method", "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "[]"});
}

// The dbusmenu id of the item labelled `label` in a GetLayout answer.
std::string menu_id(const std::string& text, const std::string& label) {
  // An item is printed as its number followed by its properties, so the search goes from the label
  // back to the nearest "<(" and takes the text up to the comma: <(7, {'label': <'Quit Zuvo'>},
  // ...)> gives 7. A label that holds an apostrophe would not be found, because GVariant then
  // prints it in double quotes.
  const auto at = text.find("'label': <'" + label + "'>");
  if (at == std::string::npos) return {};
  const auto open = text.rfind("<(", at);
  if (open == std::string::npos) return {};
  const auto comma = text.find(',', open);
  return text.substr(open + 2, comma - open - 2);
}

TEST(Tray, MenuAndIconOnTheSessionBus) {
  auto& env = GuiEnvironment::get();
  Result<Tray> tray = Err{"not run"};
  ASSERT_TRUE(env.gui().run_on_main([&] {
    TrayOptions options;
    options.id = "main";
    options.tooltip = "Zuvo";
    options.menu = {MenuItem::item("open", "Open Zuvo"), MenuItem::item("record", "Record"), MenuItem::separator(),
                    MenuItem::check("ask", "Ask when a meeting starts", true), MenuItem::separator(),
                    MenuItem::item("update", "Update to 2.0.0 after this recording", false),
                    MenuItem::item("quit", "Quit Zuvo")};
    // The handler runs after this lambda has ended. Holding `env` by reference is possible because
    // the environment lives until all tests are over.
    options.on_menu = [&env](App&, const std::string& id) {
      env.record().with([&](Record& r) { r.tray_clicks.push_back(id); });
    };
    tray = app().create_tray(std::move(options));
  }));
  ASSERT_TRUE(tray) << tray.error();
  EXPECT_NE(item_property("Status").find("'Active'"), std::string::npos);
  EXPECT_NE(item_property("Title").find("'Zuvo'"), std::string::npos);
  EXPECT_NE(item_property("Id").find("'app.zuvo.test-main'"), std::string::npos);

  std::string menu = layout();
  for (const char* label : {"Open Zuvo", "Record", "Ask when a meeting starts", "Quit Zuvo"}) {
    EXPECT_NE(menu.find(std::string("'label': <'") + label + "'>"), std::string::npos) << label << "\n" << menu;
  }
  // The checked item and the disabled one show up in these two properties; the menu above has
  // exactly one of each, so it is clear where they come from.
  EXPECT_NE(menu.find("'toggle-state': <1>"), std::string::npos) << menu;
  EXPECT_NE(menu.find("'enabled': <false>"), std::string::npos) << menu;

  // Choosing an item reaches the handler with its id.
  const std::string quit = menu_id(menu, "Quit Zuvo");
  ASSERT_FALSE(quit.empty()) << menu;
  // Plays the part of the desktop's panel: the item's number, the event name, an unused value and
  // a time of 0.
  gdbus({"--object-path", kItem + "/Menu", "--method", "com.canonical.dbusmenu.Event", quit, "clicked", "<0>", "0"});
  ASSERT_TRUE(eventually([&] { return env.record().with([](Record& r) { return !r.tray_clicks.empty(); }); }));
  EXPECT_EQ(env.record().with([](Record& r) { return r.tray_clicks; }), (std::vector<std::string>{"quit"}));

  // A new menu replaces the old; the icon and the visibility change.
  Icon icon{16, 16, Bytes(16 * 16 * 4, 0xff)};
  Result<void> changed = Err{"not run"};
  Result<Tray> twice = Err{"not run"};
  // Each step runs only if the one before it succeeded, so `changed` keeps the first error. The
  // second tray takes an id that is in use and must be refused without disturbing the first.
  ASSERT_TRUE(env.gui().run_on_main([&] {
    changed = tray->set_menu({MenuItem::item("open", "Open Zuvo"), MenuItem::item("stop", "Stop recording")});
    if (changed) changed = tray->set_icon(icon);
    if (changed) changed = tray->set_visible(false);
    twice = app().create_tray(TrayOptions{.id = "main"});
  }));
  ASSERT_TRUE(changed) << changed.error();
  // The new layout may take a moment to be published, so it is polled; once it is there, the old
  // items must be gone.
  ASSERT_TRUE(eventually([&] { return layout().find("Stop recording") != std::string::npos; }));
  EXPECT_EQ(layout().find("'Record'"), std::string::npos);
  EXPECT_NE(item_property("Status").find("'Passive'"), std::string::npos);
  // The icon travels as the path of an image file in the runtime folder, not as pixels. The rest
  // of the file's name is left open here.
  const std::string icon_name = item_property("IconName");
  EXPECT_NE(icon_name.find(env.root() + "/run/app.zuvo.test/tray-main-"), std::string::npos) << icon_name;
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error(), "a tray with id `main` already exists");
}

// The icons' names in the runtime folder can be guessed: a link planted there is replaced, never
// written through, and a FIFO never holds up the main thread.
TEST(Tray, IconFilesAreMadeAnewNeverThroughAPlantedLinkOrFifo) {
  auto& env = GuiEnvironment::get();
  const std::string folder = env.root() + "/run/app.zuvo.test";
  const std::string canary = env.root() + "/files/tray-canary";
  ASSERT_TRUE(test_servers::write_file(canary, "outside content"));
  Result<Tray> tray = Err{"not run"};
  ASSERT_TRUE(env.gui().run_on_main([&] { tray = app().create_tray(TrayOptions{.id = "planted"}); }));
  ASSERT_TRUE(tray) << tray.error();
  ASSERT_EQ(g_mkdir_with_parents(folder.c_str(), 0700), 0);
  // The name is built from the tray's id, the process id and a counter. This tray was created
  // without an icon, so its first two icons use 1 and 2, and both names can be taken beforehand.
  const std::string prefix = folder + "/tray-planted-" + std::to_string(::getpid()) + "-";
  const std::string link = prefix + "1.png", fifo = prefix + "2.png";
  ASSERT_EQ(::symlink(canary.c_str(), link.c_str()), 0);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const Icon icon{16, 16, Bytes(16 * 16 * 4, 0x80)};
  Result<void> first = Err{"not run"}, second = Err{"not run"};
  // A main thread held up by the FIFO for 15 s is let go: the FIFO's other end is opened and drained.
  std::atomic<bool> done{false}, held_up{false};
  // Waits up to 150 times 100 ms, 15 s, and ends early when the icons are done. No ASSERT may
  // stand between here and the join: returning with the thread still joinable would end the whole
  // program.
  std::thread watchdog([&] {
    for (int i = 0; i < 150 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (done) return;
    held_up = true;
    // Opened without blocking, this end of the FIFO is available at once, and a writer waiting in
    // its own open is then let go.
    const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    char buffer[4096];
    // Keeps reading until the main thread is done, since a writer can stop a second time when the
    // pipe's buffer is full.
    while (!done) {
      if (fd >= 0) (void)::read(fd, buffer, sizeof buffer);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (fd >= 0) ::close(fd);
  });
  // The limit of 60 s lies well above the watchdog's 15 s, so a main thread held up by the FIFO is
  // freed and reported as such before this call gives up.
  const auto ran = env.gui().run_on_main(
      [&] {
        first = tray->set_icon(icon);
        second = tray->set_icon(icon);
      },
      std::chrono::milliseconds(60000));
  // Set whatever the outcome was; without it the join would wait for the watchdog's full time, or
  // for ever once it had begun to drain the FIFO.
  done = true;
  watchdog.join();
  EXPECT_FALSE(held_up);
  EXPECT_TRUE(ran) << ran.error();
  EXPECT_TRUE(first) << first.error();
  EXPECT_TRUE(second) << second.error();
  std::ifstream in(canary, std::ios::binary);
  // The file the link pointed to still has its content, so the first icon was not written through
  // the link.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "outside content");
  for (const std::string& at : {link, fifo}) {
    struct stat st {};
    // lstat looks at the name itself; stat would follow a link and report its target as a regular
    // file, hiding the very thing that is tested.
    ASSERT_EQ(::lstat(at.c_str(), &st), 0) << at;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << at;
    std::ifstream png(at, std::ios::binary);
    std::string head(8, '\0');
    png.read(head.data(), 8);
    // The eight bytes every PNG file starts with, so both names now hold real icons and not just
    // empty files.
    EXPECT_EQ(head, "\x89PNG\r\n\x1a\n") << at;
  }
}

// ---- whole processes ----------------------------------------------------------------------------

using test_servers::Child;
using test_servers::ChildOptions;
using test_servers::Environment;
using test_servers::Output;

// Starts from a copy of this process's environment, so the helper gets the same display and
// session bus; the mode is set in the copy and changes nothing here.
Environment helper_env(const std::string& mode) {
  Environment env = Environment::current();
  env.set("ZUVO_HELPER_MODE", mode);
  return env;
}

// A working folder is set by going through `env -C`, which then becomes the helper itself. The
// output is piped because the tests read it line by line; errors go to the log of this test run.
// If the start fails, the failure is recorded and an empty Child returned.
Child start_helper(const std::vector<std::string>& args, const Environment& env, const std::string& cwd = {}) {
  std::vector<std::string> argv;
  if (!cwd.empty()) argv = {"env", "-C", cwd};
  argv.push_back(ZUVO_WEBVIEW_HELPER);
  argv.insert(argv.end(), args.begin(), args.end());
  auto child = Child::spawn(argv, ChildOptions{.env = env, .stdout_to = Output::pipe(), .stderr_to = Output::inherit()});
  EXPECT_TRUE(child) << child.error();
  return child ? std::move(*child) : Child();
}

// Takes one line off the helper's output, so the calls have to follow the order in which the lines
// are written. A timeout is recorded as a failure and gives an empty string.
std::string next_line(Child& child, milliseconds timeout = milliseconds(30000)) {
  auto line = child.read_stdout_line(timeout);
  EXPECT_TRUE(line) << line.error();
  return line ? *line : std::string();
}

TEST(SingleInstance, ASecondLaunchHandsOverItsArgumentsAndFolderAndEndsWithZero) {
  Child first = start_helper({}, helper_env("instance"));
  // The first launch must have said that it is ready before a second one starts, or both could
  // still be on their way to becoming the instance.
  ASSERT_EQ(next_line(first).rfind("ready ", 0), 0u);
  EXPECT_EQ(next_line(first), "event ready");

  const std::string folder = GuiEnvironment::get().root() + "/files";
  struct Case {
    std::vector<std::string> args;
    Json current;
  };
  // Each launch hands over its arguments, but just the first has a link of this application. The
  // other two leave the current link as it was, so the same one is expected three times.
  const std::vector<Case> cases = {
      {{"zuvo://auth?code=42"}, "zuvo://auth?code=42"},
      {{"--help", "two args"}, "zuvo://auth?code=42"},
      {{"https://example.test/"}, "zuvo://auth?code=42"},
  };
  for (const auto& c : cases) {
    Child second = start_helper(c.args, helper_env("instance"), folder);
    const auto status = second.wait_for(milliseconds(20000));
    ASSERT_TRUE(status) << "the second launch did not end";
    // Handing over counts as success: the second process ends with 0 although it opened nothing
    // itself.
    EXPECT_EQ(*status, 0);
    const Json handed = Json::parse(next_line(first), nullptr, false);
    // The arguments arrive complete, with the program's own path in front.
    std::vector<std::string> expected = {ZUVO_WEBVIEW_HELPER};
    expected.insert(expected.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(handed["args"], Json(expected));
    EXPECT_EQ(handed["cwd"], folder);
    EXPECT_EQ(handed["current"], c.current);
  }
  EXPECT_TRUE(first.running());
}

TEST(SingleInstance, WithoutASessionBusEveryLaunchRunsAlone) {
  Environment env = helper_env("instance");
  // The address points to a socket that does not exist, so the helper cannot reach a bus, while
  // the rest of its environment stays usable.
  env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + GuiEnvironment::get().root() + "/no-bus");
  Child first = start_helper({}, env);
  ASSERT_EQ(next_line(first).rfind("ready ", 0), 0u);
  Child second = start_helper({"zuvo://auth?code=1"}, env);
  // The second launch becomes ready on its own instead of handing its link to the first, and both
  // are still running at the end.
  EXPECT_EQ(next_line(second).rfind("ready ", 0), 0u);
  EXPECT_TRUE(first.running());
  EXPECT_TRUE(second.running());
}

TEST(Lifecycle, ExitEndsTheLoopWithItsCodeAfterTheExitEvents) {
  Environment env = helper_env("exit");
  env.set("ZUVO_HELPER_CODE", "7");
  Child child = start_helper({}, env);
  EXPECT_EQ(next_line(child), "event ready");
  EXPECT_EQ(next_line(child), "event exit-requested 7");
  EXPECT_EQ(next_line(child), "event exit 7");
  // After the loop has ended, posting returns an error rather than accepting work that would never
  // run. The code 7 is the same in both events and in the exit status below.
  EXPECT_EQ(next_line(child), "post-after-exit: the event loop is not running");
  const auto status = child.wait_for(milliseconds(20000));
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 7);
}

TEST(Lifecycle, AFailingSetupHookAbortsWithItsError) {
  const std::string log = GuiEnvironment::get().root() + "/fail.log";
  auto child = Child::spawn({ZUVO_WEBVIEW_HELPER},
                            ChildOptions{.env = helper_env("fail"), .stderr_to = Output::file(log)});
  ASSERT_TRUE(child) << child.error();
  const auto status = child->wait_for(milliseconds(20000));
  ASSERT_TRUE(status);
  // An end by a signal is reported as 128 plus its number, as shells do: SIGABRT is 6 on Linux,
  // which makes 134.
  EXPECT_EQ(*status, 128 + SIGABRT);
  EXPECT_NE(test_servers::file_tail(log).find("Failed to setup app: the tray could not be built"), std::string::npos);
}

TEST(Lifecycle, RestartStartsTheSameProgramAgainAsTheInstance) {
  Environment env = helper_env("restart");
  // The counter is kept in a file because nothing in the program's memory survives a restart; it
  // is how the helper knows whether it prints "start 0" or "start 1".
  env.set("ZUVO_HELPER_COUNTER", GuiEnvironment::get().root() + "/restart-counter");
  Child child = start_helper({"zuvo://auth?code=9"}, env);
  const std::string first = next_line(child);
  ASSERT_EQ(first.rfind("start 0 ", 0), 0u) << first;
  EXPECT_EQ(next_line(child), "event ready");
  EXPECT_EQ(next_line(child), "event exit-requested 0");
  EXPECT_EQ(next_line(child), "event exit 0");
  const std::string second = next_line(child);
  ASSERT_EQ(second.rfind("start 1 ", 0), 0u) << second;
  // "start 0 " and "start 1 " are eight characters each; what follows identifies the process and
  // must be equal. Replacing the program inside one process keeps its output open as well, so the
  // lines of both starts come through the same pipe.
  EXPECT_EQ(first.substr(8), second.substr(8)) << "the same process, started again";
  const auto status = child.wait_for(milliseconds(20000));
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0);
}

}  // namespace
}  // namespace zuvo::webview::gui_test
