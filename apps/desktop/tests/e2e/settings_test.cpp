// The settings overlay's Recording section and About in the real program: the test build with the
// loopback stand-in of the service over TLS and a session token in a fresh home's unlocked
// gnome-keyring, on a private X display and session bus. Turning "Notice meetings" off writes the
// real settings.json and disables "Quiet during Focus" at once; a change saved from the prompt
// window's page reaches the open overlay through meeting:settings; About shows the program's
// version and, with no update waiting, says so.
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
const std::string kToken = "session-token-settings-e2e";

auto* const servers = ::testing::AddGlobalTestEnvironment(new Servers());

// Page helpers: the main window's route, a control of the settings overlay by its role and name
// (the page keeps short words together with no-break spaces), and clicking one.
const std::string kPage = R"(
  const words = (e) => e.textContent.replace(/\s+/g, " ").trim();
  const route = () => ()" + page_context_value("typeof v.pathname === 'string' && typeof v.push === 'function' && 'canGoBack' in v") + R"()?.pathname ?? null;
  const overlay = () => document.querySelector("[role=dialog][aria-label=Settings]");
  const control = (role, name) => [...(overlay()?.querySelectorAll(`[role=${role}], ${role}`) ?? [])]
    .find((e) => (e.getAttribute("aria-label") ?? words(e)).replace(/\u00a0/g, " ") === name) ?? null;
  const checked = (name) => control("switch", name)?.getAttribute("aria-checked") ?? null;
  const disabled = (name) => control("switch", name)?.disabled ?? null;
  const text = () => document.body.innerText.replace(/\s+/g, " ");
)";

class Settings : public SignedInPage {
 protected:
  Settings() : SignedInPage(kPage, "route() + '\\n' + text().slice(0, 1500)") {}

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(start_signed_in(kFakeDir, kToken));
    if (IsSkipped()) return;
    ASSERT_TRUE(wait(kPageAdapter + " !== null && route() === '/app'"));
  }

  Json js(const std::string& window, const std::string& body) { return program_->js(window, kPage + body); }
  Json stored() {
    const fs::path file = home_.config() / "settings.json";
    return fs::exists(file) ? Json::parse(slurp(file), nullptr, false) : Json();
  }
};

TEST_F(Settings, NoticeMeetingsOffReachesSettingsJsonAChangeFromThePromptArrivesAndAboutShowsTheVersion) {
  if (IsSkipped() || HasFatalFailure()) return;
  // The rail's settings button opens the overlay; the Recording section reads the native record.
  js("main", "[...document.querySelectorAll('button')].find((b) => b.getAttribute('aria-label') === 'Settings').click(); return true;");
  ASSERT_TRUE(wait("route() === '/app/settings'", milliseconds(10000)));
  ASSERT_TRUE(wait("overlay() !== null && control('button', 'Recording') !== null"));
  js("main", "control('button', 'Recording').click(); return true;");
  ASSERT_TRUE(wait("route() === '/app/settings/recording' && checked('Notice meetings') === 'true'"));
  EXPECT_EQ(js("main", "return disabled('Quiet during Focus');"), false);
  // A fresh home's record: meetings noticed, no quiet during Focus.
  EXPECT_EQ(js("main", "return checked('Quiet during Focus');"), "false");

  // Off: "Quiet during Focus" turns disabled at once, and the real settings.json follows.
  js("main", "control('switch', 'Notice meetings').click(); return disabled('Quiet during Focus');");
  ASSERT_TRUE(wait("checked('Notice meetings') === 'false' && disabled('Quiet during Focus') === true"));
  ASSERT_TRUE(eventually([&] { return stored().is_object() && stored()["detectMeetings"] == false; })) << stored().dump();
  EXPECT_EQ(stored()["respectFocus"], false) << stored().dump();

  snapshot_main(*program_, ZUVO_TEST_OUTPUT_DIR, "settings-recording");

  // A change saved from the prompt window's page comes to the open overlay through meeting:settings.
  program_->ok({{"op", "build_window"}, {"label", "prompt"}, {"url", "prompt.html"}});
  ASSERT_TRUE(program_->wait_page("prompt", "window.__ZUVO__ !== undefined"));
  const Json saved = program_->js("prompt", R"(
    const now = await window.__ZUVO__.invoke('meeting_settings');
    return await window.__ZUVO__.invoke('set_meeting_settings', { settings: { ...now, detectMeetings: true, respectFocus: true } });)");
  ASSERT_TRUE(saved.is_object()) << saved.dump();
  ASSERT_TRUE(wait("checked('Notice meetings') === 'true' && checked('Quiet during Focus') === 'true' && disabled('Quiet during Focus') === false"));
  EXPECT_EQ(stored()["respectFocus"], true) << stored().dump();

  // About: the version, and after a check with nothing waiting, the words that claim no more.
  js("main", "control('button', 'About').click(); return true;");
  ASSERT_TRUE(wait("route() === '/app/settings/about' && text().includes('0.2.0')"));
  js("main", "control('button', 'Check').click(); return true;");
  ASSERT_TRUE(wait("text().includes('No update is waiting. Updates install by themselves.')"));
  EXPECT_EQ(js("main", "return text().includes('You have the latest version.');"), false);
}

}  // namespace
}  // namespace zuvo_desktop_lib::e2e_testing
