// The application origin: the custom scheme that serves the embedded web application.
//
// Pages load from zuvo-app://localhost/<path>. A request is answered from the AssetProvider with
// these fallbacks: the path, the path + ".html", the path + "/index.html", then "/index.html".
// An HTML answer carries the content-security policy: the provider's directives, with script-src
// extended by a fresh nonce (also added to every <script> element of the page) and by the global
// and the page's script hashes; style-src and every other directive are sent as configured.
//
// All pages share the origin, so they share local storage; the origin counts as secure.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zuvo/webview/ipc.hpp"

namespace zuvo::webview {

// The scheme of the application origin. Not "zuvo": zuvo: links come from the desktop.
inline constexpr std::string_view kAppScheme = "zuvo-app";
inline constexpr std::string_view kAppOrigin = "zuvo-app://localhost";

// Directive name -> its sources as one text, e.g. {"script-src", "'self'"}.
using CspPolicy = std::map<std::string, std::string>;

// The embedded web application. Called from the framework's worker threads: every function must
// be safe to call from any thread.
class AssetProvider {
 public:
  virtual ~AssetProvider() = default;

  // The bytes of the asset whose URL path is `path` (with its leading "/"), or nullopt.
  virtual std::optional<Bytes> get(std::string_view path) const = 0;
  // The MIME type sent with the asset at `path` (by default: by its extension).
  virtual std::string mime_type(std::string_view path) const;
  // The content-security policy of the pages; empty: no policy is sent.
  virtual CspPolicy csp() const = 0;
  // "'sha256-...'" sources added to script-src on every page.
  virtual std::vector<std::string> global_script_hashes() const { return {}; }
  // The same for one page (its path, e.g. "/index.html").
  virtual std::vector<std::string> page_script_hashes(std::string_view page) const;
};

// MIME type by the path's extension ("text/html", "text/javascript", "font/woff2", ...);
// "application/octet-stream" when unknown. Text types carry "; charset=utf-8".
std::string mime_type_for_path(std::string_view path);

// "zuvo-app://localhost/" + page (a relative page path such as "index.html").
std::string app_url(std::string_view page);

}  // namespace zuvo::webview
