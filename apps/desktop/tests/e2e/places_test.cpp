// The places page in the real program, which has no location service here: the test build signed
// in by a session token in a private, unlocked gnome-keyring, on a private X display and session
// bus, with the loopback stand-in of the service over TLS. "Add place" asks the desktop's location
// command, which can't locate on Linux, then WebKitGTK's geolocation, and says it couldn't find
// the computer; the rest of the page goes on working (a place is edited and saved). Screenshots of
// the calendar's week and month, with events made through the service, go to places/ in the test
// output folder.
#include <filesystem>
#include <iostream>
#include <string>

#include <gtest/gtest.h>

#include "fake_service.hpp"
#include "program.hpp"
#include "servers.hpp"

namespace zuvo_desktop_lib::e2e_testing {
namespace {

const fs::path kFakeDir = ZUVO_FAKE_SERVICE_DIR;
const std::string kToken = "session-token-places-e2e";
const std::string kPlace = "0190a3b4-c5d6-7e8f-9a0b-00000000d001";

auto* const servers = ::testing::AddGlobalTestEnvironment(new Servers());

const std::string kPage = R"(
  const fake = "https://" + globalThis.__ZUVO_E2E_HOSTS__.api;
  const post = (path, body) => fetch(fake + path, { method: "POST", body: JSON.stringify(body) }).then((r) => r.status);
  const words = (e) => (e?.textContent ?? "").replace(/\s+/g, " ").trim();
  const shown = (e) => e.getClientRects().length > 0;
  const dialog = () => [...document.querySelectorAll("[role=alertdialog]")].filter(shown).pop() ?? null;
  const calls = async (method) => (await (await fetch(fake + "/__fake/log")).json())
    .filter((e) => e.method === "POST" && e.path === "/rpc/" + method.replace(".", "/"))
    .map((e) => JSON.parse(e.body));
  const click = (text, scope) => {
    const root = scope ?? dialog() ?? document;
    const el = [...root.querySelectorAll("button")].filter(shown)
      .find((e) => words(e) === text || e.getAttribute("aria-label") === text);
    if (!el) throw new Error("nothing to click named " + text);
    el.click();
    return true;
  };
  // Types into a React-controlled field as the user would.
  const type = (field, text) => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(field, text);
    field.dispatchEvent(new Event("input", { bubbles: true }));
    return true;
  };
)";

const std::string kRouter =
    page_context_value("typeof v.pathname === 'string' && typeof v.push === 'function' && 'canGoBack' in v");

class Places : public SignedInPage {
 protected:
  Places() : SignedInPage(kPage, "(" + kRouter + ")?.pathname + '\\n' + document.body.innerText.slice(0, 1500)") {}

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(start_signed_in(kFakeDir, kToken));
    if (IsSkipped()) return;
    ASSERT_TRUE(wait(kRouter + " !== null"));
  }

};

