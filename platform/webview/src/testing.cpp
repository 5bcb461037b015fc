/*
 * Lets a test thread drive and inspect an application whose GUI runs on another thread.
 * `AppThread` starts the application and waits until it is ready; the other functions post work to
 * the GUI thread through `on_main` and block on a future for the answer. Snapshots and scripts
 * finish later in a WebKit callback, which fulfils the same promise. Frame recorders live in a map
 * that is touched only by posted work, so it needs no lock.
 */
#include "zuvo/webview/testing.hpp"

#include <cairo.h>

#include <cstring>
#include <future>
#include <map>

#include "core.hpp"

namespace zuvo::webview::testing {

using detail::AppCore;
using detail::WindowCore;

namespace {

// Blocks the calling thread. Snapshots and scripts need the GUI loop to turn before they can
// answer, so waiting for them on the GUI thread would only run into the timeout. A timeout cancels
// nothing: the work may still run afterwards.
template <class T>
Result<T> wait_for(std::future<Result<T>>& future, milliseconds timeout, std::string_view what) {
  if (future.wait_for(timeout) != std::future_status::ready) return Err{std::string(what) + " timed out"};
  return future.get();
}

// Null stands both for an unknown label and for a window whose view is gone. Callers run on the
// GUI thread, inside work given to `on_main`.
std::shared_ptr<WindowCore> find_window(const App& app, std::string_view label) {
  auto& windows = AppCore::of(app)->windows;
  auto it = windows.find(label);
  return it == windows.end() || it->second->view == nullptr ? nullptr : it->second;
}

// Runs `work` on the GUI thread; it gets a promise to fulfil (possibly later).
template <class T>
Result<T> on_main(const App& app, milliseconds timeout, std::string_view what,
                  std::function<void(std::shared_ptr<std::promise<Result<T>>>)> work) {
  // Shared between this call and the work, so that an answer arriving after the timeout still has
  // a live promise to fulfil.
  auto promise = std::make_shared<std::promise<Result<T>>>();
  auto future = promise->get_future();
  if (auto posted = app.post([promise, work] { work(promise); }); !posted) return Err{posted.error()};
  return wait_for(future, timeout, what);
}

struct Snapshot {
  int width = 0, height = 0, stride = 0;
  std::vector<unsigned char> data;  // cairo ARGB32 (premultiplied, native endian)
};

Result<Snapshot> take_snapshot(const App& app, std::string_view label, milliseconds timeout) {
  return on_main<Snapshot>(app, timeout, "snapshot", [app, name = std::string(label)](auto promise) {
    auto window = find_window(app, name);
    if (!window) return promise->set_value(Err{"no window " + name});
    // The C callback carries a single pointer, so a heap copy of the shared pointer travels
    // through it. The callback puts it into a unique_ptr at once, which frees it on each return
    // path.
    auto* holder = new std::shared_ptr<std::promise<Result<Snapshot>>>(promise);
    webkit_web_view_get_snapshot(
        window->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::shared_ptr<std::promise<Result<Snapshot>>>> p(
              static_cast<std::shared_ptr<std::promise<Result<Snapshot>>>*>(data));
          GError* error = nullptr;
          cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &error);
          if (surface == nullptr) {
            std::string text = error != nullptr ? error->message : "no snapshot";
            if (error != nullptr) g_error_free(error);
            return (*p)->set_value(Err{text});
          }
          // Painting onto a new ARGB32 surface fixes the pixel layout that `Snapshot` promises,
          // whatever format WebKit returned.
          cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, cairo_image_surface_get_width(surface),
                                                              cairo_image_surface_get_height(surface));
          cairo_t* cr = cairo_create(image);
          cairo_set_source_surface(cr, surface, 0, 0);
          cairo_paint(cr);
          cairo_destroy(cr);
          // cairo requires a flush before the pixel memory is read directly.
          cairo_surface_flush(image);
          Snapshot shot;
          shot.width = cairo_image_surface_get_width(image);
          shot.height = cairo_image_surface_get_height(image);
          shot.stride = cairo_image_surface_get_stride(image);
          const unsigned char* bytes = cairo_image_surface_get_data(image);
          // Copies whole rows by stride, so a reader must step by `stride` to change rows. With
          // stride 400 and height 50 this is 20000 bytes.
          shot.data.assign(bytes, bytes + static_cast<std::size_t>(shot.stride) * shot.height);
          cairo_surface_destroy(image);
          cairo_surface_destroy(surface);
          (*p)->set_value(std::move(shot));
        },
        holder);
  });
}

