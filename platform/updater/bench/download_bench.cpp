// Memory of an update download: a large signed package from the loopback HTTPS feed is written
// to a file, checked there and copied verified to another file, while the process's peak resident
// memory is watched. Counters: MiB of the package, and the peak resident memory added by the
// download and check and by the verified copy (MiB over the resident memory before each; the
// kernel's peak is reset before each through /proc/self/clear_refs).
//
//   zuvo_updater_bench [--benchmark_filter=...]; ZUVO_BENCH_PACKAGE_MIB sets the size (512).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "loopback_feed.hpp"

namespace {

using namespace zuvo::updater::testing;

// The feed fixture outside a test run.
class BenchFeed : public Feed {
 public:
  void TestBody() override {}
  using Feed::base_;
  using Feed::config_;
  using Feed::dir_;
  using Feed::sign;
  using Feed::SetUp;
  using Feed::www_;
};

// A field of /proc/self/status in KiB.
long status_kib(const std::string& field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
  }
  return -1;
}

void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void UpdateDownloadPeakMemory(benchmark::State& state) {
  const char* size_env = std::getenv("ZUVO_BENCH_PACKAGE_MIB");
  const std::size_t mib = size_env ? std::strtoul(size_env, nullptr, 10) : 512;
  BenchFeed feed;
  feed.SetUp();
  // The package: a file of `mib` MiB, written once (not sparse: every byte is sent).
  const fs::path package = feed.www_ / "zuvo-9.0.0";
  {
    std::ofstream out(package, std::ios::binary);
    std::string block(1 << 20, '\0');
    for (std::size_t i = 0; i < mib; ++i) {
      for (std::size_t j = 0; j < block.size(); j += 4096) block[j] = static_cast<char>(i + j);
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  const std::string signature = feed.sign(package, "version:9.0.0");
  up::Update update;
  update.version = "9.0.0";
  update.current_version = "0.2.0";
  update.download_url = feed.base_ + "/zuvo-9.0.0";
  update.signature = signature;
  double download_added = 0, copy_added = 0;
  for (auto _ : state) {
    const int file = ::open(feed.dir_.path().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    const int copy = ::open(feed.dir_.path().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (file < 0 || copy < 0) {
      state.SkipWithError("no temporary file");
      break;
    }
    reset_peak();
    const long before = status_kib("VmRSS");
    auto downloaded = up::download_update(feed.config_, update, file);
    const long after_download = status_kib("VmHWM");
    reset_peak();
    const long before_copy = status_kib("VmRSS");
    auto copied = up::copy_verified(feed.config_.key, update, file, copy);
    const long after_copy = status_kib("VmHWM");
    ::close(file);
    ::close(copy);
    if (!downloaded || !copied) {
      state.SkipWithError((downloaded ? copied.error() : downloaded.error()).c_str());
      break;
    }
    download_added = static_cast<double>(after_download - before) / 1024.0;
    copy_added = static_cast<double>(after_copy - before_copy) / 1024.0;
  }
  state.counters["package_MiB"] = static_cast<double>(mib);
  state.counters["download_peak_added_MiB"] = download_added;
  state.counters["copy_peak_added_MiB"] = copy_added;
}
BENCHMARK(UpdateDownloadPeakMemory)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
