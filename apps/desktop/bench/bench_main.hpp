// The main of the whole-program benchmarks: the private X display, session bus and PulseAudio of
// the end-to-end tests around Google Benchmark's run, and the load average it ended at.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "servers.hpp"

namespace zuvo_desktop_lib::e2e_testing {

inline int run_benchmarks_with_servers(int argc, char** argv) {
  namespace ts = zuvo::test_servers;
  benchmark::Initialize(&argc, argv);
  Servers servers(ts::XvfbDisplay::Options{});
  servers.SetUp();
  if (!servers.running()) return 1;
  benchmark::RunSpecifiedBenchmarks();
  double load[1] = {0};
  std::printf("load average at the end: %.1f on %ld processors\n", getloadavg(load, 1) == 1 ? load[0] : -1.0,
              ::sysconf(_SC_NPROCESSORS_ONLN));
  servers.TearDown();
  benchmark::Shutdown();
  return 0;
}

}  // namespace zuvo_desktop_lib::e2e_testing
