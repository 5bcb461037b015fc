// Private sound servers for tests: a PulseAudio daemon, or PipeWire with WirePlumber and
// pipewire-pulse on a private session bus, each in a fresh temporary XDG_RUNTIME_DIR and HOME.
//
// Both give the same graph, at 48 kHz unless asked otherwise:
//   sink `spk`      null sink, the default sink (what the computer "plays")
//   sink `micfeed`  null sink; what is played into it comes out of `mic`
//   source `mic`    remap of micfeed.monitor, the default source (the "microphone")
//
//   auto pa = PulseAudioServer::start();
//   ASSERT_TRUE(pa) << pa.error();
//   auto tone = (*pa)->play_tone("micfeed", 1000, 3);
//   auto samples = (*pa)->record("mic", 1.0);
//
// start() exports XDG_RUNTIME_DIR, HOME and PULSE_SERVER into this process's environment (unless
// Options::export_environment is false), so that libpulse, libpipewire and ALSA's pulse plugin
// in this process reach the server; stop() puts the previous values back. Hence one server per
// process at a time, started before the test starts other threads.
//
// Lifecycle: the destructor (or stop()) kills and reaps every process the server started (tones,
// recorders, clients, the daemons) and removes the temporary folder, also when a test fails.
// Methods are for one thread at a time.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "zuvo/runtime/result.hpp"
#include "zuvo/test_servers/process.hpp"

namespace zuvo::test_servers {

// The parts common to both servers: the temporary folders, the pactl and sound helpers.
class SoundServer {
 public:
  SoundServer(const SoundServer&) = delete;
  SoundServer& operator=(const SoundServer&) = delete;
  virtual ~SoundServer();

  // The variables a child process needs to reach this server (XDG_RUNTIME_DIR, HOME,
  // PULSE_SERVER and the XDG folders under HOME).
  std::vector<std::pair<std::string, std::string>> env() const;
  // This process's environment with env() on top.
  Environment child_env() const;

  const std::string& runtime_dir() const noexcept { return runtime_dir_; }
  const std::string& home() const noexcept { return home_; }
  // "unix:<runtime dir>/pulse/native"
  std::string pulse_server() const;

  // Runs `pactl <args>` against this server; its standard output, or an error with both outputs.
  Result<std::string> pactl(const std::vector<std::string>& args);
  // `pactl load-module name args...`; the module's index.
  Result<std::string> load_module(const std::string& name, const std::vector<std::string>& args = {});
  Result<void> set_default_sink(const std::string& name);
  Result<void> set_default_source(const std::string& name);

  // Plays a sine (peak `amplitude`) into `sink` for `seconds`, in the background: a wav made by
  // sox, played by paplay. Returns an id for stop_tone()/wait_tone().
  Result<int> play_tone(const std::string& sink, double freq_hz, double seconds, unsigned rate = 48000,
                        unsigned channels = 2, double amplitude = 0.5);
  // Plays a sound file into `sink` in the background (paplay).
  Result<int> play_file(const std::string& sink, const std::string& path);
  // Starts any client (for example `parec --client-name=FakeMeetingApp -d mic`) with child_env();
  // it is stopped with the server at the latest.
  Result<int> spawn_client(const std::vector<std::string>& argv, Output out = Output::null());
  // The tracked child for an id from play_tone/play_file/spawn_client (nullptr if unknown).
  Child* client(int id);
  // Kills and reaps it.
  void stop_tone(int id);
  // Waits for it to end by itself; its exit status, or an error after `timeout`.
  Result<int> wait_tone(int id, std::chrono::milliseconds timeout);
  void stop_tones();

  // Records `seconds` from `source` (parec, 32-bit float, interleaved `channels`).
  Result<std::vector<float>> record(const std::string& source, double seconds, unsigned rate = 48000,
                                    unsigned channels = 1);

  // The daemons' logs, for failure messages.
  virtual std::string logs() const = 0;

  // Stops every process, puts the environment back and removes the folder. Idempotent.
  void stop();

 protected:
  SoundServer() = default;
  // Makes the folders; sets runtime_dir_, home_.
  Result<void> make_dirs(const std::string& prefix);
  // Waits until `pactl info` answers (or the deadline passes / `daemon` ends).
  Result<void> wait_for_pactl(Child& daemon, std::chrono::milliseconds timeout);
  void export_environment();
  // Stops the daemons, newest first (the part that differs per server).
  virtual void stop_daemons() = 0;

  TempDir dir_;
  std::string runtime_dir_;
  std::string home_;
  unsigned default_rate_ = 48000;

 private:
  std::map<int, Child> clients_;
  int next_id_ = 1;
  int tone_files_ = 0;
  ScopedEnv exported_;
  bool stopped_ = false;
};

class PulseAudioServer : public SoundServer {
 public:
  struct Options {
    unsigned rate = 48000;
    // Start a low-latency reader on each monitor and wait until capture delivers promptly: the
    // null sinks otherwise render in blocks of up to 2 s, and the first recording stalls. The
    // readers show up as source-outputs of client "test-keepalive".
    bool keep_alive = true;
    bool export_environment = true;
    std::chrono::milliseconds start_timeout{15000};
  };

  static Result<std::unique_ptr<PulseAudioServer>> start(Options options);
  static Result<std::unique_ptr<PulseAudioServer>> start() { return start(Options{}); }
  ~PulseAudioServer() override;

  std::string logs() const override;
  pid_t daemon_pid() const noexcept { return daemon_.pid(); }

  // An outage: SIGKILL to the daemon, reaped; its clients (tones, recorders) lose it.
  void kill_daemon();
  // A new daemon after kill_daemon() (or in place of the running one, killed first) with the same
  // folders, socket, graph and keep-alive readers; tones must be played again.
  Result<void> restart();

 private:
  PulseAudioServer() = default;
  void stop_daemons() override;
  Result<void> launch();

  Options options_;
  std::string conf_path_;
  Child daemon_;
  std::vector<Child> keep_alive_;
  std::string log_path_;
};

class PipeWireServer : public SoundServer {
 public:
  struct Options {
    // The graph's clock rate (default.clock.rate), e.g. 44100 to test a 44.1 kHz graph.
    unsigned clock_rate = 48000;
    bool export_environment = true;
    std::chrono::milliseconds start_timeout{20000};
  };

  static Result<std::unique_ptr<PipeWireServer>> start(Options options);
  static Result<std::unique_ptr<PipeWireServer>> start() { return start(Options{}); }
  ~PipeWireServer() override;

  // The private session bus WirePlumber uses.
  const std::string& bus_address() const noexcept { return bus_address_; }
  std::string logs() const override;

 private:
  PipeWireServer() = default;
  void stop_daemons() override;

  Child dbus_, pipewire_, wireplumber_, pipewire_pulse_;
  std::string bus_address_;
};

}  // namespace zuvo::test_servers
