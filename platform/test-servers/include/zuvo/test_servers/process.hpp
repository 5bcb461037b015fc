// Child processes for test fixtures: started with posix_spawn from an argument vector (no shell,
// so no outside text is ever interpreted), with a chosen environment and output, and always
// stopped and reaped by their owner.
//
//   auto out = run({"pactl", "info"}, {}, std::chrono::seconds(5));
//   auto child = Child::spawn({"parec", "-d", "mic"}, {.stdout_to = Output::pipe()});
//
// Thread safety: a Child is used by one thread at a time. ScopedEnv changes the process
// environment (setenv), so it must not race with other threads reading the environment.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zuvo/runtime/result.hpp"

namespace zuvo::test_servers {

using std::chrono::milliseconds;

// A set of environment variables.
class Environment {
 public:
  Environment() = default;
  // The calling process's environment as it is now.
  static Environment current();

  Environment& set(const std::string& name, const std::string& value);
  Environment& unset(const std::string& name);
  // Sets every pair of `vars` on top of this one.
  Environment& merge(const std::vector<std::pair<std::string, std::string>>& vars);
  std::optional<std::string> get(const std::string& name) const;
  // "NAME=value" strings for exec.
  std::vector<std::string> entries() const;

 private:
  std::map<std::string, std::string> vars_;
};

// Sets variables in this process's environment and puts the previous values (or their absence)
// back when destroyed.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ~ScopedEnv() { restore(); }
  ScopedEnv(ScopedEnv&& other) noexcept : saved_(std::move(other.saved_)) { other.saved_.clear(); }
  ScopedEnv& operator=(ScopedEnv&& other) noexcept;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  void set(const std::string& name, const std::string& value);
  void restore();

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Where a child's standard output or error goes.
struct Output {
  enum class Kind { Null, Inherit, Pipe, File };
  Kind kind = Kind::Null;
  std::string path;  // Kind::File: appended to, created if missing

  static Output null() { return {Kind::Null, {}}; }
  static Output inherit() { return {Kind::Inherit, {}}; }
  static Output pipe() { return {Kind::Pipe, {}}; }
  static Output file(std::string p) { return {Kind::File, std::move(p)}; }
};

struct ChildOptions {
  std::optional<Environment> env;  // nullopt: the calling process's environment
  Output stdout_to = Output::null();
  Output stderr_to = Output::null();
  std::string stdin_path;  // empty: /dev/null
  // The child is killed (SIGKILL) when the thread that started it ends, so that a test process
  // that crashes leaves no daemon behind (started through `setpriv --pdeathsig KILL`). Start such
  // children from a thread that outlives them, such as the test's main thread.
  bool die_with_parent = false;
};

// One running child process. The destructor stops it (SIGTERM, then SIGKILL after a grace
// period) and reaps it.
class Child {
 public:
  // argv[0] is looked up in PATH.
  static Result<Child> spawn(const std::vector<std::string>& argv, const ChildOptions& options = {});

  Child() = default;
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() { stop(); }

  pid_t pid() const noexcept { return pid_; }
  // False once the child has ended (it is reaped then).
  bool running();
  // Waits until the child ends; its exit status, or 128 + signal number.
  int wait();
  // Like wait(), but gives up after `timeout` (nullopt: still running).
  std::optional<int> wait_for(milliseconds timeout);
  void signal(int sig);
  // SIGTERM, up to `grace` to end, then SIGKILL; always reaped afterwards. Returns the status
  // (nullopt if there was no child). Safe to call more than once.
  std::optional<int> stop(milliseconds grace = milliseconds(3000));

  // The read end of the stdout pipe (Output::pipe()), -1 otherwise. Owned by the Child.
  int stdout_fd() const noexcept { return stdout_fd_; }
  int stderr_fd() const noexcept { return stderr_fd_; }
  // Reads exactly `n` bytes from the stdout pipe, giving up at the deadline or at end of file.
  Result<std::string> read_stdout_exact(std::size_t n, milliseconds timeout);
  // Reads one line (without '\n') from the stdout pipe.
  Result<std::string> read_stdout_line(milliseconds timeout);
  const std::string& argv0() const noexcept { return argv0_; }

 private:
  void close_fds() noexcept;
  std::optional<int> reap(bool block);

  pid_t pid_ = -1;
  std::optional<int> status_;
  int stdout_fd_ = -1;
  int stderr_fd_ = -1;
  std::string argv0_;
  std::string pending_;  // bytes read past the last line
};

struct RunOutput {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;
  std::string err;
  bool ok() const noexcept { return status == 0; }
};

// Runs a command to its end, collecting both outputs. An error when it cannot be started or does
// not end within `timeout` (it is killed then).
Result<RunOutput> run(const std::vector<std::string>& argv, const ChildOptions& options = {},
                      milliseconds timeout = milliseconds(10000));

// A private directory (mode 700) removed with its contents when destroyed.
// The names of the threads of process `pid` (this process by default), from /proc/<pid>/task.
std::vector<std::string> thread_names(pid_t pid = 0);

class TempDir {
 public:
  // Made under $TMPDIR or /tmp, named prefix + random letters.
  static Result<TempDir> create(const std::string& prefix);
  TempDir() = default;
  TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  TempDir& operator=(TempDir&& other) noexcept;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() { remove(); }

  const std::string& path() const noexcept { return path_; }
  // Makes path()/name (and its parents) with the given mode; returns its path.
  Result<std::string> make_dir(const std::string& name, unsigned mode = 0700) const;
  void remove() noexcept;

 private:
  explicit TempDir(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

// Writes `text` to `path` (replacing it).
Result<void> write_file(const std::string& path, const std::string& text);
// The last `max_bytes` of a file, for error messages ("" if unreadable).
std::string file_tail(const std::string& path, std::size_t max_bytes = 4000);

}  // namespace zuvo::test_servers
