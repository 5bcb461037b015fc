// The framework's parts that need no display: asset lookup and page policy, grants, names,
// desktop-entry quoting, base64, responders, managed state and the main-thread queue.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <map>
#include <mutex>
#include <thread>

#include <unistd.h>

#include <glib.h>

#include "answer_parts.hpp"
#include "assets_internal.hpp"
#include "main_queue.hpp"
#include "text.hpp"
#include "zuvo/logging/testing.hpp"
#include "zuvo/webview/app.hpp"
#include "zuvo/webview/plugins/deep_link.hpp"
#include "zuvo/webview/plugins/opener.hpp"

namespace zuvo::webview {
namespace {

// Serves files from a fixed map and matches paths by exact key only, so every fallback seen in the
// tests is the work of `resolve_asset`, not of the provider.
class MapAssets : public AssetProvider {
 public:
  explicit MapAssets(std::map<std::string, std::string> files) : files_(std::move(files)) {}
  std::optional<Bytes> get(std::string_view path) const override {
    auto it = files_.find(std::string(path));
    if (it == files_.end()) return std::nullopt;
    return Bytes(it->second.begin(), it->second.end());
  }
  CspPolicy csp() const override { return {}; }

 private:
  std::map<std::string, std::string> files_;
};

// The lookup tries the path itself, then the path with `.html`, then its `/index.html`, and last
// the root index. `/docs` shows the order: neither `/docs` nor `/docs.html` is in the map, so
// `/docs/index.html` is served. `/` and the empty path mean the index page itself, which is why
// they log nothing.
TEST(Assets, LookupFallsBackInOrderAndLogsEachFallback) {
  MapAssets assets({{"/index.html", "index"}, {"/about.html", "about"}, {"/docs/index.html", "docs"},
                    {"/assets/app-1a2b.js", "js"}});
  struct Case {
    std::string request, served, message;
  };
  const std::vector<Case> cases = {
      {"/index.html", "/index.html", ""},
      {"/", "/index.html", ""},
      {"", "/index.html", ""},
      {"/assets/app-1a2b.js", "/assets/app-1a2b.js", ""},
      {"/about", "/about.html", "Asset `/about` not found; fallback to /about.html"},
      {"/docs", "/docs/index.html", "Asset `/docs` not found; fallback to /docs/index.html"},
      {"/app/settings", "/index.html", "Asset `/app/settings` not found; fallback to index.html"},
      {"/assets/missing-9z.js", "/index.html", "Asset `/assets/missing-9z.js` not found; fallback to index.html"},
  };
  for (const auto& c : cases) {
    // A new sink for each request keeps its record count to that one lookup; with a shared one,
    // the checks for zero or one record would see earlier cases too.
    logging::testing::CaptureSink sink;
    auto asset = detail::resolve_asset(assets, c.request);
    ASSERT_TRUE(asset) << c.request;
    EXPECT_EQ(asset->path, c.served) << c.request;
    const auto records = sink.records();
    if (c.message.empty()) {
      EXPECT_TRUE(records.empty()) << c.request;
    } else {
      ASSERT_EQ(records.size(), 1u) << c.request;
      EXPECT_EQ(records[0].level, logging::Level::Debug);
      EXPECT_EQ(records[0].target, "zuvo::webview::assets");
      EXPECT_EQ(records[0].message, c.message);
    }
  }
  // The type follows the path that was served, not the one requested: `/about` has no extension
  // and would otherwise be `application/octet-stream`.
  EXPECT_EQ(detail::resolve_asset(assets, "/about")->mime, "text/html; charset=utf-8");
  EXPECT_EQ(detail::resolve_asset(assets, "/assets/app-1a2b.js")->mime, "text/javascript; charset=utf-8");
}

// Without a root index the last fallback has nothing to give and the lookup comes back empty,
// while the `.html` step still works by itself: `/island` finds `/island.html`.
TEST(Assets, NothingWithoutIndex) {
  MapAssets assets(std::map<std::string, std::string>{{"/island.html", "island"}});
  EXPECT_FALSE(detail::resolve_asset(assets, "/nothing"));
  EXPECT_TRUE(detail::resolve_asset(assets, "/island"));
}

// The extension is compared without regard to case (`.PNG`) and is looked for in the last path
// segment only, so the dot in `/dir.d/file` does not count. Missing and unknown extensions share
// the binary type.
TEST(Assets, MimeByExtension) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/main-AbC.js", "text/javascript; charset=utf-8"},
      {"/assets/main-DFNvoGan.css", "text/css; charset=utf-8"},
      {"/assets/geist-latin-wght-normal-x.woff2", "font/woff2"},
      {"/icon.PNG", "image/png"},
      {"/logo.svg", "image/svg+xml"},
      {"/data.json", "application/json"},
      {"/noextension", "application/octet-stream"},
      {"/dir.d/file", "application/octet-stream"},
      {"/x.unknown", "application/octet-stream"},
  };
  for (const auto& [path, mime] : cases) EXPECT_EQ(mime_type_for_path(path), mime) << path;
}

