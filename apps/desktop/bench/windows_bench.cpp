// The floating windows in the real program (its test build) on a private Xvfb, session bus and
// PulseAudio:
//
// - PromptCardPaint: from the finished 15-second hold of a stand-in meeting application (the
//   tracker's "mic_detected" line, the detector's MicStarted 15 s earlier) to the card's first
//   frame on the screen (a pixel inside the card, over the black root window, read from the X
//   server every millisecond). Printed beside it: the page's start (its navigation start) and the
//   mark the page leaves on its timeline once it has drawn the card. `first_use`: the first card
//   of a fresh program per run (the window and its page are built, hidden, when the hold begins);
//   `built`: later cards of one program, the window hidden between them. Half the processors are
//   kept busy meanwhile.
// - IslandCpu: the CPU time of the WebKitWebProcess that serves the island page during a
//   microphone recording with a tone playing, in percent of one processor, against the minimal
//   GTK 3 + WebKitGTK program of bench/minimal on its bars page (the same five bars animated the
//   same way), in three interleaved rounds of ZUVO_WINDOWS_BENCH_SECS seconds each (default 20);
//   the median of the rounds' ratios, and beside it how fast each web process's anonymous memory
//   rises (what it allocates and holds until its next collection). `main_hidden` /
//   `main_shown`: the main window hidden or shown meanwhile; `reduced_motion`: the user's
//   desktop asks for reduced motion (GTK's gtk-enable-animations=false), so both hold their bars
//   still. The program's own process over the same time is reported beside it, and so is the
//   minimal program fed ten level events a second from its native side (--levels) rather than
//   making its level in the page, with our ratio to it (`ratio_fed`).
// - LivePageCpu: the CPU time of the main window's WebKitWebProcess while it shows the live
//   recording page of a microphone recording with a tone playing (the main window shown, the
//   island up), against the minimal program on its live page (bench/minimal/live.html: the voice
//   glow, the recording dot's halo, the clock and the finish control's ring, and the two other
//   texts that carry the clock, the sidebar's link and the note field's placeholder, made
//   plainly) in a window of the main window's size, in three interleaved rounds, and beside it
//   the minimal program fed level events as above; `reduced_motion` as above.
//   With ZUVO_WINDOWS_BENCH_PROBES=FILE it runs FILE's probes in the live page instead of the
//   rounds (probe_pages below).
// - StillWindows: the animation frames the island's and the main window's pages ask for, the
//   animations running in them and their web processes' CPU while recording, while paused and
//   with the main window hidden; beside them the minimal program on a still page.
//
//   ninja -C build zuvo_desktop_windows_bench && build/apps/desktop/zuvo_desktop_windows_bench
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <sstream>
#include <thread>
#include <variant>
#include <vector>

#include "program.hpp"
#include "bench_main.hpp"
#include "servers.hpp"
#include "zuvo/test_servers/cpu_load.hpp"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace zuvo_desktop_lib::e2e_testing {
namespace {

constexpr int kRuns = 5;

// ---- the prompt's card ---------------------------------------------------------------------------

// The latest card mark of the prompt page as [wall-clock ms, card sequence number, the page's
// time origin (its navigation start) as wall-clock ms], or null.
constexpr const char* kCardPainted = R"(
  const m = performance.getEntriesByName('zuvo:prompt-card-painted');
  return m.length ? [performance.timeOrigin + m[m.length - 1].startTime, m[m.length - 1].detail, performance.timeOrigin]
                  : null;)";

// Milliseconds from the finished hold to the page's start, the page's mark and the card on screen.
struct CardTimes {
  double page_start_ms = 0;  // negative when the page was loaded before the hold ended
  double marked_ms = 0;
  double on_screen_ms = 0;
};

// A pixel inside the card at the top right of the 1280 × 800 screen (the window at x 888, y 8, the
// card 12 px inside it), right of the main window (x 50 to 1230).
constexpr int kCardX = 1250, kCardY = 60;

