#include "hover.hpp"

namespace zuvo::webview::detail {

void refresh_hover(GtkWidget* view) {
  if (view == nullptr || !gtk_widget_get_mapped(view)) return;
  GdkWindow* window = gtk_widget_get_window(view);
  if (window == nullptr) return;
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(window));
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) return;
  GdkWindow* under = gdk_device_get_window_at_position_double(pointer, nullptr, nullptr);
  while (under != nullptr && under != window) under = gdk_window_get_parent(under);
  if (under == nullptr) return;

  double x = 0, y = 0, x_root = 0, y_root = 0;
  GdkModifierType state{};
  gdk_window_get_device_position_double(window, pointer, &x, &y, &state);
  gdk_device_get_position_double(pointer, nullptr, &x_root, &y_root);
  GdkEvent* event = gdk_event_new(GDK_MOTION_NOTIFY);
  event->motion.window = GDK_WINDOW(g_object_ref(window));
  event->motion.send_event = TRUE;
  event->motion.time = GDK_CURRENT_TIME;
  event->motion.x = x;
  event->motion.y = y;
  event->motion.x_root = x_root;
  event->motion.y_root = y_root;
  event->motion.state = state;
  gdk_event_set_device(event, pointer);
  gdk_event_set_source_device(event, pointer);
  gtk_widget_event(view, event);
  gdk_event_free(event);
}

}  // namespace zuvo::webview::detail