// ---- frames as the user sees them ----------------------------------------------------------------

Frame frame_of(GtkWidget* toplevel, int x, int y) {
  // A toplevel that is not realized or not mapped gives back this default frame, without reading
  // any pixel.
  Frame frame;
  GdkWindow* gdk_window = gtk_widget_get_window(toplevel);
  if (gdk_window == nullptr || !gtk_widget_get_mapped(toplevel)) return frame;
  double opacity = 1.0;
  GdkAtom type = GDK_NONE;
  gint format = 0, length = 0;
  guchar* data = nullptr;
  // A window without this property counts as fully opaque, since `opacity` then keeps its 1.0.
  if (gdk_property_get(gdk_window, gdk_atom_intern_static_string("_NET_WM_WINDOW_OPACITY"), GDK_NONE, 0, 1, FALSE,
                       &type, &format, &length, &data)) {
    if (data != nullptr && format == 32 && length > 0) {
      unsigned long value = 0;
      // GDK delivers format 32 items as C longs, which take 8 bytes on 64-bit Linux, hence the
      // unsigned long and the mask. A value of 0x7fffffff gives about 0.5, and 0 means the frame
      // is not on screen.
      std::memcpy(&value, data, sizeof value);
      opacity = static_cast<double>(value & 0xffffffffUL) / 0xffffffffUL;
    }
    g_free(data);
  }
  frame.on_screen = opacity > 0.0;
  if (GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(gdk_window, x, y, 1, 1)) {
    const guchar* p = gdk_pixbuf_get_pixels(pixbuf);
    // A pixbuf with three channels has no alpha byte, so the pixel counts as opaque.
    const std::uint8_t alpha = gdk_pixbuf_get_n_channels(pixbuf) == 4 ? p[3] : 0xff;
    frame.pixel = Rgba{p[0], p[1], p[2], alpha};
    g_object_unref(pixbuf);
  }
  return frame;
}

// Collects one `Frame` per paint of a window. The signal handler holds a raw pointer to this
// object, so the object must keep its address and disconnect before it dies; the reference on the
// clock keeps that disconnect valid even if the window has gone.
struct FrameRecorder {
  std::weak_ptr<WindowCore> window;
  int x = 0, y = 0;
  std::vector<Frame> frames;
  GdkFrameClock* clock = nullptr;  // one reference held
  gulong handler = 0;

  ~FrameRecorder() {
    if (clock == nullptr) return;
    g_signal_handler_disconnect(clock, handler);
    g_object_unref(clock);
  }
};

// By window label; GUI thread only.
std::map<std::string, std::unique_ptr<FrameRecorder>, std::less<>>& frame_recorders() {
  // Holding the recorders by unique_ptr keeps their addresses fixed while the map changes.
  static std::map<std::string, std::unique_ptr<FrameRecorder>, std::less<>> recorders;
  return recorders;
}

void on_after_paint(GdkFrameClock*, gpointer data) {
  auto* recorder = static_cast<FrameRecorder*>(data);
  auto window = recorder->window.lock();
  // Once the window is gone nothing more is added, but the frames recorded so far stay readable.
  if (!window || window->window == nullptr) return;
  recorder->frames.push_back(frame_of(window->window, recorder->x, recorder->y));
}

// The text of the first label inside `widget`.
void find_label(GtkWidget* widget, gpointer data) {
  auto* text = static_cast<std::optional<std::string>*>(data);
  // gtk_container_forall cannot be stopped early, so the visits after the first hit return here
  // and leave that text in place.
  if (*text) return;
  if (GTK_IS_LABEL(widget)) {
    *text = gtk_label_get_text(GTK_LABEL(widget));
  } else if (GTK_IS_CONTAINER(widget)) {
    gtk_container_forall(GTK_CONTAINER(widget), find_label, data);
  }
}

}  // namespace

