// The update check and its waits on a test runtime's clock, against a loopback HTTPS feed whose
// packages the minisign tool signs; the install of a package over an executable in a private
// folder (planted links and FIFOs included); the install's steps around a recording run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <future>

#include "desktop_support.hpp"
#include "loopback_feed.hpp"
#include "zuvo/desktop/updates.hpp"
#include "zuvo/logging/testing.hpp"
#include "zuvo/runtime/test_runtime.hpp"

namespace zuvo_desktop_lib {
namespace {

using namespace zuvo::updater::testing;
using std::chrono::seconds;

// The whole content of a descriptor's file, read from its start.
std::string content_of(int fd) {
  std::string out;
  char buf[65536];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, buf, sizeof buf, at);
    if (n <= 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
    at += n;
  }
}

class UpdateLoop : public Feed {
 protected:
  const std::string feed_path = "/desktop/stable/linux-x86_64.json";
  std::shared_ptr<updates::Updates> state = std::make_shared<updates::Updates>();
  std::vector<updates::UpdateInfo> announced;
  zuvo::runtime::TestRuntime rt;

  void start() {
    const fs::path data = fs::path(dir_.path()) / "data";
    recording::DataFolder folder = [data]() -> zuvo::Result<fs::path> { return data; };
    handle_ = rt.spawn(updates::update_loop(state, config_, folder, [this](const updates::UpdateInfo& info) {
      announced.push_back(info);
    }));
    rt.run_until_idle();
  }
  void TearDown() override {
    if (handle_) handle_->abort();
    rt.run_until_idle();
  }

 private:
  std::optional<zuvo::runtime::JoinHandle<void>> handle_;
};

TEST_F(UpdateLoop, WaitsTwentySecondsThenSixHoursAndDownloadsEachUpdateOnce) {
  zuvo::logging::testing::CaptureSink logs;
  publish("0.2.0", "same");
  start();
  rt.advance(seconds(19));
  EXPECT_EQ(count_requests(feed_path), 0u);
  rt.advance(seconds(1));
  EXPECT_EQ(count_requests(feed_path), 1u);
  // Nothing newer: no log line, the next check six hours later.
  EXPECT_TRUE(logs.find("update_check_failed", "zuvo_desktop_lib::updates").empty());
  publish("2.0.0", "package 2");
  rt.advance(seconds(21599));
  EXPECT_EQ(count_requests(feed_path), 1u);
  rt.advance(seconds(1));
  EXPECT_EQ(count_requests(feed_path), 2u);
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_EQ(announced[0], (updates::UpdateInfo{"2.0.0", "Notes of 2.0.0", false}));
  EXPECT_EQ(updates::ready_update_info(*state), announced[0]);
  // The package waits in a file without a name: the data folder shows nothing of it.
  EXPECT_EQ(content_of(state->ready->package.get()), "package 2");
  EXPECT_TRUE(fs::is_empty(fs::path(dir_.path()) / "data"));
  EXPECT_FALSE(state->retry.load());

  // The same update again: read, not downloaded or announced again.
  rt.advance(seconds(21600));
  EXPECT_EQ(count_requests(feed_path), 3u);
  EXPECT_EQ(count_requests("/zuvo-2.0.0"), 1u);
  EXPECT_EQ(announced.size(), 1u);

  // Now required (a raised minimum), its package missing: a warning, the retry after 900 s.
  publish("2.0.0", "package 2", std::nullopt, R"({"minimum": "1.0.0"})");
  fs::remove(www_ / "zuvo-2.0.0");
  rt.advance(seconds(21600));
  EXPECT_EQ(count_requests(feed_path), 4u);
  EXPECT_EQ(logs.find("update_check_failed", "zuvo_desktop_lib::updates").size(), 1u);
  EXPECT_TRUE(state->retry.load());
  EXPECT_FALSE(updates::ready_update_info(*state)->required) << "the old one stays ready";
  write(www_ / "zuvo-2.0.0", "package 2");
  rt.advance(seconds(899));
  EXPECT_EQ(count_requests(feed_path), 4u);
  rt.advance(seconds(1));
  EXPECT_EQ(count_requests(feed_path), 5u);
  ASSERT_EQ(announced.size(), 2u);
  EXPECT_EQ(announced[1], (updates::UpdateInfo{"2.0.0", "Notes of 2.0.0", true}));
  EXPECT_FALSE(state->retry.load());
  // Back to six hours.
  rt.advance(seconds(900));
  EXPECT_EQ(count_requests(feed_path), 5u);
  rt.advance(seconds(21600 - 900));
  EXPECT_EQ(count_requests(feed_path), 6u);
}

TEST_F(UpdateLoop, ATamperedPackageIsRefusedAndLoggedAndNothingBecomesReady) {
  zuvo::logging::testing::CaptureSink logs;
  publish("2.0.0", "the package");
  write(www_ / "zuvo-2.0.0", "the packagf");
  start();
  rt.advance(seconds(20));
  const auto warned = logs.find("update_check_failed", "zuvo_desktop_lib::updates");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].level, zuvo::logging::Level::Warn);
  EXPECT_FALSE(updates::ready_update_info(*state));
  EXPECT_TRUE(announced.empty());
}

