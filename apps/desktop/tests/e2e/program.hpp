// The running program for end-to-end tests: the test build of the program (the shipped start plus
// the test control) or the shipped executable, started as a child process with a fresh home and
// XDG folders, its standard output and error in files, and the control socket.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "zuvo/test_servers/process.hpp"

namespace zuvo_desktop_lib::e2e_testing {

namespace fs = std::filesystem;
namespace ts = zuvo::test_servers;
using Json = nlohmann::ordered_json;
using std::chrono::milliseconds;

inline std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Polls `predicate` every 20 ms until it holds or `timeout` passes.
inline bool eventually(const std::function<bool()>& predicate, milliseconds timeout = milliseconds(20000)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (predicate()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(milliseconds(20));
  }
}

// A fresh home: HOME and the XDG configuration, data, cache and state folders under it.
class Home {
 public:
  Home() {
    auto made = ts::TempDir::create("zuvo-e2e-");
    EXPECT_TRUE(made) << made.error();
    if (made) dir_ = std::move(*made);
    fs::create_directories(home() / ".config");
    fs::create_directories(home() / ".local/share");
  }
  fs::path root() const { return dir_.path(); }
  fs::path home() const { return root() / "home"; }
  fs::path config() const { return home() / ".config/app.zuvo"; }
  fs::path data() const { return home() / ".local/share/app.zuvo"; }
  std::vector<std::pair<std::string, std::string>> env() const {
    return {{"HOME", home().string()},
            {"XDG_CONFIG_HOME", (home() / ".config").string()},
            {"XDG_DATA_HOME", (home() / ".local/share").string()},
            {"XDG_CACHE_HOME", (home() / ".cache").string()},
            {"XDG_STATE_HOME", (home() / ".local/state").string()}};
  }
  void write_config(const std::string& name, const std::string& text) const {
    fs::create_directories(config());
    std::ofstream(config() / name, std::ios::binary) << text;
  }

 private:
  ts::TempDir dir_;
};

struct Launch {
  std::string program = ZUVO_E2E_PROGRAM;  // or ZUVO_SHIPPED_PROGRAM
  std::vector<std::string> args;
  // Set on top of the test's environment (after ZUVO_LOG and NO_COLOR were removed).
  std::vector<std::pair<std::string, std::string>> env = {{"NO_COLOR", "1"}};
  std::vector<std::string> unset;
  bool control = true;
};

class Program {
 public:
  Program(const Home& home, Launch launch) : launch_(std::move(launch)) {
    const fs::path dir = home.root() / ("run-" + std::to_string(++counter()));
    fs::create_directories(dir);
    out_ = dir / "stdout";
    err_ = dir / "stderr";
    socket_ = dir / "control";
    ts::Environment env = ts::Environment::current();
    env.unset("ZUVO_LOG").unset("NO_COLOR").set("NO_AT_BRIDGE", "1").merge(home.env());
    if (launch_.control) env.set("ZUVO_E2E_CONTROL", socket_.string());
    env.merge(launch_.env);
    for (const auto& name : launch_.unset) env.unset(name);
    std::vector<std::string> argv{launch_.program};
    argv.insert(argv.end(), launch_.args.begin(), launch_.args.end());
    auto child = ts::Child::spawn(argv, ts::ChildOptions{.env = env,
                                                         .stdout_to = ts::Output::file(out_.string()),
                                                         .stderr_to = ts::Output::file(err_.string())});
    EXPECT_TRUE(child) << child.error();
    if (child) child_ = std::move(*child);
  }
  ~Program() {
    if (fd_ >= 0) ::close(fd_);
    child_.stop(milliseconds(20000));
  }

