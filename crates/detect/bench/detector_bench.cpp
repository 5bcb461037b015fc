// The detector against a private PulseAudio: wake-ups and CPU time of its two threads (the
// detector thread "pulseaudio-mic-" and the connection's main loop thread "threaded-ml") while
// nothing changes for 60 s (ZUVO_DETECT_BENCH_IDLE_SECS overrides), and listings for a burst of
// 100 record streams appearing at once, and the time stop_mic_detector takes to join the thread
// after the idle run. Thread figures come from /proc/self/task.
#include <benchmark/benchmark.h>
#include <pulse/context.h>
#include <pulse/proplist.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "zuvo/detect/mic.hpp"
#include "zuvo/test_servers/sound_server.hpp"

namespace {

using namespace std::chrono_literals;
using zuvo_detect::mic::linux::DetectorHandle;
namespace ts = zuvo::test_servers;

// Both figures count from the start of a thread, so only the difference between two readings
// describes an interval.
struct ThreadFigures {
  double cpu_ms = 0;
  double switches = 0;  // voluntary and involuntary context switches: each is a wake-up
};

// Summed over this process's threads whose name begins with `prefix`.
ThreadFigures thread_figures(const std::string& prefix) {
  ThreadFigures out;
  // The kernel gives CPU time in clock ticks. At 100 ticks per second one tick is 10 ms, which is
  // then also the smallest difference that can show.
  const double tick_ms = 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string comm;
    std::getline(std::ifstream(task.path() / "comm"), comm);
    // Linux keeps at most 15 characters of a thread name, and "pulseaudio-mic-" is exactly 15
    // long.
    if (comm.rfind(prefix, 0) != 0) continue;
    std::string stat;
    std::getline(std::ifstream(task.path() / "stat"), stat);
    // The second field is the thread name in parentheses and may itself contain spaces or
    // parentheses, so the split starts after the last ')'. Skipping ") " leads to field 3.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string skip;
    // Passes over fields 3 to 13, so the next two values read are field 14, user time, and field
    // 15, system time.
    for (int i = 3; i < 14; ++i) fields >> skip;
    double utime = 0, stime = 0;
    fields >> utime >> stime;
    out.cpu_ms += (utime + stime) * tick_ms;
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      // Both names are tested at the start of the line, so "voluntary" does not match inside
      // "nonvoluntary". With 12 voluntary and 3 involuntary switches the thread adds 15.
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
        out.switches += std::stod(line.substr(line.find(':') + 1));
      }
    }
  }
  return out;
}

// `loop` sums all threads with that name prefix. In the burst run the client's own threaded main
// loop can be among them, and only the detector's CPU time is reported there.
struct Figures {
  ThreadFigures detector, loop;
  static Figures now() { return {thread_figures("pulseaudio-mic-"), thread_figures("threaded-ml")}; }
};

std::unique_ptr<ts::PulseAudioServer> start_server() {
  ts::PulseAudioServer::Options options;
  options.keep_alive = false;
  auto server = ts::PulseAudioServer::start(options);
  if (!server) {
    std::fprintf(stderr, "no PulseAudio: %s\n", server.error().c_str());
    std::exit(1);
  }
  return std::move(*server);
}

std::optional<DetectorHandle> start_watching() {
  std::optional<DetectorHandle> slot;
  zuvo_detect::mic::linux::start_mic_detector(slot, [](zuvo_detect::mic::linux::MicEvent) {});
  while (!slot->counters->watching.load()) std::this_thread::sleep_for(5ms);
  // Lets activity from the start die down, so that it does not count towards the figures taken
  // afterwards.
  std::this_thread::sleep_for(200ms);
  return slot;
}

