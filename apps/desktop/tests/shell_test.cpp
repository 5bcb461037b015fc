// The shell's parts that need no display: the application context as the framework takes it,
// and the libraries' log records in the program's output.
#include <gtest/gtest.h>
#include <glib.h>

#include <algorithm>
#include <regex>

#include "zuvo/desktop/run.hpp"
#include "zuvo/desktop/shell.hpp"
#include "zuvo/logging/testing.hpp"

namespace {

namespace wv = zuvo::webview;
using zuvo::logging::Level;

// Builds the context once and checks it field by field against literal values, so a change to the
// packaged configuration has to be repeated here. ASSERT guards each value that later lines index
// or dereference; EXPECT lets the remaining checks run after a mismatch.
TEST(Context, TheGeneratedContextAsTheFrameworkTakesIt) {
  const wv::AppContext context = zuvo_desktop_lib::build_context();
  EXPECT_EQ(context.identity.product_name, "Zuvo");
  EXPECT_EQ(context.identity.version, "0.2.0");
  EXPECT_EQ(context.identity.identifier, "app.zuvo");
  EXPECT_EQ(context.deep_link_schemes, std::vector<std::string>{"zuvo"});

  // One window, main, left to the setup step to build.
  ASSERT_EQ(context.windows.size(), 1u);
  // A reference into `context.windows`, valid only after the size check above and while `context`
  // lives.
  const wv::WindowDescription& main = context.windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.url, "index.html");
  EXPECT_EQ(main.title, "Zuvo");
  EXPECT_EQ(std::pair(main.width, main.height), std::pair(1180.0, 760.0));
  EXPECT_EQ(main.min_width, 820.0);
  EXPECT_EQ(main.min_height, 560.0);
  EXPECT_TRUE(main.center);
  EXPECT_FALSE(main.create);
  EXPECT_FALSE(main.background_throttling);
  EXPECT_EQ(main.background_color, (wv::Rgba{0x1a, 0x1a, 0x1a, 255}));
  EXPECT_TRUE(main.decorations) << "the context keeps the framework's default; setup switches it off";

