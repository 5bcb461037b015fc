// Connecting a notes service in the real program: the test build signed in by a session token in
// a private, unlocked gnome-keyring, on a private X display and session bus, with the loopback
// stand-in of the service over TLS and a browser that is a handler of https links registered in the
// test's own XDG folders. "Connect" for Slack hands the service's address to that browser, and the
// main window stays on the application.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_service.hpp"
#include "program.hpp"
#include "servers.hpp"

namespace zuvo_desktop_lib::e2e_testing {
namespace {

const fs::path kFakeDir = ZUVO_FAKE_SERVICE_DIR;
const std::string kToken = "session-token-connectors-e2e";

auto* const servers = ::testing::AddGlobalTestEnvironment(new Servers());

const std::string kPage = R"(
  const router = () => )" + page_context_value("typeof v.pathname === 'string' && typeof v.push === 'function' && 'canGoBack' in v") + R"(;
  const press = (e) => { e.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true })); e.click(); return true; };
  const text = () => document.body.innerText.replace(/\s+/g, " ");
)";

class Connectors : public SignedInPage {
 protected:
  Connectors() : SignedInPage(kPage, "location.href + '\\n' + router()?.pathname + '\\n' + text().slice(0, 1500)") {}

  void SetUp() override {
    // The browser: every https address it is asked to open goes into a file.
    install_test_browser(home_, opened_);
    ASSERT_NO_FATAL_FAILURE(start_signed_in(kFakeDir, kToken));
    if (IsSkipped()) return;
    ASSERT_TRUE(wait("router()?.pathname === '/app'"));
  }


  fs::path opened_ = home_.root() / "opened.txt";
};

TEST_F(Connectors, ConnectForSlackOpensTheServicesAddressInTheBrowserAndTheWindowStaysOnTheApp) {
  if (IsSkipped() || HasFatalFailure()) return;
  const std::string origin = js("return location.origin;").get<std::string>();
  js("router().push('/app/settings/connectors'); return true;");
  ASSERT_TRUE(wait("document.querySelector('[data-connect=slack]') !== null"));
  js("return press(document.querySelector('[data-connect=slack]'));");

  ASSERT_TRUE(eventually([&] { return slurp(opened_).find('\n') != std::string::npos; }, milliseconds(30000))) << program_->err().substr(0, 4000);
  EXPECT_EQ(slurp(opened_), "https://accounts.example.test/connect/slack?from=app\n");
  ASSERT_TRUE(wait("text().includes('Finish in your browser, then come back here.')"));
  EXPECT_EQ(js("return location.origin;").get<std::string>(), origin);
  EXPECT_EQ(js("return router().pathname;").get<std::string>(), "/app/settings/connectors");
}

}  // namespace
}  // namespace zuvo_desktop_lib::e2e_testing
