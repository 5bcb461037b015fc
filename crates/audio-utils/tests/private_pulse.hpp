// A private PulseAudio server for one test (null sinks "spk" and "micfeed", source "mic" fed by
// "micfeed"), reached by this process through PULSE_SERVER. Stand-in until the shared test
// server fixtures are available.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace zuvo_test {

// PULSE_SERVER belongs to the whole process, and each object puts back the value it found, so
// overlapping objects have to be destroyed in reverse order of creation.
class PrivatePulse {
 public:
  PrivatePulse() {
    // A writable array, because mkdtemp replaces the X characters in place.
    char templ[] = "/tmp/zuvo-pulse-XXXXXX";
    if (!::mkdtemp(templ)) throw std::runtime_error("mkdtemp failed");
    dir_ = templ;
    std::filesystem::create_directories(dir_ + "/run");
    std::filesystem::create_directories(dir_ + "/home");
    std::filesystem::permissions(dir_ + "/run", std::filesystem::perms::owner_all);
    // The temporary stream is closed at the end of this statement, so the configuration is
    // completely written before the server reads it.
    std::ofstream(dir_ + "/pa.conf") << "load-module module-native-protocol-unix auth-anonymous=1\n"
                                        "load-module module-null-sink sink_name=spk rate=48000\n"
                                        "load-module module-null-sink sink_name=micfeed rate=48000\n"
                                        "load-module module-remap-source master=micfeed.monitor source_name=mic\n"
                                        "set-default-sink spk\n"
                                        "set-default-source mic\n";
    // PulseAudio puts its socket in "pulse/native" below XDG_RUNTIME_DIR, which is set to the
    // "run" directory for the server started below.
    server_ = "unix:" + dir_ + "/run/pulse/native";
    if (const char* old = std::getenv("PULSE_SERVER")) previous_ = old;
    ::setenv("PULSE_SERVER", server_.c_str(), 1);
    // Without daemonizing, the server stays a direct child, so this process id is the one that can
    // be signalled and waited for.
    daemon_ = spawn({"pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n", "-F", dir_ + "/pa.conf",
                     "--log-target=file:" + dir_ + "/pa.log"},
                    {"XDG_RUNTIME_DIR=" + dir_ + "/run", "HOME=" + dir_ + "/home"});
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The process has started but may not be listening yet. pactl inherits PULSE_SERVER from the
    // environment and exits with 0 once the server answers.
    while (run("pactl info >/dev/null 2>&1") != 0) {
      if (std::chrono::steady_clock::now() > limit) throw std::runtime_error("pulseaudio did not start");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Null sinks render in large blocks until a low-latency reader is attached.
    for (const char* monitor : {"spk.monitor", "micfeed.monitor"}) {
      helpers_.push_back(spawn({"parec", "--latency-msec=10", "--client-name=test-keepalive", "-d", monitor,
                                "--raw", "--file-format=raw", "/dev/null"},
                               {}));
    }
  }

  ~PrivatePulse() {
    // Clients are stopped before their server, and the directory is removed last because the
    // server keeps its socket and log there.
    for (pid_t pid : helpers_) stop(pid);
    stop(daemon_);
    // An empty value stands for a variable that was not set, so it is removed rather than
    // restored.
    if (previous_.empty()) {
      ::unsetenv("PULSE_SERVER");
    } else {
      ::setenv("PULSE_SERVER", previous_.c_str(), 1);
    }
    // With an error code, remove_all reports a failed removal without a filesystem exception
    // leaving the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  PrivatePulse(const PrivatePulse&) = delete;
  PrivatePulse& operator=(const PrivatePulse&) = delete;

  const std::string& dir() const { return dir_; }
  pid_t daemon_pid() const { return daemon_; }

  // Output of `pactl <args>`.
  std::string pactl(const std::string& args) const {
    std::string out;
    // Error text is merged into the result; when no pipe can be opened the result is an empty
    // string.
    if (FILE* p = ::popen(("pactl " + args + " 2>&1").c_str(), "r")) {
      char buf[4096];
      std::size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
      ::pclose(p);
    }
    return out;
  }

  // Plays a sine of `hz` (amplitude 0.5) into `sink` for `seconds`, in the background.
  void play_tone(const std::string& sink, int hz, int seconds) {
    const std::string file = dir_ + "/tone" + std::to_string(hz) + ".wav";
    // sox finishes writing the file before paplay starts, so only the playing runs in the
    // background. For 440 Hz the file is tone440.wav.
    if (run("sox -n -r 48000 -c 1 -b 16 " + file + " synth " + std::to_string(seconds) + " sine " +
            std::to_string(hz) + " vol 0.5 >/dev/null 2>&1") != 0) {
      throw std::runtime_error("sox failed");
    }
    helpers_.push_back(spawn({"paplay", "-d", sink, file}, {}));
  }

  // Kills the server (as a crash would) and waits for it.
  void kill_server() {
    stop(daemon_, SIGKILL);
    // Marks the server as already reaped, so the destructor does not signal an id the system may
    // have given to another process.
    daemon_ = -1;
  }

 private:
  static int run(const std::string& command) { return std::system(command.c_str()); }

  static pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env) {
    std::vector<std::string> env_strings;
    for (char** e = environ; *e; ++e) env_strings.emplace_back(*e);
    for (const auto& e : extra_env) env_strings.push_back(e);
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // The pointers refer into env_strings, which must not grow from here on: a reallocation would
    // leave them dangling.
    for (auto& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), envp.data()) != 0) {
      throw std::runtime_error("cannot start " + argv[0]);
    }
    return pid;
  }

  static void stop(pid_t pid, int sig = SIGTERM) {
    // kill treats zero and negative ids as groups of processes, and -1 as every process it may
    // signal, so the "no process" value must not get through.
    if (pid <= 0) return;
    ::kill(pid, sig);
    // Waits until the child has ended and reaps it, so no zombie stays behind.
    int status = 0;
    ::waitpid(pid, &status, 0);
  }

  std::string dir_;
  std::string server_;
  std::string previous_;
  pid_t daemon_ = -1;
  std::vector<pid_t> helpers_;
};

}  // namespace zuvo_test