Result<void> record_frames(const App& app, std::string_view label, int x, int y) {
  auto r = on_main<bool>(app, milliseconds(10000), "record frames", [app, name = std::string(label), x, y](auto promise) {
    auto window = find_window(app, name);
    if (!window) return promise->set_value(Err{"no window " + name});
    // Recording the same label again starts afresh. The old recorder has to go first: its
    // destructor disconnects the handler, and the emplace below would not replace an existing
    // entry.
    frame_recorders().erase(name);
    // Realizing creates the GdkWindow that supplies the frame clock, so recording can begin before
    // the window is first shown.
    gtk_widget_realize(window->window);
    auto recorder = std::make_unique<FrameRecorder>();
    recorder->window = window;
    recorder->x = x;
    recorder->y = y;
    recorder->clock = GDK_FRAME_CLOCK(g_object_ref(gdk_window_get_frame_clock(gtk_widget_get_window(window->window))));
    // The raw pointer stays valid after the move into the map, because only the unique_ptr moves
    // and not the recorder.
    recorder->handler = g_signal_connect(recorder->clock, "after-paint", G_CALLBACK(on_after_paint), recorder.get());
    frame_recorders().emplace(name, std::move(recorder));
    promise->set_value(true);
  });
  if (!r) return Err{r.error()};
  return ok;
}

Result<std::vector<Frame>> recorded_frames(const App& app, std::string_view label) {
  return on_main<std::vector<Frame>>(app, milliseconds(10000), "recorded frames", [name = std::string(label)](auto promise) {
    // Looks up the recorder and not the window, so frames can still be fetched after the window
    // has closed.
    auto it = frame_recorders().find(name);
    if (it == frame_recorders().end()) return promise->set_value(Err{"not recording " + name});
    // Hands out a copy; recording goes on, and a later call returns these frames and the newer
    // ones.
    promise->set_value(it->second->frames);
  });
}

Result<Frame> current_frame(const App& app, std::string_view label, int x, int y) {
  return on_main<Frame>(app, milliseconds(10000), "frame", [app, name = std::string(label), x, y](auto promise) {
    auto window = find_window(app, name);
    if (!window) return promise->set_value(Err{"no window " + name});
    promise->set_value(frame_of(window->window, x, y));
  });
}

// ---- AppThread --------------------------------------------------------------------------------

Result<std::unique_ptr<AppThread>> AppThread::start(std::function<Result<App>()> build, RunEventHandler on_run_event,
                                                    milliseconds timeout) {
  std::unique_ptr<AppThread> self(new AppThread());
  auto ready = std::make_shared<std::promise<Result<App>>>();
  auto future = ready->get_future();
  // The thread gets its own handle to this promise and never touches `self`, which may be
  // destroyed while the thread is still parked.
  auto ended = self->ended_;
  self->thread_ = std::thread([ended, build = std::move(build), on_run_event = std::move(on_run_event), ready] {
    // WebKit's main thread must not end before the process does (its run loop's thread-exit
    // clean-up can wait forever), so this thread stays parked once its work is done.
    auto park = [] { std::promise<void>().get_future().wait(); };
    auto built = build();
    if (!built) {
      ready->set_value(Err{built.error()});
      ended->set_value(1);
      // Never returns, since the promise inside `park` is never fulfilled. The dereference of
      // `built` below is therefore reached only on success.
      park();
    }
    App app = *built;
    bool signalled = false;
    const int code = app.run([&](App& a, const RunEvent& event) {
      if (on_run_event) on_run_event(a, event);
      // A promise can be fulfilled only once, so a repeated Ready event must not reach set_value.
      if (event.kind == RunEvent::Kind::Ready && !signalled) {
        signalled = true;
        ready->set_value(a);
      }
    });
    // Releases `start` at once with an error when the run ends early, instead of leaving it to
    // wait out its timeout.
    if (!signalled) ready->set_value(Err{"the application ended before it was ready"});
    ended->set_value(code);
    park();
  });
  if (future.wait_for(timeout) != std::future_status::ready) {
    // Destroying a joinable std::thread terminates the process, so it is detached before `self`
    // goes. Setting `stopped_` makes the destructor's `stop` return without waiting for an
    // application that was never handed over.
    self->thread_.detach();
    self->stopped_ = true;
    return Err{"the application did not become ready"};
  }
  auto app = future.get();
  if (!app) {
    self->thread_.detach();
    self->stopped_ = true;
    return Err{app.error()};
  }
  self->app_ = *app;
  return self;
}

