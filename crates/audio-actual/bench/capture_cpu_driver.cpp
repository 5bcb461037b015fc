// Records for a while from the sound server in this process's environment and reports the
// process's CPU time over the wall time, for bench/capture_cpu.sh.
//
//   zuvo_audio_actual_capture_cpu [--seconds N] [--mode joined|speaker]
//
// joined: both sides through start_capture_stream (microphone + system audio), as a recording
// does. speaker: the system-audio side alone (start_speaker_capture and its reader).
// Prints one line of name=value pairs, then one "thread ..." line per thread alive at the end of
// the recording (its CPU time over the whole run, most expensive first); exit status 0 when
// blocks arrived, 1 otherwise.
#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "zuvo/audio_actual/capture/stream.hpp"
#include "zuvo/audio_actual/speaker.hpp"
#include "zuvo/logging/log.hpp"
#include "zuvo/runtime/cancellation.hpp"
#include "zuvo/runtime/clock.hpp"
#include "zuvo/runtime/runtime.hpp"
#include "zuvo/runtime/select.hpp"

namespace {

using namespace zuvo_audio_actual;
using namespace zuvo::runtime::awaitable_operators;
using Clock = std::chrono::steady_clock;

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct ThreadTime {
  std::string tid;
  std::string name;
  double cpu_s = 0.0;
  std::uint64_t switches = 0;  // voluntary + involuntary context switches
};

// The context switches of one thread so far, from its status file; each is a wake-up.
std::uint64_t thread_switches(const std::string& tid) {
  std::ifstream file("/proc/self/task/" + tid + "/status");
  std::string line;
  std::uint64_t total = 0;
  while (std::getline(file, line)) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
        line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
      total += std::strtoull(line.c_str() + line.find(':') + 1, nullptr, 10);
    }
  }
  return total;
}

// The CPU time (user + system) of every thread of this process, from /proc/self/task.
std::vector<ThreadTime> thread_times() {
  std::vector<ThreadTime> out;
  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  DIR* dir = ::opendir("/proc/self/task");
  if (dir == nullptr) return out;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream file(std::string("/proc/self/task/") + entry->d_name + "/stat");
    std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    // After the name: state, then fields 4 to 13, then utime (14) and stime (15).
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    std::vector<std::string> fields;
    while (rest >> field && fields.size() < 13) fields.push_back(field);
    if (fields.size() < 13) continue;
    const double ticks = std::stod(fields[11]) + std::stod(fields[12]);
    out.push_back({entry->d_name, stat.substr(open + 1, close - open - 1), ticks / tick,
                   thread_switches(entry->d_name)});
  }
  ::closedir(dir);
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.cpu_s > b.cpu_s; });
  return out;
}

struct Counts {
  std::uint64_t blocks = 0;
  std::uint64_t mic_samples = 0;
  std::uint64_t speaker_samples = 0;
  double speaker_square_sum = 0.0;
  double mic_square_sum = 0.0;
  std::uint64_t ready = 0;
  std::uint64_t failed = 0;
  std::string note;
  std::optional<Clock::time_point> first_audio;
  std::uint64_t mic_live = 0, speaker_live = 0;  // samples of blocks that are not all zeros  // when the first block arrived
  std::vector<ThreadTime> threads;  // taken before the capture is released
};

void add(const std::vector<float>& block, std::uint64_t& count, double& squares) {
  count += block.size();
  for (float x : block) squares += static_cast<double>(x) * x;
}

zuvo::runtime::Task<Counts> run_joined(Clock::time_point deadline) {
  Counts counts;
  capture::CaptureStreamConfig config;
  auto started = capture::stream::start_capture_stream(config);
  if (!started) {
    counts.note = started.error();
    co_return counts;
  }
  // Read as the recorder reads: an item already there is taken without a wait, else the wait is
  // for the item or the stop, which comes at the deadline.
  auto& runtime = *zuvo::runtime::Runtime::current();
  zuvo::runtime::CancellationToken stop;
  auto stopper = runtime.spawn([](zuvo::runtime::CancellationToken stop, Clock::time_point deadline)
                                   -> zuvo::runtime::Task<void> {
    co_await zuvo::runtime::current_clock().sleep_until(deadline);
    stop.cancel();
  }(stop, deadline));
  while (!stop.is_cancelled()) {
    std::optional<capture::CaptureItem> item = started->try_next();
    if (!item) {
      auto next = co_await started->next_unless(stop, false);
      if (next.index() == 0) break;
      item = std::move(std::get<1>(next));
    }
    if (!item) break;
    auto* event = std::get_if<capture::CaptureEvent>(&*item);
    if (event == nullptr) break;
    if (auto* audio = std::get_if<capture::AudioEvent>(event)) {
      if (!counts.first_audio) counts.first_audio = Clock::now();
      ++counts.blocks;
      const auto live = [](const std::vector<float>& b) {
        return std::any_of(b.begin(), b.end(), [](float x) { return x != 0.0f; }) ? b.size() : 0;
      };
      counts.mic_live += live(*audio->mic);
      counts.speaker_live += live(*audio->speaker);
      add(*audio->mic, counts.mic_samples, counts.mic_square_sum);
      add(*audio->speaker, counts.speaker_samples, counts.speaker_square_sum);
    } else if (std::holds_alternative<capture::ChannelReadyEvent>(*event)) {
      ++counts.ready;
    } else if (auto* failed = std::get_if<capture::ChannelFailedEvent>(event)) {
      ++counts.failed;
      counts.note = std::string(capture::channel_name(failed->channel)) + ": " +
                    failed->error.display();
    }
  }
  counts.threads = thread_times();
  co_return counts;
}

