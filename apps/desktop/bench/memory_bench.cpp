// The memory a long recording costs: the real program (its test build) records from the
// microphone on a private Xvfb, session bus and PulseAudio while a tone plays into it, its main
// window hidden and the island shown with its level meter moving; beside it, over the same time
// and on the same display, runs zuvo_desktop_minimal_meter (minimal_meter.c: the smallest GTK 3 +
// WebKitGTK program that animates the same five bars from a level handed in ten times a second).
//
// Every ZUVO_MEMORY_BENCH_EVERY seconds (default 5) it samples, for each of the two:
// - the UI process's resident set (VmRSS);
// - the whole process tree's resident set: the UI process and its descendants (the web
//   processes, the network process), summed, and their proportional set (Pss) summed, which
//   counts shared pages once;
// - for the program, the allocator's bytes in use in its UI process (glibc's mallinfo2, read
//   through the test control's `heap`);
// - each process of both trees on its own (its resident set), so that the tree's growth is named
//   by process.
// After ZUVO_MEMORY_BENCH_WARMUP seconds (default 120: the pages' start, the first pieces and the
// allocator's first growth) it prints, per series, the growth from the warm-up's end to the last
// sample and the least-squares slope over those samples (MiB per hour), the same for each process
// of the two trees, and at the end, for each process of the program's tree, the mappings whose
// resident memory grew most over the same span (/proc/PID/smaps).
//
//   ninja -C build zuvo_desktop_memory_bench
//   ZUVO_MEMORY_BENCH_SECS=600 build/apps/desktop/zuvo_desktop_memory_bench
//
// ZUVO_MEMORY_BENCH_SECS: the recording's length in seconds (default 3600, an hour).
// ZUVO_MEMORY_BENCH_CSV: a file that receives every sample as it is taken (the figures of a long
// run survive an interruption).
// ZUVO_MEMORY_BENCH_WRAP: a command line (words split at spaces) that runs the program, for
// tracing what grows, for example "valgrind --tool=massif --massif-out-file=/tmp/ui.massif".
#include <benchmark/benchmark.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_main.hpp"
#include "program.hpp"
#include "servers.hpp"

namespace zuvo_desktop_lib::e2e_testing {
namespace {

double env_seconds(const char* name, double fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  const double value = std::atof(text);
  return value > 0 ? value : fallback;
}

// ---- reading /proc ---------------------------------------------------------------------------------

// A "Name:   1234 kB" field of a /proc status-like file, KiB; 0 when missing.
double kib_field(const std::string& text, const std::string& name) {
  const auto at = text.find("\n" + name + ":");
  return at == std::string::npos ? 0 : std::atof(text.c_str() + at + name.size() + 2);
}

double rss_kib(pid_t pid) { return kib_field(slurp("/proc/" + std::to_string(pid) + "/status"), "VmRSS"); }
double pss_kib(pid_t pid) { return kib_field(slurp("/proc/" + std::to_string(pid) + "/smaps_rollup"), "Pss"); }

// "<command name> <pid>", the command name as the kernel keeps it (WebKitWebProces, ...).
std::string process_label(pid_t pid) {
  std::string comm = slurp("/proc/" + std::to_string(pid) + "/comm");
  while (!comm.empty() && (comm.back() == '\n' || comm.back() == ' ')) comm.pop_back();
  return comm + " " + std::to_string(pid);
}

// `root` and all its descendants now.
std::vector<pid_t> process_tree(pid_t root) {
  std::multimap<pid_t, pid_t> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = slurp(entry.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 2));
    std::string state;
    pid_t ppid = 0;
    fields >> state >> ppid;
    children.emplace(ppid, static_cast<pid_t>(std::stol(name)));
  }
  std::vector<pid_t> tree{root};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    auto [from, to] = children.equal_range(tree[i]);
    for (auto it = from; it != to; ++it) tree.push_back(it->second);
  }
  return tree;
}

// Resident KiB of a process's mappings by what they map: the file's path, [heap], [stack] and so
// on, and "anonymous" for the rest.
std::map<std::string, double> rss_by_mapping(pid_t pid) {
  std::map<std::string, double> out;
  std::istringstream smaps(slurp("/proc/" + std::to_string(pid) + "/smaps"));
  std::string line, current = "anonymous";
  while (std::getline(smaps, line)) {
    if (line.empty()) continue;
    if (std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < line.find(' ')) {
      std::istringstream fields(line);
      std::string range, perms, offset, dev, inode, path;
      fields >> range >> perms >> offset >> dev >> inode;
      std::getline(fields >> std::ws, path);
      current = path.empty() ? "anonymous" : path;
    } else if (line.rfind("Rss:", 0) == 0) {
      out[current] += std::atof(line.c_str() + 4);
    }
  }
  return out;
}

// ---- the series -----------------------------------------------------------------------------------

struct Series {
  std::string name;
  std::vector<double> t, kib;
  void add(double at, double value) {
    t.push_back(at);
    kib.push_back(value);
  }
};

