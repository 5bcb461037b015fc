// A loopback update feed for tests: a folder served over HTTPS on 127.0.0.1 (python3, a
// throwaway certificate made by openssl), a minisign key pair made by the minisign tool, and
// packages signed with it as a release is ("version:<v>" as the trusted comment). Tests only.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "zuvo/test_servers/process.hpp"
#include "zuvo/updater/updater.hpp"

namespace zuvo::updater::testing {

namespace fs = std::filesystem;
namespace ts = zuvo::test_servers;
namespace up = zuvo::updater;
using Bytes = std::vector<std::uint8_t>;
using std::chrono::milliseconds;

inline std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
inline void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// The tools get a generous time: the machine may be busy.
inline bool run_ok(const std::vector<std::string>& argv) {
  auto out = ts::run(argv, {}, milliseconds(120000));
  EXPECT_TRUE(out && out->ok()) << argv[0] << ": " << (out ? out->err : out.error());
  return out && out->ok();
}

class Feed : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = ts::TempDir::create("zuvo-feed-");
    ASSERT_TRUE(dir) << dir.error();
    dir_ = std::move(*dir);
    www_ = fs::path(dir_.path()) / "www";
    fs::create_directories(www_);
    const auto cert = (fs::path(dir_.path()) / "cert.pem").string();
    const auto key = (fs::path(dir_.path()) / "key.pem").string();
    ASSERT_TRUE(run_ok({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                        "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                        key, "-out", cert}));
    ASSERT_TRUE(run_ok({"minisign", "-G", "-W", "-p", (fs::path(dir_.path()) / "k.pub").string(), "-s",
                        (fs::path(dir_.path()) / "k.key").string()}));
    // The helper prints its port once it listens; its errors go to a file shown on failure.
    const std::string server_log = (fs::path(dir_.path()) / "server.log").string();
    auto server = ts::Child::spawn({"python3", ZUVO_UPDATER_TEST_DIR "/https_folder.py", www_.string(), cert, key},
                                   ts::ChildOptions{.stdout_to = ts::Output::pipe(),
                                                    .stderr_to = ts::Output::file(server_log),
                                                    .die_with_parent = true});
    ASSERT_TRUE(server) << server.error();
    server_ = std::move(*server);
    auto port = server_.read_stdout_line(milliseconds(120000));
    ASSERT_TRUE(port) << "the feed's server gave no port: " << port.error() << "\n" << ts::file_tail(server_log);
    base_ = "https://127.0.0.1:" + *port;
    auto pub = up::parse_public_key(slurp(fs::path(dir_.path()) / "k.pub"));
    ASSERT_TRUE(pub) << pub.error();
    config_.endpoint = base_ + "/desktop/stable/{{target}}-{{arch}}.json";
    config_.current_version = "0.2.0";
    config_.key = *pub;
    config_.arch = "x86_64";
    config_.ca_file = cert;
  }

  // The signature file's text of `file`, signed with `trusted` as its trusted comment.
  std::string sign(const fs::path& file, const std::string& trusted) {
    EXPECT_TRUE(run_ok({"minisign", "-S", "-s", (fs::path(dir_.path()) / "k.key").string(), "-m", file.string(), "-x",
                        (fs::path(dir_.path()) / "sig").string(), "-t", trusted}));
    return slurp(fs::path(dir_.path()) / "sig");
  }

  // Publishes `package` as version `version` (signed as a release is unless a signature is given).
  void publish(const std::string& version, const std::string& package, std::optional<std::string> signature = {},
               const std::string& extra = "") {
    write(www_ / ("zuvo-" + version), package);
    if (!signature) signature = sign(www_ / ("zuvo-" + version), "version:" + version);
    fs::create_directories(www_ / "desktop/stable");
    nlohmann::json feed = {{"version", version},
                           {"notes", "Notes of " + version},
                           {"pub_date", "2026-12-14T00:00:00Z"},
                           {"url", base_ + "/zuvo-" + version},
                           {"signature", *signature}};
    if (!extra.empty()) feed.update(nlohmann::json::parse(extra));
    write(www_ / "desktop/stable/linux-x86_64.json", feed.dump());
  }

  ts::TempDir dir_;
  fs::path www_;
  ts::Child server_;
  std::string base_;
  up::UpdaterConfig config_;



  // The paths requested so far, in order.
  std::vector<std::string> requests() const {
    std::vector<std::string> out;
    std::ifstream in(www_ / "requests.log");
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  std::size_t count_requests(const std::string& path) const {
    std::size_t n = 0;
    for (const auto& r : requests()) n += r == path ? 1 : 0;
    return n;
  }
};

}  // namespace zuvo::updater::testing
