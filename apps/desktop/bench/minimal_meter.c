/* The reference of the memory benchmark: the smallest GTK 3 + WebKitGTK program that does what the
 * island does while recording. A transparent, undecorated, always-on-top 260 x 64 window whose web
 * view shows minimal_meter.html (five bars moved on every animation frame) and is handed a level
 * and the elapsed time ten times a second through the same WebKit call the bridge uses for events.
 * It shares no code with the program.
 *
 *   zuvo_desktop_minimal_meter PAGE.html    runs until SIGTERM or SIGINT
 */
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <math.h>
#include <webkit2/webkit2.h>

static gint64 started_us;

static void finished(GObject* view, GAsyncResult* result, gpointer data) {
  (void)data;
  GError* error = NULL;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value != NULL) g_object_unref(value);
  if (error != NULL) g_error_free(error);
}

static gboolean send_level(gpointer data) {
  WebKitWebView* view = WEBKIT_WEB_VIEW(data);
  const double elapsed_ms = (double)(g_get_monotonic_time() - started_us) / 1000.0;
  const double level = 0.55 + 0.35 * sin(elapsed_ms / 700.0);
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&builder, "{sv}", "level", g_variant_new_double(level));
  g_variant_builder_add(&builder, "{sv}", "elapsed", g_variant_new_double(elapsed_ms));
  /* the web view never takes the arguments' floating reference */
  GVariant* arguments = g_variant_ref_sink(g_variant_builder_end(&builder));
  webkit_web_view_call_async_javascript_function(view, "window.setLevel && window.setLevel(level, elapsed); return null;",
                                                 -1, arguments, NULL, "meter", NULL, finished, NULL);
  g_variant_unref(arguments);
  return G_SOURCE_CONTINUE;
}

static gboolean quit(gpointer data) {
  (void)data;
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc != 2) {
    g_printerr("usage: %s PAGE.html\n", argv[0]);
    return 2;
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GdkScreen* screen = gtk_widget_get_screen(window);
  GdkVisual* visual = gdk_screen_get_rgba_visual(screen);
  if (visual != NULL) gtk_widget_set_visual(window, visual);
  gtk_widget_set_app_paintable(window, TRUE);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), TRUE);
  gtk_window_set_accept_focus(GTK_WINDOW(window), FALSE);
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), 260, 64);
  gtk_window_move(GTK_WINDOW(window), 40, 700);

  WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  const GdkRGBA clear = {0, 0, 0, 0};
  webkit_web_view_set_background_color(view, &clear);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  GError* error = NULL;
  gchar* uri = g_filename_to_uri(argv[1], NULL, &error);
  if (uri == NULL) {
    g_printerr("%s\n", error->message);
    return 1;
  }
  webkit_web_view_load_uri(view, uri);
  g_free(uri);
  gtk_widget_show_all(window);

  started_us = g_get_monotonic_time();
  g_timeout_add(100, send_level, view);
  g_unix_signal_add(SIGTERM, quit, NULL);
  g_unix_signal_add(SIGINT, quit, NULL);
  gtk_main();
  return 0;
}
