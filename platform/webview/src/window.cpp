/*
 * Builds GTK 3 windows that each hold one WebKitGTK view for the application's own pages, and runs
 * their life from creation to destruction. AppCore::build_window checks a description, prepares
 * the view and connects the signal handlers, which all reach the shared WindowCore through weak
 * pointers; the app's window map holds the lasting strong one until on_destroy erases it. Showing
 * is a sequence: show_window maps the window transparent and veiled, a paint report or a timeout
 * calls reveal, and the next draw makes it opaque. User events pass through window_event to the
 * application's handler, which may prevent a close. The public Window methods lock a weak handle,
 * check the thread and act on the same core; the two environment helpers must run before the
 * display is opened.
 */
#include "zuvo/webview/window.hpp"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <initializer_list>
#include <system_error>

#include "core.hpp"
#include "text.hpp"
#include "zuvo/logging/log.hpp"
#include "zuvo/webview/plugins/opener.hpp"

namespace zuvo::webview {

namespace detail {
// bridge_script copies the text by this separate size, so it does not depend on a terminating
// zero.
extern const char kBridgeScript[];
extern const std::size_t kBridgeScriptSize;

namespace {

using WeakWindow = std::weak_ptr<WindowCore>;

// Signal data is a heap-allocated weak pointer, so the result is null once the core is gone; each
// handler has to test it before use.
std::shared_ptr<WindowCore> lock_data(gpointer data) { return static_cast<WeakWindow*>(data)->lock(); }

// Gives every connection its own weak pointer, which GLib deletes through the closure notifier
// when the handler is disconnected or the instance dies. A strong pointer here would keep the core
// alive for as long as its widgets are.
void connect(gpointer instance, const char* signal, GCallback callback, const std::shared_ptr<WindowCore>& window) {
  g_signal_connect_data(instance, signal, callback, new WeakWindow(window),
                        [](gpointer data, GClosure*) { delete static_cast<WeakWindow*>(data); }, GConnectFlags(0));
}

bool is_valid_label(std::string_view label) { return is_valid_event_name(label); }

// An application page: a relative path, without a scheme or a host.
bool is_app_page(std::string_view url) {
  // A text such as "//host/page" has no scheme but still names a host, so the colon test below
  // would let it through.
  if (url.substr(0, 2) == "//") return false;
  for (char c : url) {
    if (c == ':') return false;
    if (c == '/' || c == '?' || c == '#') break;
  }
  return true;
}

// Requires a non-empty `from`: an empty one would match at every position and the loop would not
// end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    // Continues after the inserted text, so a replacement that itself contains `from` is not
    // replaced again.
    at += to.size();
  }
  return text;
}

// Each placeholder is matched together with its quotes, so a whole string literal is exchanged at
// once. The values go in without escaping and must therefore hold no quote, backslash or line
// break.
std::string bridge_script(const std::string& token) {
  std::string script(kBridgeScript, kBridgeScriptSize);
  script = replace_all(std::move(script), "\"@ORIGIN@\"", "\"" + std::string(kAppOrigin) + "\"");
  script = replace_all(std::move(script), "\"@HANDLER@\"", "\"" + std::string(kMessageHandler) + "\"");
  script = replace_all(std::move(script), "\"@TOKEN@\"", "\"" + token + "\"");
  return script;
}

// Navigations a view may make without leaving the application: its own origin, and documents
// that belong to it (blank and srcdoc frames, data: frames, its blob: URLs).
bool stays_in_view(const char* uri) {
  // A request without a URI counts as foreign and is refused by on_decide_policy, unless its
  // one-time pass is set.
  if (uri == nullptr) return false;
  if (is_app_uri(uri)) return true;
  const std::string_view text(uri);
  // For an origin of N characters the blob: test compares N + 6: five for "blob:", N for the
  // origin and one for the slash. The slash keeps out a longer host that merely begins with the
  // same characters. A shorter URI is simply cut at its end by substr and does not match.
  return text.substr(0, 6) == "about:" || text.substr(0, 5) == "data:" ||
         text.substr(0, 5 + kAppOrigin.size() + 1) == "blob:" + std::string(kAppOrigin) + "/";
}

// The result points into `uri` and lives no longer than it; it is empty for null or for a text
// without a colon. The refusal log uses it so that just the scheme is recorded, not the whole
// address.
std::string_view scheme_of(const char* uri) {
  if (uri == nullptr) return {};
  const std::string_view text(uri);
  const auto colon = text.find(':');
  return colon == std::string_view::npos ? std::string_view() : text.substr(0, colon);
}

// Turns WebKit's features of these names on or off; a name this WebKit does not know is left alone.
void set_features(WebKitSettings* settings, std::initializer_list<std::string_view> names, gboolean enabled) {
  // The list belongs to this function and is released at the end; the features and their
  // identifiers are borrowed from it, so they may be used only inside the loop.
  WebKitFeatureList* all = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(all); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(all, i);
    const std::string_view id = webkit_feature_get_identifier(feature);
    for (auto wanted : names) {
      if (id == wanted) webkit_settings_set_feature_enabled(settings, feature, enabled);
    }
  }
  webkit_feature_list_unref(all);
}

