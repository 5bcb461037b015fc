// The signed-in frame of the main window in the real program: the test build on a private X
// display and session bus, signed in by a session token in a private, unlocked gnome-keyring, with
// the loopback stand-in of the service over TLS as the page's service. The stand-in holds two
// workspaces and their recordings; the page is driven as a user would: the sidebar's "Try again"
// after a refused list, the account menu's theme and language, the workspace switcher. Screenshots
// of the frame in light and dark, English and Persian, go to the test output folder.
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
const std::string kToken = "session-token-frame-e2e";
const std::string kOrg = "0190a3b4-c5d6-7e8f-9a0b-00000000b0b0";

auto* const servers = ::testing::AddGlobalTestEnvironment(new Servers());

// Page helpers: the frame's regions, its menus and the stand-in's own endpoints.
const std::string kPage = R"(
  const fake = "https://" + globalThis.__ZUVO_E2E_HOSTS__.api;
  const words = (e) => (e?.textContent ?? "").replace(/\s+/g, " ").trim();
  const aside = () => document.querySelector("aside");
  const rail = () => aside()?.parentElement.querySelector(":scope > nav") ?? null;
  const main = () => document.querySelector("main");
  const dialog = () => [...document.querySelectorAll("[role=dialog]")].filter((e) => e.getClientRects().length > 0).pop() ?? null;
  const switcher = () => aside().querySelector("button[aria-haspopup=dialog]");
  // the account row at the sidebar's foot, and the sidebar's "New recording"
  const account = () => aside()?.querySelector(":scope > div:last-child button[aria-expanded]") ?? null;
  const newRecording = () => words(aside().querySelector(":scope > button"));
  // A press as a mouse makes it (the page hides focus rings after pointer input).
  const press = (e) => { e.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true })); e.click(); return true; };
  const escape = () => document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
  const box = (e) => { const r = e.getBoundingClientRect(); return { left: r.left, right: r.right, width: r.width }; };
  const listed = () => [...(aside()?.querySelectorAll("[data-recent-recordings] a") ?? [])].map(words);
  // The account's preferences have come (the frame applies their theme once, on arrival).
  const prefsArrived = () => performance.getEntriesByType("resource").some((e) => e.name.endsWith("/rpc/me/prefs") && e.responseEnd > 0);
  // The account menu's choices, by position (their names follow the language): theme 0 light,
  // 1 dark, 2 system; the language select.
  const pickTheme = (i) => press(dialog().querySelector("[role=radiogroup]").querySelectorAll("[role=radio]")[i]);
  const pickLanguage = (code) => {
    const select = dialog().querySelector("select");
    select.value = code;
    select.dispatchEvent(new Event("change", { bubbles: true }));
    return true;
  };
  const post = (path, body) => fetch(fake + path, { method: "POST", body: JSON.stringify(body) }).then((r) => r.status);
  const calls = async (method) => (await (await fetch(fake + "/__fake/log")).json())
    .filter((e) => e.method === "POST" && e.path === "/rpc/" + method.replace(".", "/"))
    .map((e) => ({ auth: e.headers.authorization, body: JSON.parse(e.body) }));
)";

// The main window's in-memory router (the value of its context provider).
const std::string kRouter =
    page_context_value("typeof v.pathname === 'string' && typeof v.push === 'function' && 'canGoBack' in v");

// The same JSON values, whatever the order of their objects' keys.
nlohmann::json unordered(const Json& value) { return nlohmann::json::parse(value.dump()); }

// Recordings of the personal workspace, newest first, and of the organization.
Json recording_row(int n, const Json& organization, const std::string& title, const Json& place, bool fresh) {
  char id[40];
  std::snprintf(id, sizeof id, "0190a3b4-c5d6-7e8f-9a0b-%012d", n);
  char day[40];
  std::snprintf(day, sizeof day, "2026-03-%02dT09:30:00.000Z", 28 - n);
  return Json{{"id", id},
              {"title", title},
              {"kind", "meeting"},
              {"status", "ready"},
              {"recordedAt", {{"$date", day}}},
              {"durationMs", 1800000},
              {"organizationId", organization},
              {"placeName", place.is_null() ? Json() : place["name"]},
              {"place", place},
              {"fresh", fresh}};
}

