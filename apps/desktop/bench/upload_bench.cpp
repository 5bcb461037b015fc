// upload_waiting in the real program (its test build) on a private Xvfb, session bus and
// PulseAudio, over ZUVO_UPLOAD_BENCH_FOLDERS (default 12) waiting run folders whose upload.json
// each holds a state of about ZUVO_UPLOAD_BENCH_MB (default 11) megabytes as upload_mark writes it
// (two-space indented): an object with a null `outcome` and a transcript of small word objects.
//
// Per run (a fresh program each): the time from the main page's call to its answer (the page's
// clock), the program's peak resident memory (VmHWM of its own process; the pages' web processes
// are apart), and the longest main-thread stall while the call ran: the slowest round trip of a
// control request answered on the main thread, sent back to back meanwhile on a connection of its
// own.
//
//   ninja -C build zuvo_desktop_upload_bench && build/apps/desktop/zuvo_desktop_upload_bench
// ZUVO_BENCH_PROGRAM runs another build of the program (e.g. of an earlier commit);
// --benchmark_repetitions=N runs N fresh programs.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "program.hpp"
#include "bench_main.hpp"
#include "servers.hpp"
#include "zuvo/recording/manifest.hpp"
#include "zuvo/seal/keys.hpp"

namespace zuvo_desktop_lib::e2e_testing {
namespace {

namespace rec = zuvo_desktop_lib::recording;

int env_int(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

// A state of about `bytes` in upload.json's layout.
std::string big_state(std::size_t bytes) {
  std::string out = "{\n  \"outcome\": null,\n  \"transcript\": [";
  for (std::size_t i = 0; out.size() < bytes; ++i) {
    if (i) out += ',';
    out += "\n    {\n      \"s\": " + std::to_string(i * 310) + ",\n      \"w\": \"w" + std::to_string(i % 997) +
           "\"\n    }";
  }
  out += "\n  ]\n}";
  return out;
}

void plant_folders(const Home& home, int folders, std::size_t state_bytes) {
  const std::string state = big_state(state_bytes);
  for (int i = 0; i < folders; ++i) {
    const fs::path dir = home.data() / "recordings" / ("2026-01-01_10-00-" + std::to_string(10 + i));
    fs::create_directories(dir);
    rec::Manifest m;
    m.recording_id = zuvo_seal::format_uuid(*zuvo_seal::new_recording_id());
    m.device_id = zuvo_seal::format_uuid(*zuvo_seal::new_recording_id());
    m.started_at_ms = 1'700'000'000'000 + static_cast<std::uint64_t>(i) * 1000;
    m.pieces.push_back(rec::ManifestPiece{0, "0000.acp", 0, 30000, 1000});
    auto written = rec::write_manifest(m, dir);
    if (!written) std::fprintf(stderr, "recording.json: %s\n", written.error().c_str());
    std::ofstream(dir / "upload.json", std::ios::binary) << state;
  }
}

std::uint64_t status_kib(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key + ":", 0) == 0) return std::stoull(line.substr(key.size() + 1));
  }
  return 0;
}

// A second connection to the program's control socket (the only one under this home).
int connect_control(const Home& home) {
  for (const auto& entry : fs::directory_iterator(home.root())) {
    const fs::path socket = entry.path() / "control";
    if (!entry.path().filename().string().starts_with("run-") || !fs::exists(socket)) continue;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof(address.sun_path) - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    ::close(fd);
  }
  return -1;
}

// Sends one request line and reads its answer line.
bool round_trip(int fd, const std::string& request) {
  const std::string line = request + "\n";
  if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return false;
  char c = 0;
  while (::read(fd, &c, 1) == 1) {
    if (c == '\n') return true;
  }
  return false;
}

void UploadWaiting(benchmark::State& state) {
  const int folders = env_int("ZUVO_UPLOAD_BENCH_FOLDERS", 12);
  const std::size_t bytes = static_cast<std::size_t>(env_int("ZUVO_UPLOAD_BENCH_MB", 11)) << 20;
  const char* other = std::getenv("ZUVO_BENCH_PROGRAM");
  double worst_stall_ms = 0, peak_mib = 0, before_mib = 0;
  for (auto _ : state) {
    Home home;
    plant_folders(home, folders, bytes);
    Launch launch;
    if (other && *other) launch.program = other;
    Program program(home, launch);
    if (!program.ready(milliseconds(120000))) {
      state.SkipWithError("the program did not start");
      return;
    }
    const pid_t pid = program.child().pid();
    before_mib = static_cast<double>(status_kib(pid, "VmRSS")) / 1024;
    // The main thread's longest stall: on a connection of its own, a control request that only
    // the main thread answers, sent back to back until the call is done; its slowest round trip
    // (one the main thread does not answer within 15 s counts as 15 s and the next one goes on).
    std::atomic<bool> finished{false};
    std::atomic<double> stall_ms{0};
    std::thread pinger([&] {
      const int fd = connect_control(home);
      while (fd >= 0 && !finished) {
        const auto t0 = std::chrono::steady_clock::now();
        if (!round_trip(fd, R"({"op":"windows"})")) break;
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        if (ms > stall_ms) stall_ms = ms;
      }
      if (fd >= 0) ::close(fd);
    });
    program.js("main", R"(
      window.__w = {done: false};
      const t0 = performance.now();
      window.__ZUVO__.invoke('upload_waiting').then(
        (rows) => { window.__w = {done: true, rows: rows.length, ms: performance.now() - t0}; },
        (e) => { window.__w = {done: true, error: String(e), ms: performance.now() - t0}; });
      return true;)");
    Json done;
    for (;;) {
      const Json polled = program.call({{"op", "eval"}, {"window", "main"}, {"body", "return window.__w;"}});
      done = polled.value("value", Json());
      if (polled["ok"] == true && (!done.is_object() || done["done"] == true)) break;
      std::this_thread::sleep_for(milliseconds(50));
    }
    finished = true;
    pinger.join();
    if (!done.is_object() || done.contains("error") || done["rows"] != folders) {
      state.SkipWithError(("unexpected answer: " + done.dump()).c_str());
      return;
    }
    state.SetIterationTime(done["ms"].get<double>() / 1000);
    worst_stall_ms = std::max(worst_stall_ms, stall_ms.load());
    peak_mib = std::max(peak_mib, static_cast<double>(status_kib(pid, "VmHWM")) / 1024);
    (void)program.terminate();
  }
  state.counters["folders"] = folders;
  state.counters["state_MiB"] = static_cast<double>(bytes >> 20);
  state.counters["rss_before_MiB"] = before_mib;
  state.counters["peak_rss_MiB"] = peak_mib;
  state.counters["main_stall_ms"] = worst_stall_ms;
}

BENCHMARK(UploadWaiting)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zuvo_desktop_lib::e2e_testing

int main(int argc, char** argv) { return zuvo_desktop_lib::e2e_testing::run_benchmarks_with_servers(argc, argv); }
