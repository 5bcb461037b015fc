// One server for a whole test executable, as a GoogleTest global environment:
//
//   // in the test file
//   using Pa = zuvo::test_servers::ServerEnvironment<zuvo::test_servers::PulseAudioServer>;
//   static auto* const pa_env = ::testing::AddGlobalTestEnvironment(new Pa());
//   TEST(Capture, X) { auto& pa = Pa::server(); ... }
//
// The server starts before the first test and is stopped after the last, also when tests fail.
// If it cannot start, every test fails with the reason. Header only; include it from tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace zuvo::test_servers {

template <class Server>
class ServerEnvironment : public ::testing::Environment {
 public:
  explicit ServerEnvironment(typename Server::Options options = {}) : options_(options) {}

  void SetUp() override {
    instance_ = this;
    auto started = Server::start(options_);
    ASSERT_TRUE(started) << started.error();
    server_ = std::move(*started);
  }
  void TearDown() override {
    server_.reset();
    instance_ = nullptr;
  }

  // The running server; fails the calling test (and aborts it) when there is none.
  static Server& server() {
    if (instance_ == nullptr || !instance_->server_) {
      ADD_FAILURE() << "the test server is not running";
      std::abort();
    }
    return *instance_->server_;
  }
  static bool running() { return instance_ != nullptr && instance_->server_ != nullptr; }

 private:
  typename Server::Options options_;
  std::unique_ptr<Server> server_;
  static inline ServerEnvironment* instance_ = nullptr;
};

}  // namespace zuvo::test_servers