// The nonce and then the hashes are appended to `script-src`; the other directives pass through
// unchanged. Directives come out sorted by name whatever order they were given in, so the header
// can be compared as one string.
TEST(Assets, PolicyExtendsScriptSrcOnly) {
  const CspPolicy policy = {{"default-src", "'self'"},
                            {"script-src", "'self'"},
                            {"style-src", "'self' 'unsafe-inline'"},
                            {"connect-src", "'self' ipc: https://api.example"}};
  const std::string header = detail::content_security_policy(policy, "N0nce", {"'sha256-AAA='", "'sha256-BBB='"});
  EXPECT_EQ(header,
            "connect-src 'self' ipc: https://api.example; default-src 'self'; "
            "script-src 'self' 'nonce-N0nce' 'sha256-AAA=' 'sha256-BBB='; style-src 'self' 'unsafe-inline'");
  // In a page policy `script-src` replaces `default-src` for scripts instead of adding to it. The
  // directive created here therefore has to carry 'self' as well as the nonce, or the page's own
  // script files would be blocked.
  EXPECT_EQ(detail::content_security_policy({{"default-src", "'self'"}}, "n", {}),
            "default-src 'self'; script-src 'self' 'nonce-n'");
  // An empty policy stays empty even when there are hashes to add: a lone `script-src` would
  // impose a restriction the provider did not ask for.
  EXPECT_EQ(detail::content_security_policy({}, "n", {"'sha256-x'"}), "");
}

// The nonce goes directly behind the tag name, whose spelling is kept. A tag that already has a
// nonce is left as it is, and finding one means reading past a `>` inside a quoted attribute.
// Names that merely begin with `script`, and a tag that is never closed, stay untouched.
TEST(Assets, NonceGoesOnEveryScriptStartTag) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<script src=\"/a.js\"></script>", "<script nonce=\"N\" src=\"/a.js\"></script>"},
      {"<SCRIPT>x()</SCRIPT>", "<SCRIPT nonce=\"N\">x()</SCRIPT>"},
      {"<script type=module>a</script><script>b</script>",
       "<script nonce=\"N\" type=module>a</script><script nonce=\"N\">b</script>"},
      {"<script nonce=\"kept\">a</script>", "<script nonce=\"kept\">a</script>"},
      {"<script data-x=\"a>b\" nonce='q'>", "<script data-x=\"a>b\" nonce='q'>"},
      {"<scripts>no</scripts><noscript>no</noscript>", "<scripts>no</scripts><noscript>no</noscript>"},
      {"<script\n src=x>", "<script nonce=\"N\"\n src=x>"},
      {"text <script", "text <script"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(detail::add_script_nonce(in, "N"), out) << in;
}

