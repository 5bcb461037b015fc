// Self-update in the whole program: the test build checks a feed served on 127.0.0.1 over HTTPS
// with a throwaway certificate, its packages signed by the minisign tool; the main page's notice
// card and required-update gate; and a build without an update base. On a private X display,
// session bus and PulseAudio.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "loopback_feed.hpp"
#include "program.hpp"
#include "servers.hpp"

namespace zuvo_desktop_lib::e2e_testing {
namespace {

namespace upt = zuvo::updater::testing;

auto* const servers = ::testing::AddGlobalTestEnvironment(new Servers());

const std::string kTrayMenu = "/org/ayatana/NotificationItem/app_zuvo_main/Menu";
// The product website's host the pages were built with ("" when the build has none).
const std::string kWebsiteHost = ZUVO_E2E_WEBSITE_HOST;

// The labels of the tray's exported menu, as the desktop's tray host reads them.
std::string tray_layout() {
  auto out = ts::run({"gdbus", "call", "--session", "--dest", "app.zuvo", "--object-path", kTrayMenu, "--method",
                      "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "[]"});
  return out && out->ok() ? out->out : std::string();
}

// The main window as it looks, for the record (copied to the file `keep_env` names, when set).
void snapshot(Program& program, const Home& home, const std::string& name, const char* keep_env) {
  const fs::path shot = home.root() / name;
  program.ok({{"op", "snapshot"}, {"window", "main"}, {"path", shot.string()}});
  EXPECT_GT(fs::file_size(shot), 1000u);
  if (const char* keep = std::getenv(keep_env)) fs::copy_file(shot, keep, fs::copy_options::overwrite_existing);
}

// Starts collecting update:ready in the page as window.__updates.
void collect_updates(Program& program) {
  program.js("main",
             "window.__updates = []; await window.__ZUVO__.listen('update:ready', (m) => window.__updates.push(m.payload));"
             " return true;");
}

class UpdateFeed : public upt::Feed {
 protected:
  // The test build pointed at this feed, checking first after `first_wait` seconds.
  Launch launch(int first_wait, std::string program = ZUVO_E2E_PROGRAM) {
    auto key = ts::run({"openssl", "base64", "-A", "-in", (fs::path(dir_.path()) / "k.pub").string()}, {},
                       milliseconds(120000));
    EXPECT_TRUE(key && key->ok());
    Launch l;
    l.program = std::move(program);
    l.env.push_back({"ZUVO_E2E_UPDATES_BASE", base_});
    l.env.push_back({"ZUVO_E2E_UPDATER_PUBKEY", key ? key->out : ""});
    l.env.push_back({"ZUVO_E2E_UPDATES_CA", *config_.ca_file});
    l.env.push_back({"ZUVO_E2E_UPDATES_FIRST_WAIT", std::to_string(first_wait)});
    return l;
  }
};

TEST_F(UpdateFeed, AnUpdateFromTheFeedReachesThePagesTheNoticeCardAndTheTray) {
  publish("9.1.0", "the package of 9.1.0");
  Home home;
  // Fifteen seconds leave the page time to listen before the first check, also on a busy machine.
  Program program(home, launch(15));
  ASSERT_TRUE(program.ready());
  collect_updates(program);
  ASSERT_TRUE(lines_with(program.out(), "update_downloading").empty()) << "the page started too late to listen";
  ASSERT_TRUE(program.wait_page("main", "window.__updates.length > 0", milliseconds(60000))) << program.out();
  EXPECT_EQ(nlohmann::json::parse(program.js("main", "return window.__updates;").dump()),
            nlohmann::json::parse(R"([{"version":"9.1.0","notes":"Notes of 9.1.0","required":false}])"));
  EXPECT_EQ(program.js("main", "return (await window.__ZUVO__.invoke('update_status'))?.version;"), "9.1.0");
  EXPECT_EQ(count_requests("/zuvo-9.1.0"), 1u);

  // The page's notice card offers it.
  ASSERT_TRUE(program.wait_page("main", "!!document.querySelector('[data-notice=\"update-9.1.0\"]')"));
  EXPECT_EQ(program.js("main", "return document.querySelector('[data-notice]').textContent;"),
            "Zuvo 9.1.0 is readyNotes of 9.1.0Restart to update");
  EXPECT_EQ(program.js("main", "return !!document.querySelector('[data-required-update]');"), false);
  snapshot(program, home, "notice.png", "ZUVO_E2E_NOTICE_SCREENSHOT");

  // The tray, read over the session bus.
  ASSERT_TRUE(eventually([&] { return tray_layout().find("'label': <'Restart to update to 9.1.0'>") != std::string::npos; }))
      << tray_layout();
  EXPECT_EQ(lines_with(program.out(), "update_ready").size(), 1u) << program.out();
  EXPECT_EQ(program.terminate(), 0);
}

TEST_F(UpdateFeed, InstallingReplacesTheExecutableAndTheNewOneComesBack) {
  Home home;
  // The program runs from a copy of its own: the install replaces the running executable.
  const fs::path bin = home.root() / "bin";
  fs::create_directories(bin);
  const fs::path executable = bin / "zuvo-desktop-e2e";
  fs::copy_file(ZUVO_E2E_PROGRAM, executable);
  // The new version: a small executable that notes the process it runs in, then becomes the
  // program again.
  const fs::path marker = home.root() / "new-version-ran";
  // A link planted where the package is written first: what it points at stays as it was.
  const fs::path canary = home.root() / "canary";
  upt::write(canary, "not the package");
  fs::create_symlink(canary, executable.string() + ".update");
  const std::string package = "#!/bin/sh\n# zuvo 9.2.0, a test package\necho \"$$\" > \"" + marker.string() +
                              "\"\nexec \"" ZUVO_E2E_PROGRAM "\" \"$@\"\n";
  publish("9.2.0", package);

  Program program(home, launch(1, executable.string()));
  ASSERT_TRUE(program.ready());
  ASSERT_TRUE(eventually(
      [&] { return program.js("main", "return (await window.__ZUVO__.invoke('update_status'))?.version ?? null;") == "9.2.0"; },
      milliseconds(60000)))
      << program.out();
  // The program may be gone before it answers this request.
  program.call({{"op", "eval"}, {"window", "main"}, {"body", "void window.__ZUVO__.invoke('update_install'); return true;"}});

  // The restart ran the new executable in the program's process, and the program answers again.
  ASSERT_TRUE(eventually([&] { return fs::exists(marker) && upt::slurp(marker).size() > 1; }, milliseconds(60000)))
      << program.out();
  EXPECT_EQ(upt::slurp(marker), std::to_string(program.child().pid()) + "\n");
  EXPECT_EQ(upt::slurp(executable), package);
  EXPECT_EQ(fs::status(executable).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  EXPECT_FALSE(fs::exists(fs::symlink_status(executable.string() + ".update")));
  EXPECT_EQ(upt::slurp(canary), "not the package");
  ASSERT_TRUE(program.reconnect());
  EXPECT_EQ(program.js("main", "return document.title;"), "Zuvo");
  EXPECT_EQ(lines_with(program.out(), "update_installing").size(), 1u) << program.out();
  EXPECT_EQ(program.terminate(), 0);
}

TEST_F(UpdateFeed, AFeedNestedTwoHundredThousandLevelsDeepIsAWarning) {
  fs::create_directories(www_ / "desktop/stable");
  upt::write(www_ / "desktop/stable/linux-x86_64.json",
             R"({"version": "9.3.0", "url": "x", "signature": "x", "notes": )" + std::string(200000, '[') +
                 std::string(200000, ']') + "}");
  Home home;
  Program program(home, launch(1));
  ASSERT_TRUE(program.ready());
  ASSERT_TRUE(program.wait_out("update_check_failed", milliseconds(60000))) << program.out();
  const auto warned = lines_with(program.out(), "update_check_failed");
  ASSERT_EQ(warned.size(), 1u) << program.out();
  EXPECT_NE(warned[0].find("WARN"), std::string::npos) << warned[0];
  EXPECT_NE(warned[0].find("the update feed nests deeper than 128 levels"), std::string::npos) << warned[0];
  // The program goes on answering.
  EXPECT_EQ(program.js("main", "return await window.__ZUVO__.invoke('update_status');"), nullptr);
  EXPECT_EQ(program.terminate(), 0);
}

// ---- the gate of the main window ----------------------------------------------------------------

// Records in the page whether the gate has shown since this call.
void watch_gate(Program& program) {
  program.js("main", R"(
    window.__gateSeen = !!document.querySelector('[data-required-update]');
    new MutationObserver(() => {
      if (document.querySelector('[data-required-update]')) window.__gateSeen = true;
    }).observe(document.body, { childList: true, subtree: true });
    return true;)");
}

TEST(Gate, ARequiredUpdateEventBlocksTheWindowAndAFailedInstallOffersTheDownload) {
  Home home;
  Program program(home, {});
  ASSERT_TRUE(program.ready());
  ASSERT_TRUE(program.wait_page("main", "!!document.querySelector('aside p')"));
  program.js("main", "await window.__ZUVO__.emit('update:ready', {version: '3.0.0', notes: null, required: true});"
                     " return true;");
  ASSERT_TRUE(program.wait_page("main", "!!document.querySelector('[data-required-update]')"));
  const Json shown = program.js("main", R"(
    const gate = document.querySelector('[data-required-update]');
    const others = [...document.body.children].filter((c) => c !== gate);
    return [gate.parentElement === document.body, gate.getAttribute('role'),
            document.getElementById(gate.getAttribute('aria-labelledby')).textContent,
            others.length > 0 && others.every((c) => c.hasAttribute('inert')),
            gate.textContent.includes('Zuvo 3.0.0 is downloaded')];)");
  EXPECT_EQ(shown, Json::array({true, "alertdialog", "Update Zuvo to keep using it", true, true})) << shown.dump();
  EXPECT_TRUE(program.wait_page("main", "document.activeElement === document.querySelector('[data-required-update] button')"));
  // The frame behind cannot be reached.
  EXPECT_EQ(program.js("main", "return !!document.getElementById('root').closest('[inert]');"), true);

  program.js("main", "document.querySelector('[data-required-update] button').click(); return true;");
  ASSERT_TRUE(program.wait_page("main", "!!document.querySelector('[data-install-error]')"));
  const Json failed = program.js("main", R"(
    const gate = document.querySelector('[data-required-update]');
    return [gate.querySelector('h1').textContent, gate.querySelector('[data-install-error]').textContent,
            gate.querySelector('button').textContent];)");
  const std::string button = kWebsiteHost.empty() ? "Restart to update" : "Download from " + kWebsiteHost;
  EXPECT_EQ(failed, Json::array({"The update didn't install", "No update is ready.", button})) << failed.dump();
  snapshot(program, home, "gate.png", "ZUVO_E2E_GATE_SCREENSHOT");
  EXPECT_EQ(program.terminate(), 0);
}

#ifndef ZUVO_E2E_UPDATES_BASE_SET
TEST(Gate, ABuildWithoutAnUpdateBaseNeverOpensIt) {
  Home home;
  Program program(home, {});
  ASSERT_TRUE(program.ready());
  ASSERT_TRUE(program.wait_page("main", "!!document.querySelector('aside p')"));
  watch_gate(program);
  // Past the first check's 20 s.
  std::this_thread::sleep_for(std::chrono::seconds(22));
  EXPECT_EQ(program.js("main", "return [window.__gateSeen, await window.__ZUVO__.invoke('update_status')];"),
            Json::array({false, nullptr}));
  EXPECT_EQ(lines_with(program.out(), "updates_off").size(), 1u) << program.out();
  EXPECT_TRUE(lines_with(program.out(), "update_check").empty()) << program.out();
  EXPECT_EQ(program.terminate(), 0);
}
#endif

}  // namespace
}  // namespace zuvo_desktop_lib::e2e_testing