  // Connects to the control and waits until window `main` has its page with the bridge, each
  // for up to `timeout` (on a busy machine the first page can take longer than the control's
  // default wait).
  bool ready(milliseconds timeout = milliseconds(30000)) {
    const bool connected = eventually([&] { return connect() || !child_.running(); }, timeout) && fd_ >= 0;
    if (!connected) {
      ADD_FAILURE() << "no control connection; stderr:\n" << err() << "\nstdout:\n" << out();
      return false;
    }
    const Json waited = call({{"op", "wait"},
                              {"window", "main"},
                              {"condition", "window.__ZUVO__ !== undefined"},
                              {"timeout_ms", timeout.count()}});
    EXPECT_EQ(waited["ok"], true) << waited.dump();
    return waited["ok"] == true;
  }

  // After the program replaced its own image (a restart): drops the old control connection and
  // waits for the new one, as ready() does.
  bool reconnect(milliseconds timeout = milliseconds(60000)) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    return ready(timeout);
  }

  // One control request and its answer ({"ok": false, "error": ...} when the program is gone).
  Json call(const Json& request) {
    if (fd_ < 0) return Json{{"ok", false}, {"error", "not connected"}};
    const std::string line = request.dump() + "\n";
    if (::write(fd_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      return Json{{"ok", false}, {"error", "control write failed"}};
    }
    std::string answer;
    char c = 0;
    while (::read(fd_, &c, 1) == 1) {
      if (c == '\n') return Json::parse(answer);
      answer.push_back(c);
    }
    return Json{{"ok", false}, {"error", "control closed"}};
  }

  // The value of an async function body run in the window's page; a failure fails the test.
  Json js(const std::string& window, const std::string& body, milliseconds timeout = milliseconds(15000)) {
    const Json answer = call({{"op", "eval"}, {"window", window}, {"body", body}, {"timeout_ms", timeout.count()}});
    EXPECT_EQ(answer["ok"], true) << window << ": " << answer.dump();
    return answer.contains("value") ? answer["value"] : Json();
  }
  bool wait_page(const std::string& window, const std::string& condition, milliseconds timeout = milliseconds(20000)) {
    const Json answer =
        call({{"op", "wait"}, {"window", window}, {"condition", condition}, {"timeout_ms", timeout.count()}});
    EXPECT_EQ(answer["ok"], true) << window << ": " << condition << ": " << answer.dump();
    return answer["ok"] == true;
  }
  Json ok(const Json& request) {
    const Json answer = call(request);
    EXPECT_EQ(answer["ok"], true) << request.dump() << " -> " << answer.dump();
    return answer.contains("value") ? answer["value"] : Json();
  }

  // {label -> {visible, decorated, minimized}}
  Json windows() {
    Json out = Json::object();
    for (const auto& w : ok({{"op", "windows"}})) out[w["label"].get<std::string>()] = w;
    return out;
  }

  std::string out() const { return slurp(out_); }
  std::string err() const { return slurp(err_); }
  bool wait_out(const std::string& needle, milliseconds timeout = milliseconds(20000)) {
    return eventually([&] { return out().find(needle) != std::string::npos; }, timeout);
  }

  ts::Child& child() { return child_; }
  // SIGTERM, then the exit status (nullopt when it did not end within `timeout`).
  std::optional<int> terminate(milliseconds timeout = milliseconds(60000)) {
    child_.signal(SIGTERM);
    return child_.wait_for(timeout);
  }

 private:
  static int& counter() {
    static int n = 0;
    return n;
  }
  bool connect() {
    if (fd_ >= 0) return true;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_.c_str(), sizeof(address.sun_path) - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      return false;
    }
    fd_ = fd;
    return true;
  }

  Launch launch_;
  fs::path out_, err_, socket_;
  ts::Child child_;
  int fd_ = -1;
};

// A script expression for the value of the first context provider in the main page's committed
// component tree whose value `v` passes `test` (null before the page has mounted one). The container
// keeps the root fiber it was made with; React swaps its two root fibers on each commit, so the
// committed tree is the one the fiber root names as current.
inline std::string page_context_value(const std::string& test) {
  return R"((() => {
  const root = document.getElementById('root');
  const key = root && Object.keys(root).find((k) => k.startsWith('__reactContainer$'));
  const stack = key ? [root[key].stateNode.current] : [];
  while (stack.length) {
    const fiber = stack.pop();
    if (!fiber) continue;
    const v = fiber.memoizedProps?.value;
    if (v && ()" + test + R"()) return v;
    stack.push(fiber.sibling, fiber.child);
  }
  return null;
})())";
}

