// The loopback stand-in of the service for end-to-end tests: its command line started with TLS on
// 127.0.0.1 and a throwaway certificate, and the page script (`__zuvoE2E`) that tests evaluate in
// the program's main page. Both come from the stand-in's build (scripts/web build).
#pragma once

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "program.hpp"

namespace zuvo_desktop_lib::e2e_testing {

class FakeService {
 public:
  // `fake_dir`: the stand-in's built folder; `dir`: where its certificate and log go; `args`: more
  // of its command line (e.g. "--token", "t").
  FakeService(const fs::path& fake_dir, const fs::path& dir, const std::vector<std::string>& args = {}) {
    cert_ = dir / "cert.pem";
    const fs::path key = dir / "key.pem";
    auto made = ts::run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                         "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                         "-keyout", key.string(), "-out", cert_.string()},
                        {}, std::chrono::seconds(30));
    EXPECT_TRUE(made && made->ok()) << "openssl could not make a certificate";
    std::vector<std::string> argv{"node", (fake_dir / "cli.mjs").string(), "--tls-cert", cert_.string(), "--tls-key",
                                  key.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    auto child = ts::Child::spawn(argv,
                                  {.stdout_to = ts::Output::pipe(), .stderr_to = ts::Output::file((dir / "fake.log").string()),
                                   .die_with_parent = true});
    EXPECT_TRUE(child) << child.error();
    if (!child) return;
    child_ = std::move(*child);
    char c = 0;
    while (::read(child_.stdout_fd(), &c, 1) == 1 && c != '\n') url_.push_back(c);
  }
  const std::string& url() const { return url_; }
  const fs::path& cert() const { return cert_; }

  // Whether the stand-in and its page script are built.
  static bool built(const fs::path& fake_dir) {
    return fs::exists(fake_dir / "cli.mjs") && fs::exists(fake_dir / "e2e-page.js");
  }
  // A launch of the test build that talks to this stand-in.
  Launch launch() const {
    Launch launch;
    launch.env.emplace_back("ZUVO_E2E_SERVICE", url_);
    launch.env.emplace_back("ZUVO_E2E_CERTIFICATE", cert_.string());
    return launch;
  }
  // A launch whose main page itself calls this stand-in, as a build with a service ships it.
  Launch page_launch() const {
    Launch launch = this->launch();
    launch.env.emplace_back("ZUVO_E2E_PAGE_SERVICE", "1");
    return launch;
  }
  // Evaluates the page script in window `main`, with `window.URL_OF_FAKE` set; `before` runs first.
  void load_page_script(Program& program, const fs::path& fake_dir, const std::string& before = "") const {
    const std::string bundle = slurp(fake_dir / "e2e-page.js");
    program.js("main", before + "\n" + bundle + "\nwindow.URL_OF_FAKE = " + Json(url_).dump() + "; return true;");
  }

 private:
  ts::Child child_;
  fs::path cert_;
  std::string url_;
};

// A test whose program (the test build) is signed in to a stand-in service of its own that
// refuses every call without its token.
class SignedIn : public ::testing::Test {
 protected:
  // More for a start: words added to the stand-in's command line, and variables set on top of
  // (or removed from) the program's environment.
  struct Extras {
    std::vector<std::string> fake_args;
    std::vector<std::pair<std::string, std::string>> env;
    std::vector<std::string> unset;
  };

  // Skips without gnome-keyring-daemon, secret-tool or one of `tools`. Otherwise starts an unlocked
  // keyring of this home holding `session` as the page's session (none when it is empty), the
  // stand-in from `fake_dir` with the token `token`, and the program with the stand-in as its
  // page's service, and waits until the program is ready. Call it under ASSERT_NO_FATAL_FAILURE
  // and return when the test was skipped.
  void start_signed_in(const fs::path& fake_dir, const std::string& token, const std::vector<std::string>& tools = {},
                       std::optional<std::string> session = std::nullopt, const Extras& extras = {}) {
    ASSERT_TRUE(FakeService::built(fake_dir)) << "the fake service is not built: run scripts/web build";
    std::vector<std::string> needed{"gnome-keyring-daemon", "secret-tool"};
    needed.insert(needed.end(), tools.begin(), tools.end());
    if (auto tool = missing_tool(needed)) GTEST_SKIP() << *tool << " is not installed";
    ts::Environment env = ts::Environment::current();
    env.merge(home_.env());
    ASSERT_NO_FATAL_FAILURE(start_keyring(home_, env, keyring_, session.value_or(token)));
    std::vector<std::string> args{"--token", token};
    args.insert(args.end(), extras.fake_args.begin(), extras.fake_args.end());
    fake_ = std::make_unique<FakeService>(fake_dir, home_.root(), args);
    ASSERT_FALSE(fake_->url().empty()) << "the fake service printed no address";
    Launch launch = fake_->page_launch();
    launch.env.insert(launch.env.end(), extras.env.begin(), extras.env.end());
    launch.unset.insert(launch.unset.end(), extras.unset.begin(), extras.unset.end());
    program_ = std::make_unique<Program>(home_, std::move(launch));
    ASSERT_TRUE(program_->ready());
  }

  Home home_;
  ts::Child keyring_;
  std::unique_ptr<FakeService> fake_;
  std::unique_ptr<Program> program_;
};

// A signed-in test with helpers in its page scripts: `page` (JavaScript declarations) comes before
// every body `js` runs in the main window and every condition `wait` waits for there, and `seen`
// (an expression over them: the page's place and text) goes to the log with a condition that
// never held.
class SignedInPage : public SignedIn {
 protected:
  SignedInPage(std::string page, std::string seen) : page_(std::move(page)), seen_(std::move(seen)) {}

  Json js(const std::string& body, milliseconds timeout = milliseconds(30000)) { return program_->js("main", page_ + body, timeout); }
  bool wait(const std::string& condition, milliseconds timeout = milliseconds(60000)) {
    return wait_main(*program_, with_page(condition), page_ + "return " + seen_ + ";", timeout, condition);
  }
  // `expression` over the page helpers, as a condition.
  std::string with_page(const std::string& expression) const {
    return "(() => {" + page_ + "\nreturn Boolean(" + expression + "); })()";
  }

 private:
  std::string page_;
  std::string seen_;
};

// A test whose program (the test build) talks to a stand-in service of its own, with the page
// script loaded in window `main` after `before` ran there.
class WithFakeService : public ::testing::Test {
 protected:
  WithFakeService(fs::path fake_dir, std::string before = "") : fake_dir_(std::move(fake_dir)), before_(std::move(before)) {}

  void SetUp() override {
    ASSERT_TRUE(FakeService::built(fake_dir_)) << "the fake service is not built: run scripts/web build";
    fake_ = std::make_unique<FakeService>(fake_dir_, home_.root());
    ASSERT_FALSE(fake_->url().empty()) << "the fake service printed no address";
    program_ = std::make_unique<Program>(home_, fake_->launch());
    ASSERT_TRUE(program_->ready());
    fake_->load_page_script(*program_, fake_dir_, before_);
  }

  Home home_;
  std::unique_ptr<FakeService> fake_;
  std::unique_ptr<Program> program_;

 private:
  fs::path fake_dir_;
  std::string before_;
};

}  // namespace zuvo_desktop_lib::e2e_testing
