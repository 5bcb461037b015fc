/*
 * Runs a private PulseAudio or PipeWire server for tests, with the same devices on either: a sink
 * "spk", a sink "micfeed", and a source "mic" that carries what is played into micfeed. A test
 * plays a tone into micfeed to be heard on the microphone, and records spk.monitor to hear what a
 * program played. Startup creates the folders, launches the daemons, waits until pactl gets an
 * answer, and then takes a short recording as proof that audio flows, optional in the PulseAudio
 * case. Clients and control commands run as child processes whose environment points into the
 * server's own folder. Shutdown goes from clients to daemons to environment to folder.
 */
#include "zuvo/test_servers/sound_server.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <thread>

namespace zuvo::test_servers {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// The classic locale fixes the decimal point: in a comma locale 0.5 could become "0,5", which sox
// does not take. The stream's default of six significant digits applies, so 1234.567 gives
// "1234.57".
std::string number(double v) {
  std::ostringstream s;
  s.imbue(std::locale::classic());
  s << v;
  return s.str();
}

std::string join(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) {
    if (!out.empty()) out += ' ';
    out += a;
  }
  return out;
}

// A path that does not exist yet makes stat fail and counts as "no", which lets the caller poll
// for it.
bool is_socket(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// Builds the startup script. The order matters: micfeed must exist before the remap source can
// name its monitor as master, and the defaults can only name devices that are already loaded.
std::string pa_config(unsigned rate) {
  const std::string r = std::to_string(rate);
  return "load-module module-native-protocol-unix auth-anonymous=1\n"
         "load-module module-null-sink sink_name=spk rate=" + r + "\n"
         "load-module module-null-sink sink_name=micfeed rate=" + r + "\n"
         "load-module module-remap-source master=micfeed.monitor source_name=mic\n"
         "set-default-sink spk\n"
         "set-default-source mic\n";
}

}  // namespace

// ---- SoundServer ----------------------------------------------------------------------------

SoundServer::~SoundServer() {
  // The daemons are stopped by the derived destructor (stop()); what remains here is ours.
  clients_.clear();
  // After stop() has run, this and the next call do nothing: the list of saved variables and the
  // path are already empty.
  exported_.restore();
  dir_.remove();
}

// Moves the home, runtime and XDG folders into the server's own, so that neither the user's
// settings nor a sound server already running can affect a test.
std::vector<std::pair<std::string, std::string>> SoundServer::env() const {
  return {{"XDG_RUNTIME_DIR", runtime_dir_},
          {"HOME", home_},
          {"PULSE_SERVER", pulse_server()},
          {"XDG_CONFIG_HOME", home_ + "/.config"},
          {"XDG_STATE_HOME", home_ + "/.local/state"},
          {"XDG_DATA_HOME", home_ + "/.local/share"},
          {"XDG_CACHE_HOME", home_ + "/.cache"}};
}

// Built anew on each call from the current environment, so changes made by the test since the
// start reach the next child.
Environment SoundServer::child_env() const { return Environment::current().merge(env()); }

// Both kinds of server listen here, because the path follows from the XDG_RUNTIME_DIR they are
// given.
std::string SoundServer::pulse_server() const { return "unix:" + runtime_dir_ + "/pulse/native"; }

Result<void> SoundServer::make_dirs(const std::string& prefix) {
  auto dir = TempDir::create(prefix);
  if (!dir) return Err{dir.error()};
  dir_ = std::move(*dir);
  auto run_dir = dir_.make_dir("run", 0700);
  if (!run_dir) return Err{run_dir.error()};
  auto home = dir_.make_dir("home", 0700);
  if (!home) return Err{home.error()};
  for (const char* sub : {"home/.config", "home/.local/state", "home/.local/share", "home/.cache", "tones"}) {
    if (auto r = dir_.make_dir(sub, 0700); !r) return Err{r.error()};
  }
  runtime_dir_ = *run_dir;
  home_ = *home;
  return ok;
}

// Asks again every 20 ms until pactl info succeeds. A single try may take up to 3 s, so the wait
// can run past the deadline by about that much; with a timeout of 0 no try is made and the call
// fails.
Result<void> SoundServer::wait_for_pactl(Child& daemon, milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  std::string last;
  while (Clock::now() < deadline) {
    // A daemon that has died is reported at once with its log, without waiting for the rest of the
    // timeout.
    if (!daemon.running()) return Err{daemon.argv0() + " ended while starting:\n" + logs()};
    auto r = run({"pactl", "info"}, {.env = child_env()}, milliseconds(3000));
    if (r && r->ok()) return ok;
    last = r ? r->err : r.error();
    std::this_thread::sleep_for(milliseconds(20));
  }
  return Err{"the server did not answer pactl info within " + std::to_string(timeout.count()) + " ms (" + last +
             "):\n" + logs()};
}

