// Exports of a recording in the real program: the test build signed in by a session token in a
// private, unlocked gnome-keyring, on a private X display and session bus, with the loopback
// stand-in of the service over TLS. A Markdown file the service makes (under a name that reaches
// out of the folder) and a PDF job's file land in the download folder through the page's
// `saveFile` and the native save_download, byte for byte as the stand-in made them.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_service.hpp"
#include "program.hpp"
#include "servers.hpp"
#include "zuvo/seal/keys.hpp"

namespace zuvo_desktop_lib::e2e_testing {
namespace {

namespace zs = zuvo_seal;

const fs::path kFakeDir = ZUVO_FAKE_SERVICE_DIR;
const std::string kToken = "session-token-export-e2e";
const std::string kRecording = "0190a3b4-c5d6-7e8f-9a0b-00000000ab21";
const std::string kTitle = "Launch planning";

auto* const servers = ::testing::AddGlobalTestEnvironment(new Servers());

// Page helpers: the main window's router, the shown dialog, clicks by a control's text, and the
// stand-in's own endpoints.
const std::string kPage = R"(
  const fake = "https://" + globalThis.__ZUVO_E2E_HOSTS__.api;
  const router = () => )" + page_context_value("typeof v.pathname === 'string' && typeof v.push === 'function' && 'canGoBack' in v") + R"(;
  const shown = (e) => e.getClientRects().length > 0;
  const words = (e) => (e?.textContent ?? "").replace(/\s+/g, " ").trim();
  const exportDialog = () => document.querySelector("[data-export-dialog]");
  const press = (e) => { e.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true })); e.click(); return true; };
  const post = (path, body) => fetch(fake + path, { method: "POST", body: JSON.stringify(body) }).then((r) => r.status);
  const calls = async (method) => (await (await fetch(fake + "/__fake/log")).json())
    .filter((e) => e.method === "POST" && e.path === "/rpc/" + method.replace(".", "/"))
    .map((e) => JSON.parse(e.body));
  const toasts = () => [...document.querySelectorAll("[data-toast-id]")].map(words);
  const text = () => document.body.innerText.replace(/\s+/g, " ");
)";

// Bytes of every value, behind a PDF header: what the stand-in's PDF job makes.
std::string pdf_bytes() {
  std::string bytes = "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n";
  for (int round = 0; round < 64; ++round) {
    for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
  }
  return bytes + "\n%%EOF\n";
}

class Export : public SignedInPage {
 protected:
  Export() : SignedInPage(kPage, "router()?.pathname + '\\n' + text().slice(0, 1500)") {}

  void SetUp() override {
    home_.write_config("../user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
    ASSERT_NO_FATAL_FAILURE(start_signed_in(kFakeDir, kToken));
    if (IsSkipped()) return;
    ASSERT_TRUE(wait("router()?.pathname === '/app'"));
  }

};

TEST_F(Export, AMarkdownExportAndAPdfLandInTheDownloadFolderByteForByte) {
  if (IsSkipped() || HasFatalFailure()) return;
  const std::string markdown = "# " + kTitle + "\n\nWe agreed on **March** for the launch.\n\n| Item | Owner |\n|---|---|\n| Freeze | Sam |\n\nتیم بازاریابی\n";
  const std::string pdf = pdf_bytes();
  const Json detail{{"id", kRecording}, {"title", kTitle}, {"kind", "meeting"}, {"status", "ready"},
                    {"recordedAt", {{"$date", "2026-03-20T09:00:00.000Z"}}}, {"durationMs", 60000}, {"organizationId", nullptr},
                    {"placeName", nullptr}, {"place", nullptr}, {"fresh", false}, {"language", "en"}, {"error", nullptr},
                    {"transcript", Json::array({{{"s", 0}, {"e", 6000}, {"sp", 1}, {"t", "Shall we start with the launch date?"}}})},
                    {"liveTranscript", Json::array()}, {"speakerNames", Json::object()}, {"merges", Json::array()}, {"me", nullptr},
                    {"yourNotes", ""}, {"notesMarkdown", "## Decisions\n\n- Launch in March"},
                    {"summaryMarkdown", "We agreed on **March** for the launch."}, {"summaryShape", "auto"},
                    {"actionItems", Json::array()}, {"events", Json::array()}, {"placeId", nullptr}, {"eventId", nullptr},
                    {"runs", Json::array()}, {"versions", 0}, {"mood", nullptr}};
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(pdf.data()), pdf.size());
  // The Markdown file's name from the service reaches out of the folder; it is saved as a plain name.
  const Json exports{{"texts", {{"markdown", {{"text", markdown}, {"filename", "../" + kTitle + ".md"}}}}},
                     {"files", {{"pdf", {{"bytes", zs::encode_base64(bytes)}, {"filename", kTitle + ".pdf"}}}}}};
  ASSERT_EQ(js("return await post('/__fake/state', " + Json{{"recording", {{"detail", detail}}}, {"exports", exports}}.dump() + ");"), 200);

