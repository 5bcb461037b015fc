/*
 * Builds the application's description from literals and build settings and answers queries on it.
 * The accessors that return references keep their data in function-local statics, which the
 * language initialises once even when threads race, so references and pointers into them stay
 * valid while the program runs. Builders may call other accessors: the main window takes its title
 * from package, and the policy takes its hosts from service_hosts. The permission queries scan the
 * grant table that make_grants fills.
 */
#include "zuvo/context/context.hpp"

#include <algorithm>
#include <initializer_list>

#include "assets_table.hpp"
#include "build_settings.hpp"

namespace zuvo::context {

namespace {

constexpr std::string_view kMain = "main";
constexpr std::string_view kIsland = "island";
constexpr std::string_view kPrompt = "prompt";

// Fields not set here keep the defaults of WindowEntry; the maximum sizes and the position stay
// unset.
WindowEntry make_main_window() {
  WindowEntry w;
  w.label = kMain;
  w.url = "index.html";
  w.title = package().product_name;
  w.width = 1180;
  w.height = 760;
  w.min_width = 820;
  w.min_height = 560;
  w.center = true;
  w.background_color = Rgba{0x1a, 0x1a, 0x1a, 255};
  w.background_throttling = false;
  w.create = false;
  w.hidden_title = true;
  w.title_bar_style = "Overlay";
  w.traffic_light_x = 18;
  w.traffic_light_y = 23;
  return w;
}

// The framework's default sets of its core groups, granted to every window.
struct Group {
  std::string_view name;
  std::initializer_list<std::string_view> commands;
};
// Command names stand here without their group; command_name adds it. The list holds 92 commands,
// and a command added here is granted to all three windows at once.
const std::initializer_list<Group> kCoreDefaults = {
    {"app",
     {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
      "version", "framework_version"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu",
     {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
      "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
      "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
      "text"}},
    {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
    {"resources", {"close"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
      "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
    {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window",
     {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
      "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
      "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
      "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position",
      "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "theme", "title"}},
};

// For example, "event" and "listen" give "plugin:event|listen", the exact text that allows
// compares with.
std::string command_name(std::string_view group, std::string_view command) {
  return "plugin:" + std::string(group) + "|" + std::string(command);
}

// The shared grants come first, window by window, and those of main alone are appended after the
// prompt's, so the entries of main stand in two runs. The table has 3 * 92 shared grants, 2 for
// dragging and 9 for main, 287 in all.
std::vector<Grant> make_grants() {
  std::vector<Grant> out;
  auto grant = [&](std::string_view label, std::string command, std::vector<std::string> scope = {}) {
    out.push_back(Grant{std::string(label), std::move(command), std::move(scope)});
  };
  for (std::string_view label : {kMain, kIsland, kPrompt}) {
    for (const Group& group : kCoreDefaults) {
      for (std::string_view command : group.commands) grant(label, command_name(group.name, command));
    }
    if (label != kPrompt) grant(label, "plugin:window|start_dragging");
  }
  grant(kMain, "plugin:deep-link|get_current");
  grant(kMain, "plugin:keyring|get_password");
  grant(kMain, "plugin:keyring|set_password");
  grant(kMain, "plugin:keyring|delete_password");
  // The one grant with a URL scope; the others leave url_scope empty.
  grant(kMain, "plugin:opener|open_url", {"mailto:*", "tel:*", "http://*", "https://*"});
  grant(kMain, "plugin:opener|reveal_item_in_dir");
  grant(kMain, "plugin:window|close");
  grant(kMain, "plugin:window|minimize");
  grant(kMain, "plugin:window|toggle_maximize");
  return out;
}

CspPolicy make_csp() {
  const ServiceHosts& h = service_hosts();
  std::string connect = "'self'";
  const auto add = [&](std::string_view scheme, const std::string& host, std::string_view prefix = "") {
    if (!host.empty()) connect += " " + std::string(scheme) + "://" + std::string(prefix) + host;
  };
  add("https", h.api);
  add("https", h.error_reports);
  // In a content-security policy "*." matches the hosts under the domain but not the domain
  // itself.
  add("https", h.object_storage_domain, "*.");
  add("https", h.speech_rest);
  add("https", h.speech_rest_eu);
  add("wss", h.speech_realtime);
  add("wss", h.speech_realtime_eu);
  // Fetch directives left out here fall back to default-src. base-uri has no such fallback, so
  // without its own entry it would be unrestricted.
  return {
      {"base-uri", "'self'"},
      {"connect-src", connect},
      {"default-src", "'self'"},
      {"font-src", "'self' data:"},
      {"frame-src", "'none'"},
      {"img-src", "'self' data: blob:"},
      {"media-src", "'self' blob:"},
      {"object-src", "'none'"},
      {"script-src", "'self'"},
      {"style-src", "'self' 'unsafe-inline'"},
  };
}

}  // namespace

const Package& package() {
  static const Package p{
      "Zuvo",
      detail::kVersion,
      "app.zuvo",
      "zuvo-desktop",
      "",
      "Zuvo desktop app: the native half (capture, pieces on disk, meeting detection, tray).",
  };
  return p;
}

const std::vector<WindowEntry>& windows() {
  static const std::vector<WindowEntry> all{make_main_window()};
  return all;
}

// The pointer leads into the static vector of windows, so the caller must not free it.
const WindowEntry* window(std::string_view label) {
  for (const WindowEntry& w : windows()) {
    if (w.label == label) return &w;
  }
  return nullptr;
}

const ServiceHosts& service_hosts() {
  // The values are matched to the fields of ServiceHosts by position. They are all strings, so two
  // swapped entries would still compile and put a host under the wrong service.
  static const ServiceHosts hosts{
      detail::kApiHost,        detail::kErrorReportHost,      detail::kObjectStorageDomain,
      detail::kSpeechHost,     detail::kSpeechEuHost,         detail::kSpeechRealtimeHost,
      detail::kSpeechRealtimeEuHost,
  };
  return hosts;
}

const CspPolicy& csp() {
  static const CspPolicy policy = make_csp();
  return policy;
}

const std::vector<std::string>& csp_unmodified_directives() {
  static const std::vector<std::string> directives{"style-src"};
  return directives;
}

const std::vector<std::string>& deep_link_schemes() {
  static const std::vector<std::string> schemes{"zuvo"};
  return schemes;
}

const std::string& updater_pubkey() {
  static const std::string key = detail::kUpdaterPubkey;
  return key;
}

const std::vector<Grant>& grants() {
  static const std::vector<Grant> table = make_grants();
  return table;
}

// Both texts must match in full, and an unknown label matches no entry, so the answer is then
// false.
bool allows(std::string_view label, std::string_view command) {
  const auto& table = grants();
  return std::any_of(table.begin(), table.end(),
                     [&](const Grant& g) { return g.label == label && g.command == command; });
}

// Sorting a copy leaves the table's own order alone. Duplicates are kept, and an unknown label
// gives an empty list.
std::vector<std::string> granted_commands(std::string_view label) {
  std::vector<std::string> out;
  for (const Grant& g : grants()) {
    if (g.label == label) out.push_back(g.command);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The span points at the embedded pixels without copying them. The icon is square, so one constant
// serves as both width and height.
IconView default_window_icon() {
  return IconView{detail::kIconSize, detail::kIconSize,
                  {reinterpret_cast<const std::uint8_t*>(detail::kIconRgba), detail::kIconRgbaSize}};
}

}  // namespace zuvo::context