// Sets just three of the variables from env() in this process; its XDG config, state, data and
// cache settings stay as they are.
void SoundServer::export_environment() {
  exported_.set("XDG_RUNTIME_DIR", runtime_dir_);
  exported_.set("HOME", home_);
  exported_.set("PULSE_SERVER", pulse_server());
}

Result<std::string> SoundServer::pactl(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"pactl"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = run(argv, {.env = child_env()}, milliseconds(10000));
  if (!r) return Err{r.error()};
  // A command that ran but failed is an error too. Its message carries the full command line and
  // both outputs, so callers need not look at the status.
  if (!r->ok()) {
    return Err{join(argv) + ": exit status " + std::to_string(r->status) + ": " + r->err + r->out};
  }
  return std::move(r->out);
}

Result<std::string> SoundServer::load_module(const std::string& name, const std::vector<std::string>& args) {
  std::vector<std::string> a{"load-module", name};
  a.insert(a.end(), args.begin(), args.end());
  auto out = pactl(a);
  if (!out) return out;
  // pactl prints the index of the new module with a line end: "23\n" becomes "23", ready to pass
  // to unload-module.
  std::string index = *out;
  while (!index.empty() && (index.back() == '\n' || index.back() == ' ')) index.pop_back();
  return index;
}

Result<void> SoundServer::set_default_sink(const std::string& name) {
  auto r = pactl({"set-default-sink", name});
  if (!r) return Err{r.error()};
  return ok;
}

Result<void> SoundServer::set_default_source(const std::string& name) {
  auto r = pactl({"set-default-source", name});
  if (!r) return Err{r.error()};
  return ok;
}

Result<int> SoundServer::play_tone(const std::string& sink, double freq_hz, double seconds, unsigned rate,
                                   unsigned channels, double amplitude) {
  // The running number gives each tone its own file, so a tone that is still playing is not
  // overwritten by the next one.
  const std::string path = dir_.path() + "/tones/tone" + std::to_string(++tone_files_) + ".wav";
  auto made = run({"sox", "-n", "-r", std::to_string(rate), "-c", std::to_string(channels), "-b", "16", "-e",
                   "signed-integer", path, "synth", number(seconds), "sine", number(freq_hz), "vol", number(amplitude)},
                  {}, milliseconds(30000));
  if (!made) return Err{made.error()};
  if (!made->ok()) return Err{"sox could not make the tone: " + made->err};
  // sox has finished by now, so the player finds a complete file. The call returns an id as soon
  // as playback is started, not when it ends.
  return play_file(sink, path);
}

Result<int> SoundServer::play_file(const std::string& sink, const std::string& path) {
  return spawn_client({"paplay", "--client-name=zuvo-test-tone", "-d", sink, path});
}

// Keeps the child under a new id and returns at once. Ids count up and are not reused, so an old
// id cannot reach a later client.
Result<int> SoundServer::spawn_client(const std::vector<std::string>& argv, Output out) {
  auto child = Child::spawn(argv, {.env = child_env(), .stdout_to = out, .stderr_to = Output::null(),
                                   .die_with_parent = true});
  if (!child) return Err{child.error()};
  int id = next_id_++;
  clients_.emplace(id, std::move(*child));
  return id;
}

// The pointer is good only until stop_tone, wait_tone or stop_tones drops the entry; an unknown id
// gives null.
Child* SoundServer::client(int id) {
  auto it = clients_.find(id);
  return it == clients_.end() ? nullptr : &it->second;
}

void SoundServer::stop_tone(int id) {
  auto it = clients_.find(id);
  if (it == clients_.end()) return;
  it->second.stop(milliseconds(2000));
  clients_.erase(it);
}

// On a timeout the client stays registered and goes on playing, so it can be waited for again or
// stopped. Once it has ended, its id is forgotten and a second wait reports an unknown tone.
Result<int> SoundServer::wait_tone(int id, milliseconds timeout) {
  auto it = clients_.find(id);
  if (it == clients_.end()) return Err{"no such tone: " + std::to_string(id)};
  auto status = it->second.wait_for(timeout);
  if (!status) return Err{"still playing after " + std::to_string(timeout.count()) + " ms"};
  clients_.erase(it);
  return *status;
}