  // The embedded application, its policy and hashes.
  ASSERT_TRUE(context.assets);
  // The result may be empty, so it is asserted before its bytes are read.
  auto index = context.assets->get("/index.html");
  ASSERT_TRUE(index);
  EXPECT_NE(std::string(index->begin(), index->end()).find("<title>Zuvo</title>"), std::string::npos);
  // A route of the page's own router has no asset behind it: the lookup yields nothing here
  // instead of answering with index.html.
  EXPECT_FALSE(context.assets->get("/app/settings")) << "fallbacks are the framework's";
  EXPECT_EQ(context.assets->mime_type("/index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(context.assets->csp().at("style-src"), "'self' 'unsafe-inline'");
  EXPECT_FALSE(context.assets->global_script_hashes().empty());

  // Grants per window.
  struct Grant {
    const char* window;
    const char* command;
    bool allowed;
  };
  // The same command is tried from several windows, so a grant that leaks from one window to
  // another fails: closing is allowed to main alone, dragging to island but not to prompt.
  for (const Grant& g : std::initializer_list<Grant>{{"main", "plugin:window|close", true},
                                                    {"island", "plugin:window|close", false},
                                                    {"prompt", "plugin:window|close", false},
                                                    {"island", "plugin:window|start_dragging", true},
                                                    {"prompt", "plugin:window|start_dragging", false},
                                                    {"prompt", "plugin:event|listen", true},
                                                    {"main", "plugin:keyring|get_password", true},
                                                    {"island", "plugin:keyring|get_password", false}}) {
    EXPECT_EQ(context.grants.allows(g.window, g.command), g.allowed) << g.window << " " << g.command;
  }
  // Opening a URL is checked by its address as well as by window and command: with those two
  // equal, the mailto address passes and the file address does not.
  EXPECT_TRUE(context.grants.url_allowed("main", "plugin:opener|open_url", "mailto:a@b.c"));
  EXPECT_FALSE(context.grants.url_allowed("main", "plugin:opener|open_url", "file:///etc/passwd"));

  ASSERT_TRUE(context.default_window_icon);
  EXPECT_EQ(context.default_window_icon->width, 32);
  // Four bytes a pixel: 32 x 32 x 4 = 4096, so together with the width this also fixes the height
  // at 32.
  EXPECT_EQ(context.default_window_icon->rgba.size(), 4096u);
}

// The scripts each page loads at its start (its module and the chunks it preloads) are ASCII
// only, so that WebKit keeps and parses them in 8-bit form: a single character outside Latin-1
// widens a whole script to 16 bits.
TEST(Context, ThePagesStartScriptsAreAsciiOnly) {
  const wv::AppContext context = zuvo_desktop_lib::build_context();
  ASSERT_TRUE(context.assets);
  // Matches src and href alike, which covers script tags and preload links. The raw string needs
  // its `re` delimiter because the pattern itself contains a parenthesis followed by a quote,
  // which would end a plain one.
  const std::regex script(R"re((?:src|href)="(/assets/[^"]+\.js)")re");
  for (const char* page : {"/index.html", "/island.html", "/prompt.html"}) {
    auto html = context.assets->get(page);
    ASSERT_TRUE(html) << page;
    // Kept as a named string because the regex iterator and its matches point into it for the
    // whole loop.
    const std::string text(html->begin(), html->end());
    int scripts = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), script); it != std::sregex_iterator(); ++it) {
      const std::string path = (*it)[1];
      auto bytes = context.assets->get(path);
      ASSERT_TRUE(bytes) << page << " " << path;
      // The cast matters where char is signed: a byte such as 0xC3 would be negative there and
      // never reach 0x80. In UTF-8 every byte of a non-ASCII character is 0x80 or above, so the
      // first hit marks where such a character starts.
      const auto wide = std::find_if(bytes->begin(), bytes->end(), [](auto b) { return static_cast<unsigned char>(b) >= 0x80; });
      EXPECT_EQ(wide, bytes->end()) << page << " loads " << path << ", which holds a non-ASCII byte at "
                                    << (wide - bytes->begin());
      ++scripts;
    }
    // Without this count, a page whose tags no longer fit the pattern would pass with nothing
    // checked.
    EXPECT_GT(scripts, 0) << page;
  }
}

// Error reporting starts before anything else runs: each page's first module script is the
// reporting chunk, or the page's module whose first import is that chunk (module scripts run in
// the order of the document, a module's imports in the order they are written).
TEST(Context, EveryPageRunsErrorReportingFirst) {
  const wv::AppContext context = zuvo_desktop_lib::build_context();
  ASSERT_TRUE(context.assets);
  // Expects the type attribute before src. The capture leaves out the leading slash, which the
  // asset lookup below puts back.
  const std::regex module_script(R"re(<script type="module"[^>]* src="/([^"]+)")re");
  // Takes both `import"./a.js"` and `import{x as y}from"./a.js"`, with or without spaces. A
  // dynamic `import("./a.js")` does not match, since the parenthesis is not among the allowed
  // characters. The capture drops the `./`.
  const std::regex static_import(R"re(import\s*(?:[\w{}*,\s$]*from\s*)?"\./([^"]+)")re");
  // Searching backwards from position 0 can only match at the start, so this is a prefix test.
  auto is_reporting = [](const std::string& file) { return file.rfind("errors-", 0) == 0; };
  for (const char* page : {"/index.html", "/island.html", "/prompt.html"}) {
    auto html = context.assets->get(page);
    ASSERT_TRUE(html) << page;
    const std::string text(html->begin(), html->end());
    std::smatch first;
    ASSERT_TRUE(std::regex_search(text, first, module_script)) << page;
    const std::string script = first[1];
    // Strips the folder: "assets/errors-1.js" becomes "errors-1.js". A name without a slash stays
    // whole, as npos + 1 wraps to 0.
    if (is_reporting(script.substr(script.find('/') + 1))) continue;
    auto bytes = context.assets->get("/" + script);
    ASSERT_TRUE(bytes) << page << " " << script;
    const std::string code(bytes->begin(), bytes->end());
    // The search stops at the leftmost match, which is the import written first.
    std::smatch imported;
    ASSERT_TRUE(std::regex_search(code, imported, static_import)) << page << ": " << script << " imports nothing";
    EXPECT_TRUE(is_reporting(imported[1])) << page << " runs " << script << ", which imports " << imported[1] << " first";
  }
}

// The tray menu as a function of the state: kind, id, text, enabled, checked of each entry.
TEST(TrayMenu, ModelTable) {
  using zuvo_desktop_lib::TrayMenuState;
  using zuvo_desktop_lib::updates::UpdateInfo;
  const UpdateInfo required{"2.0.0", std::nullopt, true};
  const UpdateInfo optional{"2.1.0", "notes", false};
  // Flattens each entry to one string so that whole menus compare at once. A disabled entry gains
  // "|disabled", and only a Check entry shows a box, as in "ask|Ask when a meeting starts|[x]".
  auto rows = [](const std::vector<wv::MenuItem>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) {
      if (i.kind == wv::MenuItem::Kind::Separator) {
        out.push_back("-");
        continue;
      }
      std::string row = i.id + "|" + i.text;
      if (!i.enabled) row += "|disabled";
      if (i.kind == wv::MenuItem::Kind::Check) row += i.checked ? "|[x]" : "|[ ]";
      out.push_back(row);
    }
    return out;
  };
  struct Case {
    const char* name;
    TrayMenuState state;
    std::vector<std::string> menu;
  };
  // Fields a case leaves out keep their defaults, so the first case also pins that
  // `detect_meetings` starts true. With two pending applications the front one, Zoom, names the
  // entry and Slack gets none.
  const std::vector<Case> cases = {
      {"idle, default settings", {}, {"open|Open Zuvo", "record|Record", "-", "ask|Ask when a meeting starts|[x]", "-",
                                      "quit|Quit Zuvo"}},
      {"prompts off", {.detect_meetings = false},
       {"open|Open Zuvo", "record|Record", "-", "ask|Ask when a meeting starts|[ ]", "-", "quit|Quit Zuvo"}},
      {"pending applications, the one added last first",
       {.pending_apps = {{"us.zoom", "Zoom"}, {"com.slack", "Slack"}}},
       {"open|Open Zuvo", "record_meeting|Record Zoom call", "-", "ask|Ask when a meeting starts|[x]", "-",
        "quit|Quit Zuvo"}},
      {"recording hides pending applications",
       {.recording = true, .pending_apps = {{"us.zoom", "Zoom"}}},
       {"open|Open Zuvo", "stop|Stop recording", "-", "ask|Ask when a meeting starts|[x]", "-", "quit|Quit Zuvo"}},
      {"recording with a required update", {.recording = true, .ready_update = required},
       {"open|Open Zuvo", "stop|Stop recording", "-", "ask|Ask when a meeting starts|[x]", "-",
        "update|Update to 2.0.0 after this recording|disabled", "-", "quit|Quit Zuvo"}},
      {"the same update after the stop", {.ready_update = required},
       {"open|Open Zuvo", "record|Record", "-", "ask|Ask when a meeting starts|[x]", "-",
        "update|Update required: restart to update to 2.0.0", "-", "quit|Quit Zuvo"}},
      {"an optional update", {.ready_update = optional},
       {"open|Open Zuvo", "record|Record", "-", "ask|Ask when a meeting starts|[x]", "-",
        "update|Restart to update to 2.1.0", "-", "quit|Quit Zuvo"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rows(zuvo_desktop_lib::tray_menu(c.state)), c.menu);
  }
  // Without an update there is no entry, even with the flag set.
  EXPECT_FALSE(zuvo_desktop_lib::tray_update_item(std::nullopt, true));
}

TEST(LibraryLogging, GLibRecordsArriveWithTheirDomainAndLevel) {
  zuvo_desktop_lib::connect_library_logging();
  // Records handled twice would appear doubled in the exact list compared below.
  zuvo_desktop_lib::connect_library_logging();  // a second call changes nothing
  zuvo::logging::testing::CaptureSink sink;
  g_log("Gtk", G_LOG_LEVEL_WARNING, "%s", "a warning from GTK");
  // Critical maps to Error, while message and info both become Info. GLib's own error level is
  // left out because g_log aborts the program on it.
  g_log("WebKit", G_LOG_LEVEL_CRITICAL, "%s", "a critical one");
  g_log("GLib-GIO", G_LOG_LEVEL_MESSAGE, "%s", "a message");
  g_log("GLib-GIO", G_LOG_LEVEL_INFO, "%s", "an info");
  g_log("Gtk", G_LOG_LEVEL_DEBUG, "%s", "a debug line");
  // A null domain arrives as "glib", and the line break stays inside one record.
  g_log(nullptr, G_LOG_LEVEL_WARNING, "%s", "no domain\nsecond line");

  std::vector<std::tuple<Level, std::string, std::string>> seen;
  for (const auto& r : sink.records()) seen.emplace_back(r.level, r.target, r.message);
  EXPECT_EQ(seen, (std::vector<std::tuple<Level, std::string, std::string>>{
                      {Level::Warn, "Gtk", "a warning from GTK"},
                      {Level::Error, "WebKit", "a critical one"},
                      {Level::Info, "GLib-GIO", "a message"},
                      {Level::Info, "GLib-GIO", "an info"},
                      {Level::Debug, "Gtk", "a debug line"},
                      {Level::Warn, "glib", "no domain\nsecond line"},
                  }));
}

}  // namespace
