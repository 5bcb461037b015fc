/*
 * Shows tray icons through an appindicator library that is loaded at run time, so the program also
 * starts where none is installed. `AppCore::create_tray` writes the icon to a file, builds the
 * menu and registers a `TrayCore`. A `Tray` is a weak handle: its setters go through `lock`, which
 * checks that the tray still exists and that the call is on the main thread. `TrayCore::release`
 * drops the indicator and deletes the icon files.
 */
#include "zuvo/webview/tray.hpp"

#include <dlfcn.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <exception>

#include "core.hpp"
#include "zuvo/logging/log.hpp"
#include "zuvo/runtime/file_io.hpp"
#include "zuvo/runtime/thread.hpp"

namespace zuvo::webview {

namespace detail {
namespace {

constexpr std::string_view kTrayLog = "zuvo::webview::tray";
// These numbers mirror the library's enums, whose headers are not included here.
constexpr int kCategoryApplicationStatus = 0;
constexpr int kStatusPassive = 0;
constexpr int kStatusActive = 1;

// The few functions of libayatana-appindicator3 (or libappindicator3) that the tray uses.
struct IndicatorApi {
  GObject* (*create)(const gchar* id, const gchar* icon_name, int category) = nullptr;
  void (*set_status)(GObject* indicator, int status) = nullptr;
  void (*set_menu)(GObject* indicator, GtkMenu* menu) = nullptr;
  void (*set_icon_full)(GObject* indicator, const gchar* icon_name, const gchar* description) = nullptr;
  void (*set_title)(GObject* indicator, const gchar* title) = nullptr;
};

// The search runs once and its result is kept, even when it is null. A library that was accepted
// is never closed, so the function pointers stay valid until the process ends.
const IndicatorApi* indicator_api() {
  static const IndicatorApi* api = []() -> const IndicatorApi* {
    for (const char* name : {"libayatana-appindicator3.so.1", "libappindicator3.so.1"}) {
      void* lib = dlopen(name, RTLD_NOW | RTLD_LOCAL);
      if (lib == nullptr) continue;
      auto* found = new IndicatorApi;
      found->create = reinterpret_cast<decltype(found->create)>(dlsym(lib, "app_indicator_new"));
      found->set_status = reinterpret_cast<decltype(found->set_status)>(dlsym(lib, "app_indicator_set_status"));
      found->set_menu = reinterpret_cast<decltype(found->set_menu)>(dlsym(lib, "app_indicator_set_menu"));
      found->set_icon_full =
          reinterpret_cast<decltype(found->set_icon_full)>(dlsym(lib, "app_indicator_set_icon_full"));
      found->set_title = reinterpret_cast<decltype(found->set_title)>(dlsym(lib, "app_indicator_set_title"));
      // A library that lacks one of the functions is given up and the next name is tried, so
      // callers need no check per function.
      if (found->create && found->set_status && found->set_menu && found->set_icon_full && found->set_title) {
        return found;
      }
      delete found;
      dlclose(lib);
    }
    return nullptr;
  }();
  return api;
}

// What a menu entry needs when it is chosen. The tray reference is weak because the tray owns the
// indicator, which holds the menu and thereby this data; a strong one would close a cycle and keep
// the tray alive.
struct ItemData {
  std::weak_ptr<TrayCore> tray;
  std::string id;
};

void on_item_activate(GtkMenuItem*, gpointer data) {
  auto* item = static_cast<ItemData*>(data);
  auto tray = item->tray.lock();
  auto app = tray ? tray->app.lock() : nullptr;
  if (!app || !tray->on_menu) return;
  App handle = AppCore::handle(app);
  // An exception must not travel through GTK's C frames, so a failing handler is logged here.
  try {
    tray->on_menu(handle, item->id);
  } catch (const std::exception& e) {
    ZUVO_ERROR(kTrayLog, "menu_handler_failed", {"tray", tray->id}, {"error", e.what()});
  }
}

GtkWidget* build_menu(const std::shared_ptr<TrayCore>& tray, const std::vector<MenuItem>& items) {
  GtkWidget* menu = gtk_menu_new();
  for (const auto& item : items) {
    GtkWidget* widget = nullptr;
    switch (item.kind) {
      case MenuItem::Kind::Separator:
        widget = gtk_separator_menu_item_new();
        break;
      case MenuItem::Kind::Check:
        widget = gtk_check_menu_item_new_with_label(item.text.c_str());
        // Has to come before the handler is connected: changing the state emits "activate", which
        // would call `on_menu` while the menu is still being built.
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item.checked);
        break;
      case MenuItem::Kind::Item:
        widget = gtk_menu_item_new_with_label(item.text.c_str());
        break;
    }
    if (item.kind != MenuItem::Kind::Separator) {
      gtk_widget_set_sensitive(widget, item.enabled);
      // The connection owns the ItemData, and GLib calls the deleter when the handler is removed
      // along with its widget.
      g_signal_connect_data(widget, "activate", G_CALLBACK(on_item_activate), new ItemData{tray, item.id},
                            [](gpointer data, GClosure*) { delete static_cast<ItemData*>(data); }, GConnectFlags(0));
    }
    gtk_widget_show(widget);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
  }
  gtk_widget_show(menu);
  return menu;
}

// Writes the icon as a PNG file (the indicator takes icons by file); its path.
Result<std::string> write_icon(TrayCore& tray, const std::string& identifier, const Icon& icon) {
  // The pixbuf below reads height rows of width * 4 bytes, so a shorter buffer would be read past
  // its end. A 16 by 16 icon needs exactly 1024 bytes.
  if (icon.width <= 0 || icon.height <= 0 ||
      icon.rgba.size() != static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height) * 4) {
    return Err{"the tray icon is not RGBA of its size"};
  }
  const std::string dir = std::string(g_get_user_runtime_dir()) + "/" + identifier;
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) return Err{"cannot create " + dir};
  // The id becomes part of a file name, so everything but ASCII letters and digits turns into "_".
  // The id "main/tray" in process 4242 gives "tray-main_tray-4242-1.png" for its first icon. The
  // serial grows with each icon, so a changed icon also has a changed path.
  std::string id = tray.id;
  for (char& c : id) {
    if (!g_ascii_isalnum(c)) c = '_';
  }
  // The process id keeps the name apart from the icons of other instances sharing the folder.
  const std::string name =
      "tray-" + id + "-" + std::to_string(getpid()) + "-" + std::to_string(++tray.icon_serial) + ".png";
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4);
  GError* error = nullptr;
  gchar* png = nullptr;
  gsize png_size = 0;
  const gboolean encoded = gdk_pixbuf_save_to_buffer(pixbuf, &png, &png_size, "png", &error, nullptr);
  g_object_unref(pixbuf);
  g_bytes_unref(bytes);
  if (!encoded) {
    std::string text = error != nullptr ? error->message : "cannot write the tray icon";
    if (error != nullptr) g_error_free(error);
    return Err{text};
  }
  // The name can be guessed: the file is made anew, never written through a link or FIFO left there.
  runtime::UniqueFd folder;
  // From here `failed` holds the first error and each later step runs only while it is 0, so `png`
  // is freed in one place on all outcomes.
  int failed = runtime::open_folder(dir, runtime::FolderLink::Follow, folder);
  runtime::UniqueFd file;
  if (failed == 0) failed = runtime::create_new_at(folder.get(), name.c_str(), 0644, file);
  if (failed == 0) failed = runtime::write_all(file.get(), std::string_view(png, png_size));
  // Closing can report a write error that the writes themselves did not, so its result counts too.
  if (failed == 0) failed = file.close();
  g_free(png);
  if (failed != 0) return Err{"cannot write the tray icon: " + runtime::os_error_text(failed)};
  const std::string path = dir + "/" + name;
  // Remembered so that `release` can delete it; icons that have been replaced also stay on disk
  // until then.
  tray.icon_files.push_back(path);
  return path;
}

}  // namespace