const std::vector<std::string> kPersonalTitles = {"Weekly planning", "Design review with the studio", "",
                                                  "جلسهٔ هفتگی تیم", "Call with the bank", "Interview: backend role"};

Json fake_state() {
  const Json office{{"id", "0190a3b4-c5d6-7e8f-9a0b-0000000000a1"}, {"name", "Office"}, {"color", "#2f7de1"}};
  const Json home{{"id", "0190a3b4-c5d6-7e8f-9a0b-0000000000a2"}, {"name", "Home"}, {"color", "#d9822b"}};
  Json rows = Json::array();
  rows.push_back(recording_row(1, nullptr, kPersonalTitles[0], office, true));
  rows.push_back(recording_row(2, nullptr, kPersonalTitles[1], Json(), false));
  rows.push_back(recording_row(3, nullptr, kPersonalTitles[2], home, false));
  rows.push_back(recording_row(4, nullptr, kPersonalTitles[3], office, true));
  rows.push_back(recording_row(5, nullptr, kPersonalTitles[4], Json(), false));
  rows.push_back(recording_row(6, nullptr, kPersonalTitles[5], home, false));
  rows.push_back(recording_row(7, kOrg, "Northwind quarterly numbers", Json(), false));
  rows.push_back(recording_row(8, kOrg, "Northwind hiring sync", Json(), true));
  return Json{{"workspaces",
               {{{"organizationId", nullptr}, {"name", "Personal"}, {"role", nullptr}, {"seat", false}, {"active", true}},
                {{"organizationId", kOrg}, {"name", "Northwind Studio"}, {"role", "owner"}, {"seat", true}, {"active", false}}}},
              {"recordings", rows}};
}

class FrameLooks : public SignedInPage {
 protected:
  FrameLooks() : SignedInPage(kPage, "document.body.innerText.slice(0, 1500)") {}

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(start_signed_in(kFakeDir, kToken));
    if (IsSkipped()) return;
    ASSERT_TRUE(wait(kRouter + " !== null"));
    // The stand-in's workspaces and recordings, before the frame first asks for them.
    ASSERT_EQ(js("return await post('/__fake/state', " + fake_state().dump() + ");"), 200);
  }


  // The frame at "/app", where a signed-in start lands once the page has read the session. The
  // page is loaded again first, so that its first calls meet what the test has set in the
  // stand-in (the page may have called it before the test got to it).
  bool open_frame() {
    js("window.__beforeReload = true; setTimeout(() => location.reload(), 0); return true;");
    return wait("window.__beforeReload !== true && (" + kRouter + ")?.pathname === '/app' && " +
                with_page("aside() !== null && rail() !== null && main() !== null"));
  }

  bool recordings_listed() {
    return wait(with_page("listed().length === " + std::to_string(kPersonalTitles.size())));
  }

  // The account menu open, `pick` run in it (a page expression over its helpers), and the menu closed.
  void in_account_menu(const std::string& pick) {
    ASSERT_TRUE(wait(with_page("account() !== null")));
    js("return press(account());");
    ASSERT_TRUE(wait(with_page("dialog()?.querySelector('select') != null")));
    js("return " + pick + ";");
    js("escape(); return true;");
    ASSERT_TRUE(wait(with_page("dialog() === null")));
  }

  // A screenshot of the window once its fonts are in and its colour changes have run.
  fs::path shot(const std::string& name) {
    EXPECT_TRUE(wait(kPageSettled));
    return snapshot_main(*program_, fs::path(ZUVO_TEST_OUTPUT_DIR) / "frame-looks", name);
  }
};