void SoundServer::stop_tones() {
  // All clients are signalled before any is waited for, so they shut down at the same time;
  // stopping them one after another could cost up to 2 s each.
  for (auto& [id, child] : clients_) child.signal(SIGTERM);
  for (auto& [id, child] : clients_) child.stop(milliseconds(2000));
  clients_.clear();
}

Result<std::vector<float>> SoundServer::record(const std::string& source, double seconds, unsigned rate,
                                               unsigned channels) {
  // parec records until it is stopped, so the length is set by the number of bytes read from its
  // pipe, not by an option.
  auto child = Child::spawn({"parec", "--latency-msec=20", "--client-name=zuvo-test-recorder", "-d", source, "--raw",
                             "--format=float32le", "--rate=" + std::to_string(rate),
                             "--channels=" + std::to_string(channels)},
                            {.env = child_env(),
                             .stdout_to = Output::pipe(),
                             .stderr_to = Output::null(),
                             .die_with_parent = true});
  if (!child) return Err{child.error()};
  // Adding 0.5 rounds to the nearest frame, where a plain cast would drop one if the product came
  // out just below a whole number. 0.05 s at 48000 Hz is 2400 frames, or 9600 bytes in mono.
  const auto frames = static_cast<std::size_t>(seconds * rate + 0.5);
  const std::size_t bytes = frames * channels * sizeof(float);
  // The limit is the recording's own length plus 10 s for connecting and the first data: 0.05 s
  // gives 10050 ms.
  auto data = child->read_stdout_exact(bytes, milliseconds(static_cast<long>(seconds * 1000) + 10000));
  // Stopped before the result is checked, so the recorder is ended after a failed read too.
  child->stop(milliseconds(1000));
  if (!data) return Err{"recording " + source + ": " + data.error()};
  std::vector<float> samples(frames * channels);
  // Copied because a string's bytes need not be aligned for float. No conversion takes place, so
  // this relies on the machine's float being 32-bit little-endian, as requested from parec.
  std::memcpy(samples.data(), data->data(), bytes);
  return samples;
}

void SoundServer::stop() {
  // Makes a second call harmless, as when a test stops the server itself and the destructor does
  // so again.
  if (stopped_) return;
  stopped_ = true;
  // Clients go while their server still runs, and the folder goes last because the daemons'
  // sockets and logs are in it.
  stop_tones();
  stop_daemons();
  exported_.restore();
  dir_.remove();
}

// ---- PulseAudioServer -----------------------------------------------------------------------

Result<std::unique_ptr<PulseAudioServer>> PulseAudioServer::start(Options options) {
  // Owned from the first line, so each early return below runs the destructor, which stops
  // whatever was started and removes the folder.
  std::unique_ptr<PulseAudioServer> s(new PulseAudioServer());
  s->default_rate_ = options.rate;
  s->options_ = options;
  if (auto r = s->make_dirs("zuvo-pa-"); !r) return Err{r.error()};
  s->conf_path_ = s->dir_.path() + "/pa.conf";
  if (auto r = write_file(s->conf_path_, pa_config(options.rate)); !r) return Err{r.error()};
  s->log_path_ = s->dir_.path() + "/pulseaudio.log";
  // Read from XDG_CONFIG_HOME: the rate of streams that do not ask for one.
  auto pulse_conf = s->dir_.make_dir("home/.config/pulse");
  if (!pulse_conf) return Err{pulse_conf.error()};
  if (auto r = write_file(*pulse_conf + "/daemon.conf",
                          "default-sample-rate = " + std::to_string(options.rate) + "\nalternate-sample-rate = " +
                              std::to_string(options.rate) + "\n");
      !r) {
    return Err{r.error()};
  }
  if (auto r = s->launch(); !r) return Err{r.error()};
  // Comes after a successful launch, so a failed start leaves this process's environment
  // unchanged.
  if (options.export_environment) s->export_environment();
  return s;
}

