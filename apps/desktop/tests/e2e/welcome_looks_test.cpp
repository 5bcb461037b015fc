// The welcome screen's reveal and the settings overlay in the real program, in English and in
// Persian: the test build on a private X display and session bus, with a private, unlocked
// gnome-keyring (empty for the welcome screen, holding the session token for the settings) and the
// loopback stand-in of the service over TLS. Screenshots go to screens/ in the test output folder;
// the checks are what a picture can't be trusted to show (direction, language, the step on screen).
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
const std::string kToken = "session-token-welcome-looks-e2e";

auto* const servers = ::testing::AddGlobalTestEnvironment(new Servers());

// Page helpers: the welcome screen's step, the avatar's entrance, the frame's account menu and
// the settings overlay.
const std::string kPage = R"(
  const words = (e) => (e?.textContent ?? "").replace(/\s+/g, " ").trim();
  const welcome = () => document.querySelector("[data-welcome]");
  const step = () => welcome()?.getAttribute("data-welcome") ?? null;
  // how far the avatar's entrance has played (ms), or null before it starts
  const entrance = () => document.querySelector(".welcome-avatar")?.getAnimations()[0]?.currentTime ?? null;
  const aside = () => document.querySelector("aside");
  const dialog = () => [...document.querySelectorAll("[role=dialog]")].filter((e) => e.getClientRects().length > 0).pop() ?? null;
  const account = () => aside()?.querySelector(":scope > div:last-child button[aria-expanded]") ?? null;
  const press = (e) => { e.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true })); e.click(); return true; };
  const escape = () => document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
  const pickLanguage = (code) => {
    const select = dialog().querySelector("select");
    select.value = code;
    select.dispatchEvent(new Event("change", { bubbles: true }));
    return true;
  };
  const overlay = () => document.querySelector("[data-overlay]");
  const settingsButton = () => document.querySelector("button[aria-keyshortcuts='Control+Comma']");
)";

const std::string kRouter =
    page_context_value("typeof v.pathname === 'string' && typeof v.push === 'function' && 'canGoBack' in v");

class WelcomeLooks : public SignedInPage {
 protected:
  WelcomeLooks() : SignedInPage(kPage, "(" + kRouter + ")?.pathname + '\\n' + document.body.innerText.slice(0, 1500)") {}

  // Starts the program signed out (`token` empty) or signed in with the session `token`.
  void start(const std::string& token) {
    ASSERT_NO_FATAL_FAILURE(start_signed_in(kFakeDir, kToken, {}, token));
    if (IsSkipped()) return;
    ASSERT_TRUE(wait(kRouter + " !== null"));
  }

  fs::path folder() const { return fs::path(ZUVO_TEST_OUTPUT_DIR) / "screens"; }

  // The page loaded again with the app language `lang` in its local storage.
  void reload_in(const std::string& lang) {
    js("localStorage.setItem('zuvo:app-lang', " + Json(lang).dump() +
       "); window.__beforeReload = true; setTimeout(() => location.reload(), 0); return true;");
    ASSERT_TRUE(wait("window.__beforeReload !== true && " + with_page("welcome() !== null")));
  }

  // The reveal caught in the middle of the avatar's entrance (its animations held for the
  // picture), then the first card once everything has come in.
  void reveal_shots(const std::string& lang, const std::string& dir) {
    ASSERT_TRUE(wait(with_page("step() === 'reveal' && entrance() !== null && entrance() >= 1500"), milliseconds(30000)));
    js("document.getAnimations().forEach((a) => a.pause()); return true;");
    snapshot_main(*program_, folder(), "welcome-reveal-" + lang);
    // (the flow moves on by itself a little later; the picture was of the reveal)
    const Json during = js("document.getAnimations().forEach((a) => a.play()); return { dir: welcome().dir, lang: welcome().lang };");
    EXPECT_EQ(during["dir"], dir) << during.dump();
    EXPECT_EQ(during["lang"], lang) << during.dump();
    ASSERT_TRUE(wait(with_page("step() === 'intro' && document.querySelector('[data-card=\"0\"]') !== null")));
    ASSERT_TRUE(wait(kPageSettled));
    snapshot_main(*program_, folder(), "welcome-intro-" + lang);
  }
};

TEST_F(WelcomeLooks, TheRevealInEnglishAndPersian) {
  ASSERT_NO_FATAL_FAILURE(start(""));
  if (IsSkipped()) return;
  ASSERT_TRUE(wait(with_page("welcome() !== null && (" + kRouter + ")?.pathname === '/app/welcome'")));
  ASSERT_NO_FATAL_FAILURE(reload_in("en"));
  ASSERT_NO_FATAL_FAILURE(reveal_shots("en", "ltr"));
  EXPECT_EQ(js("return words(document.querySelector('[data-card] h1'));"), "Hi, I'm Zuvo.");

  ASSERT_NO_FATAL_FAILURE(reload_in("fa"));
  ASSERT_NO_FATAL_FAILURE(reveal_shots("fa", "rtl"));
  EXPECT_EQ(js("return words(document.querySelector('[data-card] h1'));"), "سلام، من زووو هستم.");
}

TEST_F(WelcomeLooks, TheSettingsOverlayInEnglishAndPersian) {
  ASSERT_NO_FATAL_FAILURE(start(kToken));
  if (IsSkipped()) return;
  ASSERT_TRUE(wait("(" + kRouter + ")?.pathname === '/app' && " + with_page("settingsButton() !== null && account() !== null")));

  js("return press(settingsButton());");
  ASSERT_TRUE(wait("(" + kRouter + ")?.pathname.startsWith('/app/settings') && " + with_page("overlay()?.querySelector('nav, [role=tablist], input') != null")));
  ASSERT_TRUE(wait(kPageSettled));
  snapshot_main(*program_, folder(), "settings-en");
  EXPECT_EQ(js("return overlay().getAttribute('data-overlay');"), "Settings");
  EXPECT_EQ(js("return getComputedStyle(overlay()).direction;"), "ltr");
  js("escape(); return true;");
  ASSERT_TRUE(wait(with_page("overlay() === null")));

  // Persian from the account menu, as a user picks it.
  ASSERT_TRUE(wait(with_page("account() !== null")));
  js("return press(account());");
  ASSERT_TRUE(wait(with_page("dialog()?.querySelector('select') != null")));
  js("return pickLanguage('fa');");
  js("escape(); return true;");
  ASSERT_TRUE(wait(with_page("dialog() === null && document.documentElement.dir === 'rtl'")));

  js("return press(settingsButton());");
  ASSERT_TRUE(wait(with_page("overlay()?.querySelector('nav, [role=tablist], input') != null && /[\\u0600-\\u06FF]/.test(words(overlay()))")));
  ASSERT_TRUE(wait(kPageSettled));
  snapshot_main(*program_, folder(), "settings-fa");
  EXPECT_EQ(js("return getComputedStyle(overlay()).direction;"), "rtl");
}

}  // namespace
}  // namespace zuvo_desktop_lib::e2e_testing