// The first moment the card's pixel is not black, polled from the start of the hold on; the
// root window is painted black first (the prompt window must be hidden then).
class ScreenWatch {
 public:
  ScreenWatch() {
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) return;
    XSetWindowBackground(display_, DefaultRootWindow(display_), BlackPixel(display_, DefaultScreen(display_)));
    XClearWindow(display_, DefaultRootWindow(display_));
    XSync(display_, False);
    lit_ = std::async(std::launch::async, [this] { return watch(); });
  }
  ~ScreenWatch() {
    stop_ = true;
    if (lit_.valid()) lit_.wait();
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  std::optional<std::chrono::system_clock::time_point> lit() { return lit_.valid() ? lit_.get() : std::nullopt; }

 private:
  std::optional<std::chrono::system_clock::time_point> watch() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!stop_ && std::chrono::steady_clock::now() < deadline) {
      XImage* image = XGetImage(display_, DefaultRootWindow(display_), kCardX, kCardY, 1, 1, AllPlanes, ZPixmap);
      const auto at = std::chrono::system_clock::now();
      const unsigned long pixel = image != nullptr ? XGetPixel(image, 0, 0) & 0xffffff : 0;
      if (image != nullptr) XDestroyImage(image);
      if (pixel != 0) return at;
      std::this_thread::sleep_for(milliseconds(1));
    }
    return std::nullopt;
  }
  Display* display_ = nullptr;
  std::atomic<bool> stop_{false};
  std::future<std::optional<std::chrono::system_clock::time_point>> lit_;
};

// The times of the ask card for application `id`, or an error text. Starts the application and
// waits through its hold.
std::variant<CardTimes, std::string> hold_to_card_painted(Program& program, const std::string& id) {
  ScreenWatch screen;
  const int app = start_meeting_app("Meet", id);
  struct Stop {
    int app;
    ~Stop() { Servers::pa().stop_tone(app); }
  } stop{app};
  Json card;
  const bool asked = eventually(
      [&] {
        const Json state = program.call({{"op", "eval"},
                                         {"window", "main"},
                                         {"body", "return await window.__ZUVO__.invoke('prompt_state');"}});
        card = state.value("value", Json());
        return card.is_object() && card["card"].is_object() && card["card"]["apps"][0]["id"] == id;
      },
      milliseconds(40000));
  if (!asked) return "no ask card for " + id;
  const Json seq = card["seq"];
  Json painted;
  const bool drawn = eventually(
      [&] {
        const Json answer = program.call({{"op", "eval"}, {"window", "prompt"}, {"body", kCardPainted}});
        painted = answer.value("value", Json());
        return painted.is_array() && painted[1] == seq;
      },
      milliseconds(20000));
  if (!drawn) return "the card " + seq.dump() + " was never drawn";
  std::optional<std::chrono::system_clock::time_point> held;
  for (const auto& line : lines_with(program.out(), "mic_detected")) {
    if (line.find(id) != std::string::npos) held = log_time(line);
  }
  if (!held) return "no mic_detected line for " + id;
  const auto lit = screen.lit();
  if (!lit) return "the card never showed on the screen";
  const double held_ms = std::chrono::duration<double, std::milli>(held->time_since_epoch()).count();
  return CardTimes{painted[2].get<double>() - held_ms, painted[0].get<double>() - held_ms,
                   std::chrono::duration<double, std::milli>(*lit - *held).count()};
}

bool dismiss(Program& program) {
  const Json answer = program.call(
      {{"op", "eval"}, {"window", "main"}, {"body", "await window.__ZUVO__.invoke('prompt_dismiss'); return true;"}});
  return answer["ok"] == true;
}

// Sets the run's time and keeps it for the median.
void record(benchmark::State& state, std::vector<double>& runs, const CardTimes& times) {
  runs.push_back(times.on_screen_ms);
  state.SetIterationTime(times.on_screen_ms / 1000);
  std::printf("  card on screen %.1f ms after the finished hold (the page's mark at %.1f ms", times.on_screen_ms,
              times.marked_ms);
  if (times.page_start_ms >= 0) std::printf(", the page started at %.1f ms", times.page_start_ms);
  std::printf(")\n");
}