  js("router().push('/app/recordings/" + kRecording + "'); return true;");
  ASSERT_TRUE(wait("document.querySelector('[data-export-button]') !== null"));

  // Markdown: made at once by the service, saved through saveFile.
  js("return press(document.querySelector('[data-export-button]'));");
  ASSERT_TRUE(wait("exportDialog()?.querySelector('[data-export-format=markdown]') != null"));
  js("return press(exportDialog().querySelector('[data-export-format=markdown]'));");
  ASSERT_TRUE(wait("exportDialog().querySelector('[data-export-format=markdown]').getAttribute('aria-checked') === 'true'"));
  js("return press(exportDialog().querySelector('[data-export-start]'));");
  const fs::path downloads = home_.home() / "Downloads";
  const fs::path md = downloads / (kTitle + ".md");
  ASSERT_TRUE(eventually([&] { return fs::exists(md) && fs::file_size(md) == markdown.size(); }, milliseconds(30000)))
      << md << " is not there: " << js("return toasts();").dump();
  EXPECT_EQ(slurp(md), markdown);
  EXPECT_FALSE(fs::exists(home_.home() / (kTitle + ".md"))) << "the service's name reached out of the download folder";
  ASSERT_TRUE(wait("exportDialog() === null && toasts().some((t) => t.includes('Saved " + kTitle + ".md'))"));

  // PDF: a job looked at until it is done, its file fetched from the stand-in's storage.
  js("return press(document.querySelector('[data-export-button]'));");
  ASSERT_TRUE(wait("exportDialog()?.querySelector('[data-export-format=pdf]')?.getAttribute('aria-checked') === 'true'"));
  js("return press(exportDialog().querySelector('[data-export-start]'));");
  const fs::path saved_pdf = downloads / (kTitle + ".pdf");
  ASSERT_TRUE(eventually([&] { return fs::exists(saved_pdf) && fs::file_size(saved_pdf) == pdf.size(); }, milliseconds(60000)))
      << saved_pdf << " is not there: " << js("return toasts();").dump();
  EXPECT_TRUE(slurp(saved_pdf) == pdf) << "the saved PDF differs from the one the service made";
  ASSERT_TRUE(wait("exportDialog() === null && toasts().some((t) => t.includes('Saved " + kTitle + ".pdf'))"));

  const Json made = js("return { text: await calls('recordings.exportText'), pdf: await calls('recordings.exportPdf') };");
  ASSERT_EQ(made["text"].size(), 1u) << made.dump();
  EXPECT_EQ(made["text"][0]["format"], "markdown");
  ASSERT_EQ(made["pdf"].size(), 1u) << made.dump();
  EXPECT_EQ(made["pdf"][0]["layout"], "report");
  EXPECT_EQ(made["pdf"][0]["parts"], Json::array({"summary", "notes"})) << made.dump();
}

}  // namespace
}  // namespace zuvo_desktop_lib::e2e_testing
