// The monitors a window can be placed on, from GDK: work areas in physical pixels (GDK's
// application pixels times the monitor's scale factor) and the names the window system gives.
#include <algorithm>

#include "core.hpp"
#include "zuvo/webview/window.hpp"

namespace zuvo::webview {

MonitorArea detail::monitor_area(GdkMonitor* monitor) {
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  const double scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
  MonitorArea result{area.x * scale, area.y * scale, area.width * scale, area.height * scale, scale, std::nullopt};
  if (const char* model = gdk_monitor_get_model(monitor)) result.name = std::string(model);
  return result;
}

Result<std::vector<MonitorArea>> Window::monitors() const {
  auto locked = lock();
  if (!locked) return Err{locked.error()};
  GdkDisplay* display = gtk_widget_get_display((*locked)->window);
  std::vector<MonitorArea> out;
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    if (GdkMonitor* monitor = gdk_display_get_monitor(display, i)) out.push_back(detail::monitor_area(monitor));
  }
  return out;
}

Result<std::optional<MonitorArea>> Window::current_monitor() const {
  auto locked = lock();
  if (!locked) return Err{locked.error()};
  GtkWidget* widget = (*locked)->window;
  GdkWindow* surface = gtk_widget_get_window(widget);
  if (surface == nullptr) return std::optional<MonitorArea>();
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(gtk_widget_get_display(widget), surface);
  if (monitor == nullptr) return std::optional<MonitorArea>();
  return std::optional<MonitorArea>(detail::monitor_area(monitor));
}

}  // namespace zuvo::webview