// A feed nested 200,000 levels deep, or an older signed package offered as a newer version: a
// warning, nothing ready, and the checks go on.
TEST_F(UpdateLoop, ADeepFeedOrAnUnsignedVersionIsAWarningAndTheChecksGoOn) {
  zuvo::logging::testing::CaptureSink logs;
  write(www_ / "old", "the package of 1.0.0");
  publish("2.0.0", "the package of 1.0.0", sign(www_ / "old", "version:1.0.0"));
  start();
  rt.advance(seconds(20));
  auto warned = logs.find("update_check_failed", "zuvo_desktop_lib::updates");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].level, zuvo::logging::Level::Warn);
  EXPECT_EQ(warned[0].field("error"), "the update's signature is for version 1.0.0, not 2.0.0");
  EXPECT_FALSE(updates::ready_update_info(*state));

  fs::create_directories(www_ / "desktop/stable");
  write(www_ / "desktop/stable/linux-x86_64.json",
        R"({"version": "3.0.0", "url": "x", "signature": "x", "notes": )" + std::string(200000, '[') +
            std::string(200000, ']') + "}");
  rt.advance(seconds(21600));
  warned = logs.find("update_check_failed", "zuvo_desktop_lib::updates");
  ASSERT_EQ(warned.size(), 2u);
  EXPECT_EQ(warned[1].field("error"), "the update feed nests deeper than 128 levels");
  EXPECT_FALSE(updates::ready_update_info(*state));

  publish("2.0.0", "package 2");
  rt.advance(seconds(21600));
  EXPECT_EQ(count_requests(feed_path), 3u);
  EXPECT_EQ(updates::ready_update_info(*state), (updates::UpdateInfo{"2.0.0", "Notes of 2.0.0", false}));
  EXPECT_EQ(announced.size(), 1u);
}

// The install of a package over an executable in a private folder.
class InstallPackage : public Feed {
 protected:
  void SetUp() override {
    Feed::SetUp();
    if (HasFatalFailure()) return;
    bin_ = fs::path(dir_.path()) / "bin";
    fs::create_directories(bin_);
    exe_ = bin_ / "zuvo-desktop";
    write(exe_, "the old program");
    fs::permissions(exe_, fs::perms(0755));
  }

