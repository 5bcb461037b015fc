// The feed, the download and the install against a feed served over HTTPS on 127.0.0.1 with a
// throwaway certificate, the package signed by the minisign tool.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "loopback_feed.hpp"

namespace {

using namespace zuvo::updater::testing;

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST_F(Feed, ANewerSignedPackageIsFoundDownloadedAndInstalled) {
  const std::string package = "#!/bin/sh\necho new\n" + std::string(200000, 'x');
  publish("2.0.0", package, std::nullopt, R"({"minimum": "1.0.0"})");
  auto found = up::check_for_update(config_);
  ASSERT_TRUE(found) << found.error();
  ASSERT_TRUE(found->has_value());
  const up::Update& update = **found;
  EXPECT_EQ(update.version, "2.0.0");
  EXPECT_EQ(update.notes, "Notes of 2.0.0");
  EXPECT_EQ(update.current_version, "0.2.0");
  EXPECT_EQ(update.raw_json["minimum"], "1.0.0");
  EXPECT_NE(slurp(www_ / "requests.log").find("/desktop/stable/linux-x86_64.json"), std::string::npos);

  auto bytes = up::download_update(config_, update);
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(*bytes, bytes_of(package));

  // The install writes beside the executable and renames over it.
  const fs::path exe = fs::path(dir_.path()) / "bin/zuvo-desktop";
  fs::create_directories(exe.parent_path());
  write(exe, "old");
  auto installed = up::install_executable(config_.key, update, *bytes, exe);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(slurp(exe), package);
  EXPECT_EQ(fs::status(exe).permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_FALSE(fs::exists(exe.string() + ".update"));

  // Checked again at install: changed bytes or a version that is not newer are refused.
  Bytes changed = *bytes;
  changed[100] ^= 0x20;
  write(exe, "old");
  EXPECT_FALSE(up::install_executable(config_.key, update, changed, exe));
  up::Update same = update;
  same.current_version = "2.0.0";
  auto not_newer = up::install_executable(config_.key, same, *bytes, exe);
  ASSERT_FALSE(not_newer);
  EXPECT_EQ(not_newer.error(), "version 2.0.0 is not newer than 2.0.0");
  EXPECT_EQ(slurp(exe), "old");
}

TEST_F(Feed, NothingNewerTamperedPackagesAndBadFeedsAreRefused) {
  // Not newer: none.
  for (const char* version : {"0.2.0", "0.1.9", "0.2.0-beta.1"}) {
    publish(version, "pkg");
    auto found = up::check_for_update(config_);
    ASSERT_TRUE(found) << found.error();
    EXPECT_FALSE(found->has_value()) << version;
  }

  // The package changed after signing, or signed by another key.
  publish("2.0.0", "the package");
  auto found = up::check_for_update(config_);
  ASSERT_TRUE(found && found->has_value());
  write(www_ / "zuvo-2.0.0", "the packagf");
  auto tampered = up::download_update(config_, **found);
  ASSERT_FALSE(tampered);
  EXPECT_EQ(tampered.error(), "the update's signature does not match its bytes");
  ASSERT_TRUE(run_ok({"minisign", "-G", "-W", "-p", (fs::path(dir_.path()) / "o.pub").string(), "-s",
                      (fs::path(dir_.path()) / "o.key").string()}));
  auto other = up::parse_public_key(slurp(fs::path(dir_.path()) / "o.pub"));
  ASSERT_TRUE(other);
  up::UpdaterConfig other_key = config_;
  other_key.key = *other;
  publish("2.0.0", "the package");
  auto foreign = up::download_update(other_key, **found);
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error(), "the update was signed by another key");

  // Feeds and endpoints that cannot be used.
  struct Case {
    std::string endpoint;
    std::string feed;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"", "", "bad update endpoint: "},
      {"http://127.0.0.1:1/{{target}}.json", "", "bad update endpoint: the address must use https"},
      {config_.endpoint, "[1,2]", "the update feed is not a JSON object"},
      {config_.endpoint, R"({"version": "next"})", "the update feed's version `next` is not a semantic version"},
      {config_.endpoint, R"({"version": "3.0.0", "url": 1, "signature": "x"})", "the update feed has no string `url`"},
      {base_ + "/missing/{{target}}.json", "", " answered status 404"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint + " " + c.feed);
    if (!c.feed.empty()) write(www_ / "desktop/stable/linux-x86_64.json", c.feed);
    up::UpdaterConfig config = config_;
    config.endpoint = c.endpoint;
    auto refused = up::check_for_update(config);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find(c.error), std::string::npos) << refused.error();
  }

  // Without the throwaway certificate the server is not trusted.
  up::UpdaterConfig untrusted = config_;
  untrusted.ca_file.reset();
  publish("2.0.0", "the package");
  EXPECT_FALSE(up::check_for_update(untrusted));
}

}  // namespace
