/*
 * Opens URLs with the desktop's default program and shows files in the file manager, for C++
 * callers and, through invoke, for pages. Permissions are checked in invoke alone: URLs against
 * the window's grants, paths against the folders scope_ gives. open_url and reveal act on what
 * they are handed. Results come through a Done callback, which may run later from the main loop
 * or, when reveal turns its input down, before reveal returns.
 */
#include "zuvo/webview/plugins/opener.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include "core.hpp"
#include "text.hpp"
#include "zuvo/logging/log.hpp"

namespace zuvo::webview {

namespace {

constexpr std::string_view kTarget = "zuvo::webview::opener";

using Done = std::function<void(Result<void>)>;

// Frees `error`, so the caller must not use it again; `fallback` is the text when there is none.
std::string take_error(GError* error, std::string_view fallback) {
  std::string text = error != nullptr ? error->message : std::string(fallback);
  if (error != nullptr) g_error_free(error);
  return text;
}

// Null without a display, in which case the launch goes ahead with no context. Otherwise the
// caller owns the reference.
GAppLaunchContext* launch_context() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return nullptr;
  return G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display));
}

void launch_uri(const std::string& uri, Done done) {
  GAppLaunchContext* context = launch_context();
  g_app_info_launch_default_for_uri_async(
      uri.c_str(), context, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        // Takes back the heap copy made for this launch, so it is freed however the callback ends.
        std::unique_ptr<Done> callback(static_cast<Done*>(data));
        GError* error = nullptr;
        Result<void> r = ok;
        if (!g_app_info_launch_default_for_uri_finish(result, &error)) r = Err{take_error(error, "cannot open")};
        detail::guarded("opener", [&] {
          if (*callback) (*callback)(std::move(r));
        });
      },
      new Done(std::move(done)));
  // Drops only this function's reference; a launch still under way holds its own.
  if (context != nullptr) g_object_unref(context);
}

// Whether `path`, with its links and dot-dot parts resolved, lies in one of `folders` (also
// resolved). A path that does not exist resolves as far as it exists.
bool inside_any(const std::filesystem::path& path, const std::vector<std::filesystem::path>& folders) {
  std::error_code ec;
  // Links and dot-dot parts are resolved before comparing. With the folder /home/u/docs, the path
  // /home/u/docs/../keys becomes /home/u/keys and is found to be outside.
  const std::filesystem::path real = std::filesystem::weakly_canonical(path, ec);
  // A path that cannot be resolved counts as outside.
  if (ec) return false;
  for (const auto& folder : folders) {
    // A relative folder would depend on the current directory, so it admits nothing.
    if (folder.empty() || !folder.is_absolute()) continue;
    const std::filesystem::path root = std::filesystem::weakly_canonical(folder, ec);
    if (ec) continue;
    auto r = root.begin();
    auto p = real.begin();
    // Compares whole parts, not characters, so /data/pub does not take in /data/public. The folder
    // itself counts as inside, because the loop then reaches the end of both.
    for (; r != root.end() && p != real.end() && *r == *p; ++r, ++p) {
    }
    // A trailing separator leaves an empty last part on the folder.
    if (r == root.end() || (std::next(r) == root.end() && r->empty())) return true;
  }
  return false;
}

}  // namespace

std::unique_ptr<Opener> Opener::create(RevealScope scope) {
  return std::unique_ptr<Opener>(new Opener(std::move(scope)));
}

// Looks only at the scheme, in lower case, so MAILTO: counts like mailto:. Text without a colon
// gives false, and so does a scheme outside the four, such as file:.
bool Opener::opens_externally(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string scheme = detail::ascii_lower(url.substr(0, colon));
  return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
}

void Opener::open_url(const std::string& url, Done done) const { launch_uri(url, std::move(done)); }