  // A ready update of version 2.0.0 whose package holds `bytes` and is signed as a release is.
  updates::ReadyUpdate ready(const std::string& bytes) {
    write(www_ / "signed", bytes);
    updates::ReadyUpdate out;
    out.update.version = "2.0.0";
    out.update.current_version = "0.2.0";
    out.update.signature = sign(www_ / "signed", "version:2.0.0");
    auto file = updates::new_package_file(fs::path(dir_.path()) / "data");
    EXPECT_TRUE(file) << file.error();
    if (file) {
      out.package = std::move(*file);
      EXPECT_EQ(::pwrite(out.package.get(), bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    }
    return out;
  }

  fs::path bin_;
  fs::path exe_;
};

// Whatever was planted as <exe>.update is replaced, never followed or waited on; a package whose
// bytes changed after it was verified is refused and the executable left as it was.
TEST_F(InstallPackage, PlantedNamesAreNotFollowedAndChangedBytesAreRefused) {
  const std::string package = "#!/bin/sh\necho new\n" + std::string(700000, 'n');
  const fs::path partial = exe_.string() + ".update";
  const fs::path outside = fs::path(dir_.path()) / "outside";
  struct Case {
    const char* name;
    std::function<void()> plant;
  };
  const std::vector<Case> cases = {
      {"nothing", [] {}},
      {"a stale copy", [&] { write(partial, "stale"); }},
      {"a link to a file outside", [&] { fs::create_symlink(outside, partial); }},
      {"a link to a file that is not there", [&] { fs::create_symlink(fs::path(dir_.path()) / "absent", partial); }},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(partial.c_str(), 0600), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write(exe_, "the old program");
    write(outside, "outside, unchanged");
    c.plant();
    const auto update = ready(package);
    // Run apart, so that an install stuck on the FIFO fails the test instead of hanging it.
    auto installing = std::async(std::launch::async, [&] {
      return updates::install_package_at(config_.key, update, exe_);
    });
    if (installing.wait_for(seconds(60)) != std::future_status::ready) {
      // Read what it writes into the FIFO until it ends.
      const int unblock = ::open(partial.c_str(), O_RDONLY | O_NONBLOCK);
      char sink[65536];
      while (installing.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
        if (unblock >= 0) (void)!::read(unblock, sink, sizeof sink);
      }
      if (unblock >= 0) ::close(unblock);
      ADD_FAILURE() << "the install waited on what was planted as " << partial;
      continue;
    }
    auto installed = installing.get();
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_TRUE(slurp(exe_) == package) << "the executable was not replaced by the package";
    EXPECT_EQ(fs::status(exe_).permissions() & fs::perms::all, fs::perms(0755));
    EXPECT_FALSE(fs::exists(fs::symlink_status(partial)));
    EXPECT_TRUE(slurp(outside) == "outside, unchanged") << "the file outside was written";
    EXPECT_FALSE(fs::exists(fs::path(dir_.path()) / "absent"));
  }

  // The package file changed after its download was verified: refused while it is written.
  write(exe_, "the old program");
  auto update = ready(package);
  ASSERT_EQ(::pwrite(update.package.get(), "X", 1, 1000), 1);
  auto refused = updates::install_package_at(config_.key, update, exe_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the update's signature does not match its bytes");
  EXPECT_EQ(slurp(exe_), "the old program");
  EXPECT_FALSE(fs::exists(fs::symlink_status(partial)));
}

// The install's steps around a recording: refused while one runs; a run started while the package
// was written is ended and saved before the restart; a failed install puts the update back.
TEST_F(InstallPackage, ARunStartedDuringTheInstallIsSavedAndAFailedInstallKeepsTheUpdate) {
  using desktop_testing::TestProgram;
  TestProgram program;
  auto state = std::make_shared<updates::Updates>();
  std::vector<std::string> steps;
  std::optional<fs::path> run_folder;
  updates::InstallSteps install;
  install.handle = program.app;
  install.updates = state;
  install.restart = [&] {
    steps.push_back(program.current_recording() ? "restart while recording" : "restart");
  };
  const std::string package = "#!/bin/sh\necho 2.0.0\n";

  // Nothing ready.
  EXPECT_EQ(updates::install_ready_update(install), "No update is ready.");

  // While a run records: refused, the update stays ready.
  state->ready = ready(package);
  desktop_testing::Script before;
  before.tones(1);
  program.starter->add(before.take());
  ASSERT_TRUE(program.start({{"source", "mic"}}));
  install.install = [&](const updates::ReadyUpdate&) -> zuvo::Result<void> {
    steps.push_back("install");
    return zuvo::ok;
  };
  EXPECT_EQ(updates::install_ready_update(install), "Finish the recording first; the update restarts the app.");
  EXPECT_TRUE(state->ready.has_value());
  EXPECT_TRUE(steps.empty());
  ASSERT_TRUE(program.stop());

  // A failed install: its text, the update back in the slot, no restart, the executable as it was.
  install.install = [&](const updates::ReadyUpdate& r) -> zuvo::Result<void> {
    steps.push_back("install");
    return updates::install_package_at(config_.key, r, bin_ / "missing-folder" / "zuvo-desktop");
  };
  const auto failed = updates::install_ready_update(install);
  ASSERT_TRUE(failed);
  EXPECT_NE(failed->find("cannot write "), std::string::npos) << *failed;
  ASSERT_TRUE(state->ready.has_value());
  EXPECT_EQ(updates::ready_update_info(*state), (updates::UpdateInfo{"2.0.0", std::nullopt, false}));
  EXPECT_EQ(steps, std::vector<std::string>{"install"});
  EXPECT_EQ(slurp(exe_), "the old program");

  // A run that starts while the package is written is ended and saved before the restart.
  steps.clear();
  desktop_testing::Script during;
  during.tones(2);
  program.starter->add(during.take());
  install.install = [&](const updates::ReadyUpdate& r) -> zuvo::Result<void> {
    steps.push_back("install");
    const auto started = program.start({{"source", "mic"}});
    if (started) run_folder = (*started)["dir"].get<std::string>();
    return updates::install_package_at(config_.key, r, exe_);
  };
  EXPECT_EQ(updates::install_ready_update(install), std::nullopt);
  EXPECT_EQ(steps, (std::vector<std::string>{"install", "restart"}));
  EXPECT_FALSE(program.current_recording());
  EXPECT_FALSE(state->ready.has_value());
  EXPECT_EQ(slurp(exe_), package);
  ASSERT_TRUE(run_folder);
  const auto manifest = desktop_testing::manifest_json(*run_folder);
  EXPECT_TRUE(manifest["finishedAtMs"].is_number()) << manifest.dump();
}

TEST(UpdaterConfig, AnUnusableKeyIsTheErrorOfEveryCheck) {
  auto config = updates::updater_config("https://127.0.0.1:1/feed.json", "0.2.0", "");
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error(), "the update public key is not base64");
}

}  // namespace
}  // namespace zuvo_desktop_lib