// May be called again without harm. The null indicator is also what tells `Tray::lock` that the
// tray is gone.
void TrayCore::release() {
  if (indicator != nullptr) {
    g_object_unref(indicator);
    indicator = nullptr;
  }
  for (const auto& file : icon_files) g_remove(file.c_str());
  icon_files.clear();
}

Result<Tray> AppCore::create_tray(TrayOptions options) {
  if (options.id.empty()) return Err{"a tray needs an id"};
  if (trays.count(options.id) != 0) return Err{"a tray with id `" + options.id + "` already exists"};
  const IndicatorApi* api = indicator_api();
  if (api == nullptr) return Err{"no tray library (libayatana-appindicator3 or libappindicator3) could be loaded"};

  auto tray = std::make_shared<TrayCore>();
  tray->app = weak_from_this();
  tray->id = options.id;
  tray->on_menu = std::move(options.on_menu);
  // A stock icon name from the theme, used when no icon is given; otherwise the path of the
  // written file takes its place.
  std::string icon_name = "application-x-executable";
  if (options.icon) {
    auto path = write_icon(*tray, context.identity.identifier, *options.icon);
    if (!path) return Err{path.error()};
    icon_name = *path;
  }
  const std::string indicator_id = context.identity.identifier + "-" + options.id;
  tray->indicator = api->create(indicator_id.c_str(), icon_name.c_str(), kCategoryApplicationStatus);
  if (tray->indicator == nullptr) {
    // Deletes the icon file that was written just before.
    tray->release();
    return Err{"the tray indicator could not be created"};
  }
  // The tooltip serves as title only when no title is set.
  tray->title = options.title.value_or(options.tooltip);
  if (!tray->title.empty()) api->set_title(tray->indicator, tray->title.c_str());
  api->set_menu(tray->indicator, GTK_MENU(build_menu(tray, options.menu)));
  // Activated last, so that the tray appears with its title and menu already in place.
  api->set_status(tray->indicator, kStatusActive);
  // Registered only after everything has succeeded, so a failed attempt leaves the id free.
  trays.emplace(options.id, tray);
  return tray->handle();
}

}  // namespace detail