void report(benchmark::State& state, std::vector<double> runs) {
  if (runs.empty()) return;
  std::sort(runs.begin(), runs.end());
  const std::size_t mid = runs.size() / 2;
  state.counters["median_ms"] = runs.size() % 2 == 1 ? runs[mid] : (runs[mid - 1] + runs[mid]) / 2;
  state.counters["max_ms"] = runs.back();
}

void PromptCardPaint_first_use(benchmark::State& state) {
  ts::CpuLoad load(ts::CpuLoad::half_of_processors(4));
  std::vector<double> runs;
  for (auto _ : state) {
    Home home;
    Program program(home, {});
    if (!program.ready()) {
      state.SkipWithError("the program did not start");
      return;
    }
    const auto ms = hold_to_card_painted(program, "meetapp-first-" + std::to_string(runs.size()));
    if (const auto* error = std::get_if<std::string>(&ms)) {
      state.SkipWithError(error->c_str());
      return;
    }
    record(state, runs, std::get<CardTimes>(ms));
    (void)program.terminate();
  }
  report(state, runs);
}

void PromptCardPaint_built(benchmark::State& state) {
  Home home;
  Program program(home, {});
  if (!program.ready()) {
    state.SkipWithError("the program did not start");
    return;
  }
  // A first card builds the window; it is hidden after each dismissed card.
  const auto warm = hold_to_card_painted(program, "meetapp-warm");
  if (std::holds_alternative<std::string>(warm) || !dismiss(program)) {
    state.SkipWithError("the first card did not show");
    return;
  }
  ts::CpuLoad load(ts::CpuLoad::half_of_processors(4));
  std::vector<double> runs;
  for (auto _ : state) {
    const bool hidden = eventually([&] {
      for (const auto& w : program.call({{"op", "windows"}}).value("value", Json::array())) {
        if (w["label"] == "prompt") return w["visible"] == false;
      }
      return false;
    });
    const auto ms = hidden ? hold_to_card_painted(program, "meetapp-built-" + std::to_string(runs.size()))
                           : std::variant<CardTimes, std::string>("the window stayed shown");
    if (const auto* error = std::get_if<std::string>(&ms)) {
      state.SkipWithError(error->c_str());
      return;
    }
    record(state, runs, std::get<CardTimes>(ms));
    dismiss(program);
  }
  report(state, runs);
  (void)program.terminate();
}

// ---- the island's idle cost ------------------------------------------------------------------------

// The program's WebKitWebProcess children.
std::set<pid_t> web_processes(pid_t parent) {
  std::set<pid_t> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = slurp(entry.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos || stat.find("(WebKitWebProces") == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 2));
    std::string status;
    pid_t ppid = 0;
    fields >> status >> ppid;
    if (ppid == parent) out.insert(static_cast<pid_t>(std::stol(name)));
  }
  return out;
}