void BM_DetectorIdle(benchmark::State& state) {
  const char* env = std::getenv("ZUVO_DETECT_BENCH_IDLE_SECS");
  const double seconds = env ? std::atof(env) : 60.0;
  auto server = start_server();
  auto slot = start_watching();
  for (auto _ : state) {
    const auto before = Figures::now();
    const auto wakeups = slot->counters->wakeups.load();
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    // Rates use the measured time, not the requested one, since a sleep may last longer. For
    // example, 30 switches in 60 s give 0.5 per second.
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const auto after = Figures::now();
    state.SetIterationTime(elapsed);
    state.counters["channel_wakeups"] = static_cast<double>(slot->counters->wakeups.load() - wakeups);
    state.counters["detector_wakeups_per_s"] = (after.detector.switches - before.detector.switches) / elapsed;
    state.counters["mainloop_wakeups_per_s"] = (after.loop.switches - before.loop.switches) / elapsed;
    state.counters["detector_cpu_ms"] = after.detector.cpu_ms - before.detector.cpu_ms;
    state.counters["mainloop_cpu_ms"] = after.loop.cpu_ms - before.loop.cpu_ms;
  }
  // Measured after the loop, so the join is reported as a counter of its own and is not part of
  // the iteration time.
  const auto stop_start = std::chrono::steady_clock::now();
  zuvo_detect::mic::linux::stop_mic_detector(slot);
  state.counters["stop_join_ms"] =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - stop_start).count();
}
// One iteration, because the counters are assigned and not added up: a further iteration would
// overwrite the figures of the one before.
BENCHMARK(BM_DetectorIdle)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// 100 record streams of one other client, requested at once.
void BM_DetectorBurstOf100(benchmark::State& state) {
  auto server = start_server();
  auto slot = start_watching();
  for (auto _ : state) {
    pa_threaded_mainloop* loop = pa_threaded_mainloop_new();
    pa_proplist* props = pa_proplist_new();
    // Makes the streams look like another program's; the listing in list.hpp leaves out streams of
    // the calling process.
    pa_proplist_sets(props, PA_PROP_APPLICATION_PROCESS_ID, "999999");
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Burst");
    pa_context* context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop), nullptr, props);
    pa_proplist_free(props);
    pa_context_connect(context, nullptr, PA_CONTEXT_NOFLAGS, nullptr);
    pa_threaded_mainloop_start(loop);
    for (;;) {
      // The context belongs to the loop's thread once that runs, so even reading its state needs
      // the loop's lock.
      pa_threaded_mainloop_lock(loop);
      const auto s = pa_context_get_state(context);
      pa_threaded_mainloop_unlock(loop);
      if (s == PA_CONTEXT_READY) break;
      std::this_thread::sleep_for(1ms);
    }
    // Gives the detector time to deal with the new client's connection before the starting counts
    // are read.
    std::this_thread::sleep_for(300ms);
    const auto listings = slot->counters->listings.load();
    const auto wakeups = slot->counters->wakeups.load();
    const auto before = Figures::now();
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<pa_stream*> streams;
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, 1};
    // Holding the lock over all 100 requests keeps the loop's thread from handling some of them
    // early, so they reach the server as one burst.
    pa_threaded_mainloop_lock(loop);
    for (int i = 0; i < 100; ++i) {
      pa_stream* st = pa_stream_new(context, "burst", &spec, nullptr);
      pa_stream_connect_record(st, nullptr, nullptr, PA_STREAM_NOFLAGS);
      streams.push_back(st);
    }
    pa_threaded_mainloop_unlock(loop);
    // Quiet again: no listing for 1 s.
    auto last = slot->counters->listings.load();
    // Each new listing restarts the 1 s window, and the time reported ends at the last change
    // seen. If that came 350 ms after t0, the loop runs until about 1350 ms but 350 ms is
    // reported, up to 10 ms late because of the polling interval.
    auto quiet_since = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - quiet_since < 1s) {
      std::this_thread::sleep_for(10ms);
      if (const auto n = slot->counters->listings.load(); n != last) {
        last = n;
        quiet_since = std::chrono::steady_clock::now();
      }
    }
    const auto after = Figures::now();
    state.SetIterationTime(std::chrono::duration<double>(quiet_since - t0).count());
    // Listings made for the whole burst; a value well below 100 means that one listing covered
    // several new streams.
    state.counters["listings"] = static_cast<double>(last - listings);
    state.counters["channel_wakeups"] = static_cast<double>(slot->counters->wakeups.load() - wakeups);
    state.counters["detector_cpu_ms"] = after.detector.cpu_ms - before.detector.cpu_ms;
    pa_threaded_mainloop_lock(loop);
    for (auto* st : streams) {
      pa_stream_disconnect(st);
      pa_stream_unref(st);
    }
    pa_context_disconnect(context);
    pa_threaded_mainloop_unlock(loop);
    // Must be called without the lock: it waits for the loop's thread, which needs that lock to
    // finish. With the thread gone, the context can be released unlocked, and the loop is freed
    // last because the context uses its API.
    pa_threaded_mainloop_stop(loop);
    pa_context_unref(context);
    pa_threaded_mainloop_free(loop);
  }
  zuvo_detect::mic::linux::stop_mic_detector(slot);
}
BENCHMARK(BM_DetectorBurstOf100)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
