// Importing recordings made elsewhere in the real program: the test build signed in by a session
// token in a fresh home's unlocked gnome-keyring, on a private X display and session bus, with the
// loopback stand-in of the service over TLS and its storage. An Ogg file and an MP4 made with
// ffmpeg are handed to the import dialog as Files the page builds from the stand-in's bytes; the
// web view reads their lengths (WebKitGTK's GStreamer, MP4 through the libav decoders), seals each
// under one data key and sends it, and the stand-in opens both parts with the key it unwraps.
// A disabled test measures sealing a 600 MB import in the web view.
#include <atomic>
#include <cmath>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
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
const std::string kToken = "session-token-import-e2e";

auto* const servers = ::testing::AddGlobalTestEnvironment(new Servers());

// Page helpers: the route, the stand-in's endpoints, the import dialog and clicks by a control's
// name (the page keeps short words together with no-break spaces).
const std::string kPage = R"(
  const fake = "https://" + globalThis.__ZUVO_E2E_HOSTS__.api;
  const words = (e) => (e?.textContent ?? "").replace(/\s+/g, " ").trim();
  const route = () => ()" + page_context_value("typeof v.pathname === 'string' && typeof v.push === 'function' && 'canGoBack' in v") + R"()?.pathname ?? null;
  const dialog = () => document.querySelector("[data-import-dialog]");
  const named = (root, name) => [...root.querySelectorAll("button, [role=menuitem]")]
    .find((e) => (e.getAttribute("aria-label") ?? words(e)).replace(/\u00a0/g, " ") === name) ?? null;
  const press = (e) => { if (!e) throw new Error("nothing to press"); e.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true })); e.click(); return true; };
  const summary = () => words(document.querySelector("[data-import-summary]")).replace(/\u00a0/g, " ");
  const calls = async (method) => (await (await fetch(fake + "/__fake/log")).json())
    .filter((e) => e.method === "POST" && e.path === "/rpc/" + method.replace(".", "/"))
    .map((e) => JSON.parse(e.body));
  const text = () => document.body.innerText.replace(/\s+/g, " ");
)";

// Runs a tool that must succeed.
void tool(const std::vector<std::string>& argv) {
  auto ran = ts::run(argv, {}, milliseconds(120000));
  ASSERT_TRUE(ran && ran->ok()) << argv[0] << ": " << (ran ? ran->err : ran.error());
}

