// Buying a plan in the real program: the test build signed in by a session token in a private,
// unlocked gnome-keyring, on a private X display and session bus, with the loopback stand-in of the
// service over TLS and a browser that is a handler of https links registered in the test's own XDG
// folders. On the plans page a card payment hands the payment page's address to that browser, the
// main window stays on the application and shows the purchase being confirmed in the plan
// settings. A screenshot of the plans page goes to plans/ beside this build folder.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "fake_service.hpp"
#include "program.hpp"
#include "servers.hpp"

namespace zuvo_desktop_lib::e2e_testing {
namespace {

const fs::path kFakeDir = ZUVO_FAKE_SERVICE_DIR;
const std::string kToken = "session-token-billing-e2e";

auto* const servers = ::testing::AddGlobalTestEnvironment(new Servers());

const std::string kPage = R"(
  const fake = "https://" + globalThis.__ZUVO_E2E_HOSTS__.api;
  const router = () => )" + page_context_value("typeof v.pathname === 'string' && typeof v.push === 'function' && 'canGoBack' in v") + R"(;
  const press = (e) => { e.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true })); e.click(); return true; };
  const text = () => document.body.innerText.replace(/\s+/g, " ");
  // a text as read: the page keeps short words to the next with no-break spaces
  const words = (e) => (e?.textContent ?? "").replace(/\s+/g, " ").trim();
  const card = (id) => document.querySelector(`[data-plan-card="${id}"]`);
  const post = (path, body) => fetch(fake + path, { method: "POST", body: JSON.stringify(body) }).then((r) => r.status);
  const calls = async (method) => (await (await fetch(fake + "/__fake/log")).json())
    .filter((e) => e.method === "POST" && e.path === "/rpc/" + method.replace(".", "/"))
    .map((e) => JSON.parse(e.body));
)";

// The personal workspace on the free plan, with 10 of its 90 minutes used.
const Json kState = Json::parse(R"({
  "usage": [{"organizationId": null, "plan": "free", "weekStart": {"$date": "2026-12-14T00:00:00.000Z"},
             "resetsAt": {"$date": "2027-01-01T00:00:00.000Z"}, "limitMs": 5400000, "usedMs": 600000,
             "boughtMs": 0, "returnedMs": 0}]
})");

class Billing : public SignedInPage {
 protected:
  Billing() : SignedInPage(kPage, "location.href + '\\n' + router()?.pathname + '\\n' + text().slice(0, 1500)") {}

  void SetUp() override {
    // The browser: every https address it is asked to open goes into a file.
    install_test_browser(home_, opened_);
    ASSERT_NO_FATAL_FAILURE(start_signed_in(kFakeDir, kToken));
    if (IsSkipped()) return;
    ASSERT_TRUE(wait("router()?.pathname === '/app'"));
    ASSERT_EQ(js("return await post('/__fake/state', " + kState.dump() + ");"), 200);
    // Loaded again, so that the frame's first calls meet the plan set above.
    js("window.__beforeReload = true; setTimeout(() => location.reload(), 0); return true;");
    ASSERT_TRUE(wait("window.__beforeReload !== true && router()?.pathname === '/app'"));
  }


  fs::path opened_ = home_.root() / "opened.txt";
};

TEST_F(Billing, ACardPaymentOpensThePaymentPageInTheBrowserAndTheWindowStaysOnTheApp) {
  if (IsSkipped() || HasFatalFailure()) return;
  const std::string origin = js("return location.origin;").get<std::string>();
  // The sidebar offers the plans on the free plan.
  ASSERT_TRUE(wait("document.querySelector('[data-upgrade-plan]') !== null"));
  js("return press(document.querySelector('[data-upgrade-plan]'));");
  ASSERT_TRUE(wait("router().pathname === '/app/plans' && words(card('individual')?.querySelector('[data-price]')).includes('€12')"));
  ASSERT_TRUE(wait("words(card('free')).includes('Your plan') && card('hours')?.querySelector('[data-price]') != null"));
  ASSERT_TRUE(wait(kPageSettled));
  snapshot_main(*program_, fs::path(ZUVO_TEST_OUTPUT_DIR) / "plans", "plans-page");

  // "Pay" waits for the 14-day box.
  EXPECT_EQ(js("return card('individual').querySelector('[data-pay]').disabled;"), true);
  js("return press(card('individual').querySelector('input[type=checkbox]'));");
  ASSERT_TRUE(wait("!card('individual').querySelector('[data-pay]').disabled"));
  EXPECT_EQ(js("return words(card('individual').querySelector('[data-pay]'));"), "Pay €12");
  js("return press(card('individual').querySelector('[data-pay]'));");

  ASSERT_TRUE(eventually([&] { return slurp(opened_).find('\n') != std::string::npos; }, milliseconds(30000))) << program_->err().substr(0, 4000);
  const Json sent = js("return await calls('billing.checkout');");
  ASSERT_EQ(sent.size(), 1u) << sent.dump();
  EXPECT_EQ(sent[0]["product"], "individual_month");
  EXPECT_EQ(sent[0]["gateway"], "polar");
  EXPECT_EQ(sent[0]["currency"], "EUR");
  EXPECT_EQ(sent[0]["startNow"], true);

  // The window stays on the app and shows the purchase in the plan settings while it is confirmed.
  ASSERT_TRUE(wait("router().pathname.startsWith('/app/settings/plan?checkout=') && "
                   "['confirming', 'still'].includes(document.querySelector('[data-checkout-return]')?.dataset.checkoutReturn)"));
  const std::string path = js("return router().pathname;").get<std::string>();
  const std::string invoice = path.substr(path.find('=') + 1);
  EXPECT_EQ(slurp(opened_), "https://pay.example.test/checkout/" + invoice + "\n");
  EXPECT_EQ(js("return location.origin;").get<std::string>(), origin);
}

}  // namespace
}  // namespace zuvo_desktop_lib::e2e_testing
