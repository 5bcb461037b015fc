// The interface language in the real program: started in a German locale with nothing stored and
// an account that never chose a language, the frame comes up in German (the web view's own
// language follows the process's locale); with Arabic stored, it comes up right to left in Noto
// Sans Arabic, and the web view formats Arabic numbers and dates as Node does. Screenshots go to
// screens/ in the test output folder.
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_service.hpp"
#include "program.hpp"
#include "servers.hpp"

namespace zuvo_desktop_lib::e2e_testing {
namespace {

const fs::path kFakeDir = ZUVO_FAKE_SERVICE_DIR;
const std::string kToken = "session-token-languages-e2e";

auto* const servers = ::testing::AddGlobalTestEnvironment(new Servers());

const std::string kPage = R"(
  const words = (e) => (e?.textContent ?? "").replace(/\s+/g, " ").trim();
  const rail = () => [...document.querySelectorAll("nav")].find((n) => n.querySelector("[aria-keyshortcuts='Control+Comma']")) ?? null;
  const railLabels = () => [...(rail()?.querySelectorAll("a[aria-label]") ?? [])].map((a) => a.getAttribute("aria-label"));
  const aside = () => document.querySelector("aside");
)";

const std::string kRouter =
    page_context_value("typeof v.pathname === 'string' && typeof v.push === 'function' && 'canGoBack' in v");

// The same formatting, as the app's number and date helpers make it, in the web view and in Node:
// as made, and with the digits' shapes folded to ASCII (the system's ICU under WebKitGTK writes
// Arabic-Indic digits, separators and marks where a newer one writes Latin digits; the words,
// their order and the plural rules must agree).
const std::string kFormats = R"(
  const noon = Date.UTC(2026, 11, 16, 12, 5);
  const fold = (s) => s.replace(/[\u0660-\u0669]/g, (d) => String(d.charCodeAt(0) - 0x660))
    .replace(/\u066c/g, ",").replace(/\u066b/g, ".").replace(/\u066a/g, "%").replace(/[\u061c\u200e\u200f]/g, "");
  const made = [
    new Intl.NumberFormat("ar").format(1234567.891),
    new Intl.NumberFormat("ar").format(-42),
    new Intl.NumberFormat("ar", { style: "percent" }).format(0.25),
    new Intl.DateTimeFormat("ar-u-ca-gregory", { dateStyle: "full", timeZone: "UTC" }).format(noon),
    new Intl.DateTimeFormat("ar-u-ca-gregory", { weekday: "long", day: "numeric", month: "long", timeZone: "UTC" }).format(noon),
    new Intl.DateTimeFormat("ar-u-ca-gregory", { hour: "numeric", minute: "2-digit", timeZone: "UTC" }).format(noon),
    new Intl.PluralRules("ar").select(3) + " " + new Intl.PluralRules("ar").select(11) + " " + new Intl.PluralRules("ar").select(100),
  ];
  return { made, folded: made.map(fold) };
)";

class Languages : public SignedInPage {
 protected:
  Languages() : SignedInPage(kPage, "(" + kRouter + ")?.pathname + '\\n' + document.documentElement.lang + '\\n' + document.body.innerText.slice(0, 800)") {}

  // Signed in to an account that never chose a language, the program started with `env` on top
  // of the test's environment and without the locale variables that would outrank LANG.
  void start(std::vector<std::pair<std::string, std::string>> env) {
    ASSERT_NO_FATAL_FAILURE(start_signed_in(kFakeDir, kToken, {"node"}, std::nullopt,
                                            {.fake_args = {"--language", ""},
                                             .env = std::move(env),
                                             .unset = {"LANGUAGE", "LC_ALL", "LC_MESSAGES"}}));
    if (IsSkipped()) return;
    ASSERT_TRUE(wait("(" + kRouter + ")?.pathname === '/app' && " + with_page("rail() !== null && aside() !== null")));
  }

  fs::path folder() const { return fs::path(ZUVO_TEST_OUTPUT_DIR) / "screens"; }
};

