/*
 * Checks the context's constants, policy, embedded assets and permission grants through the two
 * public headers. Where a result can be worked out independently, the test rebuilds it and
 * compares: connect-src from the service hosts, script hashes from the decompressed scripts, and
 * totals from the sizes of the data served. The page tests follow references from the HTML into
 * the style sheet, so they also show that the linked files are embedded under the paths the page
 * uses. Grants are tested case by case and then by count.
 */
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "zuvo/context/assets.hpp"
#include "zuvo/context/context.hpp"

namespace zc = zuvo::context;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

std::string text_of(const zc::Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

// Rebuilds a policy source from the script's bytes, independently of the build's generator. The
// 32-byte digest becomes 44 base64 characters, and EVP_EncodeBlock also writes a terminating zero,
// so 45 of the 64 bytes are used. The returned length leaves that zero out.
std::string policy_hash(const zc::Bytes& bytes) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(bytes.data(), bytes.size(), digest.data());
  std::array<unsigned char, 64> b64{};
  const int n = EVP_EncodeBlock(b64.data(), digest.data(), static_cast<int>(digest.size()));
  return "'sha256-" + std::string(reinterpret_cast<const char*>(b64.data()), static_cast<std::size_t>(n)) + "'";
}

bool is_script(std::string_view path) { return path.ends_with(".js") || path.ends_with(".mjs"); }

}  // namespace

TEST(Context, Identity) {
  const auto& p = zc::package();
  EXPECT_EQ(p.product_name, "Zuvo");
  EXPECT_EQ(p.version, "0.2.0");
  EXPECT_EQ(p.identifier, "app.zuvo");
  EXPECT_EQ(p.package_name, "zuvo-desktop");
  EXPECT_EQ(p.authors, "");
  EXPECT_EQ(p.description, "Zuvo desktop app: the native half (capture, pieces on disk, meeting detection, tray).");
  EXPECT_EQ(zc::deep_link_schemes(), std::vector<std::string>{"zuvo"});
}

TEST(Context, MainWindowEntry) {
  ASSERT_EQ(zc::windows().size(), 1u);
  const zc::WindowEntry* main = zc::window("main");
  ASSERT_NE(main, nullptr);
  // The island is a real window label in the grant table but has no configured entry, so the
  // lookup must give nullptr.
  EXPECT_EQ(zc::window("island"), nullptr);
  EXPECT_EQ(main->url, "index.html");
  EXPECT_EQ(main->title, "Zuvo");
  EXPECT_EQ(main->width, 1180);
  EXPECT_EQ(main->height, 760);
  // Comparing an optional with a number fails when the optional is unset, so this also checks that
  // a minimum is given.
  EXPECT_EQ(main->min_width, 820);
  EXPECT_EQ(main->min_height, 560);
  EXPECT_FALSE(main->max_width || main->max_height || main->x || main->y);
  EXPECT_TRUE(main->center);
  EXPECT_EQ(main->background_color, (zc::Rgba{0x1a, 0x1a, 0x1a, 255}));
  EXPECT_FALSE(main->background_throttling);
  EXPECT_FALSE(main->create);
  EXPECT_TRUE(main->decorations && main->resizable && main->visible && main->focus && main->drag_drop_enabled);
  EXPECT_FALSE(main->transparent || main->always_on_top || main->skip_taskbar || main->maximized);
  EXPECT_TRUE(main->hidden_title);
  EXPECT_EQ(main->title_bar_style, "Overlay");
  EXPECT_EQ(main->traffic_light_x, 18);
  EXPECT_EQ(main->traffic_light_y, 23);
}

