// The servers the end-to-end tests share: one X display, session bus and PulseAudio, started
// once per test program (register with ::testing::AddGlobalTestEnvironment(new Servers())).
#pragma once

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "zuvo/test_servers/session.hpp"
#include "zuvo/test_servers/sound_server.hpp"

namespace zuvo_desktop_lib::e2e_testing {

namespace ts = zuvo::test_servers;

// One X display, session bus and PulseAudio for every test; programs run one after the other.
class Servers : public ::testing::Environment {
 public:
  void SetUp() override {
    auto pa = ts::PulseAudioServer::start();
    ASSERT_TRUE(pa) << pa.error();
    pa_ = std::move(*pa);
    auto bus = ts::SessionBus::start();
    ASSERT_TRUE(bus) << bus.error();
    bus_ = std::move(*bus);
    auto x = ts::XvfbDisplay::start(display_);
    ASSERT_TRUE(x) << x.error();
    x_ = std::move(*x);
    if (!monitors_wanted_.empty()) {
      auto monitors = ts::RandrMonitors::set(x_->display(), monitors_wanted_);
      ASSERT_TRUE(monitors) << monitors.error();
      monitors_ = std::move(*monitors);
    }
  }
  void TearDown() override {
    monitors_.reset();
    x_.reset();
    bus_.reset();
    pa_.reset();
  }
  static ts::PulseAudioServer& pa() { return *instance().pa_; }
  bool running() const { return pa_ && bus_ && x_; }
  static Servers& instance() { return *self_; }
  Servers() { self_ = this; }
  // A display of this size; monitors are set by the tests.
  explicit Servers(ts::XvfbDisplay::Options display) : display_(display) { self_ = this; }
  // A display of this size holding these RandR monitors.
  Servers(ts::XvfbDisplay::Options display, std::vector<ts::RandrMonitors::Monitor> monitors)
      : display_(display), monitors_wanted_(std::move(monitors)) {
    self_ = this;
  }

 private:
  static inline Servers* self_ = nullptr;
  std::unique_ptr<ts::PulseAudioServer> pa_;
  std::unique_ptr<ts::SessionBus> bus_;
  std::unique_ptr<ts::XvfbDisplay> x_;
  ts::XvfbDisplay::Options display_;
  std::vector<ts::RandrMonitors::Monitor> monitors_wanted_;
  std::unique_ptr<ts::RandrMonitors> monitors_;
};

// A stand-in meeting application: another process that records from the microphone, known to the
// sound server by its name and program. Its id for Servers::pa().stop_tone, or -1.
inline int start_meeting_app(const std::string& name, const std::string& binary) {
  auto id = Servers::pa().spawn_client({"parec", "--latency-msec=50", "--property=application.name=" + name,
                                        "--property=application.process.binary=" + binary, "/dev/null"});
  EXPECT_TRUE(id) << (id ? "" : id.error());
  return id ? *id : -1;
}

}  // namespace zuvo_desktop_lib::e2e_testing
