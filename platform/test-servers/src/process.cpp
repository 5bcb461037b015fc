/*
 * Starts child processes with posix_spawnp, reads their output through pipes under a deadline, and
 * ends and reaps them. A child moves from spawn through reads or waits to stop; its exit status is
 * cached on the first successful reap, and the later calls work from that cache. The one-shot run
 * is built on the same class and drains both output pipes before it asks for the status. Around
 * this sit the pieces a child needs: an editable copy of the environment, reversible changes to
 * this process's own environment, and a temporary folder that is deleted with its contents.
 */
#include "zuvo/test_servers/process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace zuvo::test_servers {
namespace {

using Clock = std::chrono::steady_clock;

std::string errno_text(int err) { return std::string(strerror(err)) + " (os error " + std::to_string(err) + ")"; }

// Follows the shell convention, so one int covers both endings: exit(3) gives 3, death by SIGKILL
// (9) gives 137.
int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Clamped at 0 because poll takes a negative timeout as "wait forever"; a deadline already passed
// must give a single check instead.
int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// Owns a file descriptor until released.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  // Leaves -1 behind, so the destructor no longer closes what the caller has taken over.
  int release() { return std::exchange(fd, -1); }
};

// Reads what is available from fd into out; false at end of file or on error.
bool read_some(int fd, std::string& out) {
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
      return true;
    }
    // A signal that interrupts the read is neither an end of file nor an error, so the read is
    // tried again.
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
}

}  // namespace

// ---- Environment ----------------------------------------------------------------------------

Environment Environment::current() {
  Environment env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    // Skips entries with no name. The split is at the first '=', so "A=b=c" gives the name A and
    // the value "b=c".
    if (eq == std::string_view::npos || eq == 0) continue;
    env.vars_[std::string(entry.substr(0, eq))] = std::string(entry.substr(eq + 1));
  }
  return env;
}

Environment& Environment::set(const std::string& name, const std::string& value) {
  vars_[name] = value;
  return *this;
}

Environment& Environment::unset(const std::string& name) {
  vars_.erase(name);
  return *this;
}

// Names already present are overwritten, and within vars the last value for a name wins.
Environment& Environment::merge(const std::vector<std::pair<std::string, std::string>>& vars) {
  for (const auto& [name, value] : vars) vars_[name] = value;
  return *this;
}

std::optional<std::string> Environment::get(const std::string& name) const {
  auto it = vars_.find(name);
  if (it == vars_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> Environment::entries() const {
  std::vector<std::string> out;
  out.reserve(vars_.size());
  for (const auto& [name, value] : vars_) out.push_back(name + "=" + value);
  return out;
}

// ---- ScopedEnv ------------------------------------------------------------------------------

ScopedEnv& ScopedEnv::operator=(ScopedEnv&& other) noexcept {
  if (this != &other) {
    // Undoes this object's own changes before taking over the other's list; otherwise its saved
    // values would be lost and never put back.
    restore();
    saved_ = std::move(other.saved_);
    // A moved-from vector has unspecified contents; clearing it makes sure that only one object
    // restores these names.
    other.saved_.clear();
  }
  return *this;
}

void ScopedEnv::set(const std::string& name, const std::string& value) {
  const char* old = ::getenv(name.c_str());
  // The old value is copied before setenv, which may invalidate the pointer from getenv. An absent
  // variable is saved as nullopt, apart from an empty one, so that restore() unsets it instead of
  // leaving it empty.
  saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
  ::setenv(name.c_str(), value.c_str(), 1);
}

void ScopedEnv::restore() {
  // Newest first, so that a name set twice gets its first saved value back.
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->second) {
      ::setenv(it->first.c_str(), it->second->c_str(), 1);
    } else {
      ::unsetenv(it->first.c_str());
    }
  }
  // With the list empty, a second restore() changes nothing.
  saved_.clear();
}

// ---- Child ----------------------------------------------------------------------------------