AppThread::~AppThread() { stop(); }

int AppThread::stop(int code) {
  if (stopped_) return exit_code_;
  // Set before the wait, so a second call, such as the one from the destructor, returns the stored
  // code. The future below can be taken from its promise only once.
  stopped_ = true;
  if (app_) app_->exit(code);
  auto ended = ended_->get_future();
  // If the application has not ended within 60 seconds, `exit_code_` keeps its earlier value.
  if (ended.wait_for(std::chrono::seconds(60)) == std::future_status::ready) exit_code_ = ended.get();
  // Joining would hang, because the thread parks forever after reporting its code.
  if (thread_.joinable()) thread_.detach();
  app_.reset();
  return exit_code_;
}

// Returns after `fn` has run, or on timeout. `fn` may still run after a timeout, so whatever it
// captures by reference has to outlive this call.
Result<void> AppThread::run_on_main(std::function<void()> fn, milliseconds timeout) {
  if (!app_) return Err{"not running"};
  auto done = on_main<bool>(*app_, timeout, "run_on_main", [fn](auto promise) {
    fn();
    promise->set_value(true);
  });
  if (!done) return Err{done.error()};
  return ok;
}

// ---- pages ------------------------------------------------------------------------------------

Result<Json> evaluate(const App& app, std::string_view label, std::string_view body, milliseconds timeout) {
  return on_main<Json>(app, timeout, "evaluate", [app, name = std::string(label), code = std::string(body)](auto promise) {
    auto window = find_window(app, name);
    if (!window) return promise->set_value(Err{"no window " + name});
    auto* holder = new std::shared_ptr<std::promise<Result<Json>>>(promise);
    // `body` is the body of an async function, so it needs a `return` to give a value: `return 1 +
    // 1;` yields 2. The null world name runs it among the page's own globals, and "zuvo-test" is
    // the source name given to the script.
    webkit_web_view_call_async_javascript_function(
        window->view, code.c_str(), -1, nullptr, nullptr, "zuvo-test", nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::shared_ptr<std::promise<Result<Json>>>> p(
              static_cast<std::shared_ptr<std::promise<Result<Json>>>*>(data));
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
          if (value == nullptr) {
            std::string text = error != nullptr ? error->message : "evaluation failed";
            if (error != nullptr) g_error_free(error);
            return (*p)->set_value(Err{text});
          }
          Json out;
          // An undefined result has no JSON form and comes back as a null Json.
          if (!jsc_value_is_undefined(value)) {
            gchar* text = jsc_value_to_json(value, 0);
            if (text != nullptr) {
              // With exceptions turned off, text that does not parse gives a discarded value
              // instead of throwing through WebKit's C code.
              out = Json::parse(text, nullptr, false);
              g_free(text);
            }
          }
          g_object_unref(value);
          (*p)->set_value(std::move(out));
        },
        holder);
  });
}

Result<void> wait_until(const App& app, std::string_view label, std::string_view condition, milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string last = "not evaluated";
  // The double negation turns truthy values into real booleans: the condition `document.body`
  // becomes `return !!(document.body);`, which yields true.
  const std::string body = "return !!(" + std::string(condition) + ");";
  // The deadline is checked only between attempts, so the last evaluation can run up to 5 seconds
  // past it. A timeout of zero evaluates nothing and reports "not evaluated".
  while (std::chrono::steady_clock::now() < deadline) {
    auto value = evaluate(app, label, body, milliseconds(5000));
    if (value && value->is_boolean() && value->get<bool>()) return ok;
    // A failed evaluation is not final, as the page may still be loading; its error text is kept
    // for the message and the loop tries again.
    last = value ? value->dump() : value.error();
    std::this_thread::sleep_for(milliseconds(20));
  }
  return Err{"condition `" + std::string(condition) + "` not met: " + last};
}