// A grant holds for one pair of window label and command, compared with case. A label that was
// granted nothing, such as `prompt`, is refused.
TEST(Grants, CommandsAndUrlScopes) {
  GrantTable grants;
  grants.grant("main", "plugin:window|close")
      .grant("main", "plugin:opener|open_url", {"mailto:*", "tel:*", "http://*", "https://*"})
      .grant("island", "plugin:window|start_dragging");
  EXPECT_TRUE(grants.allows("main", "plugin:window|close"));
  EXPECT_FALSE(grants.allows("island", "plugin:window|close"));
  EXPECT_TRUE(grants.allows("island", "plugin:window|start_dragging"));
  EXPECT_FALSE(grants.allows("prompt", "plugin:window|start_dragging"));
  EXPECT_FALSE(grants.allows("main", "plugin:window|Close"));

  const std::vector<std::pair<std::string, bool>> urls = {
      {"https://example.com/a?b=c", true}, {"http://x", true},          {"mailto:a@b.c", true},
      {"tel:+123", true},                  {"file:///etc/passwd", false}, {"javascript:alert(1)", false},
      {"HTTPS://upper.case", false},       {"ftp://x", false},          {"https:", false}};
  for (const auto& [url, allowed] : urls) {
    EXPECT_EQ(grants.url_allowed("main", "plugin:opener|open_url", url), allowed) << url;
  }
  EXPECT_FALSE(grants.url_allowed("island", "plugin:opener|open_url", "https://x"));
  // The command itself is granted to `main`, but without URL patterns, and that allows no URL: a
  // missing scope does not mean an unlimited one.
  EXPECT_FALSE(grants.url_allowed("main", "plugin:window|close", "https://x"));
}

// A star matches any run of characters, including none, and the pattern has to cover the whole
// text. `a*c*` matches `ac` with both stars empty; `a*c` fails on `abcd` because the `d` is left
// over.
TEST(Grants, GlobMatch) {
  EXPECT_TRUE(glob_match("*", ""));
  EXPECT_TRUE(glob_match("a*c", "abbbc"));
  EXPECT_TRUE(glob_match("a*c*", "ac"));
  EXPECT_FALSE(glob_match("a*c", "abcd"));
  EXPECT_FALSE(glob_match("", "a"));
  EXPECT_TRUE(glob_match("*://*", "https://x"));
}

// Letters means ASCII letters, so `é` is refused, and an empty name is invalid too.
TEST(Names, EventNames) {
  for (std::string_view ok : {"recorder:level", "deep-link://new-url", "window-opened", "a_b/c", "X1"}) {
    EXPECT_TRUE(is_valid_event_name(ok)) << ok;
  }
  for (std::string_view bad : {"", "with space", "dot.name", "é", "semi;colon", "quote\""}) {
    EXPECT_FALSE(is_valid_event_name(bad)) << bad;
  }
  EXPECT_EQ(invalid_event_name_text("a b"),
            "Event name `a b` is invalid: only letters, digits, '-', '/', ':' and '_' are permitted");
}

// Two layers of escaping apply. Inside double quotes a backslash goes before a double quote,
// backtick, dollar sign or backslash; then the desktop file's string rules double each backslash.
// One backslash in a path thus becomes two and then four, and `$` ends up behind two. A newline
// becomes `\n` in the second layer only, so its backslash stays single. A percent sign is doubled
// because it would start a field code, and needs no quotes.
TEST(DeepLink, ExecLineQuotesByDesktopEntryRules) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/usr/bin/zuvo", "/usr/bin/zuvo %u"},
      {"/opt/My App/zuvo", "\"/opt/My App/zuvo\" %u"},
      {"/tmp/a$b", "\"/tmp/a\\\\$b\" %u"},
      {"/tmp/q\"t", "\"/tmp/q\\\\\"t\" %u"},
      {"/tmp/back\\slash", "\"/tmp/back\\\\\\\\slash\" %u"},
      {"/tmp/tick`x", "\"/tmp/tick\\\\`x\" %u"},
      {"/tmp/100%", "/tmp/100%% %u"},
      {"/tmp/semi;colon", "\"/tmp/semi;colon\" %u"},
      {"/tmp/new\nline", "\"/tmp/new\\nline\" %u"},
  };
  for (const auto& [program, exec] : cases) EXPECT_EQ(desktop_exec_line(program), exec) << program;
}

TEST(Opener, ExternalSchemes) {
  for (std::string_view url : {"https://a", "http://a", "mailto:x@y", "tel:1", "HTTPS://A"}) {
    EXPECT_TRUE(Opener::opens_externally(url)) << url;
  }
  for (std::string_view url : {"file:///x", "zuvo://auth", "javascript:x", "ftp://a", "no-scheme", ""}) {
    EXPECT_FALSE(Opener::opens_externally(url)) << url;
  }
}