TEST_F(FrameLooks, ARefusedRecordingsListOffersTryAgainWhichLoadsThem) {
  ASSERT_EQ(js("return await post('/__fake/refuse', {key: 'recordings.list', refusal: {error: 'unavailable'}});"), 200);
  ASSERT_TRUE(open_frame());
  ASSERT_TRUE(wait(with_page("aside().querySelector('[data-recordings-failed]') !== null")));
  const Json failed = js(R"(const f = aside().querySelector("[data-recordings-failed]");
    return { text: words(f.querySelector("p")), button: words(f.querySelector("button")), listed: listed().length };)");
  EXPECT_EQ(failed["text"], "Couldn't load your recordings.");
  EXPECT_EQ(failed["button"], "Try again");
  EXPECT_EQ(failed["listed"], 0);
  const Json refused = js("return await calls('recordings.list');");
  ASSERT_FALSE(refused.empty());
  EXPECT_EQ(refused[0]["auth"], "Bearer " + kToken);
  EXPECT_EQ(refused[0]["body"]["organizationId"], nullptr) << refused.dump();

  // The service answers again: nothing changes by itself, "Try again" loads the list.
  ASSERT_EQ(js("return await post('/__fake/refuse', {key: 'recordings.list', refusal: null});"), 200);
  EXPECT_EQ(js("return aside().querySelector('[data-recordings-failed]') !== null;"), true);
  js(R"(return press(aside().querySelector("[data-recordings-failed] button"));)");
  ASSERT_TRUE(recordings_listed());
  const Json shown = js(R"(return { failed: aside().querySelector("[data-recordings-failed]") !== null,
    titles: [...aside().querySelectorAll("[data-recent-recordings] a")].map((a) => words(a.querySelector("span"))) };)");
  EXPECT_EQ(shown["failed"], false);
  Json titles = Json::array();
  for (const auto& t : kPersonalTitles) titles.push_back(t.empty() ? "Untitled recording" : t);
  EXPECT_EQ(shown["titles"], titles);
  EXPECT_GT(js("return (await calls('recordings.list')).length;").get<std::size_t>(), refused.size());
}

TEST_F(FrameLooks, PersianTurnsTheFrameRightToLeftAtOnceAndEnglishBack) {
  ASSERT_TRUE(open_frame());
  ASSERT_TRUE(recordings_listed());
  // The layout as the page lays it out: the rail and the sidebar against the start edge.
  const std::string layout = R"(return { dir: document.documentElement.dir, lang: document.documentElement.lang,
    width: innerWidth, rail: box(rail()), aside: box(aside()), main: box(main()),
    newRecording: newRecording(), page: window.__samePage === true };)";
  js("window.__samePage = true; return true;");
  const Json ltr = js(layout);
  EXPECT_EQ(ltr["dir"], "ltr");
  EXPECT_EQ(ltr["lang"], "en");
  EXPECT_LE(ltr["rail"]["left"].get<double>(), 1.0) << ltr.dump();
  EXPECT_LE(ltr["rail"]["right"].get<double>(), ltr["aside"]["left"].get<double>() + 1.0) << ltr.dump();
  EXPECT_LE(ltr["aside"]["right"].get<double>(), ltr["main"]["left"].get<double>() + 1.0) << ltr.dump();
  EXPECT_GT(ltr["aside"]["width"].get<double>(), 150.0) << ltr.dump();
  EXPECT_EQ(ltr["newRecording"], "New recording");

  in_account_menu("pickLanguage('fa')");
  ASSERT_TRUE(wait("document.documentElement.dir === 'rtl' && document.documentElement.lang === 'fa'"));
  // The catalog comes in after the direction: wait for the sidebar's own words.
  ASSERT_TRUE(wait(with_page("/[\\u0600-\\u06FF]/.test(newRecording())")));
  const Json rtl = js(layout);
  EXPECT_EQ(rtl["page"], true) << "the page was reloaded";
  const double width = rtl["width"].get<double>();
  EXPECT_GE(rtl["rail"]["right"].get<double>(), width - 1.0) << rtl.dump();
  EXPECT_GE(rtl["rail"]["left"].get<double>() + 1.0, rtl["aside"]["right"].get<double>()) << rtl.dump();
  EXPECT_GE(rtl["aside"]["left"].get<double>() + 1.0, rtl["main"]["right"].get<double>()) << rtl.dump();
  EXPECT_GT(rtl["aside"]["left"].get<double>(), width / 2) << rtl.dump();
  EXPECT_EQ(rtl["aside"]["width"], ltr["aside"]["width"]);
  // The recordings stay listed (no reload of the list needed) in their own direction.
  EXPECT_EQ(js("return listed().length;"), kPersonalTitles.size());
  // The choice went to the account.
  ASSERT_TRUE(eventually([&] { return !js("return await calls('me.updateProfile');").empty(); }));
  EXPECT_EQ(js("return (await calls('me.updateProfile')).map((c) => c.body);"), Json::parse(R"([{"language":"fa"}])"));

  in_account_menu("pickLanguage('en')");
  ASSERT_TRUE(wait("document.documentElement.dir === 'ltr' && document.documentElement.lang === 'en'"));
  ASSERT_TRUE(wait(with_page("newRecording() === 'New recording'")));
  const Json back = js(layout);
  EXPECT_EQ(back["page"], true);
  EXPECT_EQ(unordered(back["rail"]), unordered(ltr["rail"]));
  EXPECT_EQ(unordered(back["aside"]), unordered(ltr["aside"]));
  EXPECT_EQ(unordered(back["main"]), unordered(ltr["main"]));
  EXPECT_EQ(js("return (await calls('me.updateProfile')).map((c) => c.body.language);"), Json::parse(R"(["fa","en"])"));
}

