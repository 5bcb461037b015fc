// The web half's service client in the real program: the test build's main page, on a private X
// display, session bus and PulseAudio, talks to the loopback stand-in of the service over TLS with a
// throwaway certificate that only this test build trusts, as its environment names it.
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "fake_service.hpp"
#include "program.hpp"
#include "servers.hpp"

namespace zuvo_desktop_lib::e2e_testing {
namespace {

const fs::path kFakeDir = ZUVO_FAKE_SERVICE_DIR;

auto* const servers = ::testing::AddGlobalTestEnvironment(new Servers());

// The value of `expression` over the page script's exports, as Node computes it.
Json in_node(const std::string& expression) {
  const std::string script = "require(" + Json((kFakeDir / "e2e-page.js").string()).dump() +
                             "); const z = globalThis.__zuvoE2E; process.stdout.write(JSON.stringify(" + expression +
                             "));";
  auto out = ts::run({"node", "-e", script}, {}, std::chrono::seconds(30));
  EXPECT_TRUE(out && out->ok()) << "node failed";
  return out && out->ok() ? Json::parse(out->out) : Json();
}

// The policy has no 'unsafe-eval': neither making the schemas nor checking with them may even try
// to compile code (a caught attempt is still reported as a violation).
class ServiceClient : public WithFakeService {
 protected:
  ServiceClient()
      : WithFakeService(kFakeDir,
                        "window.__violations = []; document.addEventListener('securitypolicyviolation', (e) => "
                        "window.__violations.push(e.violatedDirective));") {}

  Json js(const std::string& body) { return program_->js("main", body, milliseconds(30000)); }
};

TEST_F(ServiceClient, CallsCarryTheOriginAndTokenAndBringDatesBack) {
  const Json got = js(R"(
    const z = window.__zuvoE2E;
    const client = z.createRpcClient({ baseUrl: window.URL_OF_FAKE, token: () => "tok-e2e" });
    const me = await client.me.get();
    const key = await client.keys.current();
    const log = await (await fetch(window.URL_OF_FAKE + "/__fake/log")).json();
    const calls = log.filter((e) => e.method === "POST");
    return { name: me.name, isDate: key.validUntil instanceof Date, year: key.validUntil.getUTCFullYear(),
             headers: calls.map((e) => ({ origin: e.headers.origin, authorization: e.headers.authorization,
                                          cookie: e.headers.cookie ?? null, path: e.path })) };
  )");
  EXPECT_EQ(got["name"], "Test User");
  EXPECT_EQ(got["isDate"], true);
  EXPECT_EQ(got["year"], 2030);
  ASSERT_EQ(got["headers"].size(), 2u) << got.dump();
  for (const auto& call : got["headers"]) {
    EXPECT_EQ(call["origin"], "zuvo-app://localhost") << call.dump();
    EXPECT_EQ(call["authorization"], "Bearer tok-e2e") << call.dump();
    EXPECT_EQ(call["cookie"], nullptr) << call.dump();
  }
}

TEST_F(ServiceClient, SignedOutCallsTheHookAndOtherOriginsFailAsNetwork) {
  const Json got = js(R"(
    const z = window.__zuvoE2E;
    await fetch(window.URL_OF_FAKE + "/__fake/script", { method: "POST",
      body: JSON.stringify({ key: "me.get", steps: [{ unauthorized: true }] }) });
    let hooks = 0;
    const client = z.createRpcClient({ baseUrl: window.URL_OF_FAKE, token: () => "t", onUnauthorized: () => hooks++ });
    const out = {};
    try { await client.me.get(); } catch (e) { out.signedOut = [e.name, e.kind, e.status, e.message, hooks]; }
    const port = new URL(window.URL_OF_FAKE).port;
    const elsewhere = z.createRpcClient({ baseUrl: "https://127.0.0.2:" + port });
    try { await elsewhere.me.get(); out.elsewhere = "answered"; }
    catch (e) { out.elsewhere = [e.name, e.kind, e.status]; }
    return out;
  )");
  EXPECT_EQ(got["signedOut"], Json::parse(R"(["ApiError", "unauthorized", 401, "signed out", 1])"));
  EXPECT_EQ(got["elsewhere"], Json::parse(R"(["ApiError", "network", 0])"));
}

TEST_F(ServiceClient, ChunkedStreamYieldsItsEvents) {
  const Json got = js(R"(
    const z = window.__zuvoE2E;
    await fetch(window.URL_OF_FAKE + "/__fake/stream", { method: "POST", body: JSON.stringify({
      events: [{ type: "step", label: "Looking" }, { type: "text", text: "Grüße 👋" }, { type: "done" }],
      chunks: [3], delayMs: 2 }) });
    const ask = z.createAssistantStream({ baseUrl: window.URL_OF_FAKE, token: () => "t" });
    const events = [];
    for await (const event of ask({ message: "hi", recordingId: null })) events.push(event);
    await new Promise((r) => setTimeout(r, 100));
    return { events, violations: window.__violations };
  )");
  EXPECT_EQ(got["violations"], Json::array());
  EXPECT_EQ(nlohmann::json::parse(got["events"].dump()),
            nlohmann::json::parse(R"([{"type":"step","label":"Looking"},{"type":"text","text":"Grüße 👋"},{"type":"done"}])"));
}

TEST_F(ServiceClient, FormattingMatchesNode) {
  const std::string expression =
      "[z.formatBytes('en', 1500), z.formatBytes('fa', 12345678), z.formatBytes('de', 999),"
      " z.plural('en', 0, {one: '# event', other: '# events'}), z.plural('ru', 3, {one: '# a', few: '# b', many: '# c', other: '# d'}),"
      " z.formatNumber('fa', 1234567.5), z.formatNumber('hi', 1234567), z.formatNumber('de', 1234.5)]";
  const Json page = js("const z = window.__zuvoE2E; return " + expression + ";");
  EXPECT_EQ(page, in_node(expression));
  // Arabic is where the two differ: the web view's ICU writes Arabic-Indic digits, Node's newer
  // data Latin ones. Both are the platform's own choice for the locale, which texts follow.
  const Json arabic = js("return window.__zuvoE2E.formatNumber('ar', 42);");
  EXPECT_TRUE(arabic == "٤٢" || arabic == "42") << arabic.dump();
  const Json lang = js("return [navigator.language, window.__zuvoE2E.normaliseLanguage(navigator.language)];");
  ASSERT_TRUE(lang.is_array() && lang.size() == 2) << lang.dump();
  EXPECT_EQ(lang[1], in_node("z.normaliseLanguage(" + lang[0].dump() + ")"));
}

}  // namespace
}  // namespace zuvo_desktop_lib::e2e_testing
