// The bridge under sustained load with real web views under Xvfb: large answers, a steady flow of
// events, reloads, windows closed and rebuilt, answers sent to windows that are gone, and busy
// threads competing for the processor. The process has to come through all of it with every
// answer intact, also once WebKit's own script context has gone idle and been released.
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "zuvo/test_servers/cpu_load.hpp"
#include "zuvo/test_servers/process.hpp"
#include "zuvo/test_servers/session.hpp"
#include "zuvo/webview/app.hpp"
#include "zuvo/webview/testing.hpp"

namespace zuvo::webview {
namespace {

namespace ts = zuvo::test_servers;
using std::chrono::milliseconds;
using std::chrono::seconds;

// The text of a sized answer: tokens picked by (i * 7 + seed) so that neighbouring answers differ,
// with characters JSON has to escape and characters outside ASCII. The page builds the same text.
const std::vector<std::string> kTokens = {"abcdefgh", "\"quoted\"", "back\\slash", "line\nbreak", "tab\there",
                                          "héllo", "€uro", "日本語", "\x01\x1f", "0123456789", "emoji 🎙"};
const char* kTokensJs =
    R"(["abcdefgh", "\"quoted\"", "back\\slash", "line\nbreak", "tab\there", "héllo", "€uro", "日本語",
        "\x01\x1f", "0123456789", "emoji 🎙"])";

std::string sized_text(std::size_t bytes, std::uint64_t seed) {
  std::string out;
  out.reserve(bytes + 16);
  for (std::uint64_t i = 0; out.size() < bytes; ++i) out += kTokens[(i * 7 + seed) % kTokens.size()];
  return out;
}

Bytes sized_bytes(std::size_t size, std::uint64_t seed) {
  Bytes out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(i * 31 + seed);
  return out;
}

// The page's helpers: calls of `sized` / `sized_bytes` checked byte for byte against what it builds
// itself; the result is the number of checked answers and the first mismatch or error.
const char* kPageHelpers = R"(
  if (!window.__stress) {
    const tokens = @TOKENS@;
    const encoder = new TextEncoder();
    const tokenBytes = tokens.map((token) => encoder.encode(token).length);
    const text = (bytes, seed) => {
      const parts = [];
      for (let i = 0, length = 0; length < bytes; i++) {
        const k = (i * 7 + seed) % tokens.length;
        parts.push(tokens[k]);
        length += tokenBytes[k];
      }
      return parts.join('');
    };
    const checkText = async (bytes, seed) => {
      const answer = await window.__ZUVO__.invoke('sized', {bytes, seed});
      if (answer !== text(bytes, seed)) return `text of ${bytes} bytes, seed ${seed}: differs (${String(answer).length} chars)`;
      return null;
    };
    const checkBytes = async (size, seed) => {
      const body = new Uint8Array(await window.__ZUVO__.invoke('sized_bytes', {size, seed}));
      if (body.length !== size) return `bytes of ${size}, seed ${seed}: ${body.length} received`;
      for (let i = 0; i < size; i++) {
        if (body[i] !== ((i * 31 + seed) & 255)) return `bytes of ${size}, seed ${seed}: differs at ${i}`;
      }
      return null;
    };
    // `calls` calls, `parallel` at a time, alternating sizes from `sizes`.
    window.__stress = async (kind, sizes, calls, firstSeed, parallel) => {
      let checked = 0, failure = null, next = 0;
      const worker = async () => {
        while (next < calls && failure === null) {
          const n = next++;
          const size = sizes[n % sizes.length];
          let problem;
          try {
            problem = await (kind === 'text' ? checkText : checkBytes)(size, firstSeed + n);
          } catch (error) {
            problem = `call ${n} (${size}) failed: ${error}`;
          }
          if (problem !== null && failure === null) failure = problem;
          if (problem === null) checked++;
        }
      };
      await Promise.all(Array.from({length: parallel}, worker));
      return {checked, failure};
    };
    window.__events = {};
    for (const name of ['recorder:level', 'recorder:audio']) {
      window.__ZUVO__.listen(name, () => { window.__events[name] = (window.__events[name] || 0) + 1; });
    }
  }
  return true;)";

