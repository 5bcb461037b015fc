// A ShellPort for tests: keeps every call in order, answers as configured, touches no window.
//
//   auto shell = std::make_shared<RecordingShellPort>();
//   ... run the code under test ...
//   shell->events("recorder:level");       // payloads of one event, in order
//   shell->calls();                        // "emit recorder:started", "place_island", ...
//
// Thread safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "zuvo/desktop/shell_port.hpp"

namespace zuvo_desktop_lib::testing {

class RecordingShellPort final : public ShellPort {
 public:
  struct Emitted {
    std::string window;  // empty: every window
    std::string event;
    nlohmann::ordered_json payload;
  };

  zuvo::Result<void> emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    return record_emit("", event, payload);
  }
  zuvo::Result<void> emit_to(std::string_view label, std::string_view event, const nlohmann::ordered_json& payload) override {
    return record_emit(std::string(label), event, payload);
  }
  bool window_exists(std::string_view label) override {
    std::lock_guard lock(mutex_);
    calls_.push_back("window_exists " + std::string(label));
    for (const auto& w : windows_)
      if (w == label) return true;
    return false;
  }
  void refresh_tray() override { add_call("refresh_tray"); }
  zuvo::Result<void> place_island() override {
    std::lock_guard lock(mutex_);
    calls_.push_back("place_island");
    windows_.push_back("island");
    if (place_island_error_) return zuvo::Err{*place_island_error_};
    return zuvo::ok;
  }
  void set_island_hide_pending(bool pending) override {
    std::lock_guard lock(mutex_);
    calls_.push_back(pending ? "island_hide_pending true" : "island_hide_pending false");
    island_hide_pending_ = pending;
  }
  void hide_island_later() override { add_call("hide_island_later"); }
  void fit_island(double width, double height) override {
    add_call("fit_island " + std::to_string(width) + " " + std::to_string(height));
  }
  void island_faded() override { add_call("island_faded"); }
  void island_open() override { add_call("island_open"); }
  zuvo::Result<void> show_prompt(const std::string& update) override {
    add_call("show_prompt " + update);
    return zuvo::ok;
  }
  void prepare_prompt() override { add_call("prepare_prompt"); }
  void hide_prompt() override { add_call("hide_prompt"); }
  void fit_prompt(double height) override { add_call("fit_prompt " + std::to_string(height)); }
  void open_main_window() override { add_call("open_main_window"); }
  void end_meeting_recording() override { add_call("end_meeting_recording"); }
  std::optional<std::string> install_update() override {
    add_call("install_update");
    return std::string("No update is ready.");
  }

  // ---- configuration ----
  // Every emit answers this error (none: success).
  void fail_emits(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    emit_error_ = std::move(error);
  }
  // The window `label` exists from now on.
  void add_window(std::string label) {
    std::lock_guard lock(mutex_);
    windows_.push_back(std::move(label));
  }
  // Called with the name of every event as it is emitted (after it is kept), on the emitting
  // thread and outside this port's lock: a test acts at that moment, the emitter waiting.
  void on_emit(std::function<void(std::string_view event)> hook) {
    std::lock_guard lock(mutex_);
    emit_hook_ = hook ? std::make_shared<std::function<void(std::string_view)>>(std::move(hook)) : nullptr;
  }
  void fail_place_island(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    place_island_error_ = std::move(error);
  }

  // ---- what was asked ----
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<Emitted> emitted() const {
    std::lock_guard lock(mutex_);
    return emitted_;
  }
  // Payloads of `event` (to every window or to one), in order.
  std::vector<nlohmann::ordered_json> events(std::string_view event) const {
    std::vector<nlohmann::ordered_json> out;
    for (const auto& e : emitted())
      if (e.event == event) out.push_back(e.payload);
    return out;
  }
  // The names of the events sent to every window, in order (recorder:audio and recorder:level
  // left out when `quiet` is set).
  std::vector<std::string> event_names(bool quiet = false) const {
    std::vector<std::string> out;
    for (const auto& e : emitted()) {
      if (!e.window.empty()) continue;
      if (quiet && (e.event == "recorder:audio" || e.event == "recorder:level")) continue;
      out.push_back(e.event);
    }
    return out;
  }
  bool island_hide_pending() const {
    std::lock_guard lock(mutex_);
    return island_hide_pending_;
  }
  // Blocks until an event named `event` has been emitted `count` times.
  void wait_for_event(std::string_view event, std::size_t count = 1) const {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return emitted_count(event) >= count; });
  }
  // The same, for at most `limit`; false when it passed first.
  bool wait_for_event_for(std::string_view event, std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return emitted_count(event) >= count; });
  }
  void clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
    emitted_.clear();
  }

 private:
  std::size_t emitted_count(std::string_view event) const {
    std::size_t n = 0;
    for (const auto& e : emitted_)
      if (e.event == event) ++n;
    return n;
  }
  zuvo::Result<void> record_emit(std::string window, std::string_view event, const nlohmann::ordered_json& payload) {
    std::shared_ptr<std::function<void(std::string_view)>> hook;
    {
      std::lock_guard lock(mutex_);
      calls_.push_back((window.empty() ? "emit " : "emit_to " + window + " ") + std::string(event));
      emitted_.push_back({std::move(window), std::string(event), payload});
      hook = emit_hook_;
    }
    cv_.notify_all();
    if (hook) (*hook)(event);
    std::lock_guard lock(mutex_);
    if (emit_error_) return zuvo::Err{*emit_error_};
    return zuvo::ok;
  }
  void add_call(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::vector<std::string> calls_;
  std::vector<Emitted> emitted_;
  std::vector<std::string> windows_;
  bool island_hide_pending_ = false;
  std::optional<std::string> emit_error_;
  std::optional<std::string> place_island_error_;
  std::shared_ptr<std::function<void(std::string_view)>> emit_hook_;
};

}  // namespace zuvo_desktop_lib::testing