// User and system CPU time of a process so far, seconds.
double cpu_seconds(pid_t pid) {
  const std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 2));
  std::string skip;
  for (int i = 3; i < 14; ++i) fields >> skip;  // fields 3..13
  double utime = 0, stime = 0;
  fields >> utime >> stime;
  return (utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// ---- against a minimal program ---------------------------------------------------------------------

// The reference: bench/minimal's GTK 3 + WebKitGTK program on one of its pages, in the same home
// (so it sees the same desktop settings), and its web process once the page has loaded.
struct Minimal {
  ts::Child child;
  pid_t web = 0;
};

std::optional<Minimal> start_minimal(const Home& home, const std::string& page, std::vector<std::string> args) {
  ts::Environment env = ts::Environment::current();
  env.unset("ZUVO_LOG").set("NO_AT_BRIDGE", "1").merge(home.env());
  std::vector<std::string> argv{ZUVO_MINIMAL_WEBVIEW};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(std::string(ZUVO_MINIMAL_PAGES) + "/" + page);
  auto child = ts::Child::spawn(argv, ts::ChildOptions{.env = env,
                                                       .stdout_to = ts::Output::null(),
                                                       .stderr_to = ts::Output::file((home.root() / "minimal.err").string())});
  if (!child) return std::nullopt;
  Minimal minimal{std::move(*child)};
  if (!eventually([&] {
        const auto web = web_processes(minimal.child.pid());
        if (web.size() == 1) minimal.web = *web.begin();
        return web.size() == 1;
      })) {
    return std::nullopt;
  }
  return minimal;
}

int bench_seconds() {
  const char* secs = std::getenv("ZUVO_WINDOWS_BENCH_SECS");
  return secs != nullptr && std::atoi(secs) > 0 ? std::atoi(secs) : 20;
}

// The CPU time of `pids` over `seconds` of wall-clock time, in percent of one processor each.
std::vector<double> cpu_pct_over(const std::vector<pid_t>& pids, int seconds) {
  std::vector<double> before;
  for (pid_t p : pids) before.push_back(cpu_seconds(p));
  const auto from = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
  std::vector<double> out;
  for (std::size_t i = 0; i < pids.size(); ++i) out.push_back(100 * (cpu_seconds(pids[i]) - before[i]) / wall);
  return out;
}

// The process's anonymous memory in KiB (its smaps_rollup), or -1 once it is gone.
double anonymous_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("Anonymous:")) return std::atof(line.c_str() + 10);
  }
  return -1;
}

// Samples a process's anonymous memory four times a second until stopped, adding up its rises
// and leaving out its falls: what the process allocated and kept until its next collection, in
// MiB per minute. (The growth from the first sample to the last is mostly where the collector
// happens to stand at either end.)
class AnonymousRises {
 public:
  explicit AnonymousRises(pid_t pid) : thread_([this, pid](std::stop_token stop) {
    double last = anonymous_kib(pid);
    const auto from = std::chrono::steady_clock::now();
    while (!stop.stop_requested()) {
      std::this_thread::sleep_for(milliseconds(250));
      const double now = anonymous_kib(pid);
      if (now >= 0 && last >= 0 && now > last) risen_ += now - last;
      last = now;
      minutes_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count() / 60;
    }
  }) {}
  double mib_per_minute() {
    thread_.request_stop();
    thread_.join();
    return minutes_ > 0 ? risen_ / 1024 / minutes_ : 0;
  }

 private:
  double risen_ = 0, minutes_ = 0;
  std::jthread thread_;
};

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t mid = v.size() / 2;
  return v.size() % 2 == 1 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
}

// Counts the animation frames a page's code asks for from now on (its loops look the function up
// on every frame); read back with kFramesAsked.
constexpr const char* kCountFrames = R"(
  if (!window.__framesAsked) {
    const request = window.requestAnimationFrame.bind(window);
    window.__framesAsked = { n: 0 };
    window.requestAnimationFrame = (cb) => { window.__framesAsked.n += 1; return request(cb); };
  }
  return window.__framesAsked.n;)";
constexpr const char* kRunningAnimations =
    "return document.getAnimations().filter((a) => a.playState === 'running').length;";