Result<Child> Child::spawn(const std::vector<std::string>& argv, const ChildOptions& options) {
  if (argv.empty()) return Err{"no command given"};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Destroys both spawn objects on each way out of this function, including the early error
  // returns.
  struct Cleanup {
    posix_spawn_file_actions_t* a;
    posix_spawnattr_t* b;
    ~Cleanup() {
      posix_spawn_file_actions_destroy(a);
      posix_spawnattr_destroy(b);
    }
  } cleanup{&actions, &attr};

  // Default signal handling and an empty mask in the child, whatever the test process set.
  sigset_t empty, defaults;
  sigemptyset(&empty);
  sigemptyset(&defaults);
  // Handlers are reset by exec anyway, but an ignored signal stays ignored; a test process that
  // ignores SIGPIPE would otherwise pass that on to the child.
  for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD, SIGALRM, SIGUSR1, SIGUSR2}) sigaddset(&defaults, s);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  // With no input file given, the child reads end of file at once instead of sharing the test's
  // terminal.
  const std::string stdin_path = options.stdin_path.empty() ? "/dev/null" : options.stdin_path;
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, stdin_path.c_str(), O_RDONLY, 0);

  // These own both ends of each pipe until the function returns. The write ends must be closed
  // here after the spawn: while this process holds one, the read end never reports end of file,
  // even after the child has exited.
  Fd out_read, out_write, err_read, err_write;
  auto plan = [&](const Output& o, int target, Fd& rd, Fd& wr) -> Result<void> {
    switch (o.kind) {
      case Output::Kind::Null:
        posix_spawn_file_actions_addopen(&actions, target, "/dev/null", O_WRONLY, 0);
        break;
      case Output::Kind::Inherit:
        break;
      case Output::Kind::File:
        // O_APPEND makes each write go to the current end of the file, so standard output and
        // standard error can be sent to the same path without overwriting each other, and a later
        // child adds to an existing log.
        posix_spawn_file_actions_addopen(&actions, target, o.path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        break;
      case Output::Kind::Pipe: {
        int p[2];
        // O_CLOEXEC keeps the pipe's original descriptors out of the child and out of other
        // programs started meanwhile. The copy that dup2 puts on the target does not carry the
        // flag, so it survives exec.
        if (::pipe2(p, O_CLOEXEC) != 0) return Err{"pipe: " + errno_text(errno)};
        rd.fd = p[0];
        wr.fd = p[1];
        posix_spawn_file_actions_adddup2(&actions, wr.fd, target);
        break;
      }
    }
    return ok;
  };
  if (auto r = plan(options.stdout_to, STDOUT_FILENO, out_read, out_write); !r) return Err{r.error()};
  if (auto r = plan(options.stderr_to, STDERR_FILENO, err_read, err_write); !r) return Err{r.error()};

  // Holds the "NAME=value" strings that envp points into, so it must stay alive and unchanged
  // until posix_spawnp returns.
  std::vector<std::string> env_entries = options.env ? options.env->entries() : std::vector<std::string>{};
  std::vector<char*> envp;
  if (options.env) {
    for (auto& e : env_entries) envp.push_back(e.data());
    envp.push_back(nullptr);
  }
  std::vector<std::string> args;
  // setpriv asks the kernel to kill the process when its parent dies, then execs the command in
  // its place, so the pid is still the command's own. Linux ties this to the thread that did the
  // spawn: when that thread ends, the child is killed too. A command that does not exist then
  // shows up as an exit status of setpriv, not as a spawn error.
  if (options.die_with_parent) args = {"setpriv", "--pdeathsig", "KILL", "--"};
  args.insert(args.end(), argv.begin(), argv.end());
  std::vector<char*> cargv;
  for (auto& a : args) cargv.push_back(a.data());
  cargv.push_back(nullptr);

  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, cargv[0], &actions, &attr, cargv.data(), options.env ? envp.data() : environ);
  // posix_spawnp returns the error number itself, so rc is used here and not errno.
  if (rc != 0) return Err{"cannot start " + argv[0] + ": " + errno_text(rc)};

  Child child;
  child.pid_ = pid;
  child.argv0_ = argv[0];
  // Only the read ends pass to the Child; the write ends are still owned by the locals above and
  // close on return.
  child.stdout_fd_ = out_read.release();
  child.stderr_fd_ = err_read.release();
  return child;
}

// The source is left with pid -1 and no descriptors, so calling stop() on it neither signals nor
// closes anything.
Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      status_(other.status_),
      stdout_fd_(std::exchange(other.stdout_fd_, -1)),
      stderr_fd_(std::exchange(other.stderr_fd_, -1)),
      argv0_(std::move(other.argv0_)),
      pending_(std::move(other.pending_)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    // Ends the process held so far and closes its pipes first; once pid_ is overwritten, nothing
    // could reap it.
    stop();
    pid_ = std::exchange(other.pid_, -1);
    status_ = other.status_;
    stdout_fd_ = std::exchange(other.stdout_fd_, -1);
    stderr_fd_ = std::exchange(other.stderr_fd_, -1);
    argv0_ = std::move(other.argv0_);
    pending_ = std::move(other.pending_);
  }
  return *this;
}

