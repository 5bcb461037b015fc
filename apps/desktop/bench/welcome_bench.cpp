// Launch to the welcome screen's first paint in the real program (its test build) on a private
// Xvfb and session bus, signed out (an empty keyring), with the loopback stand-in service as the
// page's service: from the moment the
// program is started to the mark its welcome screen leaves on the page's timeline once its first
// step is drawn. A fresh home and program per run; the median of the runs is reported.
//
//   ninja -C build zuvo_desktop_welcome_bench && build/apps/desktop/zuvo_desktop_welcome_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "bench_main.hpp"
#include "fake_service.hpp"
#include "program.hpp"
#include "servers.hpp"

namespace zuvo_desktop_lib::e2e_testing {
namespace {

const fs::path kFakeDir = ZUVO_FAKE_SERVICE_DIR;

// The welcome screen's paint mark as wall-clock ms, or null.
constexpr const char* kPainted = R"(
  const m = performance.getEntriesByName('zuvo:welcome-painted');
  return m.length ? performance.timeOrigin + m[0].startTime : null;)";

double wall_ms(std::chrono::system_clock::time_point at) {
  return std::chrono::duration<double, std::milli>(at.time_since_epoch()).count();
}

void WelcomeFirstPaint(benchmark::State& state) {
  if (!FakeService::built(kFakeDir)) {
    state.SkipWithError("the fake service is not built: run scripts/web build");
    return;
  }
  std::vector<double> runs;
  for (auto _ : state) {
    Home home;
    // An empty keyring: signed out.
    ts::Environment env = ts::Environment::current();
    env.merge(home.env());
    ts::Child keyring;
    start_keyring(home, env, keyring);
    if (!keyring.running()) {
      state.SkipWithError("the keyring did not start");
      return;
    }
    FakeService fake(kFakeDir, home.root());
    Launch launch = fake.launch();
    launch.env.emplace_back("ZUVO_E2E_PAGE_SERVICE", "1");
    const auto started = std::chrono::system_clock::now();
    Program program(home, launch);
    if (!program.ready(milliseconds(60000)) ||
        !program.wait_page("main", "performance.getEntriesByName('zuvo:welcome-painted').length === 1", milliseconds(60000))) {
      std::printf("  the page showed: %s\n",
                  program.js("main", "return [document.querySelector('[data-welcome]')?.dataset.welcome ?? null, "
                                     "document.body.innerText.slice(0, 300)];").dump().c_str());
      state.SkipWithError("the welcome screen did not paint");
      return;
    }
    const Json painted = program.js("main", kPainted);
    if (!painted.is_number()) {
      state.SkipWithError("no paint mark");
      return;
    }
    const double ms = painted.get<double>() - wall_ms(started);
    runs.push_back(ms);
    state.SetIterationTime(ms / 1000);
    std::printf("  welcome screen painted %.1f ms after the launch\n", ms);
    (void)program.terminate();
  }
  std::sort(runs.begin(), runs.end());
  const std::size_t mid = runs.size() / 2;
  state.counters["median_ms"] = runs.size() % 2 == 1 ? runs[mid] : (runs[mid - 1] + runs[mid]) / 2;
  state.counters["max_ms"] = runs.back();
}

BENCHMARK(WelcomeFirstPaint)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zuvo_desktop_lib::e2e_testing

int main(int argc, char** argv) { return zuvo_desktop_lib::e2e_testing::run_benchmarks_with_servers(argc, argv); }