TEST(Context, ContentSecurityPolicy) {
  const auto& policy = zc::csp();
  const auto& hosts = zc::service_hosts();
  // The count makes a directive added without a check here fail the test: nine are compared with
  // literals and connect-src with the text rebuilt below.
  EXPECT_EQ(policy.size(), 10u);
  EXPECT_EQ(policy.at("default-src"), "'self'");
  EXPECT_EQ(policy.at("script-src"), "'self'");
  EXPECT_EQ(policy.at("style-src"), "'self' 'unsafe-inline'");
  EXPECT_EQ(policy.at("font-src"), "'self' data:");
  EXPECT_EQ(policy.at("img-src"), "'self' data: blob:");
  EXPECT_EQ(policy.at("media-src"), "'self' blob:");
  EXPECT_EQ(policy.at("frame-src"), "'none'");
  EXPECT_EQ(policy.at("object-src"), "'none'");
  EXPECT_EQ(policy.at("base-uri"), "'self'");
  // Built from the same hosts as the policy, so the test holds for whichever services the build
  // has. The result is compared as one text, so the order of this list must be the order in which
  // make_csp adds its sources.
  std::string connect = "'self'";
  for (const auto& [scheme, host] : std::vector<std::pair<std::string, std::string>>{
           {"https://", hosts.api},
           {"https://", hosts.error_reports},
           {"https://*.", hosts.object_storage_domain},
           {"https://", hosts.speech_rest},
           {"https://", hosts.speech_rest_eu},
           {"wss://", hosts.speech_realtime},
           {"wss://", hosts.speech_realtime_eu}}) {
    if (!host.empty()) connect += " " + scheme + host;
  }
  EXPECT_EQ(policy.at("connect-src"), connect);
  EXPECT_EQ(zc::csp_unmodified_directives(), std::vector<std::string>{"style-src"});
}

TEST(Assets, PagesAreEmbedded) {
  const auto index = zc::get("/index.html");
  ASSERT_TRUE(index);
  const std::string html = text_of(*index);
  EXPECT_THAT(html, StartsWith("<!doctype html>"));
  EXPECT_THAT(html, HasSubstr("<title>Zuvo</title>"));
  EXPECT_THAT(html, HasSubstr("#f2f2ec"));
  EXPECT_THAT(html, HasSubstr("#1c1c1b"));
  EXPECT_EQ(zc::mime_type("/index.html"), "text/html; charset=utf-8");

  ASSERT_TRUE(zc::get("/island.html"));
  const auto prompt = zc::get("/prompt.html");
  ASSERT_TRUE(prompt);
  EXPECT_THAT(text_of(*prompt), HasSubstr("class=\"prompt\""));
}

namespace {

// The whole start tag around `marker` in `html`, and an attribute's value in such a tag.
std::string tag_around(const std::string& html, std::string_view marker) {
  // Takes the first occurrence of the marker, then searches back to the nearest "<" and forward to
  // the nearest ">". The 1 added to the length keeps the closing ">" in the result.
  const auto at = html.find(marker);
  if (at == std::string::npos) return {};
  const auto start = html.rfind('<', at);
  return html.substr(start, html.find('>', at) + 1 - start);
}

std::string attribute(const std::string& tag, std::string_view name) {
  // The leading space stops "href" from matching the end of a longer name such as "data-href". For
  // "as" the key is 5 characters long, so the value starts 5 past the match and runs to the next
  // double quote.
  const std::string key = " " + std::string(name) + "=\"";
  const auto at = tag.find(key);
  if (at == std::string::npos) return {};
  const auto begin = at + key.size();
  return tag.substr(begin, tag.find('"', begin) - begin);
}

}  // namespace

// The main page fetches the face its text is drawn in together with its scripts: the file its
// style sheet gives for the Latin subset of the sans face, fetched as fonts are (so that the
// style sheet's use finds it).
TEST(Assets, TheMainPageFetchesItsTextsFaceEarly) {
  const std::string html = text_of(*zc::get("/index.html"));
  const std::string preload = tag_around(html, "rel=\"preload\"");
  ASSERT_FALSE(preload.empty()) << html;
  EXPECT_EQ(attribute(preload, "as"), "font");
  // Browsers fetch fonts in anonymous CORS mode. A preload without crossorigin would not match
  // that request, and the font would be fetched twice.
  EXPECT_THAT(preload, HasSubstr(" crossorigin"));
  const std::string face = attribute(preload, "href");
  // A path that is not embedded gives nullopt, which differs from any type, so this also proves
  // that the preloaded file exists.
  EXPECT_EQ(zc::mime_type(face), "font/woff2") << face;

  const std::string sheet = attribute(tag_around(html, "rel=\"stylesheet\""), "href");
  const auto css = zc::get(sheet);
  ASSERT_TRUE(css) << sheet;
  const std::string text = text_of(*css);
  // The address is searched for without quotes and must be the very path the page preloads; a
  // relative path in the style sheet would not be found.
  const auto used = text.find("url(" + face + ")");
  ASSERT_NE(used, std::string::npos) << face << " is not in " << sheet;
  // Cuts out the single rule that uses the file, from the last "@font-face" before it to the next
  // closing brace. Searching the whole sheet instead could pass on the family or range of another
  // rule.
  const auto rule_start = text.rfind("@font-face", used);
  const std::string rule = text.substr(rule_start, text.find('}', used) - rule_start);
  EXPECT_THAT(rule, HasSubstr("font-family:Geist Variable"));
  // The Latin subset: U+0000-00FF, which the minifier writes as U+??.
  EXPECT_THAT(rule, HasSubstr("unicode-range:U+??,"));
}