void disable_background_throttling(WebKitSettings* settings) {
  set_features(settings, {"HiddenPageDOMTimerThrottling", "HiddenPageCSSAnimationSuspension",
                          "PageVisibilityBasedProcessSuppression"},
               FALSE);
}

// ---- signal handlers ---------------------------------------------------------------------------

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto window = lock_data(data);
  auto app = window ? window->app.lock() : nullptr;
  if (!app) {
    webkit_script_message_reply_return_error_message(reply, "refused");
    return TRUE;
  }
  // The caller is GLib's C code, which an exception must not unwind through, so both kinds end
  // here in the log.
  try {
    app->handle_message(*window, value, reply);
  } catch (const std::exception& e) {
    ZUVO_ERROR(kIpcLog, "message_failed", {"window", window->label}, {"error", e.what()});
  } catch (...) {
    ZUVO_ERROR(kIpcLog, "message_failed", {"window", window->label});
  }
  return TRUE;
}

// Decides where a navigation goes: into the view, to the system through the Opener plugin, or
// nowhere. Returning TRUE means the decision was made here; responses return FALSE and get
// WebKit's default treatment.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto window = lock_data(data);
  // This cast is valid because responses have already returned: both remaining types, navigation
  // and new window, carry a navigation decision.
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // New-window requests skip this block, so they are ignored below even when they point at the
  // application's own origin.
  if (window && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    if (stays_in_view(uri)) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    // A pass for a single foreign navigation. It is used up here, after the test for own pages, so
    // a load that stays in the view does not consume it.
    if (window->allow_next_foreign_load) {
      window->allow_next_foreign_load = false;
      webkit_policy_decision_use(decision);
      return TRUE;
    }
  }
  // From here on the view itself loads nothing; what follows only chooses between opening the link
  // outside and logging the refusal.
  webkit_policy_decision_ignore(decision);
  auto app = window ? window->app.lock() : nullptr;
  if (!app) return TRUE;
  // Only a real click with the primary button may open something outside. A script's redirect is
  // not of the link type, and a link followed without the mouse reports button 0, so both are
  // merely logged.
  const bool primary_link_click =
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
      webkit_navigation_action_get_mouse_button(action) == 1;
  Opener* opener = app->handle().plugin<Opener>();
  guarded("decide-policy", [&] {
    if (primary_link_click && opener != nullptr && uri != nullptr && Opener::opens_externally(uri)) {
      // The callback may run after this handler has returned, so it takes a copy of the label
      // instead of a reference to the window.
      std::string label = window->label;
      opener->open_url(uri, [label](Result<void> r) {
        if (!r) ZUVO_WARN(kLog, "link_open_failed", {"window", label}, {"error", r.error()});
      });
    } else {
      ZUVO_DEBUG(kLog, "navigation_refused", {"window", window->label}, {"scheme", std::string(scheme_of(uri))});
    }
  });
  return TRUE;
}

// With no widget returned, WebKit opens no new view, so a page's window.open gets nothing.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// The page's own microphone capture (getUserMedia for audio only, as voice typing asks for it) and
// its location lookup (adding a place where the user is) are granted to the application's own
// pages; the lookup still needs the system's location service. Cameras, screen capture and every
// other request are left to WebKit, which refuses what nobody answers.
gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data) {
  auto window = lock_data(data);
  const bool own_page = window && is_app_uri(webkit_web_view_get_uri(view));
  if (own_page && WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    // All three tests are needed, as one request can ask for several devices: audio together with
    // video fails the second test and falls through to FALSE.
    if (webkit_user_media_permission_is_for_audio_device(media) && !webkit_user_media_permission_is_for_video_device(media) &&
        !webkit_user_media_permission_is_for_display_device(media)) {
      ZUVO_DEBUG(kLog, "microphone_granted", {"window", window->label});
      webkit_permission_request_allow(request);
      return TRUE;
    }
  }
  if (own_page && WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) {
    ZUVO_DEBUG(kLog, "location_granted", {"window", window->label});
    webkit_permission_request_allow(request);
    return TRUE;
  }
  return FALSE;
}

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  // GTK sends extra double and triple press events for quick clicks; these are skipped, so the
  // stored press comes from the plain press event.
  if (event->type != GDK_BUTTON_PRESS) return FALSE;
  if (auto window = lock_data(data)) {
    // Keeps the button, the position in root coordinates and the event time while the button is
    // held; on_button_release marks it invalid. Both handlers return FALSE so that the page still
    // receives the click.
    window->press = {true, event->button, static_cast<gint>(event->x_root), static_cast<gint>(event->y_root),
                     event->time};
  }
  return FALSE;
}

gboolean on_button_release(GtkWidget*, GdkEventButton*, gpointer data) {
  if (auto window = lock_data(data)) window->press.valid = false;
  return FALSE;
}