// The returned pointer keeps the core alive while a setter works. A released tray is reported as
// missing even if something still holds its core.
Result<std::shared_ptr<detail::TrayCore>> Tray::lock() const {
  auto core = core_.lock();
  if (!core || core->indicator == nullptr) return Err{"tray `" + id_ + "` no longer exists"};
  auto app = core->app.lock();
  if (!app || !app->on_main_thread()) return Err{"must be called on the main thread"};
  return core;
}

Result<void> Tray::set_menu(std::vector<MenuItem> items) const {
  auto core = lock();
  if (!core) return Err{core.error()};
  // Builds a complete new menu; the entries of the old one are not reused.
  detail::indicator_api()->set_menu((*core)->indicator, GTK_MENU(detail::build_menu(*core, items)));
  return ok;
}

Result<void> Tray::set_icon(const Icon& icon) const {
  auto core = lock();
  if (!core) return Err{core.error()};
  auto app = (*core)->app.lock();
  auto path = detail::write_icon(**core, app->context.identity.identifier, icon);
  if (!path) return Err{path.error()};
  // The title doubles as the icon's description, which is why `set_title` also stores it in the
  // core.
  detail::indicator_api()->set_icon_full((*core)->indicator, path->c_str(), (*core)->title.c_str());
  return ok;
}

Result<void> Tray::set_title(const std::string& title) const {
  auto core = lock();
  if (!core) return Err{core.error()};
  (*core)->title = title;
  detail::indicator_api()->set_title((*core)->indicator, title.c_str());
  return ok;
}

Result<void> Tray::set_visible(bool visible) const {
  auto core = lock();
  if (!core) return Err{core.error()};
  // Hiding only makes the indicator passive; its menu, icon and title remain for the next time it
  // is shown.
  detail::indicator_api()->set_status((*core)->indicator,
                                      visible ? detail::kStatusActive : detail::kStatusPassive);
  return ok;
}

}  // namespace zuvo::webview