// Used by both start() and restart(). It relies on the folders and the configuration file already
// being there, and its output is added to the same log, so logs() can also show lines from before
// a restart.
Result<void> PulseAudioServer::launch() {
  // Kept off the session bus: two daemons on one bus cannot both own org.PulseAudio1, and the
  // second one exits. A bus address that leads nowhere also stops any autolaunch attempt.
  Environment daemon_env = child_env();
  daemon_env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir_.path() + "/no-bus");
  daemon_env.unset("DISPLAY");
  // -n skips the system's startup script and -F loads the one written by start(). An idle time of
  // -1 keeps the daemon up while no client is connected, and --daemonize=no keeps it as the direct
  // child, so it can be watched and signalled.
  auto daemon = Child::spawn({"pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n", "-F", conf_path_,
                              "--log-target=stderr", "--use-pid-file=no", "--realtime=no", "--high-priority=no"},
                             {.env = daemon_env,
                              .stdout_to = Output::file(log_path_),
                              .stderr_to = Output::file(log_path_),
                              .die_with_parent = true});
  if (!daemon) return Err{daemon.error()};
  daemon_ = std::move(*daemon);
  if (auto r = wait_for_pactl(daemon_, options_.start_timeout); !r) return Err{r.error()};

  if (options_.keep_alive) {
    // One reader stays connected to each sink's monitor and asks for 10 ms of latency, so the
    // small blocks remain in use between the test's own streams.
    for (const char* monitor : {"spk.monitor", "micfeed.monitor"}) {
      auto reader = Child::spawn({"parec", "--latency-msec=10", "--client-name=test-keepalive", "-d", monitor, "--raw"},
                                 {.env = child_env(), .die_with_parent = true});
      if (!reader) return Err{reader.error()};
      keep_alive_.push_back(std::move(*reader));
    }
    // Done once a short capture on each side comes back: from then on capture runs in small blocks.
    for (const char* source : {"mic", "spk.monitor"}) {
      if (auto r = record(source, 0.05, options_.rate, 1); !r) {
        return Err{"warming up " + std::string(source) + ": " + r.error() + "\n" + logs()};
      }
    }
  }
  return ok;
}

// Ends the daemon with SIGKILL, so it has no chance to say goodbye to its clients, as in a crash.
// The folder, the configuration and the test's registered clients stay, which is what restart()
// builds on.
void PulseAudioServer::kill_daemon() {
  if (daemon_.running()) daemon_.signal(SIGKILL);
  // Waits for the actual end, so no old daemon is left to hold the socket when launch() starts a
  // new one.
  daemon_.wait();
  for (auto& k : keep_alive_) k.stop(milliseconds(2000));
  keep_alive_.clear();
}

// The socket path does not change, so a PULSE_SERVER value handed out earlier is valid for the new
// daemon as well. Modules loaded later through load_module are gone; only those in the startup
// script come back.
Result<void> PulseAudioServer::restart() {
  kill_daemon();
  return launch();
}

// stop() has to be called here: once the base destructor runs, this class's part is gone and a
// virtual call to stop_daemons() no longer reaches it.
PulseAudioServer::~PulseAudioServer() { stop(); }

void PulseAudioServer::stop_daemons() {
  // The readers go first, while the daemon can still answer them.
  for (auto& k : keep_alive_) k.stop(milliseconds(2000));
  keep_alive_.clear();
  daemon_.stop(milliseconds(5000));
}

std::string PulseAudioServer::logs() const { return "--- pulseaudio:\n" + file_tail(log_path_); }

// ---- PipeWireServer -------------------------------------------------------------------------

