// A program for recording tests: its own run time, a temporary data folder, a recording shell
// port, its own device identity, and a capture starter that hands out test scripts (or the
// real devices).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "run/run_support.hpp"
#include "zuvo/desktop/recording.hpp"
#include "zuvo/desktop/testing/recording_shell_port.hpp"
#include "zuvo/recording/manifest.hpp"

namespace zuvo_desktop_lib::desktop_testing {

namespace rec = zuvo_desktop_lib::recording;
namespace fs = std::filesystem;
using zuvo_recorder::run_testing::Script;
using zuvo_recorder::run_testing::TempDir;

// Hands out the captures it was given, in order; an empty queue answers `fallback_error`.
class ScriptedStarter final : public rec::CaptureStarter {
 public:
  struct Request {
    rec::RecordingSource source;
    std::optional<std::string> device;
  };

  void add(std::unique_ptr<zuvo_recorder::CaptureInput> capture) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(capture));
  }
  void add_error(std::string error) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(error));
  }
  std::vector<Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  zuvo::runtime::Task<zuvo::Result<rec::StartedCapture>> start(rec::RecordingSource source,
                                                               std::optional<std::string> device) override {
    std::lock_guard lock(mutex_);
    requests_.push_back({source, device});
    if (queue_.empty()) co_return zuvo::Err{std::string("no capture scripted")};
    auto next = std::move(queue_.front());
    queue_.pop_front();
    if (auto* error = std::get_if<std::string>(&next)) co_return zuvo::Err{*error};
    co_return rec::StartedCapture{std::move(std::get<0>(next)), nullptr};
  }

 private:
  mutable std::mutex mutex_;
  std::deque<std::variant<std::unique_ptr<zuvo_recorder::CaptureInput>, std::string>> queue_;
  std::vector<Request> requests_;
};

// Puts a variable back when destroyed.
class ScopedSetEnv {
 public:
  ScopedSetEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedSetEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A stand-in systemd-inhibit in a folder of its own, put first on PATH: it writes its arguments
// (one per line) and its process id to files in that folder, then runs `cat` as itself.
class FakeInhibit {
 public:
  FakeInhibit() {
    const fs::path script = dir_.path() / "systemd-inhibit";
    std::ofstream(script) << "#!/bin/sh\n"
                          << "for a in \"$@\"; do echo \"$a\"; done >> '" << (dir_.path() / "args").string() << "'\n"
                          << "echo $$ >> '" << (dir_.path() / "pids").string() << "'\n"
                          << "exec cat\n";
    fs::permissions(script, fs::perms::owner_all);
  }
  const fs::path& dir() const { return dir_.path(); }
  std::vector<std::string> args() const { return lines("args"); }
  // Waits until `n` stand-ins have started and written their ids (or 20 s have passed).
  bool wait_for_pids(std::size_t n) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (pids().size() < n) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  std::vector<pid_t> pids() const {
    std::vector<pid_t> out;
    for (const auto& l : lines("pids")) out.push_back(static_cast<pid_t>(std::stol(l)));
    return out;
  }

 private:
  std::vector<std::string> lines(const char* name) const {
    std::vector<std::string> out;
    std::ifstream in(dir_.path() / name);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  TempDir dir_;
};

// The program's parts for one test.
class TestProgram {
 public:
  explicit TestProgram(std::shared_ptr<rec::CaptureStarter> capture = nullptr) {
    auto services = std::make_shared<AppServices>();
    services->runtime = &rt;
    services->shell = shell;
    const fs::path data = data_dir.path();
    services->data_folder = [data]() -> zuvo::Result<fs::path> { return data; };
    services->recordings = recordings;
    services->devices = std::make_shared<rec::DeviceStore>();
    services->capture = capture ? std::move(capture) : starter;
    services->wall_clock = [this] {
      std::lock_guard lock(clock_mutex_);
      return wall_ ? *wall_ : std::chrono::system_clock::now();
    };
    app = services;
  }
  ~TestProgram() {
    // A run still going is ended, so its threads finish before the folders go.
    if (current_recording()) (void)rt.block_on(rec::end_recording(app, std::nullopt));
  }

  void fix_wall_clock(std::chrono::system_clock::time_point t) {
    std::lock_guard lock(clock_mutex_);
    wall_ = t;
  }

  template <class T>
  T run(zuvo::runtime::Task<T> task) {
    return rt.block_on(std::move(task));
  }
  rec::commands::Answer start(nlohmann::json args) { return run(rec::commands::start_recording(app, std::move(args))); }
  rec::commands::Answer stop() { return run(rec::commands::stop_recording(app, nlohmann::json::object())); }
  rec::commands::Answer pause(nlohmann::json args) { return run(rec::commands::pause_recording(app, std::move(args))); }
  rec::commands::Answer status() { return rec::commands::recording_status(app, nlohmann::json::object()); }
  std::optional<rec::RecordingStatus> current_recording() const { return rec::current_recording(*recordings); }

  fs::path recordings_dir() const { return data_dir.path() / "recordings"; }
  std::vector<fs::path> run_folders() const {
    std::vector<fs::path> out;
    if (!fs::exists(recordings_dir())) return out;
    for (const auto& e : fs::directory_iterator(recordings_dir())) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
  }

  zuvo::runtime::Runtime rt{zuvo::runtime::Runtime::Options{.worker_threads = 4}};
  TempDir data_dir;
  std::shared_ptr<testing::RecordingShellPort> shell = std::make_shared<testing::RecordingShellPort>();
  std::shared_ptr<rec::Recordings> recordings = std::make_shared<rec::Recordings>();
  std::shared_ptr<ScriptedStarter> starter = std::make_shared<ScriptedStarter>();
  AppHandle app;

 private:
  std::mutex clock_mutex_;
  std::optional<std::chrono::system_clock::time_point> wall_;
};

inline nlohmann::json manifest_json(const fs::path& dir) {
  std::ifstream in(dir / "recording.json");
  return nlohmann::json::parse(in);
}

}  // namespace zuvo_desktop_lib::desktop_testing
