// A small program on the framework for the tests that need whole processes. The mode comes from
// ZUVO_HELPER_MODE so that the command line stays free for what a launch hands over:
//   instance  single instance + deep link; prints "ready <pid>", then one JSON line per second
//             launch: {"args": [...], "cwd": "...", "current": link or null}
//   exit      exits with ZUVO_HELPER_CODE; prints the run events and whether a post still works
//   restart   single instance; counts its starts in ZUVO_HELPER_COUNTER: restarts on the first,
//             exits 0 on the second; prints "start <n> <pid>"
//   fail      the setup hook fails
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "zuvo/webview/app.hpp"
#include "zuvo/webview/plugins/deep_link.hpp"
#include "zuvo/webview/plugins/single_instance.hpp"

using namespace zuvo::webview;

namespace {

class OnePage : public AssetProvider {
 public:
  std::optional<Bytes> get(std::string_view path) const override {
    if (path != "/index.html") return std::nullopt;
    const std::string page = "<!doctype html><title>helper</title>";
    return Bytes(page.begin(), page.end());
  }
  CspPolicy csp() const override { return {{"default-src", "'self'"}}; }
};

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

}  // namespace

int main() {
  const std::string mode = env("ZUVO_HELPER_MODE");
  AppContext context;
  context.identity = {"Helper", "1.0.0", "app.zuvo.helper"};
  context.assets = std::make_shared<OnePage>();
  context.deep_link_schemes = {"zuvo"};

  AppBuilder builder;
  if (mode == "instance" || mode == "restart") {
    builder.plugin(SingleInstance::create([](App& app, const std::vector<std::string>& args, const std::string& cwd) {
      auto* links = app.plugin<DeepLink>();
      if (links != nullptr) links->handle_args(app, args);
      Json line = {{"args", args}, {"cwd", cwd}};
      line["current"] = links != nullptr && links->current() ? Json(*links->current()) : Json();
      say(line.dump());
    }));
    builder.plugin(DeepLink::create());
  }
  builder.setup([mode](App& app) -> zuvo::Result<void> {
    if (mode == "instance") {
      say("ready " + std::to_string(::getpid()));
    } else if (mode == "exit") {
      app.exit(std::atoi(env("ZUVO_HELPER_CODE").c_str()));
    } else if (mode == "restart") {
      const std::string counter = env("ZUVO_HELPER_COUNTER");
      int n = 0;
      std::ifstream(counter) >> n;
      std::ofstream(counter) << n + 1;
      say("start " + std::to_string(n) + " " + std::to_string(::getpid()));
      if (n == 0) {
        app.restart();
      } else {
        app.exit(0);
      }
    } else if (mode == "fail") {
      return zuvo::Err{"the tray could not be built"};
    }
    return zuvo::ok;
  });

  auto built = builder.build(std::move(context));
  if (!built) {
    say("build failed: " + built.error());
    return 2;
  }
  App app = *built;
  const int code = app.run([](App&, const RunEvent& event) {
    switch (event.kind) {
      case RunEvent::Kind::Ready: say("event ready"); break;
      case RunEvent::Kind::ExitRequested: say("event exit-requested " + std::to_string(event.exit_code)); break;
      case RunEvent::Kind::Exit: say("event exit " + std::to_string(event.exit_code)); break;
    }
  });
  auto late = app.post([] {});
  say(late ? std::string("post-after-exit: ok") : "post-after-exit: " + late.error());
  return code;
}
