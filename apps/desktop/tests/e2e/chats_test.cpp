// The assistant's chat page in the real program: the test build signed in by a session token in a
// private, unlocked gnome-keyring, on a private X display and session bus, with the loopback
// stand-in of the service over TLS. An answer the stand-in streams in 7-byte chunks reaches the
// page through WebKitGTK's fetch and shows its words before the stream's `done`; a screenshot of
// the chat goes to chats/ in the test output folder. A PDF dropped into the chat is sealed in the
// page, PUT to the stand-in's storage and opened there with its data key, unwrapped by the
// stand-in's master key.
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
const std::string kToken = "session-token-chats-e2e";
const std::string kChat = "0190a3b4-c5d6-7e8f-9a0b-00000000c401";
const std::string kRecording = "0190a3b4-c5d6-7e8f-9a0b-00000000ab01";

auto* const servers = ::testing::AddGlobalTestEnvironment(new Servers());

const std::string kPage = R"(
  const fake = "https://" + globalThis.__ZUVO_E2E_HOSTS__.api;
  const post = (path, body) => fetch(fake + path, { method: "POST", body: JSON.stringify(body) }).then((r) => r.status);
  const words = (e) => (e?.textContent ?? "").replace(/\s+/g, " ").trim();
  const asked = async () => (await (await fetch(fake + "/__fake/log")).json())
    .filter((e) => e.method === "POST" && e.path === "/assistant/chat").map((e) => JSON.parse(e.body));
  // Types into a React-controlled field as the user would, then sends with Enter.
  const ask = (text) => {
    const field = document.querySelector("main [data-chat-ask]");
    Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set.call(field, text);
    field.dispatchEvent(new Event("input", { bubbles: true }));
    field.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    return true;
  };
)";

const std::string kRouter =
    page_context_value("typeof v.pathname === 'string' && typeof v.push === 'function' && 'canGoBack' in v");

// The answer: two steps, then text with a citation and math, cut by the stand-in into 7-byte
// chunks a little apart, so that it arrives over a few seconds.
Json answer_events() {
  return Json::array({
      {{"type", "step"}, {"label", "Looking through your recordings"}},
      {{"type", "step"}, {"label", "Reading Launch planning"}},
      {{"type", "text"}, {"text", "We agreed to launch in **March** [[cite:" + kRecording + ":6000-12000]]. "}},
      {{"type", "text"}, {"text", "Sign-ups should grow by $r = 0.12$ a month, so after a year there are about $N_0 (1 + r)^{12}$ of them."}},
      {{"type", "card"},
       {"card", {{"kind", "recording"}, {"id", kRecording}, {"title", "Launch planning"},
                 {"moments", Json::array({{{"fromMs", 6000}, {"toMs", 12000}, {"who", "Ana"}, {"words", "March it is"}}})}}}},
      {{"type", "action"}, {"actionId", "0190a3b4-c5d6-7e8f-9a0b-00000000ac01"}, {"label", "Add “Book the launch venue” to your to-dos"}, {"needsConfirm", true}},
      {{"type", "done"}},
  });
}

Json chat() {
  return Json{{"id", kChat},
              {"title", "Launch questions"},
              {"recordingId", nullptr},
              {"recordingTitle", nullptr},
              {"scope", {{"organizationId", "all"}, {"placeId", nullptr}}},
              {"answering", false},
              {"createdAt", {{"$date", "2026-03-27T09:05:00.000Z"}}},
              {"updatedAt", {{"$date", "2026-03-27T09:05:00.000Z"}}},
              {"messages", Json::array()}};
}

class Chats : public SignedInPage {
 protected:
  Chats() : SignedInPage(kPage, "(" + kRouter + ")?.pathname + '\\n' + document.body.innerText.slice(0, 1500)") {}

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(start_signed_in(kFakeDir, kToken));
    if (IsSkipped()) return;
    ASSERT_TRUE(wait(kRouter + " !== null"));
  }

};

TEST_F(Chats, AnAnswerStreamedInSmallChunksShowsItsWordsBeforeItEnds) {
  ASSERT_EQ(js("return await post('/__fake/state', {chats: [" + chat().dump() + "]});"), 200);
  const Json script{{"events", answer_events()}, {"chunks", Json::array({7})}, {"delayMs", 25}};
  ASSERT_EQ(js("return await post('/__fake/stream', " + script.dump() + ");"), 200);

  js("(" + kRouter + ").push('/app/chats/" + kChat + "'); return true;");
  ASSERT_TRUE(wait("document.querySelector('[data-chat-title]')?.textContent === 'Launch questions' && "
                   "document.querySelector('main [data-chat-ask]') !== null"));
  ASSERT_EQ(js("return ask('When do we launch?');"), true);

  // The first words are on the page while the answer still streams (no `done` yet: the stop
  // button stands in for send), and a step was shown before them.
  ASSERT_TRUE(wait("(() => { const t = document.querySelector('[data-answer-text]')?.textContent ?? '';"
                   " return t.includes('We agreed') && document.querySelector('[data-answer-state=working]') !== null; })()",
                   milliseconds(60000)));
  EXPECT_EQ(js("return document.querySelector('[data-answer-state=done]') === null;"), true);

  ASSERT_TRUE(wait("document.querySelector('[data-answer-state=done]') !== null", milliseconds(90000)));
  const Json seen = js(R"(
    const answer = document.querySelector("[data-answer-state=done]");
    return {
      text: words(answer.querySelector("[data-answer-text]")),
      math: answer.querySelectorAll("math").length,
      cites: answer.querySelectorAll("[data-cite]").length,
      card: words(answer.querySelector("[data-card=recording]")),
      action: words(answer.querySelector("[data-action]")),
      asked: (await asked()).map((a) => a.message),
    };
  )");
  EXPECT_NE(seen["text"].get<std::string>().find("We agreed to launch in March"), std::string::npos) << seen.dump();
  EXPECT_EQ(seen["text"].get<std::string>().find("**"), std::string::npos) << seen.dump();
  EXPECT_EQ(seen["math"], 2) << seen.dump();
  EXPECT_EQ(seen["cites"], 1) << seen.dump();
  EXPECT_NE(seen["card"].get<std::string>().find("March it is"), std::string::npos) << seen.dump();
  EXPECT_NE(seen["action"].get<std::string>().find("Do it"), std::string::npos) << seen.dump();
  EXPECT_EQ(seen["asked"], Json::array({"When do we launch?"}));

  ASSERT_TRUE(wait(kPageSettled));
  const fs::path shot = snapshot_main(*program_, fs::path(ZUVO_TEST_OUTPUT_DIR) / "chats", "chat-answer");
  std::cout << "screenshot: " << shot << "\n";
}