// The one place that calls waitpid. It gives nullopt while the child runs or when there is none,
// and otherwise the decoded status. With block set, it returns only once the child has ended.
std::optional<int> Child::reap(bool block) {
  // A process can be reaped just once, and its pid may then be given to another, so the first
  // result is kept and waitpid is not called again.
  if (status_) return status_;
  if (pid_ < 0) return std::nullopt;
  while (true) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
    if (r == pid_) {
      status_ = decode_status(status);
      return status_;
    }
    // With WNOHANG, 0 means the child exists but has not ended yet.
    if (r == 0) return std::nullopt;
    if (errno == EINTR) continue;
    // Reaped elsewhere (ECHILD): it is gone either way.
    status_ = -1;
    return status_;
  }
}

// Asking also reaps: if the child has just ended, this call stores its status for wait() and
// stop().
bool Child::running() { return pid_ >= 0 && !reap(false); }

// Gives -1 when no process was started. It does not read the pipes, so a child that can fill one
// has to be drained first, or it blocks on its write and never ends.
int Child::wait() {
  auto s = reap(true);
  return s ? *s : -1;
}

std::optional<int> Child::wait_for(milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (true) {
    // The status is checked before the deadline, so a timeout of 0 still notices a child that has
    // already ended.
    if (auto s = reap(false)) return s;
    if (pid_ < 0) return std::nullopt;
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(milliseconds(5));
  }
}

void Child::signal(int sig) {
  // No signal goes out once the child is reaped, because its pid may by then belong to an
  // unrelated process.
  if (pid_ >= 0 && !status_) ::kill(pid_, sig);
}

std::optional<int> Child::stop(milliseconds grace) {
  if (pid_ < 0) return std::nullopt;
  // SIGTERM comes first so the process can shut down by itself. Only if the grace period runs out
  // does SIGKILL follow, which cannot be caught; that is why the reap after it can block.
  if (!reap(false)) {
    ::kill(pid_, SIGTERM);
    if (!wait_for(grace)) {
      ::kill(pid_, SIGKILL);
      reap(true);
    }
  }
  // Also reached when the child had ended before the call, so the pipes are closed in each case.
  // Output still unread in them is lost.
  close_fds();
  return status_;
}

void Child::close_fds() noexcept {
  // The member becomes -1 as it is closed, so a second call cannot close a number that has since
  // been reused.
  if (stdout_fd_ >= 0) ::close(std::exchange(stdout_fd_, -1));
  if (stderr_fd_ >= 0) ::close(std::exchange(stderr_fd_, -1));
}

// Bytes left over from an earlier read count first, then the pipe is polled until n are there. On
// a timeout or an early end, the bytes gathered so far are dropped along with the error.
Result<std::string> Child::read_stdout_exact(std::size_t n, milliseconds timeout) {
  if (stdout_fd_ < 0) return Err{"standard output of " + argv0_ + " is not a pipe"};
  auto deadline = Clock::now() + timeout;
  std::string out = std::move(pending_);
  pending_.clear();
  while (out.size() < n) {
    pollfd p{stdout_fd_, POLLIN, 0};
    int r = ::poll(&p, 1, remaining_ms(deadline));
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) {
      return Err{argv0_ + " gave " + std::to_string(out.size()) + " of " + std::to_string(n) +
                 " bytes in " + std::to_string(timeout.count()) + " ms"};
    }
    // Reached on any event, a hangup included: data may still sit in the pipe after the child has
    // gone, and only a read tells that from the end.
    if (!read_some(stdout_fd_, out)) {
      return Err{argv0_ + " ended its output after " + std::to_string(out.size()) + " of " +
                 std::to_string(n) + " bytes"};
    }
  }
  // One read can bring more than was asked for. With n = 4 and 10 bytes received, 6 stay here for
  // the next call.
  pending_ = out.substr(n);
  out.resize(n);
  return out;
}

Result<std::string> Child::read_stdout_line(milliseconds timeout) {
  if (stdout_fd_ < 0) return Err{"standard output of " + argv0_ + " is not a pipe"};
  auto deadline = Clock::now() + timeout;
  while (true) {
    // Looks in the kept bytes before polling. If one read brought "a\nb\n", the second call
    // returns "b" from here, while a poll might wait for output that never comes.
    auto nl = pending_.find('\n');
    if (nl != std::string::npos) {
      std::string line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      return line;
    }
    pollfd p{stdout_fd_, POLLIN, 0};
    int r = ::poll(&p, 1, remaining_ms(deadline));
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) return Err{argv0_ + " wrote no line within " + std::to_string(timeout.count()) + " ms"};
    // Reads straight into pending_, so half a line survives a timeout and is completed by a later
    // call.
    if (!read_some(stdout_fd_, pending_)) return Err{argv0_ + " ended its output before a full line"};
  }
}

// ---- run ------------------------------------------------------------------------------------