const char* load_event_name(WebKitLoadEvent event) {
  switch (event) {
    case WEBKIT_LOAD_STARTED: return "started";
    case WEBKIT_LOAD_REDIRECTED: return "redirected";
    case WEBKIT_LOAD_COMMITTED: return "committed";
    case WEBKIT_LOAD_FINISHED: return "finished";
  }
  return "unknown";
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto window = lock_data(data);
  if (!window) return;
  ZUVO_DEBUG(kStartLog, "load_changed", {"window", window->label}, {"event", load_event_name(event)});
  // Committed is the point where the new document replaces the old one. Clearing at "started"
  // would strip the current page of its listeners even when the navigation fails before anything
  // replaces it.
  if (event == WEBKIT_LOAD_COMMITTED) {
    // A new page: the old one's listeners and the answers kept for it go with it, and it has not
    // painted yet.
    window->listeners.clear();
    ++window->page;
    window->parted_answers.clear();
    window->page_painted = false;
  }
}

gboolean on_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  if (auto window = lock_data(data)) {
    ZUVO_ERROR(kLog, "web_process_terminated", {"window", window->label}, {"reason", static_cast<int>(reason)});
  }
  return FALSE;
}

// While a window is veiled, each of its frames is drawn as usual (WebKit goes on rendering and
// hands over its frames) and then cleared to the view's background, so what the view drew before
// the window was hidden never reaches the screen.
gboolean on_draw_after(GtkWidget*, cairo_t* cr, gpointer data) {
  auto window = lock_data(data);
  if (!window || window->view == nullptr) return FALSE;
  if (window->veiled) {
    GdkRGBA background{};
    webkit_web_view_get_background_color(window->view, &background);
    cairo_save(cr);
    // The source operator replaces the pixels, alpha included. With the default operator a fully
    // transparent background would leave the view's drawing untouched. The save and restore keep
    // the operator from leaking into later drawing.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    gdk_cairo_set_source_rgba(cr, &background);
    cairo_paint(cr);
    cairo_restore(cr);
  } else if (window->unveil_after_draw) {
    // The page's frame is copied to the window once this draw ends: the window becomes opaque
    // after that, so the compositor never shows the cleared frame.
    window->unveil_after_draw = false;
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer weak) -> gboolean {
          auto w = lock_data(weak);
          // The window may have been destroyed, unrealized or hidden and shown again before the
          // idle call runs. In the last case it is veiled anew and has to stay transparent.
          if (w && w->window != nullptr && !w->veiled && gtk_widget_get_realized(w->window)) {
            gdk_window_set_opacity(gtk_widget_get_window(w->window), 1.0);
          }
          return G_SOURCE_REMOVE;
        },
        new WeakWindow(window), [](gpointer weak) { delete static_cast<WeakWindow*>(weak); });
  }
  return FALSE;
}

// Asks the application's handler when the user closes the window. TRUE keeps the window; FALSE
// lets GTK destroy it, which leads to on_destroy. Without an app nobody can object, so the close
// goes ahead.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto window = lock_data(data);
  auto app = window ? window->app.lock() : nullptr;
  if (!app) return FALSE;
  WindowEvent event = CloseRequested{};
  app->window_event(*window, event);
  return std::get<CloseRequested>(event).prevented ? TRUE : FALSE;
}

gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
  auto window = lock_data(data);
  auto app = window ? window->app.lock() : nullptr;
  if (!app) return FALSE;
  guarded("configure-event", [&] {
  int x = 0, y = 0, width = 0, height = 0;
  // Uses the same GTK calls as Window::position and Window::size, so the numbers in the events
  // agree with what those methods return.
  gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
  gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
  // Configure events also arrive when nothing relevant changed, so each value is compared with the
  // last one. A move from (100, 50) to (120, 50) at the same size sends Moved but no Resized. The
  // new value is stored before the event goes out, so a nested configure event does not report it
  // twice.
  if (window->position != std::make_pair(x, y)) {
    window->position = std::make_pair(x, y);
    WindowEvent event = Moved{static_cast<double>(x), static_cast<double>(y)};
    app->window_event(*window, event);
  }
  if (window->size != std::make_pair(width, height)) {
    window->size = std::make_pair(width, height);
    WindowEvent event = Resized{static_cast<double>(width), static_cast<double>(height)};
    app->window_event(*window, event);
  }
  });
  return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  if (auto window = lock_data(data)) {
    // Window::is_minimized and Window::is_fullscreen answer from these flags, so they are as fresh
    // as the last state event from the window system.
    window->minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    window->maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    window->fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  }
  return FALSE;
}

gboolean on_focus_in(GtkWidget*, GdkEventFocus*, gpointer data) {
  auto window = lock_data(data);
  if (auto app = window ? window->app.lock() : nullptr) {
    WindowEvent event = Focused{true};
    app->window_event(*window, event);
  }
  return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEventFocus*, gpointer data) {
  auto window = lock_data(data);
  if (auto app = window ? window->app.lock() : nullptr) {
    WindowEvent event = Focused{false};
    app->window_event(*window, event);
  }
  return FALSE;
}

