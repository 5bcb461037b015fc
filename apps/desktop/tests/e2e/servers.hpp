// The servers of the end-to-end tests: one X display, session bus and PulseAudio for every test
// of an executable; programs run one after the other.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "zuvo/test_servers/session.hpp"
#include "zuvo/test_servers/sound_server.hpp"

namespace zuvo_desktop_lib::e2e_testing {

namespace ts = zuvo::test_servers;

class Servers : public ::testing::Environment {
 public:
  void SetUp() override {
    auto pa = ts::PulseAudioServer::start();
    ASSERT_TRUE(pa) << pa.error();
    pa_ = std::move(*pa);
    auto bus = ts::SessionBus::start();
    ASSERT_TRUE(bus) << bus.error();
    bus_ = std::move(*bus);
    auto x = ts::XvfbDisplay::start();
    ASSERT_TRUE(x) << x.error();
    x_ = std::move(*x);
  }
  void TearDown() override {
    x_.reset();
    bus_.reset();
    pa_.reset();
  }
  static ts::PulseAudioServer& pa() { return *instance().pa_; }
  static Servers& instance() { return *self_; }
  Servers() { self_ = this; }

 private:
  static inline Servers* self_ = nullptr;
  std::unique_ptr<ts::PulseAudioServer> pa_;
  std::unique_ptr<ts::SessionBus> bus_;
  std::unique_ptr<ts::XvfbDisplay> x_;
};

}  // namespace zuvo_desktop_lib::e2e_testing