// A recording of the microphone with a tone playing, the island up; the main window hidden unless
// `main_shown`. Answers the island's web process, or an error text.
std::variant<pid_t, std::string> record_with_island(Program& program, bool main_shown, bool reduced_motion) {
  const pid_t pid = program.child().pid();
  const auto before = web_processes(pid);
  const Json started = program.call({{"op", "eval"},
                                     {"window", "main"},
                                     {"body", "return await window.__ZUVO__.invoke('start_recording', {source: 'mic'});"},
                                     {"timeout_ms", 30000}});
  if (started["ok"] != true ||
      !program.wait_page("island", "document.querySelector('[data-elapsed]') !== null", milliseconds(30000))) {
    return "the island did not show";
  }
  const Json motion = program.call(
      {{"op", "eval"}, {"window", "island"}, {"body", "return matchMedia('(prefers-reduced-motion: reduce)').matches;"}});
  if (motion.value("value", Json()) != reduced_motion) return "the page does not see the reduced-motion setting as asked";
  std::set<pid_t> island;
  for (pid_t p : web_processes(pid)) {
    if (!before.contains(p)) island.insert(p);
  }
  if (island.size() != 1) return "the island's web process is not told apart from the others";
  const Json shown = program.call({{"op", "window"}, {"window", "main"}, {"action", main_shown ? "show" : "hide"}});
  if (shown["ok"] != true) return "the main window could not be " + std::string(main_shown ? "shown" : "hidden");
  return *island.begin();
}

constexpr int kCpuRounds = 3;

// One measurement of the minimal program on `page` (its file and then its arguments) over
// `seconds`, started past its page's start: its web process's CPU and anonymous memory rising.
std::optional<std::pair<double, double>> measure_minimal(const Home& home, const std::vector<std::string>& page,
                                                         int seconds) {
  auto minimal = start_minimal(home, page.front(), std::vector<std::string>(page.begin() + 1, page.end()));
  if (!minimal) return std::nullopt;
  std::this_thread::sleep_for(std::chrono::seconds(3));  // past its page's start
  AnonymousRises rises(minimal->web);
  const auto cpu = cpu_pct_over({minimal->web}, seconds);
  const double rising = rises.mib_per_minute();
  minimal->child.stop();
  return std::pair{cpu[0], rising};
}

// Three rounds, each `web` and the program (`ours` = {web process, program}) over the run's seconds,
// then the minimal program started afresh on `page` (its file, then its options) over as long;
// prints each round and sets the counters: the medians and the median of the rounds' ratios.
// False (the state skipped) when the minimal program did not start.
// `fed`: the sample value with which each round also times the minimal program handing its page
// ten level events a second from its native side (--levels), as the product's native side hands
// them to its pages, and reports our ratio to that too; none: not timed.
bool rounds_against_minimal(benchmark::State& state, const Home& home, const std::vector<pid_t>& ours_pids,
                            const std::vector<std::string>& page, const char* ours_name, const char* theirs_name,
                            std::optional<double> fed = std::nullopt) {
  const int seconds = bench_seconds();
  std::vector<double> ours, theirs, ratios, whole, ours_rises, theirs_rises, fed_cpu, fed_ratios;
  std::vector<std::string> fed_page = page;
  if (fed) fed_page.insert(fed_page.begin() + 1, {"--levels", std::to_string(*fed)});
  for (int round = 0; round < kCpuRounds; ++round) {
    AnonymousRises our_rises(ours_pids.front());
    const auto a = cpu_pct_over(ours_pids, seconds);
    ours_rises.push_back(our_rises.mib_per_minute());
    const auto b = measure_minimal(home, page, seconds);
    if (!b) {
      state.SkipWithError("the minimal program did not start");
      return false;
    }
    theirs_rises.push_back(b->second);
    ours.push_back(a[0]);
    whole.push_back(a[1]);
    theirs.push_back(b->first);
    ratios.push_back(b->first > 0 ? a[0] / b->first : 0);
    std::printf("  round %d: %s %.1f %%, %s %.1f %% (%.2fx); the program %.1f %%; anonymous memory rising %.2f "
                "against %.2f MiB/min\n",
                round + 1, ours_name, a[0], theirs_name, b->first, ratios.back(), a[1], ours_rises.back(),
                theirs_rises.back());
    if (fed) {
      const auto c = measure_minimal(home, fed_page, seconds);
      if (!c) {
        state.SkipWithError("the minimal program did not start");
        return false;
      }
      fed_cpu.push_back(c->first);
      fed_ratios.push_back(c->first > 0 ? a[0] / c->first : 0);
      std::printf("           the same handed level events from its native side %.1f %% (%.2fx); anonymous "
                  "memory rising %.2f MiB/min\n",
                  c->first, fed_ratios.back(), c->second);
    }
  }
  state.SetIterationTime((fed ? 3.0 : 2.0) * seconds * kCpuRounds);
  state.counters["web_process_cpu_pct"] = median(ours);
  state.counters["minimal_cpu_pct"] = median(theirs);
  state.counters["ratio"] = median(ratios);
  state.counters["program_cpu_pct"] = median(whole);
  state.counters["anon_rise_mib_min"] = median(ours_rises);
  state.counters["minimal_anon_rise_mib_min"] = median(theirs_rises);
  if (fed) {
    state.counters["minimal_fed_cpu_pct"] = median(fed_cpu);
    state.counters["ratio_fed"] = median(fed_ratios);
  }
  return true;
}