TEST_F(Places, AddPlaceWithoutALocationServiceSaysItCouldNotFindTheUserAndThePageGoesOnWorking) {
  const Json place{{"id", kPlace}, {"name", "Campus"}, {"tags", Json::array({"study"})}, {"lat", 35.7}, {"lng", 51.4},
                   {"radiusM", 500}, {"organizationId", nullptr}};
  ASSERT_EQ(js("return await post('/__fake/state', {places: [" + place.dump() + "]});"), 200);
  js("(" + kRouter + ").push('/app/places'); return true;");
  ASSERT_TRUE(wait("(document.querySelector('[data-place] [data-place-within]')?.textContent ?? '').replace(/\\s+/g, ' ') === 'Within 500 m'"));

  // The window grants its page the lookup, but there is no location service here: the lookup ends
  // in its failure text (not the one asking to allow location), with "Try again", and Save stays off.
  ASSERT_EQ(js("return click('Add place', document.querySelector('[data-places-screen]'));"), true);
  ASSERT_TRUE(wait("document.querySelector('[data-locate-failed]') !== null", milliseconds(45000)));
  const Json failed = js(R"(
    const box = document.querySelector("[data-locate-failed]");
    return { how: box.getAttribute("data-locate-failed"), text: words(box.querySelector("[role=alert]")),
             save: [...dialog().querySelectorAll("button")].find((b) => words(b) === "Save").disabled };
  )");
  std::cout << "the lookup without a location service: " << failed.dump() << "\n";
  const std::string text = failed["text"].get<std::string>();
  EXPECT_EQ(text, "Couldn't find where you are. Try again.") << failed.dump();
  EXPECT_EQ(failed["save"], true) << failed.dump();
  ASSERT_EQ(js("return click('Cancel');"), true);
  ASSERT_TRUE(wait("document.querySelector('[role=alertdialog]') === null"));

  // The rest of the page works: the place is edited and saved.
  ASSERT_EQ(js("return click('Edit', document.querySelector('[data-place]'));"), true);
  ASSERT_TRUE(wait("document.querySelector('[role=alertdialog] [data-place-tags]') !== null"));
  ASSERT_EQ(js("return type(dialog().querySelector('[data-place-tags]'), 'study, lab');"), true);
  ASSERT_EQ(js("return click('Save');"), true);
  // the card shows the new tags once the service took them and the list was read again
  ASSERT_TRUE(wait("[...document.querySelectorAll('[data-place] .rounded-chip')].map((e) => e.textContent).join() === 'study,lab'"));
  const Json saved = js("const all = await calls('me.savePlace'); return all.length === 1 ? all[0] : all;");
  EXPECT_EQ(saved["tags"], Json::array({"study", "lab"})) << saved.dump();
  EXPECT_EQ(saved["lat"], 35.7) << saved.dump();
  EXPECT_EQ(saved["radiusM"], 500) << saved.dump();

  // The calendar week, with events of today made through the service as the program's own
  // client would: three overlapping ones share the column in two lanes, an all-day one sits on top.
  const Json made = js("const token = '" + kToken + "';" + R"(
    const d = new Date();
    const today = `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
    const ev = (n, title, start, end, category) => ({ id: "0190a3b4-c5d6-7e8f-9a0b-0000000ee00" + n, title, day: today, start, end,
      category, notes: null, recurrence: null, alerts: [], travelMinutes: 0, organizationId: null, placeId: null });
    const events = [ev(1, "Standup", "09:00", "10:00", "meeting"), ev(2, "Design review", "09:30", "10:30", "meeting"),
                    ev(3, "Call with the bank", "10:00", "11:00", "call"), ev(4, "Team offsite", null, null, "other"),
                    ev(5, "Budget deadline", "14:00", "14:30", "deadline")];
    const r = await fetch(fake + "/rpc/calendar/create", { method: "POST", headers: { authorization: "Bearer " + token,
      "content-type": "application/json" }, body: JSON.stringify({ events }) });
    return { status: r.status, today };
  )");
  ASSERT_EQ(made["status"], 200) << made.dump();
  const std::string today = made["today"].get<std::string>();
  js("(" + kRouter + ").push('/app/calendar'); return true;");
  ASSERT_TRUE(wait("document.querySelector('[data-week] [data-event=\"0190a3b4-c5d6-7e8f-9a0b-0000000ee003\"]') !== null"));
  const Json lanes = js(R"(return ["1", "2", "3", "5"].map((n) =>
    document.querySelector('[data-event="0190a3b4-c5d6-7e8f-9a0b-0000000ee00' + n + '"]').getAttribute("data-lane"));)");
  EXPECT_EQ(lanes, Json::array({"0/2", "1/2", "0/2", "0/1"})) << lanes.dump();
  ASSERT_TRUE(wait(kPageSettled));
  const fs::path shot = snapshot_main(*program_, fs::path(ZUVO_TEST_OUTPUT_DIR) / "places", "calendar-week");
  std::cout << "screenshot: " << shot << "\n";

  // The month: today shows three of its five events and "2 more".
  ASSERT_EQ(js("return click('Month', document.querySelector('[data-calendar-view]'));"), true);
  ASSERT_TRUE(wait("document.querySelector('[data-month-day=\"" + today + "\"] [data-month-more]') !== null"));
  const Json cell = js("const c = document.querySelector('[data-month-day=\"" + today + "\"]');"
                       "return { shown: c.querySelectorAll('[data-event]').length, more: words(c.querySelector('[data-month-more]')).replace(/[\\u00a0\\u200e\\u200f\\u2066-\\u2069]/g, (ch) => ch === '\\u00a0' ? ' ' : '') };");
  EXPECT_EQ(cell.value("shown", 0), 3) << cell.dump();
  EXPECT_EQ(cell.value("more", ""), "2 more") << cell.dump(-1, ' ', true);
  ASSERT_TRUE(wait(kPageSettled));
  std::cout << "screenshot: " << snapshot_main(*program_, fs::path(ZUVO_TEST_OUTPUT_DIR) / "places", "calendar-month") << "\n";
}

}  // namespace
}  // namespace zuvo_desktop_lib::e2e_testing