// Lengths zero to six go through each padding form twice: none, two signs and one sign.
TEST(Text, Base64) {
  for (std::string s : {"", "f", "fo", "foo", "foob", "fooba", "foobar"}) {
    const auto encoded = detail::base64_encode(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
    auto decoded = detail::base64_decode(encoded);
    ASSERT_TRUE(decoded) << encoded;
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), s);
  }
  // A fixed result is needed beside the round trip, which would also pass if encoder and decoder
  // shared the same wrong alphabet.
  EXPECT_EQ(detail::base64_encode(reinterpret_cast<const std::uint8_t*>("foobar"), 6), "Zm9vYmFy");
  // Decoding is strict: the length must be a multiple of four, padding may stand only at the very
  // end and after data, and whitespace is not skipped.
  for (std::string_view bad : {"Zm9", "Zm9v!", "Zm=v", "====", "Zg==Zg==", "Zm9v\n"}) {
    EXPECT_FALSE(detail::base64_decode(bad)) << bad;
  }
}

// The web view's languages come from the locale names glib reads off LANGUAGE, LC_ALL, LC_MESSAGES
// and LANG, most preferred first.
TEST(Text, LanguageTagsOfLocaleNames) {
  using Names = std::vector<std::string>;
  // Codeset and modifier are cut off, the underscore becomes a hyphen, and repeats are dropped at
  // their later places so that the order of preference survives: `de_DE.UTF-8` and `de_DE` both
  // give `de-DE`, listed once. `C` and `POSIX` name no language and vanish, which can leave the
  // list empty.
  const std::vector<std::pair<Names, Names>> cases = {
      {{"de_DE.UTF-8", "de_DE", "de.UTF-8", "de", "C"}, {"de-DE", "de"}},
      {{"ar_EG.UTF-8@latin", "ar_EG", "ar", "C"}, {"ar-EG", "ar"}},
      {{"pt_BR", "pt", "en_GB.UTF-8", "en_GB", "en", "C"}, {"pt-BR", "pt", "en-GB", "en"}},
      {{"C.UTF-8", "C", "POSIX"}, {}},
      {{}, {}},
  };
  for (const auto& [names, tags] : cases) EXPECT_EQ(detail::language_tags(names), tags) << names.size();
}

// Only the names ignore case; the value comes back as stored, with its percent escapes not
// decoded.
TEST(Ipc, HeadersIgnoreCase) {
  Headers h{{"X-File-Name", "a%20b.txt"}, {"x-other", "1"}};
  EXPECT_EQ(h.get("x-file-name"), "a%20b.txt");
  EXPECT_EQ(h.get("X-OTHER"), "1");
  EXPECT_FALSE(h.get("x-missing"));
}

TEST(Ipc, ResponderAnswersExactlyOnce) {
  std::vector<Answer> answers;
  {
    // Both handles are destroyed at the end of this block, before the answers are counted, so the
    // test also shows that a responder which has answered adds no error when it goes.
    Responder r("cmd", [&](Answer a) { answers.push_back(std::move(a)); });
    // Copies share one answered state: the first answer through either handle wins, and later ones
    // through the other are ignored.
    Responder copy = r;
    r.resolve(Json{{"a", 1}});
    copy.reject("too late");
    r.resolve_bytes({1, 2});
    EXPECT_TRUE(copy.answered());
  }
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(std::get<Json>(answers[0]), (Json{{"a", 1}}));
}

// The error is sent when the last copy goes, not once for each: two handles are dropped here and
// one answer arrives. It carries the command's name so that the caller can tell which call was
// lost.
TEST(Ipc, DroppedResponderAnswersAnError) {
  std::vector<Answer> answers;
  {
    Responder r("upload_piece", [&](Answer a) { answers.push_back(std::move(a)); });
    Responder copy = r;
  }
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(std::get<ErrorAnswer>(answers[0]).text, "Command upload_piece ended without an answer");
}

TEST(Ipc, AnswerFromAnotherThread) {
  std::mutex m;
  std::vector<Answer> answers;
  std::thread::id answered_on;
  {
    Responder r("x", [&](Answer a) {
      std::lock_guard lock(m);
      answers.push_back(std::move(a));
      answered_on = std::this_thread::get_id();
    });
    // The thread owns a copy of the responder, and the callback runs on the thread that answers,
    // not on the one that created it. Callbacks therefore have to guard what they touch, as this
    // one does with its mutex.
    std::thread t([r] { r.resolve_bytes({9, 8, 7}, Headers{{"h", "v"}}); });
    t.join();
  }
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_NE(answered_on, std::this_thread::get_id());
  const auto& raw = std::get<RawBody>(answers[0]);
  EXPECT_EQ(raw.bytes, (Bytes{9, 8, 7}));
  EXPECT_EQ(raw.headers.get("h"), "v");
}

}  // namespace