TEST_F(Languages, TheFrameFollowsAGermanLocale) {
  ASSERT_NO_FATAL_FAILURE(start({{"LANG", "de_DE.UTF-8"}}));
  if (IsSkipped()) return;
  const Json seen = js("return { nav: navigator.language, lang: document.documentElement.lang, dir: document.documentElement.dir, rail: railLabels(), stored: localStorage.getItem('zuvo:app-lang') };");
  EXPECT_EQ(seen["nav"].get<std::string>().substr(0, 2), "de") << seen.dump();
  EXPECT_EQ(seen["lang"], "de") << seen.dump();
  EXPECT_EQ(seen["dir"], "ltr") << seen.dump();
  EXPECT_TRUE(seen["stored"].is_null()) << seen.dump();
  EXPECT_EQ(seen["rail"], Json::parse(R"(["Start", "Chats", "Aufnahmen", "Kalender", "Aufgaben", "Orte"])")) << seen.dump();
  ASSERT_TRUE(wait(kPageSettled));
  snapshot_main(*program_, folder(), "frame-de");
}

TEST_F(Languages, ArabicStoredComesUpRightToLeft) {
  ASSERT_NO_FATAL_FAILURE(start({{"LANG", "en_GB.UTF-8"}}));
  if (IsSkipped()) return;
  js("localStorage.setItem('zuvo:app-lang', 'ar'); window.__beforeReload = true; setTimeout(() => location.reload(), 0); return true;");
  ASSERT_TRUE(wait("window.__beforeReload !== true && " + with_page("document.documentElement.lang === 'ar' && rail() !== null && aside() !== null")));
  ASSERT_TRUE(wait(kPageSettled));
  const Json seen = js(R"(
    const r = aside().getBoundingClientRect();
    const label = rail().querySelector("a[aria-label]");
    return {
      dir: document.documentElement.dir,
      asideRight: Math.round(r.right) === Math.round(document.documentElement.clientWidth) || r.left > document.documentElement.clientWidth / 2,
      railRight: rail().getBoundingClientRect().left > document.documentElement.clientWidth / 2,
      font: getComputedStyle(aside()).fontFamily,
      // the face is there when Arabic measures differently in it than in the fallback alone
      arabicFace: (() => {
        const c = document.createElement("canvas").getContext("2d");
        const width = (font) => { c.font = font; return c.measureText("مرحبا بكم في التطبيق").width; };
        return width("32px 'Noto Sans Arabic', monospace") !== width("32px monospace");
      })(),
      label: label.getAttribute("aria-label"),
    };
  )");
  EXPECT_EQ(seen["dir"], "rtl") << seen.dump();
  EXPECT_TRUE(seen["railRight"].get<bool>()) << seen.dump();
  EXPECT_TRUE(seen["asideRight"].get<bool>()) << seen.dump();
  // Arabic's own face comes first among the scripts' faces, before Persian's
  const std::string font = seen["font"].get<std::string>();
  EXPECT_NE(font.find("Noto Sans Arabic"), std::string::npos) << font;
  EXPECT_LT(font.find("Noto Sans Arabic"), font.find("Vazirmatn")) << font;
  EXPECT_TRUE(seen["arabicFace"].get<bool>()) << seen.dump();
  EXPECT_TRUE(seen["label"].get<std::string>().find_first_of("\xD8\xD9") != std::string::npos) << "the rail is not in Arabic: " << seen.dump();
  snapshot_main(*program_, folder(), "frame-ar");

  // What the web view formats against Node's own ICU.
  const Json in_view = js(kFormats);
  auto node = ts::run({"node", "-e", "process.stdout.write(JSON.stringify((() => {" + kFormats + "})()))"}, {}, std::chrono::seconds(30));
  ASSERT_TRUE(node && node->ok()) << (node ? node->err : node.error());
  const Json in_node = Json::parse(node->out);
  EXPECT_EQ(in_view["folded"], in_node["folded"]) << "web view " << in_view["made"].dump() << "\nnode " << in_node["made"].dump();
  std::cout << "Arabic formats, web view: " << in_view["made"].dump() << "\nNode: " << in_node["made"].dump() << "\n";
}

}  // namespace
}  // namespace zuvo_desktop_lib::e2e_testing
