// The application context: the fixed, build-time description of the desktop application that
// the web-view framework reads once at start. Identity, the configured window `main`, the
// content-security policy of the web views, plugin settings, the permission grants of each
// window and the default window icon. The embedded web application is in assets.hpp.
//
// Nothing here changes at run time; every function returns constant data and may be called from
// any thread. The service host names and the updater key are settings of the build (CMake cache
// variables ZUVO_API_HOST, ZUVO_ERROR_REPORT_HOST, ZUVO_OBJECT_STORAGE_DOMAIN, ZUVO_STT_HOST,
// ZUVO_STT_EU_HOST, ZUVO_STT_REALTIME_HOST, ZUVO_STT_REALTIME_EU_HOST, ZUVO_UPDATER_PUBKEY).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zuvo::context {

struct Package {
  std::string product_name;  // "Zuvo": the main window's title
  std::string version;       // "0.2.0", a semantic version: what the updater compares against
  std::string identifier;    // "app.zuvo": names the configuration and data folders
  std::string package_name;  // "zuvo-desktop"
  std::string authors;       // empty
  std::string description;
};
const Package& package();

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  bool operator==(const Rgba&) const = default;
};

// A configured window, with the settings named as the framework's window configuration names
// them. Sizes and positions are logical pixels.
struct WindowEntry {
  std::string label;
  std::string url;  // an application page served from the embedded assets
  std::string title;
  double width = 0, height = 0;
  std::optional<double> min_width, min_height, max_width, max_height;
  std::optional<double> x, y;  // unset: no initial position
  bool center = false;
  Rgba background_color;  // the web view's colour before the page paints
  // false ("disabled"): timers and animation frames keep full speed while hidden or covered.
  bool background_throttling = true;
  // false: the framework's start-up skips the entry; the shell builds the window from it.
  bool create = true;
  // The framework's defaults, unchanged for `main`.
  bool decorations = true, resizable = true, minimizable = true, maximizable = true, closable = true;
  bool shadow = true, visible = true, focus = true, focusable = true, drag_drop_enabled = true;
  bool maximized = false, fullscreen = false, always_on_top = false, always_on_bottom = false;
  bool transparent = false, skip_taskbar = false, content_protected = false;
  // macOS only.
  bool hidden_title = false;
  std::string title_bar_style = "Visible";
  std::optional<double> traffic_light_x, traffic_light_y;
};

// The configured windows: only `main`. The island and the prompt are built by their own modules.
const std::vector<WindowEntry>& windows();
// The configured window labelled `label`, or nullptr.
const WindowEntry* window(std::string_view label);

// Directive name -> its sources as one text, e.g. {"script-src", "'self'"}. The same policy for
// all three web views.
using CspPolicy = std::map<std::string, std::string>;
const CspPolicy& csp();
// Directives the framework must send exactly as configured, adding no nonce or hash: "style-src"
// (a nonce there would make the web view ignore 'unsafe-inline' and block run-time styles).
const std::vector<std::string>& csp_unmodified_directives();

// The remote services the pages connect to (host names, optionally with a port). An empty host
// is a service this build does not have: the policy names nothing for it.
struct ServiceHosts {
  std::string api;                    // the service API
  std::string error_reports;          // error reports of the web views
  std::string object_storage_domain;  // every host under it (presigned uploads, playback files)
  std::string speech_rest;            // speech to text, REST
  std::string speech_rest_eu;
  std::string speech_realtime;        // speech to text, real time over WebSocket
  std::string speech_realtime_eu;
};
const ServiceHosts& service_hosts();

// Deep-link plugin: the link schemes the shell registers ("zuvo").
const std::vector<std::string>& deep_link_schemes();

// Updater plugin: the standard base64 text of the minisign public-key file that downloaded
// updates are verified against. Empty when the build has none: updates are then off.
const std::string& updater_pubkey();

// One permission grant: window `label` may call the framework command `command`
// ("plugin:<group>|<command>"). `url_scope` lists the URL patterns ('*' matches any run of
// characters) that a command taking a URL may open.
struct Grant {
  std::string label;
  std::string command;
  std::vector<std::string> url_scope;
};
// Every grant, window by window (`main`, `island`, `prompt`). Commands not listed are refused.
// The program's own commands stand outside this table.
const std::vector<Grant>& grants();
// Whether window `label` may call the framework command `command`.
bool allows(std::string_view label, std::string_view command);
// The framework commands window `label` may call, sorted.
std::vector<std::string> granted_commands(std::string_view label);

// The default window icon (the tray's icon too): 32 x 32 pixels, RGBA, rows from the top.
struct IconView {
  int width = 0;
  int height = 0;
  std::span<const std::uint8_t> rgba;  // width * height * 4 bytes
};
IconView default_window_icon();

}  // namespace zuvo::context
