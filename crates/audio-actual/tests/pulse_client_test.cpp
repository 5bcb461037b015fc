// The client configuration that puts every libpulse client of the process on the socket
// transport: what it keeps of the configuration libpulse would have read, and where it goes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "planted_files.hpp"
#include "zuvo/audio_actual/pulse_client.hpp"
#include "zuvo/test_servers/process.hpp"

namespace fs = std::filesystem;
namespace ts = zuvo::test_servers;
using zuvo_audio_actual::pulse_client::use_socket_transport;

namespace {

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A fresh folder with every variable libpulse looks at pointing into it (or unset).
struct Scene {
  ts::TempDir dir = std::move(*ts::TempDir::create("zuvo-pulse-conf-"));
  ts::ScopedEnv env;
  fs::path root() const { return dir.path(); }
  Scene() {
    for (const char* name : {"PULSE_CLIENTCONFIG", "PULSE_CONFIG_PATH", "XDG_CONFIG_HOME"}) {
      env.set(name, "");
      ::unsetenv(name);
    }
    env.set("HOME", (root() / "home").string());
  }
};

}  // namespace

TEST(PulseClientConfig, KeepsTheConfigurationLibpulseWouldReadAndTurnsSharedMemoryOff) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> vars;   // relative to the scene's folder
    std::map<std::string, std::string> files;  // path relative to the folder -> text
    std::string want;                          // before the last line
  };
  const Case cases[] = {
      {"PULSE_CLIENTCONFIG names the file",
       {{"PULSE_CLIENTCONFIG", "given.conf"}, {"XDG_CONFIG_HOME", "xdg"}},
       {{"given.conf", "default-server = unix:/given"}, {"xdg/pulse/client.conf", "ignored = 1\n"}},
       "default-server = unix:/given\n"},
      {"PULSE_CONFIG_PATH",
       {{"PULSE_CONFIG_PATH", "cfg"}},
       {{"cfg/client.conf", "autospawn = no\n"}},
       "autospawn = no\n"},
      {"the user's file under XDG_CONFIG_HOME, with its drop-ins in name order",
       {{"XDG_CONFIG_HOME", "xdg"}},
       {{"xdg/pulse/client.conf", "autospawn = no\n"},
        {"xdg/pulse/client.conf.d/20-b.conf", "b = 2"},
        {"xdg/pulse/client.conf.d/10-a.conf", "a = 1\n"},
        {"xdg/pulse/client.conf.d/notes.txt", "not read\n"}},
       "autospawn = no\na = 1\nb = 2\n"},
      {"~/.config when XDG_CONFIG_HOME is unset", {}, {{"home/.config/pulse/client.conf", "x = 1\n"}}, "x = 1\n"},
      {"the old ~/.pulse", {}, {{"home/.pulse/client.conf", "y = 2\n"}}, "y = 2\n"},
      {"a given file that does not exist: nothing of it", {{"PULSE_CLIENTCONFIG", "missing.conf"}}, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    for (const auto& [name, value] : c.vars) ::setenv(name.c_str(), (scene.root() / value).c_str(), 1);
    for (const auto& [path, text] : c.files) write(scene.root() / path, text);
    auto written = use_socket_transport(scene.root() / "run" / "app.zuvo");
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(*written, scene.root() / "run" / "app.zuvo" / "pulse-client.conf");
    EXPECT_EQ(slurp(*written), c.want + "enable-shm = no\n");
    EXPECT_STREQ(std::getenv("PULSE_CLIENTCONFIG"), written->c_str());
    EXPECT_FALSE(fs::exists(written->string() + ".partial"));
  }
}

TEST(PulseClientConfig, AppliedAgainItReadsItsOwnFileAsItIs) {
  Scene scene;
  write(scene.root() / "home/.config/pulse/client.conf", "autospawn = no\n");
  auto first = use_socket_transport(scene.root() / "run");
  ASSERT_TRUE(first);
  auto second = use_socket_transport(scene.root() / "run");  // PULSE_CLIENTCONFIG names it now
  ASSERT_TRUE(second);
  EXPECT_EQ(slurp(*second), "autospawn = no\nenable-shm = no\n");
}

TEST(PulseClientConfig, AFolderThatCannotBeMadeIsTheSystemsErrorAndChangesNothing) {
  Scene scene;
  write(scene.root() / "file", "");
  auto written = use_socket_transport(scene.root() / "file" / "app.zuvo");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "Not a directory (os error 20)");
  EXPECT_EQ(std::getenv("PULSE_CLIENTCONFIG"), nullptr);
}

// Written at every start into the runtime folder, whose names anyone can guess: a link, FIFO or
// device planted at the temporary's name is replaced, never followed or waited on; and a FIFO in
// place of the user's own client.conf is skipped instead of holding up the start.
TEST(PulseClientConfig, PlantedFilesAreNeitherFollowedNorWaitedOn) {
  using namespace zuvo_planted_testing;
  for (const Plant p : kEveryPlant) {
    SCOPED_TRACE(plant_name(p));
    Scene scene;
    Outside outside("outside content");
    const fs::path folder = scene.root() / "run" / "app.zuvo";
    fs::create_directories(folder);
    plant(p, folder / "pulse-client.conf.partial", outside);
    const fs::path user_file = scene.root() / "home/.config/pulse/client.conf";
    fs::create_directories(user_file.parent_path());
    plant(Plant::Fifo, user_file, outside);
    zuvo::Result<fs::path> written = zuvo::Err{std::string("not run")};
    EXPECT_TRUE(finishes_within([&] { written = use_socket_transport(folder); },
                                {folder / "pulse-client.conf.partial", user_file}));
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(slurp(*written), "enable-shm = no\n");
    EXPECT_TRUE(outside.intact());
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "pulse-client.conf.partial")));
  }
}