// The user's desktop asks for reduced motion (GTK's gtk-enable-animations=false).
void ask_reduced_motion(const Home& home) {
  fs::create_directories(home.home() / ".config/gtk-3.0");
  std::ofstream(home.home() / ".config/gtk-3.0/settings.ini") << "[Settings]\ngtk-enable-animations=false\n";
}

// Stops the recording and the tone, and ends the program.
void end_recording(Program& program, const zuvo::Result<int>& tone) {
  (void)program.call({{"op", "eval"},
                      {"window", "main"},
                      {"body", "return await window.__ZUVO__.invoke('stop_recording');"},
                      {"timeout_ms", 30000}});
  if (tone) Servers::pa().stop_tone(*tone);
  (void)program.terminate();
}

// For each iteration: a fresh program in its own home (the desktop asking for reduced motion when
// told), a tone playing into the microphone for the rounds, then `body`, which answers whether the
// run went on to its end (the recording is then stopped and the program ended).
void with_toned_program(benchmark::State& state, bool reduced_motion,
                        const std::function<bool(Home&, Program&)>& body) {
  for (auto _ : state) {
    Home home;
    if (reduced_motion) ask_reduced_motion(home);
    Program program(home, {});
    if (!program.ready()) {
      state.SkipWithError("the program did not start");
      return;
    }
    auto tone = Servers::pa().play_tone("micfeed", 440, (bench_seconds() * 2 + 10) * kCpuRounds + 60);
    if (!body(home, program)) return;
    end_recording(program, tone);
  }
}

// The island's web process while recording against bench/minimal's bars page (the same five bars
// animated the same way, in a transparent window of the island's size), interleaved: a round
// measures ours, then the minimal program started afresh, over the same length of time each.
void island_cpu(benchmark::State& state, bool main_shown, bool reduced_motion) {
  with_toned_program(state, reduced_motion, [&](Home& home, Program& program) {
    const auto island = record_with_island(program, main_shown, reduced_motion);
    if (const auto* error = std::get_if<std::string>(&island)) {
      state.SkipWithError(error->c_str());
      return false;
    }
    const pid_t web = std::get<pid_t>(island);
    const pid_t pid = program.child().pid();
    std::this_thread::sleep_for(std::chrono::seconds(5));  // past the page's start, the fade-in and the first fit
    return rounds_against_minimal(state, home, {web, pid}, {"bars.html", "--transparent", "--width", "260", "--height", "68"},
                                  "island web process", "minimal bars page",
                                  // the bars page's own level, 0.8, is this sample value on the meter's scale
                                  0.251);
  });
}

void IslandCpu_main_hidden(benchmark::State& state) { island_cpu(state, false, false); }
void IslandCpu_main_shown(benchmark::State& state) { island_cpu(state, true, false); }
void IslandCpu_reduced_motion(benchmark::State& state) { island_cpu(state, false, true); }