std::string base64_of(const fs::path& file) {
  const std::string bytes = slurp(file);
  return zs::encode_base64(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

class Import : public SignedInPage {
 protected:
  Import() : SignedInPage(kPage, "route() + '\\n' + text().slice(0, 1500)") {}

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(start_signed_in(kFakeDir, kToken, {"ffmpeg"}));
    if (IsSkipped()) return;
    ASSERT_TRUE(wait(kPageAdapter + " !== null && route() === '/app' && document.querySelector('[data-home-screen]') !== null"));
  }

  Json js(const std::string& body, milliseconds timeout = milliseconds(60000)) { return SignedInPage::js(body, timeout); }
};

TEST_F(Import, AnOggAndAnMp4ImportWithLengthsReadByTheWebView) {
  if (IsSkipped() || HasFatalFailure()) return;
  // 2.5 s of Opus in Ogg and 3 s of AAC in MP4.
  const fs::path dir = home_.root() / "import";
  fs::create_directories(dir);
  const fs::path ogg = dir / "Call part 1.ogg";
  const fs::path mp4 = dir / "Call part 2.mp4";
  ASSERT_NO_FATAL_FAILURE(tool({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=2.5", "-c:a", "libopus", ogg.string()}));
  ASSERT_NO_FATAL_FAILURE(tool({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=660:duration=3", "-c:a", "aac", mp4.string()}));
  const auto hand_over = [&](const fs::path& file) {
    return js("return (await fetch(fake + '/__fake/files', { method: 'POST', body: JSON.stringify({ name: " + Json(file.filename().string()).dump() +
              ", base64: " + Json(base64_of(file)).dump() + " }) })).status;");
  };
  ASSERT_EQ(hand_over(ogg), 200);
  ASSERT_EQ(hand_over(mp4), 200);

  // A fresh HOME has no GStreamer registry yet: the web process's first media element scans every
  // plugin (the libav decoders are hundreds), which on a busy machine outlasts the dialog's 5 s
  // for reading a length. A user's machine has the registry from the first playback on, so the
  // scan is done here, once, before the dialog reads any length.
  ASSERT_EQ(js(R"(
    const blob = await (await fetch(fake + "/__fake/files/" + encodeURIComponent("Call part 2.mp4"))).blob();
    const media = document.createElement("video");
    const url = URL.createObjectURL(blob);
    media.preload = "metadata";
    media.muted = true;
    const read = await new Promise((resolve) => {
      media.onloadedmetadata = () => resolve(true);
      media.onerror = () => resolve(false);
      media.src = url;
    });
    media.removeAttribute("src");
    media.load();
    URL.revokeObjectURL(url);
    return read;
  )", milliseconds(120000)), true);

  // The dialog from home's "More" menu; the files as a picker hands them over, the MP4 first.
  js("return press(named(document, 'More'));");
  ASSERT_TRUE(wait("document.querySelector('[data-import-entry]') !== null"));
  js("return press(document.querySelector('[data-import-entry]'));");
  ASSERT_TRUE(wait("dialog() !== null && document.querySelector('[data-import-input]') !== null"));
  const Json handed = js(R"(
    const file = async (name, type) => new File([await (await fetch(fake + "/__fake/files/" + encodeURIComponent(name))).arrayBuffer()], name, { type, lastModified: 1767000000000 });
    // WebKitGTK's DataTransfer made by a page lists no files, so the input shows these as its own.
    const picked = [await file("Call part 2.mp4", "video/mp4"), await file("Call part 1.ogg", "audio/ogg")];
    const input = document.querySelector("[data-import-input]");
    Object.defineProperty(input, "files", { value: picked, configurable: true });
    input.dispatchEvent(new Event("change", { bubbles: true }));
    return picked.filter((f) => f.size > 0).length;
  )");
  ASSERT_EQ(handed, 2);
  // The lengths as the web view reads them: the MP4's through the libav decoders; WebKitGTK gives
  // no finite length for this Ogg Opus file, which is then kept as unknown.
  const std::string lengths = "[...dialog().querySelectorAll('[data-import-file]')].map((li) => li.getAttribute('data-import-length'))";
  ASSERT_TRUE(wait(lengths + ".every((l) => l !== 'reading')"));
  const Json read = js("return " + lengths + ";");
  ASSERT_EQ(read.size(), 2u);
  ASSERT_NE(read[1], "unknown") << "the web view read no length for the MP4";
  EXPECT_NEAR(std::stod(read[1].get<std::string>()), 3000, 100) << read.dump();
  const bool ogg_known = read[0] != "unknown";
  std::cout << "lengths read by the web view (ms): " << read.dump() << std::endl;
  // The Ogg's length, when the web view gives one, is its estimate (on a busy machine it has read
  // 1,994 ms of this 2,500 ms file): the dialog carries on with what it was given.
  const double ogg_ms = ogg_known ? std::stod(read[0].get<std::string>()) : 0;
  if (ogg_known) {
    const long total_s = std::lround((ogg_ms + std::stod(read[1].get<std::string>())) / 1000);
    EXPECT_EQ(js("return summary();"), "2 files · " + std::to_string(total_s / 60) + ":" + (total_s % 60 < 10 ? "0" : "") + std::to_string(total_s % 60))
        << read.dump();
  } else {
    EXPECT_EQ(js("return summary();"), "2 files") << read.dump();
  }
  EXPECT_EQ(js("return [...dialog().querySelectorAll('[data-import-file]')].map((li) => words(li.querySelector('[dir=auto]')));"),
            Json::array({"Call part 1.ogg", "Call part 2.mp4"}));

  js("return press(named(dialog(), 'Transcribe 2 files'));");
  ASSERT_TRUE(wait("dialog() === null && /^\\/app\\/recordings\\//.test(route() ?? '')", milliseconds(120000)));

  const Json registered = js("return await calls('recordings.importAudio');");
  ASSERT_EQ(registered.size(), 2u) << registered.dump();
  const std::string id = registered[0]["id"].get<std::string>();
  EXPECT_EQ(js("return route();"), "/app/recordings/" + id);
  EXPECT_EQ(registered[0]["mime"], "audio/ogg");
  EXPECT_EQ(registered[1]["mime"], "video/mp4");
  EXPECT_EQ(registered[0]["title"], "Call part 1");
  EXPECT_NEAR(registered[1]["durationMs"].get<double>(), 3000, 100) << registered.dump();
  if (ogg_known) {
    EXPECT_NEAR(registered[0]["durationMs"].get<double>(), ogg_ms, 1) << registered.dump();
    EXPECT_EQ(registered[0]["totalMs"], registered[0]["durationMs"].get<int>() + registered[1]["durationMs"].get<int>());
  } else {
    // an unknown length is left out, and so is the total
    EXPECT_FALSE(registered[0].contains("durationMs")) << registered.dump();
    EXPECT_FALSE(registered[0].contains("totalMs")) << registered.dump();
  }

  // The stand-in unwrapped the data key and opened both stored parts into the very files.
  const Json imports = js("return await (await fetch(fake + '/__fake/imports')).json();");
  ASSERT_EQ(imports.size(), 1u) << imports.dump().substr(0, 500);
  const Json& finished = imports[0]["finished"];
  ASSERT_TRUE(finished.is_array() && finished.size() == 2) << imports.dump().substr(0, 500);
  EXPECT_EQ(finished[0]["position"], 0);
  EXPECT_EQ(finished[0]["plain"], base64_of(ogg));
  EXPECT_EQ(finished[1]["position"], 1);
  EXPECT_EQ(finished[1]["plain"], base64_of(mp4));
}

// The resident size, in kB, of the largest of the web content processes now.
long web_process_rss_kb() {
  long largest = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    if (!comm || !std::getline(comm, name) || name.rfind("WebKitWebProces", 0) != 0) continue;
    std::ifstream status(entry.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("VmRSS:", 0) == 0) largest = std::max(largest, std::stol(line.substr(6)));
    }
  }
  return largest;
}

// The highest of web_process_rss_kb while `work` runs, in MB.
template <typename Work>
double peak_web_process_mb(Work&& work) {
  std::atomic<bool> done{false};
  std::atomic<long> peak_kb{web_process_rss_kb()};
  std::thread sampler([&] {
    while (!done) {
      peak_kb = std::max(peak_kb.load(), web_process_rss_kb());
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  work();
  done = true;
  sampler.join();
  return static_cast<double>(peak_kb.load()) / 1024.0;
}

// Sealing an import of nearly 600 MB (slice reads into a Blob) in the program's web view next to
// the 30 MB figure; WebKitGTK reports no JS heap to the page, so the web process's largest
// resident size stands beside it. Figures only.
TEST_F(Import, DISABLED_SealingA600MbImport) {
  if (IsSkipped() || HasFatalFailure()) return;
  fake_->load_page_script(*program_, kFakeDir);
  Json figures;
  const double rss_before = static_cast<double>(web_process_rss_kb()) / 1024.0;
  const double rss_peak = peak_web_process_mb([&] { figures = js("return await window.__zuvoE2E.benchImportSealing();", milliseconds(1200000)); });
  const Json small = js("return await window.__zuvoE2E.benchSealing(30, 3);", milliseconds(600000));
  std::cout << "WebKitGTK, 600 MB import sealed from slices: " << figures.dump() << "; web process resident before " << rss_before
            << " MB, highest " << rss_peak << " MB; 30 MB piece, MB/s: " << small.dump() << std::endl;
  EXPECT_TRUE(figures.is_object()) << figures.dump();
}

}  // namespace
}  // namespace zuvo_desktop_lib::e2e_testing