namespace app_state {
// Declared outside the unnamed namespace because the tests compare error texts that contain the
// full type name; inside it, the name would carry an extra part for that namespace.
struct Recordings {
  int runs = 0;
};
}  // namespace app_state

namespace {

// ---- answers in parts -------------------------------------------------------------------------

TEST(AnswerParts, PartsJoinToTheTextWithoutSplittingACharacterAndReleaseThePieces) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::size_t part_bytes;
  };
  // Holds characters of one, two, three and four bytes, 62 bytes in all, so that cuts fall at
  // varying places inside characters.
  const std::string mixed = "a\u00e9\u20ac\U0001F399\"q\"\U0001F399\u00e9" + std::string(37, 'x') + "\u65e5\u672c";
  // No limit is below four bytes, the longest UTF-8 character, so a whole character fits into any
  // part. For `a🎙b` with a limit of 4 the parts must be `a`, the emoji and `b`: adding the emoji
  // to the first part would make five bytes.
  const std::vector<Case> cases = {
      {"ascii, an exact multiple", {"abcdefgh"}, 4},
      {"a four-byte character across the first cut", {"a\U0001F399b"}, 4},
      {"mixed widths, every part size", {mixed}, 5},
      {"mixed widths, small parts", {mixed}, 4},
      {"pieces cut inside characters, empty pieces", {"", "a\xC3", "\xA9\xE2\x82", "", "\xAC\xF0\x9F\x8E\x99z", ""}, 4},
      {"many small pieces", {"[", "{\"k\":", "\"\u00e9\u00e9\u00e9\"", "}", ",", "{}", "]"}, 6},
      {"nothing", {"", ""}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string whole;
    for (const auto& piece : c.pieces) whole += piece;
    detail::AnswerParts parts(c.pieces, c.part_bytes);
    EXPECT_EQ(parts.held(), whole.size());
    std::string joined;
    std::size_t handed = 0;
    while (!parts.done()) {
      const std::size_t held = parts.held();
      const std::string part = parts.next();
      ++handed;
      EXPECT_EQ(parts.taken(), handed);
      // Progress depends on this: an empty part before `done()` would keep the loop going without
      // end.
      EXPECT_FALSE(part.empty());
      EXPECT_LE(part.size(), c.part_bytes);
      EXPECT_TRUE(g_utf8_validate_len(part.data(), part.size(), nullptr)) << "part " << handed << " splits a character";
      // Equality is allowed because a part may end in the middle of a piece, which need not be
      // released until its last byte has been handed out.
      EXPECT_LE(parts.held(), held);
      joined += part;
    }
    EXPECT_EQ(handed, parts.count());
    EXPECT_EQ(joined, whole);
    EXPECT_EQ(parts.held(), 0u) << "every piece is released once handed out";
    EXPECT_EQ(parts.next(), "");
  }
  // A megabyte part by default; a text just over it makes two.
  detail::AnswerParts big({std::string(detail::kAnswerPartBytes, 'a'), "\u00e9"});
  // The first piece fills a part exactly, so the two bytes of the last character have to open a
  // second one.
  EXPECT_EQ(big.count(), 2u);
  EXPECT_EQ(big.next().size(), detail::kAnswerPartBytes);
  EXPECT_EQ(big.next(), "\u00e9");
}

TEST(State, OneValuePerType) {
  detail::StateMap states;
  auto first = std::make_shared<app_state::Recordings>();
  ASSERT_TRUE(states.insert(typeid(app_state::Recordings), first));
  auto again = states.insert(typeid(app_state::Recordings), std::make_shared<app_state::Recordings>());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "state for type `zuvo::webview::app_state::Recordings` is already managed");
  // The refused second insert must leave the first value in place; comparing the pointers shows
  // that it was not replaced.
  EXPECT_EQ(states.find(typeid(app_state::Recordings)), first);
  EXPECT_EQ(states.find(typeid(int)), nullptr);
}