// Probes for finding what a page's CPU goes to: `file` holds blocks of JavaScript separated by
// lines "----"; each is run in the main window's page (in the island's when its first line is
// "@island"), then that page's web process and the program are timed over the run's seconds and
// printed with what the block answered. A block can switch a part of the page off, or read
// counters an earlier block set up. False when `file` can't be read.
bool probe_pages(Program& program, const std::string& file, pid_t main_web, pid_t island_web) {
  std::ifstream in(file);
  if (!in) return false;
  std::stringstream all;
  all << in.rdbuf();
  const std::string text = all.str();
  const std::string separator = "\n----\n";
  std::vector<std::string> blocks;
  for (std::size_t at = 0;;) {
    const auto next = text.find(separator, at);
    blocks.push_back(text.substr(at, next == std::string::npos ? std::string::npos : next - at));
    if (next == std::string::npos) break;
    at = next + separator.size();
  }
  for (auto block : blocks) {
    const std::string island_mark = "@island\n";
    const bool on_island = block.starts_with(island_mark);
    if (on_island) block = block.substr(island_mark.size());
    const Json answer = program.call(
        {{"op", "eval"}, {"window", on_island ? "island" : "main"}, {"body", block}, {"timeout_ms", 30000}});
    std::this_thread::sleep_for(std::chrono::seconds(2));  // past what the block started
    AnonymousRises rises(on_island ? island_web : main_web);
    const auto cpu = cpu_pct_over({on_island ? island_web : main_web, program.child().pid()}, bench_seconds());
    const double allocated = rises.mib_per_minute();
    std::string shown = block.substr(0, 80);
    std::replace(shown.begin(), shown.end(), '\n', ' ');
    std::printf("probe: %s web process %.1f %% (anonymous memory rising %.2f MiB/min), the program %.1f %% <- %s\n  answered %s\n",
                on_island ? "island's" : "main window's", cpu[0], allocated, cpu[1], shown.c_str(), answer.dump().c_str());
    std::fflush(stdout);
  }
  return true;
}

// The main window's web process while it shows the live page of a microphone recording with a
// tone playing, against bench/minimal's live page in a window of the same size, interleaved as
// island_cpu's rounds.
void live_page_cpu(benchmark::State& state, bool reduced_motion) {
  with_toned_program(state, reduced_motion, [&](Home& home, Program& program) {
    const pid_t pid = program.child().pid();
    const auto main_web = web_processes(pid);
    const auto island = record_with_island(program, true, reduced_motion);
    if (const auto* error = std::get_if<std::string>(&island); error != nullptr || main_web.size() != 1) {
      state.SkipWithError(error != nullptr ? error->c_str() : "the main window's web process is not told apart");
      return false;
    }
    // The live page takes up the running recording.
    const std::string router =
        page_context_value("typeof v.pathname === 'string' && typeof v.push === 'function' && 'canGoBack' in v");
    (void)program.call({{"op", "eval"}, {"window", "main"}, {"body", "(" + router + ").push('/app/record'); return true;"}});
    if (!program.wait_page("main", "document.querySelector('[data-live-page]') !== null", milliseconds(30000))) {
      state.SkipWithError("the main window did not show the live page");
      return false;
    }
    const pid_t web = *main_web.begin();
    std::this_thread::sleep_for(std::chrono::seconds(5));  // past the page's start and its fades
    if (const char* probes = std::getenv("ZUVO_WINDOWS_BENCH_PROBES")) {
      if (!probe_pages(program, probes, web, std::get<pid_t>(island))) {
        state.SkipWithError("the probes' file can't be read");
        return false;
      }
      state.SetIterationTime(1);
      return true;
    }
    return rounds_against_minimal(state, home, {web, pid}, {"live.html"}, "main window's web process on the live page",
                                  "minimal live page", 0.6);
  });
}

void LivePageCpu(benchmark::State& state) { live_page_cpu(state, false); }
void LivePageCpu_reduced_motion(benchmark::State& state) { live_page_cpu(state, true); }

