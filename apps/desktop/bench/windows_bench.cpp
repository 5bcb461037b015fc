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
// - IslandIdleCpu: the CPU time of the WebKitWebProcess that serves the island page during a
//   microphone recording with a tone playing, over ZUVO_ISLAND_BENCH_SECS seconds (default 60),
//   in percent of one processor; `animating`: the level bars move on every frame; `reduced_motion`:
//   the user's desktop asks for reduced motion (GTK's gtk-enable-animations=false), so they hold
//   still. The program's own process over the same time is reported beside it.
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

void island_idle_cpu(benchmark::State& state, bool reduced_motion) {
  const char* secs = std::getenv("ZUVO_ISLAND_BENCH_SECS");
  const int seconds = secs != nullptr ? std::atoi(secs) : 60;
  for (auto _ : state) {
    Home home;
    if (reduced_motion) {
      fs::create_directories(home.home() / ".config/gtk-3.0");
      std::ofstream(home.home() / ".config/gtk-3.0/settings.ini") << "[Settings]\ngtk-enable-animations=false\n";
    }
    Program program(home, {});
    if (!program.ready()) {
      state.SkipWithError("the program did not start");
      return;
    }
    const pid_t pid = program.child().pid();
    const auto before = web_processes(pid);
    auto tone = Servers::pa().play_tone("micfeed", 440, seconds + 30);
    const Json started = program.call({{"op", "eval"},
                                       {"window", "main"},
                                       {"body", "return await window.__ZUVO__.invoke('start_recording', {source: 'mic'});"},
                                       {"timeout_ms", 30000}});
    if (started["ok"] != true ||
        !program.wait_page("island", "document.querySelector('[data-elapsed]') !== null", milliseconds(30000))) {
      state.SkipWithError("the island did not show");
      return;
    }
    const Json motion = program.call(
        {{"op", "eval"}, {"window", "island"}, {"body", "return matchMedia('(prefers-reduced-motion: reduce)').matches;"}});
    if (motion.value("value", Json()) != reduced_motion) {
      state.SkipWithError("the page does not see the reduced-motion setting as asked");
      return;
    }
    std::set<pid_t> island;
    for (pid_t p : web_processes(pid)) {
      if (!before.contains(p)) island.insert(p);
    }
    if (island.size() != 1) {
      state.SkipWithError("the island's web process is not told apart from the others");
      return;
    }
    const pid_t web = *island.begin();
    std::this_thread::sleep_for(std::chrono::seconds(5));  // past the page's start, the fade-in and the first fit
    const double web_before = cpu_seconds(web);
    const double program_before = cpu_seconds(pid);
    const auto from = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
    state.SetIterationTime(wall);
    state.counters["web_process_cpu_pct"] = 100 * (cpu_seconds(web) - web_before) / wall;
    state.counters["program_cpu_pct"] = 100 * (cpu_seconds(pid) - program_before) / wall;
    (void)program.call({{"op", "eval"},
                        {"window", "main"},
                        {"body", "return await window.__ZUVO__.invoke('stop_recording');"},
                        {"timeout_ms", 30000}});
    if (tone) Servers::pa().stop_tone(*tone);
    (void)program.terminate();
  }
}

void IslandIdleCpu_animating(benchmark::State& state) { island_idle_cpu(state, false); }
void IslandIdleCpu_reduced_motion(benchmark::State& state) { island_idle_cpu(state, true); }

BENCHMARK(PromptCardPaint_first_use)->Iterations(kRuns)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(PromptCardPaint_built)->Iterations(kRuns)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(IslandIdleCpu_animating)->Iterations(1)->Repetitions(2)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(IslandIdleCpu_reduced_motion)->Iterations(1)->Repetitions(2)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace zuvo_desktop_lib::e2e_testing

int main(int argc, char** argv) { return zuvo_desktop_lib::e2e_testing::run_benchmarks_with_servers(argc, argv); }