TEST(Assets, LookupIsExactWithoutFallbacks) {
  // The application origin's fallbacks (path.html, path/index.html, index.html) are the
  // framework's: the context answers only what it holds.
  for (std::string_view path : {"/app/settings", "/index", "index.html", "/", "", "/assets/missing-0000.js",
                                "/index.html/", "/INDEX.HTML"}) {
    // Among the paths are "/index.html" without its slash, with a trailing slash and in capitals,
    // so a lookup that normalised paths in one of these ways would fail here.
    EXPECT_FALSE(zc::get(path)) << path;
    EXPECT_FALSE(zc::mime_type(path)) << path;
  }
}

TEST(Assets, EveryAssetDecompressesAndHasItsType) {
  const auto paths = zc::asset_paths();
  // find searches by halves, so an unsorted table would make assets unreachable without any other
  // sign.
  EXPECT_TRUE(std::is_sorted(paths.begin(), paths.end()));
  std::size_t bytes = 0;
  for (std::string_view path : paths) {
    ASSERT_THAT(path, StartsWith("/"));
    const auto data = zc::get(path);
    ASSERT_TRUE(data) << path;
    bytes += data->size();
    const auto mime = zc::mime_type(path);
    ASSERT_TRUE(mime) << path;
    // Scripts and style sheets must have these exact types; for other files it is enough that a
    // type is given.
    if (is_script(path)) {
      EXPECT_EQ(*mime, "text/javascript; charset=utf-8") << path;
    } else if (path.ends_with(".css")) {
      EXPECT_EQ(*mime, "text/css; charset=utf-8") << path;
    }
  }
  const auto totals = zc::asset_totals();
  EXPECT_EQ(totals.count, paths.size());
  // The totals add up the sizes noted in the table, while this sum counts bytes actually
  // decompressed, so the two figures check each other.
  EXPECT_EQ(totals.bytes, bytes);
}

TEST(Assets, ScriptHashesMatchTheScripts) {
  const auto paths = zc::asset_paths();
  std::vector<std::string> expected;
  for (std::string_view path : paths) {
    // Hashes are collected in path order, and the comparison below is element by element, so the
    // generated list must follow that order too.
    if (is_script(path)) expected.push_back(policy_hash(*zc::get(path)));
  }
  ASSERT_FALSE(expected.empty());
  const auto& hashes = zc::global_script_hashes();
  EXPECT_EQ(hashes.size(), expected.size());
  EXPECT_EQ(hashes, expected);
  // 8 characters of "'sha256-", 44 of base64 and the closing quote make 53.
  for (const auto& h : hashes) EXPECT_EQ(h.size(), 53u) << h;
  for (std::string_view page : {"/index.html", "/island.html", "/prompt.html"}) {
    EXPECT_TRUE(zc::page_script_hashes(page).empty()) << page;
  }
}

struct GrantCase {
  std::string_view label;
  std::string_view command;
  bool allowed;
};

// The fixture holds no state; it exists to carry the parameter type.
class Grants : public ::testing::TestWithParam<GrantCase> {};

TEST_P(Grants, Table) {
  const GrantCase& c = GetParam();
  EXPECT_EQ(zc::allows(c.label, c.command), c.allowed) << c.label << " " << c.command;
}