std::string page_helpers() {
  std::string script = kPageHelpers;
  script.replace(script.find("@TOKENS@"), 8, kTokensJs);
  return script;
}

const char* kPage = R"(<!doctype html><html><head><meta charset="utf-8"><title>stress</title></head>
<body><h1>stress</h1></body></html>)";

class Assets : public AssetProvider {
 public:
  std::optional<Bytes> get(std::string_view path) const override {
    if (path != "/index.html") return std::nullopt;
    return Bytes(kPage, kPage + std::strlen(kPage));
  }
  CspPolicy csp() const override { return {{"default-src", "'self'"}, {"script-src", "'self'"}}; }
};

// Calls that the test answers itself, later, from its own thread.
struct Held {
  std::mutex mutex;
  std::deque<Responder> waiting;
  std::atomic<int> received{0};
};

void handle_command(Held& held, Invocation invocation) {
  const Responder& r = invocation.responder;
  const Json* args = invocation.request.json();
  if (invocation.command == "sized" && args != nullptr) {
    r.resolve(sized_text(args->value("bytes", 0u), args->value("seed", 0u)));
  } else if (invocation.command == "sized_bytes" && args != nullptr) {
    r.resolve_bytes(sized_bytes(args->value("size", 0u), args->value("seed", 0u)));
  } else if (invocation.command == "held") {
    std::lock_guard lock(held.mutex);
    held.waiting.push_back(r);
    ++held.received;
  } else {
    r.reject("Command " + invocation.command + " not found");
  }
}

// ---- the environment: a display, a session bus and the application on its GUI thread -----------

class Stress : public ::testing::Environment {
 public:
  Stress() { instance_ = this; }

  void SetUp() override {
    auto root = ts::TempDir::create("zuvo-webview-stress-");
    ASSERT_TRUE(root) << root.error();
    root_ = std::move(*root);
    for (const char* dir : {"home", "data", "config", "cache", "run"}) ASSERT_TRUE(root_.make_dir(dir));
    env_.set("HOME", root_.path() + "/home");
    env_.set("XDG_DATA_HOME", root_.path() + "/data");
    env_.set("XDG_CONFIG_HOME", root_.path() + "/config");
    env_.set("XDG_CACHE_HOME", root_.path() + "/cache");
    env_.set("XDG_RUNTIME_DIR", root_.path() + "/run");
    env_.set("NO_AT_BRIDGE", "1");
    env_.set("MESA_SHADER_CACHE_DISABLE", "true");
    auto bus = ts::SessionBus::start();
    ASSERT_TRUE(bus) << bus.error();
    bus_ = std::move(*bus);
    auto display = ts::XvfbDisplay::start();
    ASSERT_TRUE(display) << display.error();
    display_ = std::move(*display);

    Held& held = held_;
    auto gui = testing::AppThread::start([&held]() -> Result<App> {
      AppContext context;
      context.identity = {"Zuvo Stress", "1.0.0", "app.zuvo.stress"};
      context.windows = {window("main")};
      context.assets = std::make_shared<Assets>();
      for (const char* label : {"main", "w1", "w2", "w3"}) {
        context.grants.grant(label, "plugin:event|listen").grant(label, "plugin:event|unlisten");
      }
      return AppBuilder()
          .on_command([&held](App&, Invocation invocation) { handle_command(held, std::move(invocation)); })
          .build(std::move(context));
    });
    ASSERT_TRUE(gui) << gui.error();
    gui_ = std::move(*gui);
    ASSERT_TRUE(ready("main"));
  }

  void TearDown() override {
    stop_events();
    {
      std::lock_guard lock(held_.mutex);
      held_.waiting.clear();
    }
    if (gui_) gui_->stop();
    gui_.reset();
    display_.reset();
    bus_.reset();
    env_.restore();
    root_.remove();
  }

  static WindowDescription window(std::string label) {
    WindowDescription d;
    d.label = std::move(label);
    d.url = "index.html";
    d.title = d.label;
    d.width = 320;
    d.height = 240;
    d.focus = false;
    d.background_throttling = false;
    return d;
  }