// Takes the core apart once GTK destroys the window, whoever started it. The application hears
// Destroyed first, while the core still has its pointers and its place in the map; then the
// resources are released and the map entry goes last.
void on_destroy(GtkWidget*, gpointer data) {
  auto window = lock_data(data);
  if (!window) return;
  auto app = window->app.lock();
  if (app) {
    guarded("destroy", [&] {
      WindowEvent event = Destroyed{};
      app->window_event(*window, event);
    });
  }
  if (window->content != nullptr) {
    // Matches by function because the data pointer, a separate WeakWindow, is not kept anywhere.
    // This must come before the reference is dropped, since the content manager is a separate
    // object from the window being destroyed.
    g_signal_handlers_disconnect_matched(window->content, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                         reinterpret_cast<gpointer>(&on_message), nullptr);
    webkit_user_content_manager_unregister_script_message_handler(window->content, kMessageHandler.data());
    // Gives back the reference build_window got from webkit_user_content_manager_new.
    g_object_unref(window->content);
    window->content = nullptr;
  }
  // A timeout still pending would otherwise fire for a window that no longer exists.
  if (window->veil_timeout != 0) {
    g_source_remove(window->veil_timeout);
    window->veil_timeout = 0;
  }
  window->veiled = false;
  // Null pointers mark the core as dead for anyone still holding it: Window::lock, show_window,
  // hide_window and reveal test `window` before they touch GTK.
  window->window = nullptr;
  window->view = nullptr;
  window->listeners.clear();
  window->parted_answers.clear();
  if (app) {
    auto it = app->windows.find(window->label);
    // Erases the entry only if it holds this very core, so another window under the same label
    // would stay. The local shared_ptr keeps the core alive past the erase, which may drop the
    // last other owner.
    if (it != app->windows.end() && it->second == window) {
      app->windows.erase(it);
      app->note_window(window->label, false);
    }
  }
}

}  // namespace

WindowCore::~WindowCore() = default;

