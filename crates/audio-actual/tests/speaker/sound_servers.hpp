// Private sound servers for the system-audio tests: a PulseAudio server with null sinks, or a
// PipeWire daemon with WirePlumber, pipewire-pulse and its own session bus. Each lives in a
// fresh runtime folder and HOME that this process points its own environment at for the
// server's life; every process started here is stopped by its id when the fixture goes.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace speaker_test {

namespace fs = std::filesystem;

// A child process, stopped (SIGTERM, then SIGKILL after 5 s) and reaped by its destructor.
class Child {
 public:
  Child() = default;
  explicit Child(pid_t pid) : pid_(pid) {}
  Child(Child&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
  Child& operator=(Child&& other) noexcept {
    if (this != &other) {
      stop();
      pid_ = std::exchange(other.pid_, -1);
    }
    return *this;
  }
  ~Child() { stop(); }

  pid_t pid() const { return pid_; }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// Starts argv[0] (searched in PATH) with stdout and stderr appended to `log`.
inline Child spawn(const std::vector<std::string>& args, const fs::path& log) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + args[0]);
  return Child(pid);
}

// Runs a command to its end; returns its exit status and (if wanted) its standard output.
inline int run(const std::vector<std::string>& args, std::string* output = nullptr) {
  char pattern[] = "/tmp/zuvo-speaker-out.XXXXXX";
  const int fd = ::mkstemp(pattern);
  ::close(fd);
  Child child = spawn(args, pattern);
  int status = 0;
  ::waitpid(child.pid(), &status, 0);
  child = Child();  // already reaped
  if (output) {
    std::ifstream in(pattern);
    output->assign(std::istreambuf_iterator<char>(in), {});
  }
  ::unlink(pattern);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

template <class Ready>
inline bool wait_until(Ready ready, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Sets environment variables for this process and restores them when destroyed.
class ScopedEnvironment {
 public:
  ScopedEnvironment() = default;
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
  ~ScopedEnvironment() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }
  void set(const std::string& name, const std::optional<std::string>& value) {
    const char* old = ::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A fresh runtime folder and HOME, with this process's environment pointed at them.
class ServerHome {
 public:
  ServerHome() {
    char pattern[] = "/tmp/zuvo-speaker-server.XXXXXX";
    root_ = ::mkdtemp(pattern);
    fs::create_directories(root_ / "run");
    fs::create_directories(root_ / "home");
    ::chmod((root_ / "run").c_str(), 0700);
    env_.set("XDG_RUNTIME_DIR", (root_ / "run").string());
    env_.set("HOME", (root_ / "home").string());
    env_.set("XDG_CONFIG_HOME", (root_ / "home/.config").string());
    env_.set("XDG_STATE_HOME", (root_ / "home/.local/state").string());
    env_.set("XDG_DATA_HOME", (root_ / "home/.local/share").string());
    env_.set("PULSE_SERVER", std::nullopt);
    env_.set("PIPEWIRE_REMOTE", std::nullopt);
    env_.set("PULSE_RUNTIME_PATH", std::nullopt);
  }
  ~ServerHome() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  const fs::path& root() const { return root_; }
  fs::path log() const { return root_ / "servers.log"; }
  ScopedEnvironment& environment() { return env_; }

 private:
  fs::path root_;
  ScopedEnvironment env_;
};

inline bool pactl_ready() { return run({"pactl", "info"}) == 0; }

inline std::string pactl(const std::vector<std::string>& args) {
  std::vector<std::string> full{"pactl"};
  full.insert(full.end(), args.begin(), args.end());
  std::string out;
  if (run(full, &out) != 0) throw std::runtime_error("pactl failed: " + out);
  return out;
}

// PulseAudio with the null sinks "spk" (default) and "other", both 48 kHz, warmed up.
class PulseAudioServer {
 public:
  PulseAudioServer() {
    const auto config = home_.root() / "pa.conf";
    std::ofstream(config) << "load-module module-native-protocol-unix auth-anonymous=1\n"
                             "load-module module-null-sink sink_name=spk rate=48000\n"
                             "load-module module-null-sink sink_name=other rate=48000\n"
                             "set-default-sink spk\n";
    server_ = spawn({"pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n", "-F",
                     config.string(), "--log-target=stderr"},
                    home_.log());
    if (!wait_until(pactl_ready, std::chrono::seconds(10))) {
      throw std::runtime_error("PulseAudio did not start");
    }
    // Null sinks render in blocks of up to 2 s until a low-latency reader is attached.
    for (const char* monitor : {"spk.monitor", "other.monitor"}) {
      keepalive_.push_back(spawn({"parec", "--latency-msec=10", "--client-name=test-keepalive",
                                  "-d", monitor, "/dev/null"},
                                 home_.log()));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2200));
  }
  PulseAudioServer(const PulseAudioServer&) = delete;
  PulseAudioServer& operator=(const PulseAudioServer&) = delete;
  ~PulseAudioServer() {
    keepalive_.clear();
    server_.stop();
  }

  void stop() {
    keepalive_.clear();
    server_.stop();
  }
  const ServerHome& home() const { return home_; }

 private:
  ServerHome home_;
  Child server_;
  std::vector<Child> keepalive_;
};

// PipeWire + WirePlumber + pipewire-pulse on a private session bus, with a null sink "spk" as
// the default sink. `clock_rate` fixes the graph's rate.
class PipeWireServer {
 public:
  explicit PipeWireServer(std::optional<unsigned> clock_rate = std::nullopt) {
    if (clock_rate) {
      const auto dir = home_.root() / "home/.config/pipewire/pipewire.conf.d";
      fs::create_directories(dir);
      std::ofstream(dir / "rate.conf") << "context.properties = {\n  default.clock.rate = "
                                       << *clock_rate << "\n  default.clock.allowed-rates = [ "
                                       << *clock_rate << " ]\n}\n";
    }
    const auto bus = home_.root() / "bus";
    bus_ = spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile",
                  "--address=unix:path=" + bus.string()},
                 home_.log());
    if (!wait_until([&] { return fs::exists(bus); }, std::chrono::seconds(10))) {
      throw std::runtime_error("the session bus did not start");
    }
    home_.environment().set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + bus.string());
    pipewire_ = spawn({"pipewire"}, home_.log());
    if (!wait_until([&] { return fs::exists(home_.root() / "run/pipewire-0"); },
                    std::chrono::seconds(10))) {
      throw std::runtime_error("PipeWire did not start");
    }
    wireplumber_ = spawn({"wireplumber"}, home_.log());
    pulse_ = spawn({"pipewire-pulse"}, home_.log());
    if (!wait_until(pactl_ready, std::chrono::seconds(10))) {
      throw std::runtime_error("pipewire-pulse did not start");
    }
    pactl({"load-module", "module-null-sink", "sink_name=spk"});
    if (!wait_until(
            [] {
              std::string out;
              return run({"pactl", "set-default-sink", "spk"}, &out) == 0 &&
                     run({"pactl", "get-default-sink"}, &out) == 0 &&
                     out.find("spk") != std::string::npos;
            },
            std::chrono::seconds(10))) {
      throw std::runtime_error("the null sink did not become the default");
    }
  }
  PipeWireServer(const PipeWireServer&) = delete;
  PipeWireServer& operator=(const PipeWireServer&) = delete;
  ~PipeWireServer() { stop(); }

  // Stops the daemons, PipeWire itself first (as a crash of the sound server would).
  void stop() {
    pipewire_.stop();
    pulse_.stop();
    wireplumber_.stop();
    bus_.stop();
  }
  void stop_pipewire() { pipewire_.stop(); }

 private:
  ServerHome home_;
  Child bus_;
  Child pipewire_;
  Child wireplumber_;
  Child pulse_;
};