// The chained `manage` calls report nothing themselves; the failure surfaces as the result of
// `build`. The `int` in between shows that values of different types do not collide.
TEST(State, BuilderStopsOnASecondRegistrationNamingTheType) {
  auto built = AppBuilder()
                   .manage(std::make_shared<app_state::Recordings>())
                   .manage(std::make_shared<int>(1))
                   .manage(std::make_shared<app_state::Recordings>())
                   .build(AppContext{});
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error(), "state for type `zuvo::webview::app_state::Recordings` is already managed");
}

// A GLib loop on a thread of its own, running a MainQueue's closures.
class LoopThread {
 public:
  // Context and loop have to exist before the thread starts, since it uses both at once. A closure
  // posted before the loop is running waits in the context until it is.
  LoopThread() {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(context_);
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
  }
  // The quit request is sent through the loop instead of being called from here. A direct
  // `g_main_loop_quit` could come before `g_main_loop_run` has started, which would then mark the
  // loop as running again, and the join would wait forever.
  ~LoopThread() {
    GSource* quit = g_idle_source_new();
    g_source_set_callback(
        quit, [](gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); return G_SOURCE_REMOVE; }, loop_,
        nullptr);
    g_source_attach(quit, context_);
    // The context holds its own reference once the source is attached, so the one from creation is
    // given up here.
    g_source_unref(quit);
    // The loop and context may be released only after the thread has ended, because it uses them
    // until its last step.
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  GMainContext* context() const { return context_; }

 private:
  GMainContext* context_;
  GMainLoop* loop_;
  std::thread thread_;
};

TEST(MainQueue, ClosuresFromManyThreadsRunInPostingOrder) {
  LoopThread loop;
  auto queue = detail::MainQueue::create(loop.context());
  constexpr int kThreads = 4, kPerThread = 500;
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::pair<int, int>> seen;
  std::set<std::thread::id> run_on;
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        // `t` and `i` are copied because the closure runs later, when the poster's loop has moved
        // on; the shared containers are captured by reference and guarded by the mutex.
        ASSERT_TRUE(queue->post([&, t, i] {
          std::lock_guard lock(m);
          seen.emplace_back(t, i);
          run_on.insert(std::this_thread::get_id());
          // Notifying with the lock held keeps the waiting test from going on, and from destroying
          // `cv`, before this call has returned.
          cv.notify_all();
        }));
      }
    });
  }
  for (auto& p : posters) p.join();
  std::unique_lock lock(m);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return seen.size() == kThreads * kPerThread; }));
  // Order is promised for each posting thread, not between threads. `next[t]` is the index
  // expected from thread `t`, so a sequence such as (2,0), (0,0), (2,1) passes and (2,1) before
  // (2,0) fails.
  std::vector<int> next(kThreads, 0);
  for (const auto& [t, i] : seen) {
    EXPECT_EQ(i, next[t]) << "thread " << t;
    next[t] = i + 1;
  }
  EXPECT_EQ(run_on.size(), 1u);
  EXPECT_EQ(run_on.count(std::this_thread::get_id()), 0u);
}

TEST(MainQueue, AFailingClosureDoesNotStopTheNext) {
  LoopThread loop;
  auto queue = detail::MainQueue::create(loop.context());
  logging::testing::CaptureSink sink;
  std::promise<void> done;
  ASSERT_TRUE(queue->post([] { throw std::runtime_error("boom"); }));
  ASSERT_TRUE(queue->post([&] { done.set_value(); }));
  // Closures run in posting order, so once the second has run, the first has already thrown and
  // its log record can be looked up without further waiting.
  ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto failed = sink.find("posted_closure_failed", "zuvo::webview");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].field("error"), "boom");
}

TEST(MainQueue, PostFailsOnceClosedAndWaitingClosuresAreDropped) {
  // No loop runs this context, so the posted closure stays in the queue until it is closed.
  auto queue = detail::MainQueue::create(g_main_context_new());
  auto witness = std::make_shared<int>(0);
  ASSERT_TRUE(queue->post([witness] { ++*witness; }));
  // One reference is the test's, the other the waiting closure's copy. After `close()` the count
  // is back to one, which shows the closure was destroyed; the value still being zero shows that
  // it never ran.
  EXPECT_EQ(witness.use_count(), 2);
  queue->close();
  EXPECT_EQ(witness.use_count(), 1);
  auto refused = queue->post([] {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the event loop is not running");
  EXPECT_EQ(*witness, 0);
}

}  // namespace
}  // namespace zuvo::webview