TEST_F(FrameLooks, ScreenshotsInLightAndDarkEnglishAndPersianWithTwoWorkspaces) {
  ASSERT_TRUE(open_frame());
  ASSERT_TRUE(recordings_listed());
  ASSERT_TRUE(wait(with_page("account() !== null && prefsArrived()")));

  // Light, chosen in the account menu (the page's own choice; "System" follows the web view).
  in_account_menu("pickTheme(0)");
  ASSERT_TRUE(wait("document.documentElement.classList.contains('light')"));
  shot("en-light");

  // The switcher lists both workspaces, the current one marked.
  js("return press(switcher());");
  ASSERT_TRUE(wait(with_page("dialog()?.querySelectorAll('li').length === 2")));
  const Json rows = js(R"(return [...dialog().querySelectorAll("li button")].map((b) => ({ name: words(b.querySelector("span[dir=auto]")), current: b.getAttribute("aria-current") }));)");
  EXPECT_EQ(unordered(rows), nlohmann::json::parse(R"([{"name":"Personal","current":"true"},{"name":"Northwind Studio","current":null}])")) << rows.dump();
  shot("en-light-switcher");
  js("escape(); return true;");
  ASSERT_TRUE(wait(with_page("dialog() === null")));

  in_account_menu("pickTheme(1)");
  ASSERT_TRUE(wait("document.documentElement.classList.contains('dark')"));
  shot("en-dark");

  in_account_menu("pickLanguage('fa')");
  ASSERT_TRUE(wait(with_page("document.documentElement.dir === 'rtl' && /[\\u0600-\\u06FF]/.test(newRecording())")));
  shot("fa-dark");

  js("return press(switcher());");
  ASSERT_TRUE(wait(with_page("dialog()?.querySelectorAll('li').length === 2")));
  shot("fa-dark-switcher");
  // The switcher opens beside the sidebar, on the right in Persian.
  const Json placed = js("return { menu: box(dialog()), aside: box(aside()), width: innerWidth };");
  EXPECT_GT(placed["menu"]["left"].get<double>(), placed["width"].get<double>() / 2) << placed.dump();
  js("escape(); return true;");
  ASSERT_TRUE(wait(with_page("dialog() === null")));

  in_account_menu("pickTheme(0)");
  ASSERT_TRUE(wait("document.documentElement.classList.contains('light')"));
  shot("fa-light");

  // Each choice went to the account.
  EXPECT_EQ(js("return (await calls('me.savePrefs')).map((c) => c.body);"),
            Json::parse(R"([{"theme":"light"},{"theme":"dark"},{"theme":"light"}])"));
}

}  // namespace
}  // namespace zuvo_desktop_lib::e2e_testing