struct Growth {
  double end_minus_warm_mib = 0;
  double slope_mib_per_hour = 0;
};

// Over the samples from `warm` seconds on.
Growth growth(const Series& s, double warm) {
  std::vector<double> x, y;
  for (std::size_t i = 0; i < s.t.size(); ++i) {
    if (s.t[i] >= warm) {
      x.push_back(s.t[i]);
      y.push_back(s.kib[i]);
    }
  }
  if (x.size() < 2) return {};
  const double n = static_cast<double>(x.size());
  double mx = 0, my = 0;
  for (std::size_t i = 0; i < x.size(); ++i) mx += x[i] / n, my += y[i] / n;
  double sxy = 0, sxx = 0;
  for (std::size_t i = 0; i < x.size(); ++i) sxy += (x[i] - mx) * (y[i] - my), sxx += (x[i] - mx) * (x[i] - mx);
  return Growth{(y.back() - y.front()) / 1024, sxx > 0 ? sxy / sxx * 3600 / 1024 : 0};
}

// ---- the run ------------------------------------------------------------------------------------------

void RecordingMemory(benchmark::State& state) {
  const double seconds = env_seconds("ZUVO_MEMORY_BENCH_SECS", 3600);
  const double warm = std::min(env_seconds("ZUVO_MEMORY_BENCH_WARMUP", 120), seconds / 2);
  const double every = env_seconds("ZUVO_MEMORY_BENCH_EVERY", 5);
  const char* csv_path = std::getenv("ZUVO_MEMORY_BENCH_CSV");
  std::ofstream csv;
  if (csv_path != nullptr && *csv_path != '\0') {
    csv.open(csv_path);
    csv << "seconds,ui_rss_kib,tree_rss_kib,tree_pss_kib,ui_heap_in_use_kib,ref_ui_rss_kib,ref_tree_rss_kib,"
           "ref_tree_pss_kib\n"
        << std::flush;
  }
  for (auto _ : state) {
    Home home;
    // The reference first, so that its start is behind it when the recording starts.
    auto reference = ts::Child::spawn({ZUVO_MINIMAL_METER, ZUVO_MINIMAL_METER_PAGE},
                                      ts::ChildOptions{.env = ts::Environment::current().set("NO_AT_BRIDGE", "1")});
    if (!reference) {
      state.SkipWithError(("the reference did not start: " + reference.error()).c_str());
      return;
    }
    Launch launch;
    if (const char* wrap = std::getenv("ZUVO_MEMORY_BENCH_WRAP"); wrap != nullptr && *wrap != '\0') {
      std::istringstream words(wrap);
      std::vector<std::string> argv{std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
      launch.args.assign(argv.begin() + 1, argv.end());
      launch.args.push_back(launch.program);
      launch.program = argv.front();
    }
    Program program(home, launch);
    if (!program.ready(milliseconds(120000))) {
      state.SkipWithError("the program did not start");
      return;
    }
    const pid_t pid = program.child().pid();
    // A steady tone into the microphone for the whole run, made as it is played.
    const std::string tone_length = std::to_string(static_cast<int>(seconds + 120));
    auto tone = Servers::pa().spawn_client(
        {"sh", "-c",
         "sox -q -n -r 48000 -c 2 -b 16 -e signed-integer -t raw - synth " + tone_length +
             " sine 440 vol 0.5 | pacat --raw --rate=48000 --channels=2 --format=s16le -d micfeed"});
    if (!tone) {
      state.SkipWithError(("no tone: " + tone.error()).c_str());
      return;
    }
    const Json started = program.call({{"op", "eval"},
                                       {"window", "main"},
                                       {"body", "return await window.__ZUVO__.invoke('start_recording', {source: 'mic'});"},
                                       {"timeout_ms", 90000}});
    if (started["ok"] != true ||
        !program.wait_page("island", "document.querySelector('[data-elapsed]') !== null", milliseconds(90000))) {
      state.SkipWithError(("the island did not show: " + started.dump()).c_str());
      return;
    }
    (void)program.call({{"op", "window"}, {"window", "main"}, {"action", "hide"}});

    Series ui{"program: UI process RSS"}, tree{"program: process tree RSS"}, tree_pss{"program: process tree PSS"},
        heap{"program: UI process heap in use"}, ref_ui{"reference: UI process RSS"},
        ref_tree{"reference: process tree RSS"}, ref_tree_pss{"reference: process tree PSS"};
    // Each process of the two trees, by pid; a process that came later starts its series then.
    std::map<pid_t, Series> processes;
    std::map<pid_t, std::map<std::string, double>> mappings_at_warm;
    bool warm_mappings_taken = false;
    const auto from = std::chrono::steady_clock::now();
    const auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count(); };
    for (double next = 0; next <= seconds; next += every) {
      while (elapsed() < next) std::this_thread::sleep_for(milliseconds(static_cast<int>((next - elapsed()) * 1000) + 1));
      if (!program.child().running() || !reference->running()) {
        state.SkipWithError("a program ended during the run");
        return;
      }
      const double at = elapsed();
      double tree_rss = 0, tree_p = 0, ref_rss = 0, ref_p = 0;
      const std::vector<pid_t> ours = process_tree(pid), theirs = process_tree(reference->pid());
      for (pid_t p : ours) tree_rss += rss_kib(p), tree_p += pss_kib(p);
      for (pid_t p : theirs) ref_rss += rss_kib(p), ref_p += pss_kib(p);
      for (const auto& [which, pids] : {std::pair{"program", &ours}, std::pair{"reference", &theirs}}) {
        for (pid_t p : *pids) {
          auto [it, fresh] = processes.try_emplace(p);
          if (fresh) it->second.name = std::string(which) + ": " + process_label(p);
          it->second.add(at, rss_kib(p));
        }
      }
      const Json in_use = program.call({{"op", "heap"}}).value("value", Json::object()).value("inUse", Json(0));
      ui.add(at, rss_kib(pid));
      tree.add(at, tree_rss);
      tree_pss.add(at, tree_p);
      heap.add(at, in_use.get<double>() / 1024);
      ref_ui.add(at, rss_kib(reference->pid()));
      ref_tree.add(at, ref_rss);
      ref_tree_pss.add(at, ref_p);
      if (!warm_mappings_taken && at >= warm) {
        for (pid_t p : ours) mappings_at_warm[p] = rss_by_mapping(p);
        warm_mappings_taken = true;
      }
      if (csv.is_open()) {
        csv << at << ',' << ui.kib.back() << ',' << tree_rss << ',' << tree_p << ',' << heap.kib.back() << ','
            << ref_ui.kib.back() << ',' << ref_rss << ',' << ref_p << '\n'
            << std::flush;
      }
    }
    state.SetIterationTime(elapsed());
    const Json level = program.call({{"op", "eval"},
                                     {"window", "island"},
                                     {"body", "return document.querySelector('[data-elapsed]').textContent;"}});
    std::printf("recorded %.0f s (the island shows %s); samples every %.0f s, growth from %.0f s on:\n", elapsed(),
                level.value("value", Json("?")).dump().c_str(), every, warm);
    for (const Series* s : {&ui, &tree, &tree_pss, &heap, &ref_ui, &ref_tree, &ref_tree_pss}) {
      const Growth g = growth(*s, warm);
      std::printf("  %-34s %8.1f MiB at warm-up, %8.1f MiB at the end: %+7.2f MiB, slope %+7.2f MiB/h\n",
                  s->name.c_str(), s->kib[std::min(s->kib.size() - 1, static_cast<std::size_t>(warm / every))] / 1024,
                  s->kib.back() / 1024, g.end_minus_warm_mib, g.slope_mib_per_hour);
    }
    std::printf("  each process (RSS), growth from %.0f s on:\n", warm);
    for (const auto& [p, series] : processes) {
      if (series.t.front() > warm) {
        std::printf("    %-40s came at %.0f s: %8.1f MiB at the end\n", series.name.c_str(), series.t.front(),
                    series.kib.back() / 1024);
        continue;
      }
      const Growth g = growth(series, warm);
      std::printf("    %-40s %8.1f MiB at the end: %+7.2f MiB, slope %+7.2f MiB/h\n", series.name.c_str(),
                  series.kib.back() / 1024, g.end_minus_warm_mib, g.slope_mib_per_hour);
    }
    for (const auto& [p, at_warm] : mappings_at_warm) {
      if (!fs::exists("/proc/" + std::to_string(p))) continue;
      std::vector<std::pair<double, std::string>> grown;
      auto before = at_warm;
      for (const auto& [name, kib] : rss_by_mapping(p)) grown.emplace_back(kib - before[name], name);
      std::sort(grown.rbegin(), grown.rend());
      std::printf("  %s: the mappings that grew most from the warm-up on (resident KiB):\n", processes[p].name.c_str());
      for (std::size_t i = 0; i < std::min<std::size_t>(6, grown.size()) && grown[i].first > 0; ++i) {
        std::printf("    %+9.0f  %s\n", grown[i].first, grown[i].second.c_str());
      }
    }
    std::fflush(stdout);
    state.counters["ui_rss_growth_mib"] = growth(ui, warm).end_minus_warm_mib;
    state.counters["ui_rss_slope_mib_h"] = growth(ui, warm).slope_mib_per_hour;
    state.counters["tree_rss_growth_mib"] = growth(tree, warm).end_minus_warm_mib;
    state.counters["ref_tree_rss_growth_mib"] = growth(ref_tree, warm).end_minus_warm_mib;

    (void)program.call({{"op", "eval"},
                        {"window", "main"},
                        {"body", "return await window.__ZUVO__.invoke('stop_recording');"},
                        {"timeout_ms", 30000}});
    Servers::pa().stop_tone(*tone);
    (void)program.terminate();
    reference->stop();
  }
}

BENCHMARK(RecordingMemory)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace zuvo_desktop_lib::e2e_testing

int main(int argc, char** argv) { return zuvo_desktop_lib::e2e_testing::run_benchmarks_with_servers(argc, argv); }
