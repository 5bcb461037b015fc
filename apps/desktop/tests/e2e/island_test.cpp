// The island window in the real program on a 2560 × 800 X screen holding two RandR monitors side
// by side, each with an output of its own (RIGHT at x 1280, the primary and first in GDK's list,
// and LEFT at x 0; GDK names both by their Xvfb output, "screen"; see RandrMonitors), a private
// session bus and PulseAudio: where it is placed, remembered and restored, how the finish dialog
// widens it and when a stop hides it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <thread>

#include "program.hpp"
#include "servers.hpp"

namespace zuvo_desktop_lib::e2e_testing {
namespace {

ts::XvfbDisplay::Options wide_screen() {
  ts::XvfbDisplay::Options options;
  options.width = 2560;
  options.outputs = 2;
  return options;
}

[[maybe_unused]] auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(
    new Servers(wide_screen(), {{"RIGHT", 1280, 0, 1280, 800}, {"LEFT", 0, 0, 1280, 800}}));

void pointer_to(int x, int y) {
  auto r = ts::run({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y)});
  ASSERT_TRUE(r && r->ok());
}

Json start(Program& program) {
  return program.js("main", "return await window.__ZUVO__.invoke('start_recording', {source: 'mic'});",
                    milliseconds(30000));
}
Json stop(Program& program) {
  return program.js("main", "return await window.__ZUVO__.invoke('stop_recording');", milliseconds(30000));
}

bool island_visible(Program& program) {
  const Json windows = program.windows();
  return windows.contains("island") && windows["island"]["visible"] == true;
}

Json geometry(Program& program) { return program.ok({{"op", "geometry"}, {"window", "island"}}); }

// Waits until the island is shown with its page laid out and fitted, then past the 500 ms in
// which moves count as the program's own.
void wait_island_settled(Program& program) {
  ASSERT_TRUE(eventually([&] { return island_visible(program); }));
  ASSERT_TRUE(program.wait_page("island", "document.querySelector('[data-elapsed]') !== null"));
  // The pill with its margin asks for 68 units of height.
  ASSERT_TRUE(eventually([&] { return geometry(program)["height"] == 68; })) << geometry(program).dump();
  std::this_thread::sleep_for(milliseconds(800));
}

// The X window of the island: the program's visible window that is narrower than 500.
std::string island_xid() {
  auto found = ts::run({"xdotool", "search", "--onlyvisible", "--name", "^Zuvo$"});
  if (!found || !found->ok()) return {};
  std::istringstream ids(found->out);
  for (std::string id; ids >> id;) {
    auto g = ts::run({"xdotool", "getwindowgeometry", "--shell", id});
    if (g && g->ok() && g->out.find("WIDTH=") != std::string::npos) {
      const int width = std::stoi(g->out.substr(g->out.find("WIDTH=") + 6));
      if (width < 500) return id;
    }
  }
  return {};
}

// The whole screen, kept in $ZUVO_SCREENSHOTS under this name when that is set.
void screenshot(Home& home, const std::string& name) {
  const auto shot = home.root() / name;
  auto taken = ts::run({"import", "-window", "root", shot.string()});
  EXPECT_TRUE(taken && taken->ok());
  if (const char* dir = std::getenv("ZUVO_SCREENSHOTS")) {
    fs::copy_file(shot, fs::path(dir) / name, fs::copy_options::overwrite_existing);
  }
}

TEST(Island, PlacedOnThePointersMonitorRememberedWhereTheUserDropsItAndRestored) {
  Home home;
  {
    Program program(home, {});
    ASSERT_TRUE(program.ready());
    pointer_to(900, 400);  // LEFT, the second monitor
    ASSERT_TRUE(start(program).is_object());
    wait_island_settled(program);
    // Centred on LEFT's work area, 8 below its top; the page fitted the width (top and centre kept).
    Json g = geometry(program);
    EXPECT_EQ(g["y"], 8) << g.dump();
    EXPECT_EQ(g["x"].get<double>() + g["width"].get<double>() / 2, 640) << g.dump();
    EXPECT_EQ(g["height"], 68) << g.dump();
    screenshot(home, "island-e2e-left.png");
    // The program's own placing and fitting wrote nothing.
    EXPECT_FALSE(fs::exists(home.config() / "island.json"));
    EXPECT_EQ(lines_with(program.out(), "island_show_failed"), std::vector<std::string>{}) << program.out();

    // The finish dialog widens the window through island_fit: centre and top kept.
    const double centre = g["x"].get<double>() + g["width"].get<double>() / 2;
    program.js("island", "document.querySelector('button[aria-label=\"Stop recording\"]').click(); return true;");
    ASSERT_TRUE(eventually([&] { return geometry(program)["width"] == 312; })) << geometry(program).dump();
    g = geometry(program);
    EXPECT_EQ(g["x"].get<double>() + 156, centre) << g.dump();
    EXPECT_EQ(g["y"], 8);
    program.js("island", R"(
      [...document.querySelectorAll('button')].find((b) => b.textContent === 'Keep recording').click();
      return true;)");
    ASSERT_TRUE(eventually([&] { return geometry(program)["height"] == 68; })) << geometry(program).dump();
    EXPECT_FALSE(fs::exists(home.config() / "island.json"));

    // A move by the user (the window system's) to RIGHT is saved: left and top edge and the
    // monitor's name.
    std::this_thread::sleep_for(milliseconds(700));
    const std::string xid = island_xid();
    ASSERT_FALSE(xid.empty());
    auto moved = ts::run({"xdotool", "windowmove", "--sync", xid, "1500", "200"});
    ASSERT_TRUE(moved && moved->ok());
    ASSERT_TRUE(eventually([&] { return fs::exists(home.config() / "island.json"); }));
    ASSERT_TRUE(eventually([&] { return slurp(home.config() / "island.json").find("1500.0") != std::string::npos; }));
    EXPECT_EQ(slurp(home.config() / "island.json"), R"({"x":1500.0,"y":200.0,"monitor":"screen"})");

    // A stop hides it 600 ms later (the page's fade may do so first); a start within that time keeps it.
    ASSERT_TRUE(stop(program).is_object());
    ASSERT_TRUE(start(program).is_object());
    std::this_thread::sleep_for(milliseconds(1200));
    EXPECT_TRUE(island_visible(program));
    ASSERT_TRUE(stop(program).is_object());
    EXPECT_TRUE(eventually([&] { return !island_visible(program); }, milliseconds(3000)));
    // Shown again: its page has painted, so this show never waits.
    ASSERT_TRUE(start(program).is_object());
    EXPECT_TRUE(eventually([&] { return island_visible(program); }));
    ASSERT_TRUE(stop(program).is_object());
    EXPECT_TRUE(eventually([&] { return !island_visible(program); }, milliseconds(3000)));
    // Each show after the first came on screen once the island's page had painted, none after the
    // wait for a page that never paints.
    EXPECT_EQ(repeated_unpainted_shows(program.out()), std::vector<std::string>{}) << program.out();
    EXPECT_EQ(program.terminate(), 0);
  }
  {
    // The next start of the program puts it back there.
    Program program(home, {});
    ASSERT_TRUE(program.ready());
    pointer_to(2400, 700);
    ASSERT_TRUE(start(program).is_object());
    wait_island_settled(program);
    // Its page may still be fitting the window (a late font changes the pill's width); each fit
    // keeps the centre, so the window comes to rest centred where it was dropped.
    Json g;
    EXPECT_TRUE(eventually([&] {
      g = geometry(program);
      return g["y"] == 200 && std::abs(g["x"].get<double>() + g["width"].get<double>() / 2 - (1500 + 130)) <= 2;
    })) << g.dump();
    screenshot(home, "island-e2e.png");
    ASSERT_TRUE(stop(program).is_object());
    EXPECT_EQ(program.terminate(), 0);
  }
}

// The page's fits come in bursts (a late font, the finish dialog), and the window system may
// carry out a fit's move before its resize: a fit that reads the window between the two must
// still keep the centre the program asked for, or the island creeps sideways.
TEST(Island, FitsInQuickSuccessionKeepTheCentre) {
  Home home;
  Program program(home, {});
  ASSERT_TRUE(program.ready());
  pointer_to(880, 400);  // LEFT, away from where the next test's pointer goes (--sync waits for a move)
  ASSERT_TRUE(start(program).is_object());
  wait_island_settled(program);
  const Json before = geometry(program);
  const double centre = before["x"].get<double>() + before["width"].get<double>() / 2;
  // Pairs of the same width and runs of different ones, a frame or less apart; every step keeps
  // the centre on a whole unit.
  const Json fitted = program.js("island", R"(
    const widths = [248, 248, 300, 300, 256, 248, 300, 272, 272, 248, 256, 256];
    const pause = (ms) => new Promise((go) => setTimeout(go, ms));
    for (let round = 0; round < 4; round++) {
      for (const [i, width] of widths.entries()) {
        void window.__ZUVO__.invoke('island_fit', {width, height: 68});
        await pause((i * 7 + round * 3) % 20);
      }
    }
    await window.__ZUVO__.invoke('island_fit', {width: 256, height: 68});
    return true;)", milliseconds(30000));
  ASSERT_EQ(fitted, Json(true));
  Json g;
  EXPECT_TRUE(eventually([&] {
    g = geometry(program);
    return g["width"] == 256 && g["x"].get<double>() + 128 == centre;
  })) << g.dump() << " centre " << centre;
  ASSERT_TRUE(stop(program).is_object());
  EXPECT_EQ(program.terminate(), 0);
}

// island.json is written on the main thread at every move the user makes: a link planted there
// is replaced, never followed, and a FIFO never holds up the window loop.
TEST(Island, ALinkOrFifoPlantedAsIslandJsonIsReplacedNotFollowedOrWaitedOn) {
  for (const bool fifo : {false, true}) {
    SCOPED_TRACE(fifo ? "FIFO" : "symbolic link");
    Home home;
    fs::create_directories(home.config());
    const fs::path canary = home.root() / "outside.json";
    std::ofstream(canary, std::ios::binary) << R"({"x":1.0,"y":2.0,"monitor":null})";
    const fs::path file = home.config() / "island.json";
    if (fifo) {
      ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    } else {
      fs::create_symlink(canary, file);
    }
    Program program(home, {});
    ASSERT_TRUE(program.ready());
    pointer_to(fifo ? 910 : 900, 400);  // LEFT (xdotool's --sync waits for a move)
    ASSERT_TRUE(start(program).is_object());
    wait_island_settled(program);
    const std::string xid = island_xid();
    ASSERT_FALSE(xid.empty());
    auto moved = ts::run({"xdotool", "windowmove", "--sync", xid, "1500", "200"});
    ASSERT_TRUE(moved && moved->ok());
    // The main thread goes on answering, and the move is saved in a file of the folder's own.
    ASSERT_TRUE(eventually([&] {
      return program.call({{"op", "windows"}})["ok"] == true && fs::is_regular_file(fs::symlink_status(file)) &&
             slurp(file).find("1500.0") != std::string::npos;
    })) << program.out();
    EXPECT_EQ(slurp(file), R"({"x":1500.0,"y":200.0,"monitor":"screen"})");
    EXPECT_EQ(slurp(canary), R"({"x":1.0,"y":2.0,"monitor":null})");
    ASSERT_TRUE(stop(program).is_object());
    EXPECT_EQ(program.terminate(), 0);
  }
}

TEST(Island, ASavedMonitorThatIsGoneIsIgnoredAndKeptAndAPlaceOffItsMonitorIsPulledBack) {
  Home home;
  home.write_config("island.json", R"({"x":100.0,"y":100.0,"monitor":"GONE"})");
  {
    Program program(home, {});
    ASSERT_TRUE(program.ready());
    pointer_to(1400, 300);
    ASSERT_TRUE(start(program).is_object());
    wait_island_settled(program);
    const Json g = geometry(program);
    EXPECT_EQ(g["y"], 8) << g.dump();
    EXPECT_EQ(g["x"].get<double>() + g["width"].get<double>() / 2, 1920) << g.dump();
    EXPECT_EQ(program.ok({{"op", "meeting_state"}})["island"]["placement"],
              (Json{{"x", 100.0}, {"y", 100.0}, {"monitor", "GONE"}}));
    EXPECT_EQ(slurp(home.config() / "island.json"), R"({"x":100.0,"y":100.0,"monitor":"GONE"})");
    ASSERT_TRUE(stop(program).is_object());
    EXPECT_EQ(program.terminate(), 0);
  }
  home.write_config("island.json", R"({"x":2500.0,"y":790.0,"monitor":"screen"})");
  Program program(home, {});
  ASSERT_TRUE(program.ready());
  ASSERT_TRUE(start(program).is_object());
  wait_island_settled(program);
  const Json g = geometry(program);
  EXPECT_LE(g["x"].get<double>() + g["width"].get<double>(), 2560) << g.dump();
  EXPECT_LE(g["y"].get<double>() + g["height"].get<double>(), 800) << g.dump();
  EXPECT_GT(g["x"].get<double>(), 2200) << g.dump();
  ASSERT_TRUE(stop(program).is_object());
  EXPECT_EQ(program.terminate(), 0);
}

// The web view shows an element's title as a GTK tooltip and reads the titles only when the pointer
// moves: a pause or resume under a resting pointer must still leave the pause button's tooltip
// naming what the button does now.
TEST(Island, ThePauseButtonsTooltipFollowsThePauseUnderAPointerThatDoesNotMove) {
  Home home;
  Program program(home, {});
  ASSERT_TRUE(program.ready());
  pointer_to(900, 400);
  ASSERT_TRUE(start(program).is_object());
  wait_island_settled(program);

  // The centre of the pause button on the screen (Xvfb's scale is 1; the island has no frame).
  const Json g = geometry(program);
  const Json centre = program.js("island", R"(
    const r = document.querySelector('button[aria-label="Pause"]').getBoundingClientRect();
    return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];)");
  ASSERT_TRUE(centre.is_array()) << centre.dump();
  const int x = static_cast<int>(g["x"].get<double>()) + centre[0].get<int>();
  const int y = static_cast<int>(g["y"].get<double>()) + centre[1].get<int>();
  auto tooltip = [&] { return program.ok({{"op", "tooltip"}}); };
  auto shows = [&](const std::string& text) {
    return eventually([&] { return tooltip() == text; }, milliseconds(15000));
  };

  // Two steps, so that the last one is a move within the view.
  pointer_to(x - 5, y);
  pointer_to(x, y);
  ASSERT_TRUE(shows("Pause")) << tooltip().dump();

  // A pause from elsewhere (the main window) while the pointer rests on the button.
  program.js("main", "await window.__ZUVO__.invoke('pause_recording', {paused: true}); return true;");
  ASSERT_TRUE(program.wait_page("island", "document.querySelector('button[aria-label=\"Resume\"]') !== null"));
  EXPECT_TRUE(shows("Resume")) << tooltip().dump();
  screenshot(home, "island-e2e-tooltip.png");

  // A click on the button resumes: once a tooltip shows again it names the pause.
  ASSERT_TRUE(ts::run({"xdotool", "click", "1"})->ok());
  ASSERT_TRUE(program.wait_page("island", "document.querySelector('button[aria-label=\"Pause\"]') !== null"));
  EXPECT_TRUE(shows("Pause")) << tooltip().dump();
  EXPECT_EQ(program.ok({{"op", "geometry"}, {"window", "island"}}), g);

  ASSERT_TRUE(stop(program).is_object());
  EXPECT_EQ(program.terminate(), 0);
}

}  // namespace
}  // namespace zuvo_desktop_lib::e2e_testing
