#include "hover.hpp"

#include <initializer_list>

namespace zuvo::webview::detail {
namespace {

// The pointer, when it is over `view` with no other window of the program above it.
GdkDevice* pointer_over(GtkWidget* view) {
  if (view == nullptr || !gtk_widget_get_mapped(view)) return nullptr;
  GdkWindow* window = gtk_widget_get_window(view);
  if (window == nullptr) return nullptr;
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(window));
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) return nullptr;
  GdkWindow* under = gdk_device_get_window_at_position_double(pointer, nullptr, nullptr);
  while (under != nullptr && under != window) under = gdk_window_get_parent(under);
  return under != nullptr ? pointer : nullptr;
}

// GTK keeps one tooltip per display and drops it half a second after hiding it (a press hides
// it), which also cancels a showing still waiting out its own short delay: the view's new text,
// asked for just before that drop, would never show under a resting pointer. So while a look
// again waits for its answer, the tooltip GTK asks the view about is watched, and when GTK drops
// it the view has GTK ask once more (GTK then starts afresh and shows it).
struct HoverState {
  explicit HoverState(GtkWidget* v) : view(v) {}
  ~HoverState() { unwatch(); }
  HoverState(const HoverState&) = delete;
  HoverState& operator=(const HoverState&) = delete;

  void watch(GtkTooltip* tooltip);
  void unwatch();

  GtkWidget* view;                // not owned: the state is the view's own data
  bool awaiting = false;          // a look again went out and no pointer input came since
  GtkTooltip* watched = nullptr;  // weak
};

constexpr char kStateKey[] = "zuvo-hover-state";

void drop_weak_ref(gpointer data) {
  auto* ref = static_cast<GWeakRef*>(data);
  g_weak_ref_clear(ref);
  delete ref;
}

gboolean ask_again(gpointer data) {
  auto* view = static_cast<GtkWidget*>(g_weak_ref_get(static_cast<GWeakRef*>(data)));
  if (view == nullptr) return G_SOURCE_REMOVE;
  auto* state = static_cast<HoverState*>(g_object_get_data(G_OBJECT(view), kStateKey));
  if (state != nullptr && state->awaiting) {
    state->awaiting = false;
    if (pointer_over(view) != nullptr) gtk_widget_trigger_tooltip_query(view);
  }
  g_object_unref(view);
  return G_SOURCE_REMOVE;
}

// Called while GTK disposes of the tooltip; the new question waits for the main loop.
void on_tooltip_gone(gpointer data, GObject*) {
  auto* state = static_cast<HoverState*>(data);
  state->watched = nullptr;
  if (!state->awaiting) return;
  auto* ref = new GWeakRef;
  g_weak_ref_init(ref, state->view);
  g_idle_add_full(G_PRIORITY_DEFAULT, ask_again, ref, drop_weak_ref);
}

void HoverState::watch(GtkTooltip* tooltip) {
  if (tooltip == watched) return;
  unwatch();
  watched = tooltip;
  g_object_weak_ref(G_OBJECT(tooltip), on_tooltip_gone, this);
}

void HoverState::unwatch() {
  if (watched != nullptr) g_object_weak_unref(G_OBJECT(watched), on_tooltip_gone, this);
  watched = nullptr;
}

gboolean on_query_tooltip(GtkWidget*, gint, gint, gboolean, GtkTooltip* tooltip, gpointer data) {
  auto* state = static_cast<HoverState*>(data);
  if (state->awaiting) state->watch(tooltip);
  return FALSE;  // the view's own handler gives the text
}

// Real pointer input over the view: GTK's own handling of it decides about the tooltip.
gboolean on_pointer_input(GtkWidget*, GdkEvent* event, gpointer data) {
  if (event->any.send_event == FALSE) static_cast<HoverState*>(data)->awaiting = false;
  return FALSE;
}

HoverState& state_of(GtkWidget* view) {
  if (auto* state = static_cast<HoverState*>(g_object_get_data(G_OBJECT(view), kStateKey))) return *state;
  auto* state = new HoverState(view);
  g_object_set_data_full(G_OBJECT(view), kStateKey, state, [](gpointer p) { delete static_cast<HoverState*>(p); });
  g_signal_connect(view, "query-tooltip", G_CALLBACK(on_query_tooltip), state);
  for (const char* signal : {"button-press-event", "motion-notify-event", "leave-notify-event"}) {
    g_signal_connect(view, signal, G_CALLBACK(on_pointer_input), state);
  }
  return *state;
}

}  // namespace

void refresh_hover(GtkWidget* view) {
  GdkDevice* pointer = pointer_over(view);
  if (pointer == nullptr) return;
  GdkWindow* window = gtk_widget_get_window(view);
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
  state_of(view).awaiting = true;
  gtk_widget_event(view, event);
  gdk_event_free(event);
}

}  // namespace zuvo::webview::detail