// Creates a window and starts loading its page. All refusals come before the first object is made,
// so an error leaves nothing to undo. The order matters later on too: visual and hints are set
// before the window is realized, and signals are connected before the load starts.
Result<Window> AppCore::build_window(const WindowDescription& d) {
  if (!is_valid_label(d.label)) {
    return Err{"window label `" + d.label + "` is invalid: only letters, digits, '-', '/', ':' and '_' are permitted"};
  }
  if (windows.count(d.label) != 0) return Err{"a window labelled `" + d.label + "` already exists"};
  if (!is_app_page(d.url)) return Err{"window `" + d.label + "` can only show application pages"};
  if (web_context == nullptr) return Err{"the application has ended"};

  auto w = std::make_shared<WindowCore>();
  w->app = weak_from_this();
  w->label = d.label;
  // Each window gets a token of its own, which bridge_script writes into the script for this
  // window's pages.
  w->token = random_hex(32);

  w->content = webkit_user_content_manager_new();
  {
    const std::string script = bridge_script(w->token);
    // The script is injected only into top frames whose address lies under the application's
    // origin, and before the page's own scripts run. Blank, data: or foreign documents do not
    // receive it.
    const std::string allowed_pattern = std::string(kAppOrigin) + "/*";
    const char* allow[] = {allowed_pattern.c_str(), nullptr};
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(w->content, user_script);
    webkit_user_script_unref(user_script);
  }
  webkit_user_content_manager_register_script_message_handler_with_reply(w->content, kMessageHandler.data(), nullptr);
  // The part after "::" is the signal's detail: on_message runs only for messages sent to this
  // handler name.
  const std::string message_signal = "script-message-with-reply-received::" + std::string(kMessageHandler);
  connect(w->content, message_signal.c_str(), G_CALLBACK(on_message), w);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  if (!d.background_throttling) disable_background_throttling(settings);
  // A page is first drawn once its document has loaded (its module scripts run, its style
  // sheets in), not while it is still loading: a window stays veiled until its page has painted,
  // so an earlier paint shows nobody anything, and each one costs the launch a drawing of the
  // empty document into fresh buffers while the page's scripts wait.
  set_features(settings, {"SuppressesIncrementalRendering"}, TRUE);

  // Only the application's own pages load here, and they play sound when the user asks, often
  // once the audio has been fetched and opened: by then WebKit no longer counts the click, and its
  // default policy would refuse the sound.
  WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  // The context, content manager and policies can be given only at construction, hence
  // g_object_new. The view takes its own references, so the policies and settings are released
  // right after; the reference to the content manager is kept until on_destroy.
  w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                         w->content, "settings", settings, "website-policies", policies, nullptr));
  g_object_unref(policies);
  g_object_unref(settings);
  connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), w);
  connect(w->view, "create", G_CALLBACK(on_create), w);
  connect(w->view, "permission-request", G_CALLBACK(on_permission_request), w);
  connect(w->view, "button-press-event", G_CALLBACK(on_button_press), w);
  connect(w->view, "button-release-event", G_CALLBACK(on_button_release), w);
  connect(w->view, "load-changed", G_CALLBACK(on_load_changed), w);
  connect(w->view, "web-process-terminated", G_CALLBACK(on_process_terminated), w);

  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  w->window = win;
  GtkWindow* gw = GTK_WINDOW(win);
  gtk_window_set_title(gw, d.title.c_str());
  gtk_window_set_default_size(gw, static_cast<int>(d.width), static_cast<int>(d.height));
  GdkGeometry geometry{};
  int hints = 0;
  // One bound may be given alone: a minimum width of 300 without a height becomes 300 by 0, and a
  // missing maximum becomes G_MAXSHORT, 32767, which is in practice no limit.
  if (d.min_width || d.min_height) {
    geometry.min_width = static_cast<int>(d.min_width.value_or(0));
    geometry.min_height = static_cast<int>(d.min_height.value_or(0));
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (d.max_width || d.max_height) {
    geometry.max_width = static_cast<int>(d.max_width.value_or(G_MAXSHORT));
    geometry.max_height = static_cast<int>(d.max_height.value_or(G_MAXSHORT));
    hints |= GDK_HINT_MAX_SIZE;
  }
  if (!d.resizable) {
    // GTK sizes a window that is not resizable by its content's natural size, which would leave
    // the program unable to size it: the window stays resizable for the program, its size hints
    // hold it at the size given.
    w->fixed_size = true;
    // Overrides the bounds computed above. A fixed window of 320 by 80 gets 320 as both minimum
    // and maximum width and 80 as both heights. Window::set_size has to move these hints along
    // with the size.
    geometry.min_width = geometry.max_width = static_cast<int>(d.width);
    geometry.min_height = geometry.max_height = static_cast<int>(d.height);
    hints = GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE;
  }
  if (hints != 0) gtk_window_set_geometry_hints(gw, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
  if (d.center) gtk_window_set_position(gw, GTK_WIN_POS_CENTER);
  // Needs both coordinates; one alone is ignored.
  if (d.x && d.y) gtk_window_move(gw, static_cast<int>(*d.x), static_cast<int>(*d.y));
  gtk_window_set_decorated(gw, d.decorations);
  gtk_window_set_keep_above(gw, d.always_on_top);
  gtk_window_set_skip_taskbar_hint(gw, d.skip_taskbar);
  gtk_window_set_skip_pager_hint(gw, d.skip_taskbar);
  gtk_window_set_accept_focus(gw, d.focusable);
  // The window's refusal of focus does not cover the view inside it, so the view is told as well.
  if (!d.focusable) gtk_widget_set_can_focus(GTK_WIDGET(w->view), FALSE);
  gtk_window_set_focus_on_map(gw, d.focus && d.focusable);
  if (d.visible_on_all_workspaces) gtk_window_stick(gw);
  if (d.maximized) gtk_window_maximize(gw);
  if (d.transparent) {
    // The visual takes effect when the window is realized, so it must be chosen before
    // show_window. If the screen offers no visual with alpha, the default one remains.
    // Transparency takes precedence over a background colour.
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(win))) gtk_widget_set_visual(win, visual);
    gtk_widget_set_app_paintable(win, TRUE);
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(w->view, &clear);
  } else if (d.background_color) {
    const auto& c = *d.background_color;
    // Scales channels from 0..255 to GDK's 0..1: 51 becomes 0.2.
    GdkRGBA color{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0};
    webkit_web_view_set_background_color(w->view, &color);
  }
  connect(win, "delete-event", G_CALLBACK(on_delete), w);
  connect(win, "configure-event", G_CALLBACK(on_configure), w);
  connect(win, "window-state-event", G_CALLBACK(on_window_state), w);
  connect(win, "focus-in-event", G_CALLBACK(on_focus_in), w);
  connect(win, "focus-out-event", G_CALLBACK(on_focus_out), w);
  connect(win, "destroy", G_CALLBACK(on_destroy), w);
  // Connected "after" so that it runs once the view has drawn; a handler run earlier would clear
  // the frame only for the view to paint over it. The helper connect() passes no flags, so the
  // weak pointer is set up by hand here.
  g_signal_connect_data(win, "draw", G_CALLBACK(on_draw_after), new WeakWindow(w),
                        [](gpointer data, GClosure*) { delete static_cast<WeakWindow*>(data); }, G_CONNECT_AFTER);
  // The container takes over the view's floating reference, so the view is destroyed together with
  // the window and `w->view` is a plain borrowed pointer.
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(w->view));
  gtk_widget_show(GTK_WIDGET(w->view));

  // From here the map owns the core; the signal connections hold it only weakly. note_window is
  // told of the addition here and of the removal in on_destroy.
  windows.emplace(d.label, w);
  note_window(d.label, true);
  webkit_web_view_load_uri(w->view, app_url(d.url).c_str());
  ZUVO_DEBUG(kStartLog, "load_requested", {"window", d.label});
  // A window that is not visible still loads its page, and may have painted by the time it is
  // first shown.
  if (d.visible) show_window(*w, d.focus && d.focusable);
  return w->handle();
}