TEST_F(Chats, APdfDroppedIntoAChatIsSealedStoredAndOpenedWithItsOwnKey) {
  ASSERT_EQ(js("return await post('/__fake/state', {chats: [" + chat().dump() + "]});"), 200);
  js("(" + kRouter + ").push('/app/chats/" + kChat + "'); return true;");
  ASSERT_TRUE(wait("document.querySelector('main [data-chat-composer]') !== null"));

  // A small PDF made in the page, dropped on the ask box. WebKitGTK's DataTransfer made by a page
  // lists no files, so the drop carries the file as its own.
  const Json dropped = js(R"(
    const pdf = "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n" +
      "2 0 obj << /Type /Pages /Kids [] /Count 0 >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n";
    const bytes = new TextEncoder().encode(pdf.repeat(40));
    const file = new File([bytes], "Launch brief.pdf", { type: "application/pdf" });
    const drop = new Event("drop", { bubbles: true, cancelable: true });
    Object.defineProperty(drop, "dataTransfer", { value: { files: [file], types: ["Files"] } });
    document.querySelector("main [data-chat-composer]").dispatchEvent(drop);
    let binary = "";
    for (const b of bytes) binary += String.fromCharCode(b);
    return { size: bytes.length, base64: btoa(binary), taken: drop.defaultPrevented };
  )");
  ASSERT_EQ(dropped["taken"], true) << dropped.dump();

  // Read by the stand-in: the file's line turns from attaching to its page count.
  ASSERT_TRUE(wait("(document.querySelector('main [data-chat-file=\"Launch brief.pdf\"]')?.textContent ?? '').replace(/\\s+/g, ' ').trim()"
                   ".endsWith('1 page')",
                   milliseconds(90000)));
  const Json seen = js(R"(
    const get = async (path) => { const r = await fetch(fake + path); const text = await r.text(); return text ? JSON.parse(text) : { status: r.status }; };
    const [files, pieces, log] = [await get("/__fake/chat-files"), await get("/__fake/storage"), await get("/__fake/log")];
    const stored = pieces.filter((p) => p.recordingId === files[0]?.id).map((p) => atob(p.bytes));
    return {
      files: files.map(({ plain, createdAt, id, ...f }) => f),
      plain: files[0]?.plain ?? null,
      stored: stored.map((b) => ({ size: b.length, clear: b.includes("%PDF") })),
      puts: log.filter((e) => e.method === "PUT").length,
      order: log.filter((e) => e.method === "PUT" || e.method === "POST").map((e) => (e.method === "PUT" ? "PUT" : e.path)).filter((p) => /^\/rpc\/assistant\/(attach|finishAttach)$|^PUT$/.test(p)),
      keyFirst: ((k) => k >= 0 && k < log.findIndex((e) => e.path === "/rpc/assistant/attach"))(log.findIndex((e) => e.path === "/rpc/keys/current")),
    };
  )");
  const int size = dropped["size"].get<int>();
  ASSERT_EQ(seen["files"].size(), 1u) << seen.dump();
  const Json& file = seen["files"][0];
  EXPECT_EQ(file["chatId"], kChat);
  EXPECT_EQ(file["name"], "Launch brief.pdf");
  EXPECT_EQ(file["mime"], "application/pdf");
  EXPECT_EQ(file["bytes"], size);
  EXPECT_EQ(file["state"], "ready");
  EXPECT_EQ(file["pages"], 1);
  // What the stand-in opened with the file's own key is the PDF as dropped.
  EXPECT_EQ(seen["plain"], dropped["base64"]);
  // Only sealed bytes reached the storage: one piece, no PDF in the clear.
  ASSERT_EQ(seen["stored"].size(), 1u) << seen.dump();
  EXPECT_GT(seen["stored"][0]["size"].get<int>(), size);
  EXPECT_EQ(seen["stored"][0]["clear"], false);
  EXPECT_EQ(seen["puts"], 1);
  EXPECT_EQ(seen["order"], Json::array({"/rpc/assistant/attach", "PUT", "/rpc/assistant/finishAttach"})) << seen.dump();
  EXPECT_EQ(seen["keyFirst"], true) << seen.dump();
}

}  // namespace
}  // namespace zuvo_desktop_lib::e2e_testing
