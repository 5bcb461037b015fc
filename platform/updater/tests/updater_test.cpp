// The feed, the download and the package checks against a feed served over HTTPS on 127.0.0.1
// with a throwaway certificate, the packages signed by the minisign tool.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "loopback_feed.hpp"

namespace {

using namespace zuvo::updater::testing;

// An unnamed file in `dir`, open for reading and writing (closed by the test's end).
class TempFile {
 public:
  explicit TempFile(const fs::path& dir) : fd_(::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600)) {
    EXPECT_GE(fd_, 0) << std::strerror(errno);
  }
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  int fd() const { return fd_; }
  std::string text() const {
    std::string out;
    char buf[65536];
    for (off_t at = 0;;) {
      const ssize_t n = ::pread(fd_, buf, sizeof buf, at);
      if (n <= 0) return out;
      out.append(buf, static_cast<std::size_t>(n));
      at += n;
    }
  }
  void write_text(const std::string& text) {
    EXPECT_EQ(::ftruncate(fd_, 0), 0);
    EXPECT_EQ(::pwrite(fd_, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
  }

 private:
  int fd_;
};

TEST_F(Feed, ANewerSignedPackageIsFoundDownloadedToAFileAndCopiedVerified) {
  const std::string package = "#!/bin/sh\necho new\n" + std::string(600000, 'x');
  publish("2.0.0", package, std::nullopt, R"({"minimum": "1.0.0", "pub_date": "2026-12-14", "other": [[1]]})");
  auto found = up::check_for_update(config_);
  ASSERT_TRUE(found) << found.error();
  ASSERT_TRUE(found->has_value());
  const up::Update& update = **found;
  EXPECT_EQ(update.version, "2.0.0");
  EXPECT_EQ(update.notes, "Notes of 2.0.0");
  EXPECT_EQ(update.current_version, "0.2.0");
  // Only what the program reads is kept of the feed.
  EXPECT_EQ(update.raw_json, nlohmann::json::parse(R"({"minimum": "1.0.0"})"));
  EXPECT_NE(slurp(www_ / "requests.log").find("/desktop/stable/linux-x86_64.json"), std::string::npos);

  TempFile file(dir_.path());
  auto downloaded = up::download_update(config_, update, file.fd());
  ASSERT_TRUE(downloaded) << downloaded.error();
  EXPECT_EQ(file.text(), package);
  EXPECT_TRUE(up::verify_update(config_.key, update, file.fd()));

  // The copy is checked over what it writes.
  TempFile copy(dir_.path());
  auto copied = up::copy_verified(config_.key, update, file.fd(), copy.fd());
  ASSERT_TRUE(copied) << copied.error();
  EXPECT_EQ(copy.text(), package);

  // Checked again from the file: changed bytes or a version that is not newer are refused.
  std::string changed = package;
  changed[100] ^= 0x20;
  file.write_text(changed);
  auto tampered = up::verify_update(config_.key, update, file.fd());
  ASSERT_FALSE(tampered);
  EXPECT_EQ(tampered.error(), "the update's signature does not match its bytes");
  TempFile refused_copy(dir_.path());
  EXPECT_FALSE(up::copy_verified(config_.key, update, file.fd(), refused_copy.fd()));
  file.write_text(package);
  up::Update same = update;
  same.current_version = "2.0.0";
  auto not_newer = up::verify_update(config_.key, same, file.fd());
  ASSERT_FALSE(not_newer);
  EXPECT_EQ(not_newer.error(), "version 2.0.0 is not newer than 2.0.0");
}

// The version offered is the one the release signed: an older signed package offered as newer,
// or a signature that names no version, is refused.
TEST_F(Feed, TheSignedVersionMustBeTheFeedsVersion) {
  write(www_ / "old-package", "the package of 1.0.0");
  struct Case {
    std::string trusted;
    std::string error;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {"version:3.0.0", ""},
      {"timestamp:1765000000\tfile:zuvo\tversion:3.0.0", ""},
      {"version:1.0.0", "the update's signature is for version 1.0.0, not 3.0.0"},
      {"version:3.0.0-rc.1", "the update's signature is for version 3.0.0-rc.1, not 3.0.0"},
      {"timestamp:1765000000\tfile:zuvo\thashed", "the update's signature names no version"},
      {"zuvo 3.0.0", "the update's signature names no version"},
      {"version:", "the update's signature names no version"},
      {"version:3.0.0 version:1.0.0", "the update's signature names more than one version"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trusted);
    publish("3.0.0", "the package of 1.0.0", sign(www_ / "old-package", c.trusted));
    auto found = up::check_for_update(config_);
    ASSERT_TRUE(found && found->has_value());
    TempFile file(dir_.path());
    auto downloaded = up::download_update(config_, **found, file.fd());
    if (c.error.empty()) {
      EXPECT_TRUE(downloaded) << downloaded.error();
    } else {
      ASSERT_FALSE(downloaded);
      EXPECT_EQ(downloaded.error(), c.error);
    }
  }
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
  TempFile tampered_file(dir_.path());
  auto tampered = up::download_update(config_, **found, tampered_file.fd());
  ASSERT_FALSE(tampered);
  EXPECT_EQ(tampered.error(), "the update's signature does not match its bytes");
  ASSERT_TRUE(run_ok({"minisign", "-G", "-W", "-p", (fs::path(dir_.path()) / "o.pub").string(), "-s",
                      (fs::path(dir_.path()) / "o.key").string()}));
  auto other = up::parse_public_key(slurp(fs::path(dir_.path()) / "o.pub"));
  ASSERT_TRUE(other);
  up::UpdaterConfig other_key = config_;
  other_key.key = *other;
  publish("2.0.0", "the package");
  TempFile foreign_file(dir_.path());
  auto foreign = up::download_update(other_key, **found, foreign_file.fd());
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error(), "the update was signed by another key");
  // A package that is not there.
  up::Update missing = **found;
  missing.download_url = base_ + "/nothing-here";
  TempFile missing_file(dir_.path());
  auto absent = up::download_update(config_, missing, missing_file.fd());
  ASSERT_FALSE(absent);
  EXPECT_NE(absent.error().find(" answered status 404"), std::string::npos) << absent.error();
  EXPECT_EQ(missing_file.text(), "") << "an error page is not kept";

  // Feeds and endpoints that cannot be used. A feed nested 200,000 levels deep (about 400 KB) in
  // a member the program does not even read is refused as it is read.
  const std::string deep = R"({"version": "3.0.0", "url": "x", "signature": "x", "extra": )" +
                           std::string(200000, '[') + std::string(200000, ']') + "}";
  std::string at_limit = R"({"version": "3.0.0", "url": "x", "signature": "x", "extra": )" + std::string(127, '[') +
                         std::string(127, ']') + "}";
  std::string past_limit = R"({"version": "3.0.0", "url": "x", "signature": "x", "minimum": )" +
                           std::string(128, '[') + std::string(128, ']') + "}";
  struct Case {
    std::string endpoint;
    std::string feed;
    std::string error;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {"", "", "bad update endpoint: "},
      {"http://127.0.0.1:1/{{target}}.json", "", "bad update endpoint: the address must use https"},
      {config_.endpoint, "[1,2]", "the update feed is not a JSON object"},
      {config_.endpoint, R"({"version": "next"})", "the update feed's version `next` is not a semantic version"},
      {config_.endpoint, R"({"version": "3.0.0", "url": 1, "signature": "x"})", "the update feed has no string `url`"},
      {base_ + "/missing/{{target}}.json", "", " answered status 404"},
      {config_.endpoint, deep, "the update feed nests deeper than 128 levels"},
      {config_.endpoint, past_limit, "the update feed nests deeper than 128 levels"},
      {config_.endpoint, at_limit, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint + " " + c.feed.substr(0, 100));
    if (!c.feed.empty()) write(www_ / "desktop/stable/linux-x86_64.json", c.feed);
    up::UpdaterConfig config = config_;
    config.endpoint = c.endpoint;
    auto checked = up::check_for_update(config);
    if (c.error.empty()) {
      ASSERT_TRUE(checked) << checked.error();
      EXPECT_TRUE(checked->has_value());
      continue;
    }
    ASSERT_FALSE(checked);
    EXPECT_NE(checked.error().find(c.error), std::string::npos) << checked.error();
  }

  // Without the throwaway certificate the server is not trusted.
  up::UpdaterConfig untrusted = config_;
  untrusted.ca_file.reset();
  publish("2.0.0", "the package");
  EXPECT_FALSE(up::check_for_update(untrusted));
}

}  // namespace