// Shows a window without a flash of old or empty content. A window that is already visible skips
// the veil and is only raised when focus is asked for.
void AppCore::show_window(WindowCore& window, bool focus) {
  GtkWidget* win = window.window;
  if (win == nullptr) return;
  if (!gtk_widget_get_visible(win)) {
    // Veiled from before the map: the compositor shows nothing of the window, and every frame
    // is cleared, until the page has painted what it shows now.
    window.veiled = true;
    window.unveil_after_draw = false;
    // Every show gets a new serial. If a show with serial 5 is followed by a hide and a show with
    // serial 6, a late report for 5 cannot lift the new veil.
    const std::uint64_t serial = ++window.paint_serial;
    // The opacity belongs to the GDK window, which exists only once the widget is realized.
    // Setting it before the map keeps even the first frame invisible.
    gtk_widget_realize(win);
    gdk_window_set_opacity(gtk_widget_get_window(win), 0.0);
    if (window.veil_timeout != 0) g_source_remove(window.veil_timeout);
    window.veil_timeout = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(kPaintWait.count()),
        [](gpointer data) -> gboolean {
          if (auto w = lock_data(data)) {
            // The source ends by itself through G_SOURCE_REMOVE, so its id is cleared first;
            // otherwise reveal would try to remove it as well.
            w->veil_timeout = 0;
            if (auto app = w->app.lock()) app->reveal(*w, false);
          }
          return G_SOURCE_REMOVE;
        },
        new WeakWindow(window.shared_from_this()), [](gpointer data) { delete static_cast<WeakWindow*>(data); });
    // A page that has not painted yet reports its first contentful paint by itself; one that has
    // is asked for its next frame, which holds whatever it was sent before this show.
    if (window.page_painted && window.view != nullptr) {
      // The test in front makes the script do nothing on a page that lacks the bridge. The serial
      // comes back through paint_reported.
      const std::string script = "window.__ZUVO_INTERNALS__ && window.__ZUVO_INTERNALS__.painted(" +
                                 std::to_string(serial) + ");";
      webkit_web_view_evaluate_javascript(window.view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                          nullptr);
    }
  }
  if (focus) {
    gtk_window_present(GTK_WINDOW(win));
  } else {
    gtk_widget_show(win);
  }
}

// Hiding also cancels a show still in progress. With `veiled` false, a paint report that arrives
// later does nothing, and the next show starts again with a new serial.
void AppCore::hide_window(WindowCore& window) {
  if (window.window == nullptr) return;
  if (window.veil_timeout != 0) {
    g_source_remove(window.veil_timeout);
    window.veil_timeout = 0;
  }
  window.veiled = false;
  window.unveil_after_draw = false;
  gtk_widget_hide(window.window);
}

// Serial 0 is the page's own first paint and lifts any veil; other serials answer a request from
// show_window. If the latest request is 3, a report of 2 is ignored while 3 or 0 reveals.
// page_painted is set even for a window not veiled, so that a later show knows to ask for a frame.
void AppCore::paint_reported(WindowCore& window, std::uint64_t serial) {
  if (serial == 0) window.page_painted = true;
  if (window.veiled && (serial == 0 || serial == window.paint_serial)) reveal(window, true);
}

// Lifts the veil after a paint report, or after the timeout with `painted` false. It does not make
// the window opaque itself: the queued draw runs on_draw_after, which leaves the frame uncleared
// and queues the change of opacity.
void AppCore::reveal(WindowCore& window, bool painted) {
  // Whichever of report and timeout comes second finds the veil gone and returns, so a show is
  // revealed and logged once.
  if (!window.veiled || window.window == nullptr) return;
  if (window.veil_timeout != 0) {
    g_source_remove(window.veil_timeout);
    window.veil_timeout = 0;
  }
  window.veiled = false;
  if (painted) {
    ZUVO_DEBUG(kStartLog, "window_shown", {"window", window.label});
  } else {
    ZUVO_WARN(kLog, "window_shown_unpainted", {"window", window.label},
              {"waited_ms", static_cast<std::int64_t>(kPaintWait.count())});
  }
  window.unveil_after_draw = true;
  gtk_widget_queue_draw(window.window);
}

// Closes on the program's behalf, with the same question to the handler as on_delete.
void AppCore::request_close(WindowCore& window) {
  if (window.window == nullptr) return;
  // The handler may destroy the window itself, and on_destroy then drops the map's pointer. This
  // copy keeps `window` a valid reference for the check below, where a null widget means there is
  // nothing left to destroy.
  auto keep = window.shared_from_this();
  WindowEvent event = CloseRequested{};
  window_event(window, event);
  if (!std::get<CloseRequested>(event).prevented && window.window != nullptr) gtk_widget_destroy(window.window);
}