Result<RunOutput> run(const std::vector<std::string>& argv, const ChildOptions& options, milliseconds timeout) {
  // A copy, because both outputs must be pipes here whatever the caller chose for them.
  ChildOptions opts = options;
  opts.stdout_to = Output::pipe();
  opts.stderr_to = Output::pipe();
  auto child = Child::spawn(argv, opts);
  if (!child) return Err{child.error()};

  auto deadline = Clock::now() + timeout;
  RunOutput result;
  bool out_open = true, err_open = true;
  // Both pipes are served in one loop. Reading one to its end first could hang: the child may be
  // blocked writing to the other, full one. The loop ends when every writer has closed its end,
  // not simply when the child exits.
  while (out_open || err_open) {
    // poll skips entries whose descriptor is -1, so a pipe that has ended no longer wakes the
    // loop.
    pollfd fds[2] = {{out_open ? child->stdout_fd() : -1, POLLIN, 0}, {err_open ? child->stderr_fd() : -1, POLLIN, 0}};
    int r = ::poll(fds, 2, remaining_ms(deadline));
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) {
      child->stop(milliseconds(500));
      return Err{argv[0] + " did not end within " + std::to_string(timeout.count()) + " ms"};
    }
    if (out_open && fds[0].revents != 0) out_open = read_some(child->stdout_fd(), result.out);
    if (err_open && fds[1].revents != 0) err_open = read_some(child->stderr_fd(), result.err);
  }
  // A child can close its outputs and go on running, so the exit gets what is left of the same
  // deadline.
  auto status = child->wait_for(milliseconds(remaining_ms(deadline)));
  if (!status) {
    child->stop(milliseconds(500));
    return Err{argv[0] + " did not end within " + std::to_string(timeout.count()) + " ms"};
  }
  result.status = *status;
  return result;
}

// ---- TempDir --------------------------------------------------------------------------------

Result<TempDir> TempDir::create(const std::string& prefix) {
  // An empty TMPDIR counts as unset; the folder would otherwise be created directly under "/".
  const char* base = ::getenv("TMPDIR");
  std::string tmpl = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" + prefix + "XXXXXX";
  // mkdtemp replaces the X's in place and creates the folder for the owner alone, so tmpl holds
  // the real path afterwards.
  if (::mkdtemp(tmpl.data()) == nullptr) return Err{"cannot make a temporary folder: " + errno_text(errno)};
  return TempDir(tmpl);
}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::move(other.path_);
    // Only one object may own the folder; a path left in the source would let its remove() delete
    // it too.
    other.path_.clear();
  }
  return *this;
}

Result<std::string> TempDir::make_dir(const std::string& name, unsigned mode) const {
  std::string p = path_ + "/" + name;
  std::error_code ec;
  std::filesystem::create_directories(p, ec);
  if (ec) return Err{"cannot make " + p + ": " + ec.message()};
  // The mode is set separately because creation is subject to the umask. It applies to the last
  // folder of name only; parents created on the way keep the default mode.
  if (::chmod(p.c_str(), mode) != 0) return Err{"cannot chmod " + p + ": " + errno_text(errno)};
  return p;
}

void TempDir::remove() noexcept {
  // An empty path means that nothing is owned, which makes repeated calls harmless.
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
  path_.clear();
}

Result<void> write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // Closed before the check so that an error in the final flush, such as a full disk, is seen as
  // well.
  out.close();
  if (!out) return Err{"cannot write " + path};
  return ok;
}

// Reads the whole file and keeps its end: 10 bytes with a limit of 4 give the last 4. A file that
// cannot be opened gives an empty string, so callers can add it to an error text without a check.
std::string file_tail(const std::string& path, std::size_t max_bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::stringstream ss;
  ss << in.rdbuf();
  std::string s = ss.str();
  return s.size() > max_bytes ? s.substr(s.size() - max_bytes) : s;
}

// Reads the names from /proc, where 0 stands for this process. The kernel keeps at most 15
// characters of a thread name, so longer ones appear cut. A process that is gone gives an empty
// list.
std::vector<std::string> thread_names(pid_t pid) {
  const std::string tasks = pid == 0 ? "/proc/self/task" : "/proc/" + std::to_string(pid) + "/task";
  std::vector<std::string> out;
  DIR* dir = ::opendir(tasks.c_str());
  if (dir == nullptr) return out;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(tasks + "/" + entry->d_name + "/comm");
    std::string name;
    // A thread can end between the listing and this read; it is then left out.
    if (std::getline(comm, name)) out.push_back(name);
  }
  ::closedir(dir);
  return out;
}

}  // namespace zuvo::test_servers