// What is drawn when nothing visible changes: a paused recording (the island shown, the main
// window shown), then the main window hidden while recording. For each: the animation frames the
// island's and the main window's pages ask for and the animations running in them over the same
// time, and their web processes' CPU beside the minimal program on a still page.
void StillWindows(benchmark::State& state) {
  const int seconds = bench_seconds();
  for (auto _ : state) {
    Home home;
    Program program(home, {});
    if (!program.ready()) {
      state.SkipWithError("the program did not start");
      return;
    }
    auto tone = Servers::pa().play_tone("micfeed", 440, seconds * 4 + 120);
    const pid_t pid = program.child().pid();
    const auto main_web = web_processes(pid);
    const auto island = record_with_island(program, true, false);
    if (const auto* error = std::get_if<std::string>(&island) ; error != nullptr || main_web.size() != 1) {
      state.SkipWithError(error != nullptr ? error->c_str() : "the main window's web process is not told apart");
      return;
    }
    const pid_t island_web = std::get<pid_t>(island);
    const pid_t main_pid = *main_web.begin();
    const auto count = [&](const char* window) {
      return program.call({{"op", "eval"}, {"window", window}, {"body", kCountFrames}}).value("value", Json(-1)).get<double>();
    };
    const auto running = [&](const char* window) {
      return program.call({{"op", "eval"}, {"window", window}, {"body", kRunningAnimations}}).value("value", Json(-1)).get<double>();
    };
    const auto measure = [&](const std::string& name) {
      const double island_from = count("island"), main_from = count("main");
      const auto cpu = cpu_pct_over({island_web, main_pid}, seconds);
      const double island_frames = count("island") - island_from, main_frames = count("main") - main_from;
      std::printf("  %s: island asked %.0f frames (%.0f animations running), %.1f %% CPU; main window asked %.0f frames "
                  "(%.0f running), %.1f %% CPU, over %d s\n",
                  name.c_str(), island_frames, running("island"), cpu[0], main_frames, running("main"), cpu[1], seconds);
      state.counters[name + "_island_frames"] = island_frames;
      state.counters[name + "_main_frames"] = main_frames;
      state.counters[name + "_island_cpu_pct"] = cpu[0];
      state.counters[name + "_main_cpu_pct"] = cpu[1];
    };
    std::this_thread::sleep_for(std::chrono::seconds(5));
    measure("recording");
    (void)program.call({{"op", "eval"},
                        {"window", "main"},
                        {"body", "return await window.__ZUVO__.invoke('pause_recording', {paused: true});"},
                        {"timeout_ms", 30000}});
    std::this_thread::sleep_for(std::chrono::seconds(2));  // past the fades
    measure("paused");
    (void)program.call({{"op", "eval"},
                        {"window", "main"},
                        {"body", "return await window.__ZUVO__.invoke('pause_recording', {paused: false});"},
                        {"timeout_ms", 30000}});
    (void)program.call({{"op", "window"}, {"window", "main"}, {"action", "hide"}});
    std::this_thread::sleep_for(std::chrono::seconds(2));
    measure("main_hidden");
    auto minimal = start_minimal(home, "first-paint.html", {});
    if (minimal) {
      std::this_thread::sleep_for(std::chrono::seconds(3));
      const auto still = cpu_pct_over({minimal->web}, seconds);
      std::printf("  the minimal program on a still page: %.1f %% CPU\n", still[0]);
      state.counters["minimal_still_cpu_pct"] = still[0];
    }
    state.SetIterationTime(4.0 * seconds);
    end_recording(program, tone);
  }
}

BENCHMARK(PromptCardPaint_first_use)->Iterations(kRuns)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(PromptCardPaint_built)->Iterations(kRuns)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(IslandCpu_main_hidden)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(IslandCpu_main_shown)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(IslandCpu_reduced_motion)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(LivePageCpu)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(LivePageCpu_reduced_motion)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(StillWindows)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace zuvo_desktop_lib::e2e_testing

int main(int argc, char** argv) { return zuvo_desktop_lib::e2e_testing::run_benchmarks_with_servers(argc, argv); }