// Passes the event by reference so that the handler can write to it; this is how CloseRequested
// comes back as prevented. Without a handler the event is unchanged and a close goes ahead.
void AppCore::window_event(WindowCore& window, WindowEvent& event) {
  if (!window_handler) return;
  Window handle = window.handle();
  // Most callers are GTK signal handlers, so an exception from the application's code is logged
  // here and not passed on into C code.
  try {
    App app = this->handle();
    window_handler(app, handle, event);
  } catch (const std::exception& e) {
    ZUVO_ERROR(kLog, "window_event_failed", {"window", window.label}, {"error", e.what()});
  } catch (...) {
    ZUVO_ERROR(kLog, "window_event_failed", {"window", window.label});
  }
}

}  // namespace detail

// Overwrites these fields whatever they held and leaves the rest, such as label, page and size,
// alone. As `visible` is false, build_window only loads the page, and the caller has to show the
// window itself.
void apply_floating_flags(WindowDescription& d) {
  d.resizable = false;
  d.decorations = false;
  d.transparent = true;
  d.always_on_top = true;
  d.skip_taskbar = true;
  d.visible = false;
  d.focus = false;
  d.focusable = false;
  d.visible_on_all_workspaces = true;
}

// GDK tries X11 first and then any other backend, so a session without X11 can still start. It has
// an effect only before the display is opened.
void force_x11_backend() { gdk_set_allowed_backends("x11,*"); }

// Turns off WebKit's DMA-BUF renderer on a machine without a DRM render node. It must run before
// the display is opened and WebKit starts, because the variables are read then, and before other
// threads start, because setenv is not safe beside concurrent getenv calls.
void choose_frame_transport(const std::filesystem::path& dri_folder) {
  // A variable that is set, even to an empty value, counts as the user's decision and ends the
  // function.
  if (std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER") != nullptr || std::getenv("WEBKIT_FORCE_DMABUF_RENDERER") != nullptr) {
    return;
  }
  std::error_code ec;
  // An entry such as "renderD128" ends the search, while "card0" does not. A folder that is
  // missing or unreadable sets `ec` instead of throwing, the loop ends, and the result is the same
  // as for a folder without render nodes.
  for (std::filesystem::directory_iterator it(dri_folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with("renderD")) return;
  }
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  // On this path no GL of this process draws: WebKit's UI process paints the web process's frames
  // with cairo. GDK would still probe GLX while opening the display, loading and starting Mesa's
  // driver on the main thread before the first page is requested.
  setenv("GDK_GL", "disable", 0);
}

// ---- Window -----------------------------------------------------------------------------------

Result<std::shared_ptr<detail::WindowCore>> Window::lock() const {
  auto core = core_.lock();
  if (!core) return Err{"window `" + label_ + "` no longer exists"};
  auto app = core->app.lock();
  if (!app || !app->on_main_thread()) return Err{"must be called on the main thread"};
  if (core->window == nullptr) return Err{"window `" + label_ + "` no longer exists"};
  return core;
}

// Expands to several statements, with early returns and the locals `locked` and `w`, so it fits
// once in a function and not under an unbraced if. A comma outside parentheses in the body would
// split the macro's argument, so position() and size() declare their variables beforehand.
#define ZUVO_WINDOW_OP(body)          \
  auto locked = lock();               \
  if (!locked) return Err{locked.error()}; \
  GtkWindow* w = GTK_WINDOW((*locked)->window); \
  body

Result<void> Window::show() const {
  auto locked = lock();
  if (!locked) return Err{locked.error()};
  if (auto app = (*locked)->app.lock()) app->show_window(**locked, false);
  return ok;
}

Result<void> Window::hide() const {
  auto locked = lock();
  if (!locked) return Err{locked.error()};
  if (auto app = (*locked)->app.lock()) app->hide_window(**locked);
  return ok;
}

// Also shows a hidden window, through the same veil as show().
Result<void> Window::set_focus() const {
  auto locked = lock();
  if (!locked) return Err{locked.error()};
  if (auto app = (*locked)->app.lock()) app->show_window(**locked, true);
  return ok;
}

Result<void> Window::minimize() const {
  ZUVO_WINDOW_OP(gtk_window_iconify(w);)
  return ok;
}

Result<void> Window::unminimize() const {
  ZUVO_WINDOW_OP(gtk_window_deiconify(w);)
  return ok;
}

Result<void> Window::maximize() const {
  ZUVO_WINDOW_OP(gtk_window_maximize(w);)
  return ok;
}

Result<void> Window::toggle_maximize() const {
  ZUVO_WINDOW_OP(if (gtk_window_is_maximized(w)) gtk_window_unmaximize(w); else gtk_window_maximize(w);)
  return ok;
}