void Opener::reveal(const std::vector<std::filesystem::path>& paths, Done done) const {
  if (paths.empty()) return done(Err{"no path to reveal"});
  std::vector<std::string> uris;
  // The whole list is checked and converted before anything is shown, so one bad path refuses them
  // all and `done` hears of the first.
  for (const auto& path : paths) {
    if (!path.is_absolute()) return done(Err{"path `" + path.string() + "` is not absolute"});
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return done(Err{"path `" + path.string() + "` does not exist"});
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
    if (uri == nullptr) return done(Err{take_error(error, "not a file path")});
    uris.emplace_back(uri);
    g_free(uri);
  }
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  // Without a file manager on the session bus, the folder of the first item opens instead.
  const std::string folder = paths.front().parent_path().string();
  // Captures copies, because it may run from the reply callback, long after reveal has returned.
  auto fallback = [folder, done]() {
    gchar* uri = g_filename_to_uri(folder.c_str(), nullptr, nullptr);
    const std::string text = uri != nullptr ? uri : "";
    g_free(uri);
    launch_uri(text, done);
  };
  if (bus == nullptr) {
    g_error_free(error);
    return fallback();
  }
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
  for (const auto& uri : uris) g_variant_builder_add(&builder, "s", uri.c_str());
  // Carries both continuations through the single data pointer of the C callback, which runs one
  // of them: `done` on a reply, `fallback` on an error.
  struct Call {
    std::function<void()> fallback;
    Done done;
  };
  // ShowItems takes the URIs and a startup id, left empty here. The timeout is in milliseconds, so
  // a file manager silent for 5 seconds also leads to the fallback.
  g_dbus_connection_call(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(ass)", &builder, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Call> call(static_cast<Call*>(data));
        GError* call_error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &call_error);
        if (reply != nullptr) {
          g_variant_unref(reply);
          detail::guarded("opener", [&] { call->done(ok); });
          return;
        }
        // A null reply comes with an error set, so it can be read without a check. The page is not
        // told of this failure; it gets the outcome of opening the folder.
        ZUVO_DEBUG(kTarget, "file_manager_unavailable", {"error", call_error->message});
        g_error_free(call_error);
        detail::guarded("opener", [&] { call->fallback(); });
      },
      new Call{fallback, done});
  // The session connection is shared within the process and the pending call holds it, so this
  // gives back one reference and does not cut the call short.
  g_object_unref(bus);
}

bool Opener::invoke(App& app, std::string_view command, Invocation& invocation) {
  detail::Args args(invocation);
  // A copy, since `answer` is kept by callbacks that outlive this call; all copies share one
  // answer state.
  const Responder responder = invocation.responder;
  auto answer = [responder](Result<void> r) {
    if (r) {
      responder.resolve(nullptr);
    } else {
      responder.reject(r.error());
    }
  };
  if (command == "open_url") {
    auto url = args.string("url");
    if (!url) return responder.reject(url.error()), true;
    auto with = args.optional_string("with");
    if (!with) return responder.reject(with.error()), true;
    // Naming a program is refused openly, so the page does not believe its choice was followed.
    if (*with) return responder.reject("opening with a chosen program is not supported"), true;
    // The grant is looked up by invocation.command, not by the `command` compared above. A grant
    // without URL patterns is not enough here.
    if (!app.context().grants.url_allowed(invocation.window, invocation.command, *url)) {
      ZUVO_WARN(kTarget, "url_not_allowed", {"window", invocation.window});
      return responder.reject("Not allowed to open this URL"), true;
    }
    open_url(*url, answer);
    return true;
  }
  if (command == "reveal_item_in_dir") {
    auto value = args.value("paths");
    if (!value) return responder.reject(value.error()), true;
    std::vector<std::filesystem::path> paths;
    const Json& v = **value;
    const std::string refused_paths = "invalid args `paths` for command `" + invocation.command + "`: ";
    // A lone string is taken as a list of one path.
    if (v.is_string()) {
      paths.emplace_back(v.get<std::string>());
    } else if (v.is_array()) {
      for (const auto& p : v) {
        if (!p.is_string()) {
          return responder.reject(refused_paths + "invalid type: " + detail::json_kind(p) + ", expected a string"),
                 true;
        }
        paths.emplace_back(p.get<std::string>());
      }
    } else {
      return responder.reject(refused_paths + "invalid type: " + detail::json_kind(v) + ", expected a sequence"),
             true;
    }
    // Every path is checked before any is looked at, so that the answer never tells whether a
    // path outside the scope exists.
    const std::vector<std::filesystem::path> folders = scope_ ? scope_(app) : std::vector<std::filesystem::path>();
    for (const auto& path : paths) {
      // C functions stop reading at a NUL byte, so they would act on a shorter path than the one
      // compared with the folders.
      if (path.native().find('\0') != std::string::npos) {
        return responder.reject(refused_paths + "invalid value: a path with a NUL byte, expected a path"), true;
      }
      if (!path.is_absolute()) return responder.reject("path `" + path.string() + "` is not absolute"), true;
      if (!inside_any(path, folders)) {
        ZUVO_WARN(kTarget, "reveal_not_allowed", {"window", invocation.window});
        return responder.reject("path `" + path.string() + "` is outside the folders that can be shown"), true;
      }
    }
    // Reached only when every path passed; only now does reveal ask whether they exist.
    reveal(paths, answer);
    return true;
  }
  return false;
}

}  // namespace zuvo::webview
