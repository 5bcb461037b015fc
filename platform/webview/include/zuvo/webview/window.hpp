// Windows: a GTK window holding one web view that shows an application page, known by its label.
//
// A Window is a handle: it stays valid to hold after the window is gone, and its operations then
// answer the error "window `<label>` no longer exists". Window operations run on the main thread
// only (elsewhere they answer an error); emit() may be called from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "zuvo/runtime/result.hpp"
#include "zuvo/webview/ipc.hpp"

namespace zuvo::webview {

namespace detail {
struct WindowCore;
}

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  bool operator==(const Rgba&) const = default;
};

// How to build a window. Sizes and positions are logical units.
struct WindowDescription {
  std::string label;               // letters, digits, '-', '/', ':', '_'; unique among windows
  std::string url = "index.html";  // an application page, relative to the application origin
  std::string title;
  double width = 800;   // inner size
  double height = 600;
  std::optional<double> min_width, min_height, max_width, max_height;
  std::optional<double> x, y;  // outer position; unset: the window manager's choice
  bool center = false;
  bool resizable = true;
  bool decorations = true;  // the window system's title bar and frame
  bool transparent = false;  // window and web view
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool visible = true;   // shown when built
  bool focus = true;     // focused when shown
  bool focusable = true;  // accepts the keyboard focus
  bool visible_on_all_workspaces = false;
  bool maximized = false;
  // Asks the window system to keep the window out of screen captures. X11 has no such request:
  // nothing acts on it there.
  bool content_protected = false;
  std::optional<Rgba> background_color;  // the web view's colour before the page paints
  // false: the page's timers and animations keep their speed while the window is hidden.
  bool background_throttling = true;
  // Built by the framework when the event loop starts; false: left to the program.
  bool create = true;
};

// A close request (the window manager's close button, Window::close() or the page's close
// command); the window closes unless the handler prevents it.
struct CloseRequested {
  bool prevented = false;
  void prevent() noexcept { prevented = true; }
};
struct Moved {
  double x = 0, y = 0;  // outer position, logical units
};
struct Resized {
  double width = 0, height = 0;  // inner size, logical units
};
struct Focused {
  bool focused = false;
};
struct Destroyed {};

using WindowEvent = std::variant<CloseRequested, Moved, Resized, Focused, Destroyed>;

// The settings of a small window that floats above the others (the prompt, the island): no frame,
// transparent, kept above, never focused (nor its web view), on every workspace, left out of the
// taskbar and the pager, not resizable by the user, hidden when built.
void apply_floating_flags(WindowDescription& description);

// Floating windows place themselves, which a Wayland session refuses its clients: the program
// opens its display through X11 (XWayland there) when it can, and through any other back end
// when it cannot. Call before the application is built.
void force_x11_backend();

// How the web views' frames reach their windows. WebKit's DMABuf renderer hands frames over as GPU
// buffers, which needs a DRM render node; on a machine without one (no GPU, software GL) it copies
// each frame through shared memory instead, and its first frame then comes some 300 ms later than
// through WebKit's X11 path. Without a render node in `dri_folder` this asks WebKit for the X11
// path (WEBKIT_DISABLE_DMABUF_RENDERER=1), unless either of WebKit's renderer variables is already
// set (the user's own choice stands). On that path nothing in the UI process draws with GL, so it
// also turns off GDK's GL (GDK_GL=disable, unless GDK_GL is set): its probe of GLX at the display's
// opening loads Mesa's driver on the main thread, some 100-200 ms before the page is requested.
// Changes the environment: call before any thread starts.
void choose_frame_transport(const std::filesystem::path& dri_folder = "/dev/dri");

// A monitor's work area (the part left to windows, without panels and docks) in physical pixels,
// its scale factor and its name (none when the window system names none).
struct MonitorArea {
  double x = 0, y = 0, width = 0, height = 0;
  double scale = 1;
  std::optional<std::string> name;
  bool operator==(const MonitorArea&) const = default;
};

class Window {
 public:
  const std::string& label() const noexcept { return label_; }

  // Main thread only. Every monitor of the window's display in the display's order, and the one
  // that holds most of the window (none when the window system names none).
  Result<std::vector<MonitorArea>> monitors() const;
  Result<std::optional<MonitorArea>> current_monitor() const;

  // Main thread only.
  Result<void> show() const;
  Result<void> hide() const;
  Result<void> set_focus() const;
  Result<void> minimize() const;
  Result<void> unminimize() const;
  Result<void> maximize() const;
  Result<void> toggle_maximize() const;
  // Asks to close: the window-event handler sees CloseRequested and may prevent it.
  Result<void> close() const;
  // Destroys the window without asking.
  Result<void> destroy() const;
  Result<bool> is_visible() const;
  Result<bool> is_minimized() const;
  Result<bool> is_maximized() const;
  Result<bool> is_decorated() const;
  Result<bool> is_fullscreen() const;
  // Outer position and inner size, logical units.
  Result<void> set_position(double x, double y) const;
  Result<void> set_size(double width, double height) const;
  Result<std::pair<double, double>> position() const;
  Result<std::pair<double, double>> size() const;
  // The monitor under the mouse pointer, else the primary monitor; an error when there is neither.
  Result<MonitorArea> pointer_monitor() const;

  // Sends an event to this window's page. Any thread; an error for an invalid event name or when
  // the event loop no longer runs.
  Result<void> emit(std::string_view event, const Json& payload) const;

  bool operator==(const Window& other) const noexcept { return label_ == other.label_; }

 private:
  friend struct detail::WindowCore;
  Window(std::weak_ptr<detail::WindowCore> core, std::string label)
      : core_(std::move(core)), label_(std::move(label)) {}
  Result<std::shared_ptr<detail::WindowCore>> lock() const;

  std::weak_ptr<detail::WindowCore> core_;
  std::string label_;
};

}  // namespace zuvo::webview
