// The island: a small floating window (label "island", page island.html) that shows the running
// recording. Log target "zuvo_desktop_lib::island".
//
// Lifecycle: a recording's start clears the hide flag and hands place_island to the main thread;
// the first start builds the window, later ones place and show it again. A recording's end sets
// the hide flag, sends island:hide and starts hide_island_later; the page fades and calls
// island_faded; whichever comes first hides the window while the flag still stands. The window is
// never destroyed. A move the user makes (reported more than 500 ms after the program's own
// placing or fitting) is kept in Island and written to island.json.
//
// Threads: place_island, fit_island and save_island_move run on the main thread; the others may be
// called from any thread and never wait for the main thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zuvo/desktop/meeting.hpp"
#include "zuvo/runtime/clock.hpp"
#include "zuvo/runtime/result.hpp"
#include "zuvo/runtime/task.hpp"
#include "zuvo/webview/app.hpp"

namespace zuvo_desktop_lib::island {

inline constexpr std::string_view kIslandLabel = "island";
inline constexpr double kIslandWidth = 260;
inline constexpr double kIslandHeight = 64;
// The bounds of island_fit, logical units.
inline constexpr double kFitMinWidth = 120, kFitMaxWidth = 420;
inline constexpr double kFitMinHeight = 40, kFitMaxHeight = 260;
// Gap between the work area's top and a placed island that has no saved place.
inline constexpr double kTopMargin = 8;
// Moves reported this soon after the program placed the island are its own.
inline constexpr auto kOwnMoveWindow = std::chrono::milliseconds(500);
inline constexpr auto kHideDelay = std::chrono::milliseconds(600);

// A rectangle in logical units.
struct Area {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Area&) const = default;
};
struct Point {
  double x = 0, y = 0;
  bool operator==(const Point&) const = default;
};

// A monitor's work area in logical units (physical pixels divided by its scale factor).
Area logical_work_area(const zuvo::webview::MonitorArea& monitor);

// The position moved inside `area` for a window of `width` × `height`; a window larger than the
// area sits at its left or top edge.
Point clamp_to_work_area(const Area& area, Point position, double width, double height);

// Where place_island puts a window of `width` × `height`: the saved placement clamped into the
// work area of the first monitor of that name when one is present; otherwise centred 8 units below
// the top of `fallback` (the pointer's monitor, else the primary one); none when there is no
// monitor to use.
std::optional<Point> island_position(const std::optional<Placement>& placement,
                                      const std::vector<zuvo::webview::MonitorArea>& monitors,
                                      const std::optional<zuvo::webview::MonitorArea>& fallback, double width,
                                      double height);

// fit_island's new geometry: the size limited to 120..420 × 40..260; the position keeps the
// horizontal centre and the top edge of `position`/`size`, clamped into `area` when known.
struct Fit {
  double width = 0, height = 0;
  std::optional<Point> position;  // none: only the size changes
};
Fit fit_geometry(double width, double height, std::optional<Point> position,
                 std::optional<std::pair<double, double>> size, const std::optional<Area>& area);

// A placement's compact JSON ({"x":..,"y":..,"monitor":..}; whole numbers keep ".0", a
// non-finite number is null).
std::string write_island_placement(const Placement& placement);
// Writes the placement to `path` (island.json) in place: its folder and the missing parents are
// made, and the file is truncated and written when it is a lone regular file, else made anew
// (whatever had its name, a link, FIFO or device, is removed unfollowed); never through a link,
// never waiting on a FIFO. 0 or the errno.
int save_placement_file(const std::filesystem::path& path, const Placement& placement);

// The window's settings: 260 × 64, floating, content protection asked for.
zuvo::webview::WindowDescription island_window_description();

// Sends `event` without payload to window `island` only; an invalid name is refused first.
zuvo::Result<void> emit_to_island(const zuvo::webview::App& app, std::string_view event);

// Main thread: builds the window when missing (ERROR island_window_failed when that fails), places
// it, sends island:show and shows it.
void place_island(const zuvo::webview::App& app);
// Main thread: resizes the island to the page's measured content (see fit_geometry), working from
// the place and size it last asked of the window (Island::asked) where it has asked them.
void fit_island(const zuvo::webview::App& app, double width, double height);
// Any thread: when the hide flag stands, hands pending_hide of the window to the main thread.
void hide_island_if_pending(const zuvo::webview::App& app);
// The hide as handed to the main thread: runs `hide` only while the flag still stands there (a
// recording may have started between the decision and the main thread's turn).
std::function<void()> pending_hide(std::shared_ptr<const Island> state, std::function<void()> hide);
// A task: waits 600 ms on `clock`, then hide_island_if_pending.
zuvo::runtime::Task<void> hide_island_later(zuvo::webview::App app, zuvo::runtime::Clock& clock);
// Main thread, from the window-event handler: a move of the island that is not the program's own
// is kept as Placement and written to island.json by save_placement_file (failures ignored,
// nothing logged).
void save_island_move(const zuvo::webview::App& app, const zuvo::webview::Window& window);

}  // namespace zuvo_desktop_lib::island