// The platform adapter the main page hands its screens.
inline const std::string kPageAdapter =
    page_context_value("typeof v.useRouter === 'function' && typeof v.openExternal === 'function'");

// Lines of `text` that contain `needle`.
inline std::vector<std::string> lines_with(const std::string& text, const std::string& needle) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (line.find(needle) != std::string::npos) out.push_back(line);
    start = end + 1;
  }
  return out;
}

// The shows of a window that came on screen after the wait for a page that never painted, but for
// each window's first one. A first show waits for a new web process to start and paint, which on a
// loaded machine can outlast the wait; a later show of a page that has painted must never wait, so
// a paint report that no longer arrives still shows up here from the second show on.
inline std::vector<std::string> repeated_unpainted_shows(const std::string& out) {
  std::vector<std::string> repeated;
  std::vector<std::string> seen;
  for (const auto& line : lines_with(out, "window_shown_unpainted")) {
    const auto at = line.find("window=");
    const std::string window = at == std::string::npos ? line : line.substr(at, line.find(' ', at) - at);
    if (std::find(seen.begin(), seen.end(), window) != seen.end()) repeated.push_back(line);
    else seen.push_back(window);
  }
  return repeated;
}

// The time stamp at the start of one of the program's log lines ("2026-01-02T03:04:05.123456Z").
inline std::optional<std::chrono::system_clock::time_point> log_time(const std::string& line) {
  std::smatch stamp;
  if (!std::regex_search(line, stamp, std::regex(R"((\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)\.(\d{6})Z)"))) {
    return std::nullopt;
  }
  std::tm t{};
  t.tm_year = std::stoi(stamp[1]) - 1900;
  t.tm_mon = std::stoi(stamp[2]) - 1;
  t.tm_mday = std::stoi(stamp[3]);
  t.tm_hour = std::stoi(stamp[4]);
  t.tm_min = std::stoi(stamp[5]);
  t.tm_sec = std::stoi(stamp[6]);
  return std::chrono::system_clock::from_time_t(timegm(&t)) + std::chrono::microseconds(std::stol(stamp[7]));
}

// The time since a recording began, for comparing with the recording's own length. The run's
// start is a wall-clock stamp (`startedAtMs`); it is read against the wall clock once, when the
// clock is made, and from then on time is counted on the steady clock. A virtual machine that is
// paused steps its wall clock forward afterwards, while the sound server's clock, and so the
// recording's samples, did not run through the pause: spans of the wall clock would count it.
class RunClock {
 public:
  static std::int64_t now_ms() {
    return std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
  }
  explicit RunClock(std::int64_t started_at_ms)
      : began_(std::chrono::steady_clock::now() -
               milliseconds(std::chrono::duration_cast<milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch()).count() -
                            started_at_ms)) {}
  std::int64_t elapsed_ms() const {
    return std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - began_).count();
  }
  // The start on the steady clock, in ms (CLOCK_MONOTONIC, which the fake service's `mono`
  // stamps read too).
  std::int64_t began_ms() const {
    return std::chrono::duration_cast<milliseconds>(began_.time_since_epoch()).count();
  }

 private:
  std::chrono::steady_clock::time_point began_;
};

// The first of `tools` not on the PATH, if any (a test skips without it).
inline std::optional<std::string> missing_tool(const std::vector<std::string>& tools) {
  for (const std::string& tool : tools) {
    auto found = ts::run({"sh", "-c", "command -v " + tool});
    if (!found || !found->ok()) return tool;
  }
  return std::nullopt;
}

// A page condition: its fonts are in and its finite animations and transitions have run.
inline const std::string kPageSettled =
    "document.fonts.status === 'loaded' && document.getAnimations().every((a) => a.playState !== 'running' || "
    "!Number.isFinite(a.effect?.getComputedTiming().endTime))";