Result<void> load_foreign_uri(const App& app, std::string_view label, const std::string& uri) {
  auto r = on_main<bool>(app, milliseconds(5000), "load", [app, name = std::string(label), uri](auto promise) {
    auto window = find_window(app, name);
    if (!window) return promise->set_value(Err{"no window " + name});
    // Set before the load is requested, so that it is in place when the navigation starts.
    window->allow_next_foreign_load = true;
    webkit_web_view_load_uri(window->view, uri.c_str());
    // Success means the load was requested, not that the page has finished loading.
    promise->set_value(true);
  });
  if (!r) return Err{r.error()};
  return ok;
}

Result<std::vector<HeldAnswer>> held_answers(const App& app, std::string_view label) {
  return on_main<std::vector<HeldAnswer>>(app, milliseconds(5000), "held answers",
                                          [app, name = std::string(label)](auto promise) {
    auto window = find_window(app, name);
    if (!window) return promise->set_value(Err{"no window " + name});
    std::vector<HeldAnswer> held;
    // Only the figures are copied on the GUI thread, so the caller shares nothing with the window.
    for (const auto& [id, parts] : window->parted_answers) held.push_back({parts.taken(), parts.count(), parts.held()});
    promise->set_value(std::move(held));
  });
}

Result<void> snapshot_png(const App& app, std::string_view label, const std::string& path, milliseconds timeout) {
  auto shot = take_snapshot(app, label, timeout);
  if (!shot) return Err{shot.error()};
  // The surface borrows the bytes of `shot` without copying them, so it must be destroyed before
  // `shot` goes out of scope.
  cairo_surface_t* surface = cairo_image_surface_create_for_data(shot->data.data(), CAIRO_FORMAT_ARGB32, shot->width,
                                                                 shot->height, shot->stride);
  const cairo_status_t status = cairo_surface_write_to_png(surface, path.c_str());
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) return Err{cairo_status_to_string(status)};
  return ok;
}

Result<Rgba> snapshot_pixel(const App& app, std::string_view label, int x, int y, milliseconds timeout) {
  auto shot = take_snapshot(app, label, timeout);
  if (!shot) return Err{shot.error()};
  if (x < 0 || y < 0 || x >= shot->width || y >= shot->height) return Err{"pixel outside the snapshot"};
  std::uint32_t argb;
  // At x 3, y 2 and stride 400 the offset is 2 * 400 + 3 * 4 = 812. cairo stores a pixel as one
  // native-endian 32-bit word, so copying the word and shifting works on either byte order:
  // 0xff204060 gives red 0x20, green 0x40, blue 0x60, alpha 0xff. The colours stay premultiplied.
  std::memcpy(&argb, shot->data.data() + static_cast<std::size_t>(y) * shot->stride + x * 4, 4);
  return Rgba{static_cast<std::uint8_t>((argb >> 16) & 0xff), static_cast<std::uint8_t>((argb >> 8) & 0xff),
              static_cast<std::uint8_t>(argb & 0xff), static_cast<std::uint8_t>(argb >> 24)};
}

// ---- tooltips ---------------------------------------------------------------------------------

Result<std::optional<std::string>> shown_tooltip(const App& app, milliseconds timeout) {
  // No visible tooltip is a success with an empty optional, not an error.
  return on_main<std::optional<std::string>>(app, timeout, "tooltip", [](auto promise) {
    std::optional<std::string> text;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item != nullptr && !text; item = item->next) {
      auto* window = static_cast<GtkWidget*>(item->data);
      // GTK's tooltip window is a type of its own, not in its public headers.
      if (std::strcmp(G_OBJECT_TYPE_NAME(window), "GtkTooltipWindow") == 0 && gtk_widget_get_visible(window)) {
        find_label(window, &text);
      }
    }
    // Frees the list alone; the windows in it still belong to GTK.
    g_list_free(toplevels);
    promise->set_value(std::move(text));
  });
}

}  // namespace zuvo::webview::testing