  static App& app() { return self().gui_->app(); }
  static testing::AppThread& gui() { return *self().gui_; }
  static Held& held() { return self().held_; }

  // Waits for the bridge in `label` (in a new page after a reload) and installs the page's helpers.
  static ::testing::AssertionResult ready(const std::string& label) {
    auto loaded = testing::wait_until(
        app(), label, "document.readyState === 'complete' && window.isZuvo === true && !window.__reloading",
        milliseconds(60000));
    if (!loaded) return ::testing::AssertionFailure() << label << ": " << loaded.error();
    auto installed = testing::evaluate(app(), label, page_helpers());
    if (!installed) return ::testing::AssertionFailure() << label << ": " << installed.error();
    return ::testing::AssertionSuccess();
  }

  // `recorder:level` every 10 ms and `recorder:audio` (a block of 16-bit samples as base64) every
  // 20 ms, to every window, until stop_events().
  static void start_events() {
    auto& s = self();
    s.events_running_ = true;
    s.events_ = std::thread([&s] {
      const Bytes pcm = sized_bytes(960 * 2, 3);
      gchar* encoded = g_base64_encode(pcm.data(), pcm.size());
      const std::string audio = encoded;
      g_free(encoded);
      for (std::uint64_t tick = 0; s.events_running_; ++tick) {
        (void)app().emit("recorder:level", Json{{"mic", (tick % 100) / 100.0}, {"system", nullptr},
                                                {"elapsedMs", tick * 10}});
        if (tick % 2 == 0) (void)app().emit("recorder:audio", audio);
        std::this_thread::sleep_for(milliseconds(10));
      }
    });
  }
  static void stop_events() {
    auto& s = self();
    s.events_running_ = false;
    if (s.events_.joinable()) s.events_.join();
  }

 private:
  static Stress& self() { return *instance_; }
  static inline Stress* instance_ = nullptr;

  ts::TempDir root_;
  ts::ScopedEnv env_;
  std::unique_ptr<ts::SessionBus> bus_;
  std::unique_ptr<ts::XvfbDisplay> display_;
  std::unique_ptr<testing::AppThread> gui_;
  Held held_;
  std::thread events_;
  std::atomic<bool> events_running_{false};
};

auto* const environment = ::testing::AddGlobalTestEnvironment(new Stress());

Json js(const std::string& label, const std::string& body, milliseconds timeout = milliseconds(120000)) {
  auto value = testing::evaluate(Stress::app(), label, body, timeout);
  EXPECT_TRUE(value) << label << ": " << value.error();
  return value ? *value : Json();
}

// Runs `calls` checked calls in `label` in rounds of at most 100, so that a failure names its round.
void expect_exact_answers(const std::string& label, const std::string& kind, const std::vector<int>& sizes,
                          int calls, int first_seed, int parallel) {
  for (int done = 0; done < calls; done += 100) {
    const int round = std::min(100, calls - done);
    const Json result = js(label, "return await window.__stress(" + Json(kind).dump() + ", " + Json(sizes).dump() +
                                      ", " + std::to_string(round) + ", " + std::to_string(first_seed + done) +
                                      ", " + std::to_string(parallel) + ");");
    ASSERT_EQ(result["failure"], nullptr) << label << " " << kind << " after " << done << " calls";
    ASSERT_EQ(result["checked"], round);
  }
}

// The application still answers on its main thread and in its page.
void expect_alive() {
  bool ran = false;
  ASSERT_TRUE(Stress::gui().run_on_main([&] { ran = true; }));
  EXPECT_TRUE(ran);
  expect_exact_answers("main", "text", {100 * 1024}, 10, 900000, 1);
}

void build(const std::string& label) {
  std::string error;
  auto done = Stress::gui().run_on_main([&] {
    auto built = Stress::app().build_window(Stress::window(label));
    if (!built) error = built.error();
  });
  ASSERT_TRUE(done) << done.error();
  ASSERT_EQ(error, "");
  ASSERT_TRUE(Stress::ready(label));
}