namespace zuvo::webview {
namespace {

// The frame transport's variables (WebKit's renderer, GDK's GL) for the time of a test, restored after it.
class RendererEnvironment {
 public:
  // The variables are also cleared, so that settings of the shell that runs the tests cannot
  // decide a case. An optional keeps unset apart from set but empty.
  RendererEnvironment() {
    for (const char* name : kNames) {
      const char* value = std::getenv(name);
      saved_.emplace_back(value ? std::optional<std::string>(value) : std::nullopt);
      unsetenv(name);
    }
  }
  // Relies on `saved_` having the order of `kNames`. A variable that was unset before is removed
  // again, which also undoes what a test case put there.
  ~RendererEnvironment() {
    for (std::size_t i = 0; i < std::size(kNames); ++i) {
      if (saved_[i]) {
        setenv(kNames[i], saved_[i]->c_str(), 1);
      } else {
        unsetenv(kNames[i]);
      }
    }
  }
  static constexpr const char* kNames[] = {"WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_FORCE_DMABUF_RENDERER", "GDK_GL"};

 private:
  std::vector<std::optional<std::string>> saved_;
};

TEST(FrameTransport, TheDmabufRendererAndGdkGlAreLeftOffOnlyWithoutARenderNode) {
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("zuvo-dri-" + std::to_string(::getpid()));
  // The process id keeps parallel runs apart, but ids are reused, so a folder left by an earlier
  // run is cleared first.
  std::filesystem::remove_all(root);
  struct Case {
    std::string name;
    std::vector<std::string> nodes;  // {"<missing>"}: no folder at all
    std::optional<std::pair<std::string, std::string>> preset;
    std::optional<std::string> disable;  // WEBKIT_DISABLE_DMABUF_RENDERER afterwards
    std::optional<std::string> gdk_gl;   // GDK_GL afterwards
  };
  // A `card` entry alone does not count as a render node. Values the user set are kept, and they
  // differ in reach: forcing the renderer or setting its disable variable leaves `GDK_GL` alone
  // too, while an own `GDK_GL` still lets the renderer be disabled.
  const std::vector<Case> cases = {
      {"missing", {"<missing>"}, std::nullopt, "1", "disable"},
      {"empty", {}, std::nullopt, "1", "disable"},
      {"card only", {"card0", "by-path"}, std::nullopt, "1", "disable"},
      {"render node", {"card0", "renderD128"}, std::nullopt, std::nullopt, std::nullopt},
      {"user forced the renderer", {}, std::pair<std::string, std::string>{"WEBKIT_FORCE_DMABUF_RENDERER", "1"},
       std::nullopt, std::nullopt},
      {"user's own value", {}, std::pair<std::string, std::string>{"WEBKIT_DISABLE_DMABUF_RENDERER", "0"}, "0",
       std::nullopt},
      {"user's own GL setting", {}, std::pair<std::string, std::string>{"GDK_GL", "always"}, "1", "always"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Has to come before the preset is applied, since its constructor clears the variables; its
    // destructor restores them at the end of each case, so none leaks into the next.
    RendererEnvironment environment;
    const std::filesystem::path folder = root / c.name;
    if (c.nodes != std::vector<std::string>{"<missing>"}) {
      std::filesystem::create_directories(folder);
      // Plain one-byte files stand in for device nodes, so the choice has to rest on the names in
      // the folder, not on the kind of file.
      for (const std::string& node : c.nodes) std::ofstream(folder / node).put('\0');
    }
    if (c.preset) setenv(c.preset->first.c_str(), c.preset->second.c_str(), 1);
    choose_frame_transport(folder);
    const char* disable = std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER");
    EXPECT_EQ(disable ? std::optional<std::string>(disable) : std::nullopt, c.disable);
    const char* gdk_gl = std::getenv("GDK_GL");
    EXPECT_EQ(gdk_gl ? std::optional<std::string>(gdk_gl) : std::nullopt, c.gdk_gl);
  }
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace zuvo::webview