Result<std::unique_ptr<PipeWireServer>> PipeWireServer::start(Options options) {
  // As with PulseAudio, the destructor cleans up after each early return.
  std::unique_ptr<PipeWireServer> s(new PipeWireServer());
  s->default_rate_ = options.clock_rate;
  if (auto r = s->make_dirs("zuvo-pw-"); !r) return Err{r.error()};
  // One deadline is shared by the waits for the bus, the socket and pactl; each gets what the
  // earlier ones left. If the bus takes 2 s of 10, 8 s remain. The setup commands and test
  // recordings below have limits of their own.
  const auto deadline = Clock::now() + options.start_timeout;
  auto left = [&] {
    auto ms = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    return ms.count() > 0 ? ms : milliseconds(0);
  };

  // The graph's clock rate, in a drop-in the daemon reads from XDG_CONFIG_HOME.
  auto conf_dir = s->dir_.make_dir("home/.config/pipewire/pipewire.conf.d");
  if (!conf_dir) return Err{conf_dir.error()};
  const std::string rate = std::to_string(options.clock_rate);
  // Listing only this rate as allowed keeps the graph from switching to the rate of a stream that
  // asks for another one.
  if (auto r = write_file(*conf_dir + "/10-zuvo-test.conf",
                          "context.properties = {\n  default.clock.rate = " + rate +
                              "\n  default.clock.allowed-rates = [ " + rate + " ]\n}\n");
      !r) {
    return Err{r.error()};
  }

  // A private session bus: WirePlumber needs one, and this one dies with the server.
  auto dbus = Child::spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile",
                            "--address=unix:path=" + s->dir_.path() + "/bus", "--print-address=1"},
                           {.env = s->child_env(),
                            .stdout_to = Output::pipe(),
                            .stderr_to = Output::file(s->dir_.path() + "/dbus.log"),
                            .die_with_parent = true});
  if (!dbus) return Err{dbus.error()};
  s->dbus_ = std::move(*dbus);
  auto address = s->dbus_.read_stdout_line(left());
  if (!address) return Err{"the session bus did not start: " + address.error() + "\n" + s->logs()};
  s->bus_address_ = *address;

  Environment env = s->child_env();
  // The three daemons below share this environment, and with it the private bus.
  env.set("DBUS_SESSION_BUS_ADDRESS", s->bus_address_);
  auto start_daemon = [&](const std::string& name, Child& slot) -> Result<void> {
    // The log is named after the program; logs() looks for exactly these names, so the two must be
    // changed together.
    const std::string log = s->dir_.path() + "/" + name + ".log";
    auto c = Child::spawn({name}, {.env = env,
                                   .stdout_to = Output::file(log),
                                   .stderr_to = Output::file(log),
                                   .die_with_parent = true});
    if (!c) return Err{c.error()};
    slot = std::move(*c);
    return ok;
  };

  if (auto r = start_daemon("pipewire", s->pipewire_); !r) return Err{r.error()};
  const std::string socket = s->runtime_dir_ + "/pipewire-0";
  // The socket appearing is the sign that clients can connect. WirePlumber and pipewire-pulse are
  // both clients of this daemon, so neither is started before that.
  while (!is_socket(socket)) {
    if (!s->pipewire_.running()) return Err{"pipewire ended while starting:\n" + s->logs()};
    if (left().count() == 0) return Err{"pipewire did not open its socket in time:\n" + s->logs()};
    std::this_thread::sleep_for(milliseconds(10));
  }
  if (auto r = start_daemon("wireplumber", s->wireplumber_); !r) return Err{r.error()};
  if (auto r = start_daemon("pipewire-pulse", s->pipewire_pulse_); !r) return Err{r.error()};
  if (auto r = s->wait_for_pactl(s->pipewire_pulse_, left()); !r) return Err{r.error()};

  // The same devices as in pa_config, here sent one by one through pactl once the server answers.
  // The order matters in the same way: micfeed before the source made from its monitor, and the
  // defaults last.
  const std::vector<std::vector<std::string>> setup = {
      {"load-module", "module-null-sink", "sink_name=spk", "rate=" + rate},
      {"load-module", "module-null-sink", "sink_name=micfeed", "rate=" + rate},
      {"load-module", "module-remap-source", "master=micfeed.monitor", "source_name=mic"},
      {"set-default-sink", "spk"},
      {"set-default-source", "mic"},
  };
  for (const auto& args : setup) {
    if (auto r = s->pactl(args); !r) return Err{r.error() + "\n" + s->logs()};
  }
  // WirePlumber links streams: ready once a short capture comes back.
  for (const char* source : {"mic", "spk.monitor"}) {
    // The samples are thrown away; what counts is that the full number of bytes arrived.
    if (auto r = s->record(source, 0.05, options.clock_rate, 1); !r) {
      return Err{"first capture from " + std::string(source) + ": " + r.error() + "\n" + s->logs()};
    }
  }
  // The checks during startup watch pipewire and pipewire-pulse, so this is where an early end of
  // WirePlumber is noticed.
  if (!s->wireplumber_.running()) return Err{"wireplumber ended while starting:\n" + s->logs()};
  if (options.export_environment) s->export_environment();
  return s;
}

PipeWireServer::~PipeWireServer() { stop(); }

// The reverse of the start order, so each daemon ends before the ones it is connected to. Each
// gets up to 3 s before it is killed, so the worst case is about 12 s.
void PipeWireServer::stop_daemons() {
  pipewire_pulse_.stop(milliseconds(3000));
  wireplumber_.stop(milliseconds(3000));
  pipewire_.stop(milliseconds(3000));
  dbus_.stop(milliseconds(3000));
}

std::string PipeWireServer::logs() const {
  std::string out;
  for (const char* name : {"dbus", "pipewire", "wireplumber", "pipewire-pulse"}) {
    // Only the last 2000 bytes of each log, which keeps four of them readable in one error text. A
    // daemon that was not started yet has no file and leaves an empty section.
    out += std::string("--- ") + name + ":\n" + file_tail(dir_.path() + "/" + name + ".log", 2000);
  }
  return out;
}

}  // namespace zuvo::test_servers