// Asks the application's handler first, which may prevent it; success therefore does not mean that
// the window is gone. destroy() does not ask.
Result<void> Window::close() const {
  auto locked = lock();
  if (!locked) return Err{locked.error()};
  if (auto app = (*locked)->app.lock()) app->request_close(**locked);
  return ok;
}

Result<void> Window::destroy() const {
  ZUVO_WINDOW_OP(gtk_widget_destroy(GTK_WIDGET(w));)
  return ok;
}

Result<bool> Window::is_visible() const {
  // Tells whether the widget is shown, so it is also true while the window is still veiled or is
  // minimized.
  ZUVO_WINDOW_OP(return gtk_widget_get_visible(GTK_WIDGET(w)) != FALSE;)
}

Result<bool> Window::is_minimized() const {
  // Reads the flag on_window_state keeps, so directly after minimize() it can still be false until
  // the window system's event arrives.
  ZUVO_WINDOW_OP((void)w; return (*locked)->minimized;)
}

Result<bool> Window::is_maximized() const {
  ZUVO_WINDOW_OP(return gtk_window_is_maximized(w) != FALSE;)
}

Result<bool> Window::is_decorated() const {
  ZUVO_WINDOW_OP(return gtk_window_get_decorated(w) != FALSE;)
}

Result<bool> Window::is_fullscreen() const {
  ZUVO_WINDOW_OP((void)w; return (*locked)->fullscreen;)
}

Result<void> Window::set_position(double x, double y) const {
  // Fractions are cut toward zero: 10.9 becomes 10 and -10.9 becomes -10.
  ZUVO_WINDOW_OP(gtk_window_move(w, static_cast<int>(x), static_cast<int>(y));)
  return ok;
}

Result<void> Window::set_size(double width, double height) const {
  auto locked = lock();
  if (!locked) return Err{locked.error()};
  GtkWindow* w = GTK_WINDOW((*locked)->window);
  // GTK accepts only positive sizes: 0.4 is cut to 0 and raised to 1, and negative values also
  // become 1.
  const int wide = std::max(1, static_cast<int>(width));
  const int high = std::max(1, static_cast<int>(height));
  // The hints hold a fixed window at its old size, so they are moved to the new one before the
  // resize; otherwise GTK would keep it where it was.
  if ((*locked)->fixed_size) {
    GdkGeometry fixed{};
    fixed.min_width = fixed.max_width = wide;
    fixed.min_height = fixed.max_height = high;
    const auto hints = static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE);
    gtk_window_set_geometry_hints(w, nullptr, &fixed, hints);
  }
  gtk_window_resize(w, wide, high);
  return ok;
}

Result<std::pair<double, double>> Window::position() const {
  int x = 0, y = 0;
  ZUVO_WINDOW_OP(gtk_window_get_position(w, &x, &y);)
  return std::make_pair(double(x), double(y));
}

Result<std::pair<double, double>> Window::size() const {
  int width = 0, height = 0;
  ZUVO_WINDOW_OP(gtk_window_get_size(w, &width, &height);)
  return std::make_pair(double(width), double(height));
}

// Finds the monitor under the pointer, falls back to the primary one and reports an error when
// there is neither.
Result<MonitorArea> Window::pointer_monitor() const {
  ZUVO_WINDOW_OP(GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));)
  GdkMonitor* monitor = nullptr;
  if (GdkSeat* seat = gdk_display_get_default_seat(display)) {
    if (GdkDevice* pointer = gdk_seat_get_pointer(seat)) {
      GdkScreen* screen = nullptr;
      int px = 0, py = 0;
      gdk_device_get_position(pointer, &screen, &px, &py);
      if (screen != nullptr) {
        // GDK answers the nearest monitor for a point outside all of them: only one that holds
        // the point counts.
        GdkMonitor* nearest = gdk_display_get_monitor_at_point(display, px, py);
        GdkRectangle geometry{};
        if (nearest != nullptr) gdk_monitor_get_geometry(nearest, &geometry);
        // The right and lower edges do not belong to the monitor: with x 0 and width 1920, the
        // point 1919 is inside and 1920 is not.
        if (nearest != nullptr && px >= geometry.x && px < geometry.x + geometry.width && py >= geometry.y &&
            py < geometry.y + geometry.height) {
          monitor = nearest;
        }
      }
    }
  }
  if (monitor == nullptr) monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) return Err{"no monitor"};
  return detail::monitor_area(monitor);
}

#undef ZUVO_WINDOW_OP

// Does not go through lock(), so neither the thread nor the GTK window is checked here; a living
// core and app are enough, and the event is addressed by label.
Result<void> Window::emit(std::string_view event, const Json& payload) const {
  std::shared_ptr<detail::AppCore> app;
  if (auto core = core_.lock()) app = core->app.lock();
  if (!app) return Err{"window `" + label_ + "` no longer exists"};
  return detail::AppCore::handle(app).emit_to(label_, event, payload);
}

}  // namespace zuvo::webview
