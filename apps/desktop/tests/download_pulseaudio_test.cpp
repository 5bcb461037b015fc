// The microphone list command against a private PulseAudio server, reached as ALSA's "default"
// through the system's ALSA configuration and its pulse plugin.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "zuvo/alsa/testing.hpp"
#include "zuvo/desktop/commands.hpp"
#include "zuvo/runtime/runtime.hpp"
#include "zuvo/test_servers/sound_server.hpp"

namespace {

namespace cmd = zuvo_desktop_lib::commands;

// Compared verbatim with both the answer's default and an entry of its device list, so the two
// must carry the same text.
constexpr const char* kPulseDefault = "Playback/recording through the PulseAudio sound server";

TEST(MicListPulse, ListsThePulseAudioDefaultMicrophone) {
  auto started = zuvo::test_servers::PulseAudioServer::start();
  ASSERT_TRUE(started) << started.error();
  std::unique_ptr<zuvo::test_servers::PulseAudioServer> pa = std::move(*started);
  // ALSA keeps its parsed configuration for the process, so it is reloaded once the server is up,
  // before the first lookup.
  zuvo::alsa::testing::reload_config();

  zuvo::runtime::Runtime rt(zuvo::runtime::Runtime::Options{.worker_threads = 2});
  auto services = std::make_shared<zuvo_desktop_lib::AppServices>();
  services->runtime = &rt;
  auto answer = rt.block_on(cmd::list_input_devices(services, cmd::Json::object()));
  ASSERT_TRUE(answer) << answer.error();

  ASSERT_TRUE(answer->is_object());
  std::vector<std::string> keys;
  for (const auto& item : answer->items()) keys.push_back(item.key());
  // Compared as a sequence, so the order counts: "devices" comes before "default", which sorted
  // keys would reverse.
  EXPECT_EQ(keys, (std::vector<std::string>{"devices", "default"}));
  EXPECT_EQ((*answer)["default"], kPulseDefault);
  const auto devices = (*answer)["devices"].get<std::vector<std::string>>();
  // Only membership is required, since the system's ALSA configuration may list further devices
  // beside this one.
  EXPECT_NE(std::find(devices.begin(), devices.end(), kPulseDefault), devices.end()) << answer->dump();
  for (const auto& name : devices) {
    EXPECT_EQ(name.find("Monitor"), std::string::npos) << "monitors are not microphones: " << name;
  }

  // The runtime stops first, while its server still exists; the reload comes last so that later
  // ALSA use does not keep this setup.
  rt.shutdown();
  pa.reset();
  zuvo::alsa::testing::reload_config();
}

}  // namespace