// Several commands appear both for a window that may call them and for one that may not, so a
// grant given to the wrong window shows up as well as a missing one. Dragging, for instance, is
// allowed for main and island and refused for the prompt.
INSTANTIATE_TEST_SUITE_P(
    Windows, Grants,
    ::testing::Values(GrantCase{"main", "plugin:event|listen", true}, GrantCase{"island", "plugin:event|listen", true},
                      GrantCase{"prompt", "plugin:event|listen", true},
                      GrantCase{"prompt", "plugin:event|unlisten", true},
                      GrantCase{"main", "plugin:window|start_dragging", true},
                      GrantCase{"island", "plugin:window|start_dragging", true},
                      GrantCase{"prompt", "plugin:window|start_dragging", false},
                      GrantCase{"main", "plugin:window|close", true},
                      GrantCase{"island", "plugin:window|close", false},
                      GrantCase{"prompt", "plugin:window|close", false},
                      GrantCase{"main", "plugin:keyring|get_password", true},
                      GrantCase{"island", "plugin:keyring|get_password", false},
                      GrantCase{"main", "plugin:deep-link|get_current", true},
                      GrantCase{"prompt", "plugin:deep-link|get_current", false},
                      GrantCase{"main", "plugin:opener|reveal_item_in_dir", true},
                      GrantCase{"island", "plugin:opener|open_url", false},
                      GrantCase{"island", "plugin:window|is_maximized", true},
                      GrantCase{"prompt", "plugin:app|version", true},
                      // Granted to no window.
                      GrantCase{"main", "plugin:window|set_focus", false},
                      GrantCase{"main", "plugin:window|show", false},
                      GrantCase{"main", "plugin:window|hide", false},
                      GrantCase{"main", "plugin:window|set_size", false},
                      GrantCase{"main", "plugin:updater|check", false},
                      GrantCase{"main", "plugin:opener|open_path", false},
                      GrantCase{"other", "plugin:event|listen", false},
                      // Own commands are not in the table.
                      GrantCase{"prompt", "prompt_record", false}));

TEST(GrantTable, SizesAndScope) {
  // 92 commands of the framework's default sets, start_dragging for main and island, and nine
  // commands of main alone.
  EXPECT_EQ(zc::granted_commands("prompt").size(), 92u);
  EXPECT_EQ(zc::granted_commands("island").size(), 93u);
  // 92 shared commands, 1 for dragging and 9 of its own.
  EXPECT_EQ(zc::granted_commands("main").size(), 102u);
  const auto main = zc::granted_commands("main");
  // The list is sorted, so equal commands would stand side by side and adjacent_find would meet
  // them.
  EXPECT_EQ(std::adjacent_find(main.begin(), main.end()), main.end()) << "a command is granted twice";

  const auto& all = zc::grants();
  const auto open_url = std::find_if(all.begin(), all.end(), [](const zc::Grant& g) {
    return g.label == "main" && g.command == "plugin:opener|open_url";
  });
  ASSERT_NE(open_url, all.end());
  EXPECT_EQ(open_url->url_scope, (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
  // A scope on another command would mean that a URL list was attached to the wrong grant.
  for (const auto& g : all) {
    if (g.command != "plugin:opener|open_url") {
      EXPECT_TRUE(g.url_scope.empty()) << g.command;
    }
  }
}

TEST(Context, DefaultWindowIcon) {
  const auto icon = zc::default_window_icon();
  EXPECT_EQ(icon.width, 32);
  EXPECT_EQ(icon.height, 32);
  // 32 * 32 pixels of 4 bytes each make 4096. pixel relies on this size, because subspan does not
  // check its range.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  // Rows run from the top, so pixel (16, 2) starts at byte (2 * 32 + 16) * 4 = 320. Index 0 of the
  // result is red and index 3 is alpha.
  auto pixel = [&](int x, int y) { return icon.rgba.subspan(static_cast<std::size_t>((y * 32 + x) * 4), 4); };
  EXPECT_EQ(pixel(0, 0)[3], 0) << "the corners are transparent";
  EXPECT_EQ(pixel(16, 16)[3], 255);
  EXPECT_GT(pixel(16, 16)[0], 200) << "the dot is red";
  EXPECT_EQ(pixel(16, 2)[3], 255);
  EXPECT_LT(pixel(16, 2)[0], 64) << "the square is dark";
}
