/* The smallest GTK 3 + WebKitGTK program the benchmarks hold ours against: one window, one web
 * view, one local page. It takes the renderer path the product takes on this machine (WebKit's
 * X11 frame path and no GDK GL when there is no DRM render node, the X11 back end first, a page
 * drawn only once its document has loaded) and nothing else of it.
 *
 *   minimal-webview [--width W] [--height H] [--transparent] [--hidden] [--levels V] FILE
 *
 * --transparent: an undecorated window with an alpha channel and a transparent web view, as the
 * floating windows are. --hidden: the window is built but never shown. --levels V: ten times
 * a second the program hands the page a level event of sample value V (its microphone's) as the
 * product's native side hands one to its pages: a JSON text (event, payload, listeners) passed to
 * a function call in the page's world, here window.takeLevel(message).
 * A page may post to the message handler "mark" (window.webkit.messageHandlers.mark); each
 * message's text is printed on its own line on standard output, so a page can tell the caller
 * when it has painted. The program runs until it is terminated.
 */
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static int has_render_node(void) {
  DIR* dir = opendir("/dev/dri");
  if (dir == NULL) return 0;
  int found = 0;
  for (struct dirent* e = readdir(dir); e != NULL && !found; e = readdir(dir)) {
    found = strncmp(e->d_name, "renderD", 7) == 0;
  }
  closedir(dir);
  return found;
}

static void on_mark(WebKitUserContentManager* manager, WebKitJavascriptResult* result, gpointer data) {
  (void)manager;
  (void)data;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  char* text = jsc_value_to_string(value);
  printf("%s\n", text);
  fflush(stdout);
  g_free(text);
}

static gint64 started_us;
static double level_value;

static void level_handed(GObject* view, GAsyncResult* result, gpointer data) {
  (void)data;
  GError* error = NULL;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value != NULL) g_object_unref(value);
  if (error != NULL) g_error_free(error);
}

static gboolean hand_level(gpointer data) {
  WebKitWebView* view = WEBKIT_WEB_VIEW(data);
  const long long elapsed_ms = (g_get_monotonic_time() - started_us) / 1000;
  char* text = g_strdup_printf(
      "{\"event\":\"recorder:level\",\"payload\":{\"elapsedMs\":%lld,\"mic\":%.4f,\"system\":null},"
      "\"listeners\":[{\"id\":1,\"handler\":1}]}",
      elapsed_ms, level_value);
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&builder, "{sv}", "message", g_variant_new_string(text));
  g_free(text);
  /* the web view never takes the arguments' floating reference */
  GVariant* arguments = g_variant_ref_sink(g_variant_builder_end(&builder));
  webkit_web_view_call_async_javascript_function(view, "window.takeLevel && window.takeLevel(message); return null;",
                                                 -1, arguments, NULL, "levels", NULL, level_handed, NULL);
  g_variant_unref(arguments);
  return G_SOURCE_CONTINUE;
}

int main(int argc, char** argv) {
  int width = 1180, height = 760, hidden = 0, transparent = 0, levels = 0;
  const char* file = NULL;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--width") == 0 && i + 1 < argc) {
      width = atoi(argv[++i]);
    } else if (strcmp(argv[i], "--height") == 0 && i + 1 < argc) {
      height = atoi(argv[++i]);
    } else if (strcmp(argv[i], "--transparent") == 0) {
      transparent = 1;
    } else if (strcmp(argv[i], "--hidden") == 0) {
      hidden = 1;
    } else if (strcmp(argv[i], "--levels") == 0 && i + 1 < argc) {
      levels = 1;
      level_value = atof(argv[++i]);
    } else {
      file = argv[i];
    }
  }
  if (file == NULL) {
    fprintf(stderr, "usage: minimal-webview [--width W] [--height H] [--transparent] [--hidden] [--levels V] FILE\n");
    return 2;
  }
  if (getenv("WEBKIT_DISABLE_DMABUF_RENDERER") == NULL && getenv("WEBKIT_FORCE_DMABUF_RENDERER") == NULL &&
      !has_render_node()) {
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    setenv("GDK_GL", "disable", 0);
  }
  gdk_set_allowed_backends("x11,*");
  gtk_init(&argc, &argv);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::mark", G_CALLBACK(on_mark), NULL);
  webkit_user_content_manager_register_script_message_handler(content, "mark");
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  /* The product's web views draw a page only once its document has loaded. */
  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (strcmp(webkit_feature_get_identifier(feature), "SuppressesIncrementalRendering") == 0)
      webkit_settings_set_feature_enabled(settings, feature, TRUE);
  }
  webkit_feature_list_unref(features);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  if (transparent) {
    GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window));
    if (rgba != NULL) gtk_widget_set_visual(window, rgba);
    gtk_widget_set_app_paintable(window, TRUE);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    const GdkRGBA clear = {0, 0, 0, 0};
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &clear);
  }
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

  GFile* page = g_file_new_for_commandline_arg(file);
  char* uri = g_file_get_uri(page);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
  g_free(uri);
  g_object_unref(page);

  if (hidden) {
    gtk_widget_realize(window);
    gtk_widget_show(view);
  } else {
    gtk_widget_show_all(window);
  }
  if (levels) {
    started_us = g_get_monotonic_time();
    g_timeout_add(100, hand_level, view);
  }
  gtk_main();
  return 0;
}
