// The update check and its waits on a test runtime's clock, against a loopback HTTPS feed whose
// packages the minisign tool signs.
#include <gtest/gtest.h>

#include "loopback_feed.hpp"
#include "zuvo/desktop/updates.hpp"
#include "zuvo/logging/testing.hpp"
#include "zuvo/runtime/test_runtime.hpp"

namespace zuvo_desktop_lib {
namespace {

using namespace zuvo::updater::testing;
using std::chrono::seconds;

class UpdateLoop : public Feed {
 protected:
  const std::string feed_path = "/desktop/stable/linux-x86_64.json";
  std::shared_ptr<updates::Updates> state = std::make_shared<updates::Updates>();
  std::vector<updates::UpdateInfo> announced;
  zuvo::runtime::TestRuntime rt;

  void start() {
    handle_ = rt.spawn(updates::update_loop(state, config_, [this](const updates::UpdateInfo& info) {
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
  EXPECT_EQ(state->ready->bytes, Bytes({'p', 'a', 'c', 'k', 'a', 'g', 'e', ' ', '2'}));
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

TEST(UpdaterConfig, AnUnusableKeyIsTheErrorOfEveryCheck) {
  auto config = updates::updater_config("https://127.0.0.1:1/feed.json", "0.2.0", "");
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error(), "the update public key is not base64");
}

}  // namespace
}  // namespace zuvo_desktop_lib
