// The island window: building, placing, fitting, hiding and remembering where the user left it.
#include <algorithm>
#include <system_error>

#include <nlohmann/json.hpp>

#include "zuvo/desktop/island.hpp"
#include "zuvo/desktop/shell.hpp"
#include "zuvo/logging/log.hpp"
#include "zuvo/runtime/file_io.hpp"

namespace zuvo_desktop_lib::island {

namespace wv = zuvo::webview;

namespace {

constexpr std::string_view kTarget = "zuvo_desktop_lib::island";

// The clock that stamps the program's own placing: the run time's when there is one.
zuvo::runtime::TimePoint now_of(const wv::App& app) {
  // Falls back to the steady clock when there are no services or no run time, so a stamp can still
  // be made.
  AppHandle handle = services_of(app);
  if (handle && handle->runtime != nullptr) return handle->runtime->clock().now();
  return std::chrono::steady_clock::now();
}

// save_island_move compares against this stamp to tell the program's own moves from the user's.
void stamp_island_placed(const wv::App& app) {
  if (auto state = app.state<Island>()) state->stamp_placed(now_of(app));
}

// Empty both when the query fails and when it succeeds without finding a monitor.
std::optional<Area> work_area_of(const wv::Window& window) {
  auto monitor = window.current_monitor();
  if (!monitor || !*monitor) return std::nullopt;
  return logical_work_area(**monitor);
}

}  // namespace

Area logical_work_area(const wv::MonitorArea& m) {
  // A scale of zero or less counts as 1, which avoids dividing by zero. At scale 2, a width of
  // 3840 becomes 1920.
  const double s = m.scale > 0 ? m.scale : 1;
  return Area{m.x / s, m.y / s, m.width / s, m.height / s};
}

// The outer max keeps the upper bound from falling below the lower one, which std::clamp requires.
// A window 1200 wide in an area from 0 to 1000 gives max(0, -200) = 0, so it sits at the left edge
// and sticks out on the right.
Point clamp_to_work_area(const Area& area, Point position, double width, double height) {
  const double max_x = std::max(area.x, area.x + area.width - width);
  const double max_y = std::max(area.y, area.y + area.height - height);
  return Point{std::clamp(position.x, area.x, max_x), std::clamp(position.y, area.y, max_y)};
}

// A saved place counts only while a monitor of the same name is present, and it is clamped in case
// that monitor's area has changed. Otherwise the saved x and y are ignored.
std::optional<Point> island_position(const std::optional<Placement>& placement,
                                     const std::vector<wv::MonitorArea>& monitors,
                                     const std::optional<wv::MonitorArea>& fallback, double width, double height) {
  if (placement && placement->monitor) {
    auto same = std::find_if(monitors.begin(), monitors.end(),
                             [&](const wv::MonitorArea& m) { return m.name && *m.name == *placement->monitor; });
    if (same != monitors.end()) {
      return clamp_to_work_area(logical_work_area(*same), Point{placement->x, placement->y}, width, height);
    }
  }
  if (!fallback) return std::nullopt;
  const Area area = logical_work_area(*fallback);
  // Centred across the fallback monitor: an area from 0 with width 1920 and a window 300 wide give
  // x = 810.
  return Point{area.x + (area.width - width) * 0.5, area.y + kTopMargin};
}

// Limits the size, then keeps the window's top edge and horizontal centre where they were. If the
// limits allow a width of 200, a window at x = 100 shrinking from 300 moves to 100 + (300 - 200) *
// 0.5 = 150.
Fit fit_geometry(double width, double height, std::optional<Point> position,
                 std::optional<std::pair<double, double>> size, const std::optional<Area>& area) {
  Fit fit;
  fit.width = std::min(std::max(width, kFitMinWidth), kFitMaxWidth);
  fit.height = std::min(std::max(height, kFitMinHeight), kFitMaxHeight);
  // Without both the old place and the old size there is no centre to keep, so only the size is
  // answered and the window is not moved.
  if (!position || !size) return fit;
  Point at{position->x + (size->first - fit.width) * 0.5, position->y};
  if (area) at = clamp_to_work_area(*area, at, fit.width, fit.height);
  fit.position = at;
  return fit;
}

// Writes the object form that read_placement reads back; no monitor becomes null, which reads as
// none again.
std::string write_island_placement(const Placement& placement) {
  nlohmann::ordered_json json;
  json["x"] = placement.x;
  json["y"] = placement.y;
  json["monitor"] = placement.monitor ? nlohmann::ordered_json(*placement.monitor) : nlohmann::ordered_json();
  return json.dump();
}

wv::WindowDescription island_window_description() {
  wv::WindowDescription d;
  d.label = std::string(kIslandLabel);
  d.url = "island.html";
  with_product_title(d);
  d.width = kIslandWidth;
  d.height = kIslandHeight;
  wv::apply_floating_flags(d);
  d.content_protected = true;
  return d;
}

zuvo::Result<void> emit_to_island(const wv::App& app, std::string_view event) {
  if (!wv::is_valid_event_name(event)) return zuvo::Err{wv::invalid_event_name_text(event)};
  return app.emit_to(kIslandLabel, event, nullptr);
}

// Builds the window if it does not exist yet, then places it, tells its page and shows it. If no
// position can be worked out, the window is still shown where it is.
void place_island(const wv::App& app) {
  std::optional<wv::Window> window = app.window(kIslandLabel);
  if (!window) {
    auto built = app.build_window(island_window_description());
    if (!built) {
      ZUVO_ERROR(kTarget, "island_window_failed", {"error", built.error()});
      return;
    }
    window = *built;
  }
  // Stamped before the move, so that the move report it causes falls inside kOwnMoveWindow and is
  // not saved as the user's choice.
  stamp_island_placed(app);
  auto size = window->size();
  const double width = size ? size->first : kIslandWidth;
  const double height = size ? size->second : kIslandHeight;
  auto monitors = window->monitors();
  auto pointer = window->pointer_monitor();
  std::optional<Placement> placement;
  if (auto state = app.state<Island>()) placement = state->placement();
  const auto at = island_position(placement, monitors ? *monitors : std::vector<wv::MonitorArea>{},
                                  pointer ? std::optional<wv::MonitorArea>(*pointer) : std::nullopt, width, height);
  if (at) {
    (void)window->set_position(at->x, at->y);
    // Remembered so that a following fit_island starts from this place even if the window does not
    // report it yet.
    if (auto state = app.state<Island>()) state->set_asked_position(at->x, at->y);
  }
  (void)emit_to_island(app, "island:show");
  (void)window->show();
}

void fit_island(const wv::App& app, double width, double height) {
  auto window = app.window(kIslandLabel);
  if (!window) return;
  stamp_island_placed(app);
  auto state = app.state<Island>();
  const Island::Asked asked = state ? state->asked() : Island::Asked{};
  // What the program asked last, else what the window shows: a fit that comes between a move and
  // its resize would read the new place with the old size.
  std::optional<std::pair<double, double>> position = asked.position, size = asked.size;
  if (!position) {
    if (auto shown = window->position()) position = *shown;
  }
  if (!size) {
    if (auto shown = window->size()) size = *shown;
  }
  // The work area is looked up only when both values are known, since fit_geometry would not use
  // it otherwise.
  const Fit fit = fit_geometry(width, height, position ? std::optional<Point>(Point{position->first, position->second})
                                                       : std::nullopt,
                               size, position && size ? work_area_of(*window) : std::nullopt);
  (void)window->set_size(fit.width, fit.height);
  if (fit.position) (void)window->set_position(fit.position->x, fit.position->y);
  if (state) {
    // Records the limited size rather than the requested one, so the next fit computes its centre
    // from what the window was really asked to be.
    state->set_asked_size(fit.width, fit.height);
    if (fit.position) state->set_asked_position(fit.position->x, fit.position->y);
  }
}

// The flag is read when the returned closure runs, not when it is made. The shared pointer keeps
// the Island alive until then.
std::function<void()> pending_hide(std::shared_ptr<const Island> state, std::function<void()> hide) {
  return [state = std::move(state), hide = std::move(hide)] {
    // A recording may have started since the hide was decided: its start cleared the flag.
    if (state->hide_pending()) hide();
  };
}

// The check here only spares a needless post; the one inside pending_hide decides, because the
// flag can change before the posted closure runs.
void hide_island_if_pending(const wv::App& app) {
  auto state = app.state<Island>();
  if (!state || !state->hide_pending()) return;
  (void)app.post(pending_hide(state, [app] {
    if (auto window = app.window(kIslandLabel)) (void)window->hide();
  }));
}

// The app is taken by value so the coroutine holds its own copy across the sleep. The clock is
// only referenced and must outlive the wait.
zuvo::runtime::Task<void> hide_island_later(wv::App app, zuvo::runtime::Clock& clock) {
  co_await clock.sleep_for(kHideDelay);
  hide_island_if_pending(app);
}

// Updates the state in memory first and then the file, so a missing config folder or failed write
// still leaves the new place in use for this run.
void save_island_move(const wv::App& app, const wv::Window& window) {
  auto state = app.state<Island>();
  if (!state) return;
  // A move soon after a stamp is taken as the program's own. With no stamp yet, the move counts as
  // the user's.
  if (auto placed = state->placed_at(); placed && now_of(app) - *placed < kOwnMoveWindow) return;
  auto position = window.position();
  if (!position) return;
  std::optional<std::string> monitor;
  if (auto current = window.current_monitor(); current && *current) monitor = (*current)->name;
  Placement placement{position->first, position->second, std::move(monitor)};
  // Without this, the next fit would pull the window back to the place the program last asked for.
  state->set_asked_position(position->first, position->second);
  state->set_placement(placement);
  AppHandle handle = services_of(app);
  if (!handle) return;
  auto path = island_placement_path(handle);
  if (!path) return;
  (void)save_placement_file(*path, placement);
}

// Returns the error number from opening the folder, or else the result of the write.
int save_placement_file(const std::filesystem::path& path, const Placement& placement) {
  namespace rt = zuvo::runtime;
  std::error_code ignored;
  // The error can be ignored because a folder that could not be created makes open_folder fail
  // next.
  std::filesystem::create_directories(path.parent_path(), ignored);
  rt::UniqueFd folder;
  if (const int e = rt::open_folder(path.parent_path(), rt::FolderLink::Follow, folder); e != 0) return e;
  return rt::write_file_in_place_at(folder.get(), path.filename().c_str(), write_island_placement(placement), 0666);
}

}  // namespace zuvo_desktop_lib::island