// The reader is left in `slot` so that the caller releases it (stopping the back end joins its
// thread) outside the run time's workers.
zuvo::runtime::Task<Counts> run_speaker(Clock::time_point deadline,
                                        std::optional<async_ring::ChunkReader>& slot) {
  Counts counts;
  auto& runtime = *zuvo::runtime::Runtime::current();
  auto start = [] { return speaker::linux::start_speaker_capture(48000, 4800); };
  auto started = co_await runtime.spawn_blocking(start);
  if (!started) {
    counts.note = started.error().display();
    co_return counts;
  }
  ++counts.ready;
  slot.emplace(std::move(started->reader));
  auto& reader = *slot;
  auto blocks = reader.when_next();
  auto late = runtime.clock().when_reached(deadline);
  while (true) {
    auto first = co_await zuvo::runtime::first_of(blocks, late);
    if (first.index() == 1) break;
    auto item = std::move(std::get<0>(first));
    if (!item) break;
    auto* block = std::get_if<std::vector<float>>(&*item);
    if (block == nullptr) break;
    ++counts.blocks;
    add(*block, counts.speaker_samples, counts.speaker_square_sum);
  }
  counts.threads = thread_times();
  co_return counts;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 60.0;
  std::string mode = "joined";
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else if (std::strcmp(argv[i], "--mode") == 0 && i + 1 < argc) {
      mode = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--seconds N] [--mode joined|speaker]\n", argv[0]);
      return 2;
    }
  }
  if (mode != "joined" && mode != "speaker") {
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 2;
  }

  zuvo::logging::install(zuvo::logging::options_from_environment());
  zuvo::runtime::Runtime::Options options;
  options.worker_threads = 2;
  options.blocking_threads = 2;
  zuvo::runtime::Runtime runtime(options);

  const double cpu_start = cpu_seconds();
  const auto wall_start = Clock::now();
  const auto deadline = wall_start + std::chrono::duration_cast<Clock::duration>(
                                         std::chrono::duration<double>(seconds));
  std::optional<async_ring::ChunkReader> speaker_reader;
  Counts counts = mode == "joined" ? runtime.block_on(run_joined(deadline))
                                   : runtime.block_on(run_speaker(deadline, speaker_reader));
  speaker_reader.reset();
  const double wall = std::chrono::duration<double>(Clock::now() - wall_start).count();
  const double cpu = cpu_seconds() - cpu_start;
  runtime.shutdown();

  const auto rms = [](double squares, std::uint64_t n) {
    return n == 0 ? 0.0 : std::sqrt(squares / static_cast<double>(n));
  };
  std::printf(
      "mode=%s wall_s=%.2f cpu_s=%.3f cpu_percent_of_one_core=%.3f blocks=%llu "
      "speaker_samples=%llu speaker_rms=%.3f mic_samples=%llu mic_rms=%.3f ready=%llu "
      "failed=%llu last_failure=\"%s\"\n",
      mode.c_str(), wall, cpu, 100.0 * cpu / wall,
      static_cast<unsigned long long>(counts.blocks),
      static_cast<unsigned long long>(counts.speaker_samples),
      rms(counts.speaker_square_sum, counts.speaker_samples),
      static_cast<unsigned long long>(counts.mic_samples),
      rms(counts.mic_square_sum, counts.mic_samples), static_cast<unsigned long long>(counts.ready),
      static_cast<unsigned long long>(counts.failed), counts.note.c_str());
  std::uint64_t switches = 0;
  for (const auto& t : counts.threads) switches += t.switches;
  if (counts.first_audio) {
    const double since = std::chrono::duration<double>(Clock::now() - *counts.first_audio).count();
    std::printf("since_first_block_s=%.3f mic_live_s=%.3f speaker_live_s=%.3f audio_s=%.3f\n", since,
                counts.mic_live / 48000.0, counts.speaker_live / 48000.0,
                static_cast<double>(std::max(counts.mic_samples, counts.speaker_samples)) / 48000.0);
  }
  std::printf("switches_per_s=%.1f\n", static_cast<double>(switches) / wall);
  for (const auto& t : counts.threads) {
    std::printf(
        "thread tid=%s name=\"%s\" cpu_s=%.3f cpu_percent_of_one_core=%.3f switches_per_s=%.1f\n",
        t.tid.c_str(), t.name.c_str(), t.cpu_s, 100.0 * t.cpu_s / wall,
        static_cast<double>(t.switches) / wall);
  }
  return counts.blocks > 0 ? 0 : 1;
}
