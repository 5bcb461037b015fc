// One PulseAudio server for the whole executable, through the GoogleTest environment.
#include <gtest/gtest.h>

#include <cstdlib>

#include "zuvo/test_servers/gtest_environment.hpp"
#include "zuvo/test_servers/sound_server.hpp"

namespace zuvo::test_servers {
namespace {

using Pa = ServerEnvironment<PulseAudioServer>;
// Runs during static initialisation, so the environment is registered before the tests start.
// GoogleTest takes ownership of the raw pointer and deletes it; nothing here may do so.
[[maybe_unused]] auto* const pa_env =
    ::testing::AddGlobalTestEnvironment(new Pa(PulseAudioServer::Options{.keep_alive = false}));

TEST(ServerEnvironment, ServerRunsForEveryTest) {
  ASSERT_TRUE(Pa::running());
  EXPECT_STREQ(std::getenv("XDG_RUNTIME_DIR"), Pa::server().runtime_dir().c_str());
  auto sinks = Pa::server().pactl({"list", "short", "sinks"});
  ASSERT_TRUE(sinks) << sinks.error();
  EXPECT_NE(sinks->find("micfeed"), std::string::npos);
}

// Relies on the environment's setup and not on the test above, so it can also be run alone through
// a filter.
TEST(ServerEnvironment, SameServerInTheNextTest) {
  ASSERT_TRUE(Pa::running());
  auto index = Pa::server().load_module("module-null-sink", {"sink_name=second"});
  ASSERT_TRUE(index) << index.error();
  EXPECT_FALSE(index->empty());
}

}  // namespace
}  // namespace zuvo::test_servers