void destroy(const std::string& label) {
  ASSERT_TRUE(Stress::gui().run_on_main([&] {
    if (auto window = Stress::app().window(label)) (void)window->destroy();
  }));
}

// Waits until `count` held calls have reached the program.
bool eventually_received(int count) {
  const auto deadline = std::chrono::steady_clock::now() + seconds(30);
  while (Stress::held().received.load() < count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(milliseconds(20));
  }
  return true;
}

// Answers (or drops) every held call from this thread; the windows that made them may be gone.
void answer_held(std::uint64_t seed) {
  std::deque<Responder> waiting;
  {
    std::lock_guard lock(Stress::held().mutex);
    waiting.swap(Stress::held().waiting);
  }
  for (auto& r : waiting) {
    if (++seed % 4 == 0) continue;  // dropped: answered "ended without an answer" on this thread
    r.resolve(sized_text(100 * 1024, seed));
  }
}

// A thousand answers of 100 KB, and of the sizes in between that reached the crash sooner, each
// compared byte for byte, while events flow; then idle long enough for WebKit to release its
// script context, and the application still answers.
TEST(Answers, ThousandsOfLargeAnswersArriveByteExact) {
  Stress::start_events();
  expect_exact_answers("main", "text", {100 * 1024}, 1000, 0, 4);
  expect_exact_answers("main", "text", {5 * 1024, 10 * 1024, 85 * 1024, 5000, 100}, 500, 10000, 8);
  expect_exact_answers("main", "bytes", {85 * 1024, 5 * 1024, 100 * 1024 + 1}, 300, 20000, 4);
  Stress::stop_events();
  std::this_thread::sleep_for(seconds(15));
  expect_alive();
}

// Several rounds of: windows built, events flowing into them, large answers, calls left pending,
// pages reloaded mid-call, windows closed with calls pending and their answers sent afterwards,
// all while busy threads load the processor.
TEST(Lifecycle, ReloadsClosedWindowsAndLateAnswersUnderLoad) {
  ts::CpuLoad load(ts::CpuLoad::half_of_processors(3));
  Stress::start_events();
  std::uint64_t seed = 100000;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (const char* label : {"w1", "w2", "w3"}) ASSERT_NO_FATAL_FAILURE(build(label));
    const int before = Stress::held().received.load();
    // Pending calls in every window, then a reload of w1 and w2 while calls are in flight.
    for (const char* label : {"w1", "w2", "w3"}) {
      js(label, "for (let i = 0; i < 8; i++) window.__ZUVO__.invoke('held', {}).catch(() => {}); return true;");
    }
    ASSERT_TRUE(testing::evaluate(Stress::app(), "w1",
                                  "window.__stress('text', [100 * 1024], 20, 0, 4); window.__reloading = true;"
                                  " setTimeout(() => location.reload(), 5); return true;"));
    ASSERT_TRUE(testing::evaluate(Stress::app(), "w2",
                                  "window.__reloading = true; setTimeout(() => location.reload(), 0); return true;"));
    ASSERT_TRUE(Stress::ready("w1"));
    ASSERT_TRUE(Stress::ready("w2"));
    // Answers to the pages from before the reload, then checked answers in the new pages.
    ASSERT_TRUE(eventually_received(before + 24));
    answer_held(seed);
    seed += 100;
    expect_exact_answers("w1", "text", {100 * 1024, 7000}, 40, static_cast<int>(seed), 4);
    expect_exact_answers("w3", "bytes", {85 * 1024}, 20, static_cast<int>(seed), 2);
    // Calls pending when their windows close; answered once they are gone.
    const int pending = Stress::held().received.load();
    for (const char* label : {"w2", "w3"}) {
      js(label, "for (let i = 0; i < 8; i++) window.__ZUVO__.invoke('held', {}).catch(() => {});"
                "window.__stress('text', [100 * 1024], 20, 0, 4); return true;");
    }
    ASSERT_TRUE(eventually_received(pending + 16));
    for (const char* label : {"w1", "w2", "w3"}) ASSERT_NO_FATAL_FAILURE(destroy(label));
    answer_held(seed);
    seed += 100;
    expect_exact_answers("main", "text", {100 * 1024}, 20, static_cast<int>(seed), 4);
  }
  const Json seen = js("main", "return window.__events;");
  EXPECT_GT(seen.value("recorder:level", 0), 100) << seen.dump();
  EXPECT_GT(seen.value("recorder:audio", 0), 50) << seen.dump();
  Stress::stop_events();
  std::this_thread::sleep_for(seconds(15));
  expect_alive();
}