// Saves a screenshot of window `main` as <folder>/<name>.png (the folder made if need be) and
// prints where it went.
inline fs::path snapshot_main(Program& program, const fs::path& folder, const std::string& name) {
  fs::create_directories(folder);
  const fs::path path = folder / (name + ".png");
  program.ok({{"op", "snapshot"}, {"window", "main"}, {"path", path.string()}});
  std::cout << "screenshot: " << path << std::endl;
  return path;
}

// Waits until the script expression `expression` holds in window `main`. When it does not within
// `timeout`, fails the test with `condition` (what the test waited for, as it reads), the control's
// answer, what the function body `seen` returns in the page and the start of the program's
// standard error.
inline bool wait_main(Program& program, const std::string& expression, const std::string& seen, milliseconds timeout,
                      const std::string& condition) {
  const Json answer =
      program.call({{"op", "wait"}, {"window", "main"}, {"condition", expression}, {"timeout_ms", timeout.count()}});
  if (answer.value("ok", false)) return true;
  const Json shown = program.call({{"op", "eval"}, {"window", "main"}, {"body", seen}});
  ADD_FAILURE() << "never held: " << condition << " (" << answer.dump().substr(0, 300) << ")\nthe page: " << shown.dump()
                << "\nstderr:\n" << program.err().substr(0, 6000);
  return false;
}

// Writes `text` to `path`, making its folders first.
inline void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Makes a stand-in browser this home's handler of https addresses: each address it is asked to
// open is appended, one per line, to `opened`.
inline void install_test_browser(const Home& home, const fs::path& opened) {
  const fs::path browser = home.root() / "browser.sh";
  write_text(browser, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened.string() + "'\n");
  fs::permissions(browser, fs::perms::owner_all);
  write_text(home.home() / ".local/share/applications/zuvo-e2e-browser.desktop",
             "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" + browser.string() +
                 " %u\nMimeType=x-scheme-handler/https;\nNoDisplay=true\n");
  write_text(home.home() / ".config/mimeapps.list", "[Default Applications]\nx-scheme-handler/https=zuvo-e2e-browser.desktop\n");
}

// Starts into `keyring` an unlocked gnome-keyring of `home` on the session bus of `env` (its output
// in keyring.log under the home; the password from a file of its own, which the daemon reads when
// it gets to it) and waits until that daemon owns the Secret Service name (not one of an earlier
// test still leaving). With a `token`, stores it as the session the page's token store reads
// (service "app.zuvo", user "session").
inline void start_keyring(const Home& home, const ts::Environment& env, ts::Child& keyring, const std::string& token = {}) {
  const fs::path password = home.root() / "keyring-password";
  std::ofstream(password, std::ios::trunc) << "keyring-password";
  const std::string log = (home.root() / "keyring.log").string();
  auto daemon = ts::Child::spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
                                 {.env = env,
                                  .stdout_to = ts::Output::file(log),
                                  .stderr_to = ts::Output::file(log),
                                  .stdin_path = password.string(),
                                  .die_with_parent = true});
  ASSERT_TRUE(daemon) << daemon.error();
  keyring = std::move(*daemon);
  const std::string pid = "uint32 " + std::to_string(keyring.pid());
  ASSERT_TRUE(eventually([&] {
    auto owner = ts::run({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                          "org.freedesktop.DBus.GetConnectionUnixProcessID", "string:org.freedesktop.secrets"},
                         {.env = env});
    return owner && owner->ok() && owner->out.find(pid) != std::string::npos;
  })) << slurp(log);
  if (token.empty()) return;
  const fs::path secret = home.root() / "secret";
  std::ofstream(secret, std::ios::trunc) << token;
  auto stored = ts::run({"secret-tool", "store", "--label=Zuvo session", "service", "app.zuvo", "username", "session"},
                        {.env = env, .stdin_path = secret.string()}, milliseconds(20000));
  ASSERT_TRUE(stored && stored->ok()) << "secret-tool could not store the token: " << (stored ? stored->err : stored.error());
}

}  // namespace zuvo_desktop_lib::e2e_testing