// A 30 s stereo 48 kHz tone file (left and right frequency), made once per process with sox.
inline fs::path tone_file(unsigned left, unsigned right) {
  const fs::path path = fs::temp_directory_path() /
                        ("zuvo-speaker-tone-" + std::to_string(::getpid()) + "-" +
                         std::to_string(left) + "-" + std::to_string(right) + ".wav");
  if (!fs::exists(path)) {
    if (run({"sox", "-n", "-r", "48000", "-c", "2", path.string(), "synth", "30", "sine",
             std::to_string(left), "sine", std::to_string(right), "vol", "0.5"}) != 0) {
      throw std::runtime_error("sox failed");
    }
  }
  return path;
}

// Plays a tone into `sink` from another process until destroyed.
inline Child play_tone(const std::string& sink, unsigned left, unsigned right,
                       const fs::path& log) {
  return spawn({"paplay", "-d", sink, tone_file(left, right).string()}, log);
}

// The amplitude of the `frequency` component of `samples` (Goertzel), 0..1 for a full-scale
// sine.
inline double tone_amplitude(const std::vector<float>& samples, double frequency, double rate) {
  if (samples.empty()) return 0.0;
  const double w = 2.0 * 3.14159265358979323846 * frequency / rate;
  const double coeff = 2.0 * std::cos(w);
  double s1 = 0.0;
  double s2 = 0.0;
  for (float x : samples) {
    const double s = x + coeff * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
  return 2.0 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(samples.size());
}

}  // namespace speaker_test