// Calls that wait while WebKit, idle, releases the script context it reads the pages' messages in,
// and are answered late, after the next messages have come in a context it made anew: in every
// window, after a reload, and for a window closed meanwhile. Each page checks its late answers,
// large ones among them, and the application goes on answering.
TEST(Answers, LateAnswersOutliveWebKitsScriptContext) {
  // WebKit releases its idle context after about ten seconds (found by experiment: kept at 4 s, a
  // new one at 12 s).
  constexpr auto kIdleRelease = seconds(12);
  constexpr int kHeld = 12;  // per window and round
  const std::string hold =
      "window.__late = window.__late || {answered: 0, wrong: []};"
      "for (let i = 0; i < " + std::to_string(kHeld) + "; i++) window.__ZUVO__.invoke('held', {}).then("
      "  (a) => { if (typeof a === 'string' && a.startsWith('late ')) window.__late.answered++;"
      "           else window.__late.wrong.push(String(a).slice(0, 40)); },"
      "  (e) => window.__late.wrong.push(String(e)));"
      "return true;";
  for (const char* label : {"w1", "w2"}) ASSERT_NO_FATAL_FAILURE(build(label));
  std::uint64_t seed = 300000;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::vector<std::string> labels =
        round == 0 ? std::vector<std::string>{"main", "w1", "w2"} : std::vector<std::string>{"main", "w1"};
    if (round == 1) {
      ASSERT_TRUE(testing::evaluate(Stress::app(), "w1",
                                    "window.__reloading = true; setTimeout(() => location.reload(), 0); return true;"));
      ASSERT_TRUE(Stress::ready("w1"));
    }
    const int before = Stress::held().received.load();
    for (const auto& label : labels) js(label, hold);
    if (round == 1) js("w2", hold);
    ASSERT_TRUE(eventually_received(before + kHeld * 3));
    if (round == 1) {
      ASSERT_NO_FATAL_FAILURE(destroy("w2"));
    }
    std::this_thread::sleep_for(kIdleRelease);
    // The next messages, in a new context; then the late answers, of 100 to 280 KB.
    for (const auto& label : labels) expect_exact_answers(label, "text", {20}, 1, static_cast<int>(seed), 1);
    std::deque<Responder> waiting;
    {
      std::lock_guard lock(Stress::held().mutex);
      waiting.swap(Stress::held().waiting);
    }
    for (auto& r : waiting) {
      ++seed;
      r.resolve("late " + std::to_string(seed) + " " + sized_text(100 * 1024 + (seed % 7) * 30000, seed));
    }
    waiting.clear();
    for (const auto& label : labels) {
      const std::string expected = std::to_string(kHeld * (label == "w1" ? 1 : round + 1));
      EXPECT_TRUE(testing::wait_until(Stress::app(), label,
                                      "window.__late.answered + window.__late.wrong.length >= " + expected,
                                      milliseconds(30000)));
      const Json late = js(label, "return window.__late;");
      EXPECT_EQ(late["answered"], std::stoi(expected)) << label << ": " << late.dump();
      EXPECT_EQ(late["wrong"], Json::array()) << label << ": " << late.dump();
    }
    for (const auto& label : labels) {
      expect_exact_answers(label, "text", {20, 100, 1000, 100 * 1024}, 100, static_cast<int>(seed), 4);
    }
    seed += 1000;
  }
  ASSERT_NO_FATAL_FAILURE(destroy("w1"));
  expect_alive();
}

}  // namespace
}  // namespace zuvo::webview
