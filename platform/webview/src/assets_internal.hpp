// Serving the application origin: the lookup with its fallbacks and the page policy.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zuvo/webview/assets.hpp"

namespace zuvo::webview::detail {

struct ResolvedAsset {
  std::string path;  // the asset that answers, e.g. "/index.html"
  Bytes bytes;
  std::string mime;
};

// Looks up `request_path` (a decoded URL path, "/" first), then path + ".html", path +
// "/index.html", then "/index.html"; nullopt when even that is missing. Each fallback is logged
// at debug level.
std::optional<ResolvedAsset> resolve_asset(const AssetProvider& assets, std::string_view request_path);

// The header value: every directive as "name sources", joined by "; ". script-src gets
// " 'nonce-<nonce>'" and the hashes appended (script-src is added as "'self' ..." when absent
// from a non-empty policy).
std::string content_security_policy(const CspPolicy& policy, std::string_view nonce,
                                    const std::vector<std::string>& script_hashes);

// Adds nonce="<nonce>" to every <script start tag of `html` (any letter case) that has no nonce.
std::string add_script_nonce(std::string_view html, std::string_view nonce);

// Whether `mime` is an HTML type.
bool is_html(std::string_view mime);

}  // namespace zuvo::webview::detail
