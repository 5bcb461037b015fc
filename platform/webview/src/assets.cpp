/*
 * Turns a requested path into the asset that answers it and prepares HTML pages for their content
 * security policy. resolve_asset() tries the path and its fallbacks against an AssetProvider and
 * takes the MIME type from the asset it found. For HTML, the bridge then calls
 * content_security_policy() and add_script_nonce() with the same nonce, because a browser runs the
 * marked scripts only when the header and the tags agree. The functions share no mutable state.
 */
#include "zuvo/webview/assets.hpp"

#include <array>
#include <utility>

#include "assets_internal.hpp"
#include "text.hpp"
#include "zuvo/logging/log.hpp"

namespace zuvo::webview {

namespace {
constexpr std::string_view kTarget = "zuvo::webview::assets";

struct MimeEntry {
  std::string_view extension;
  std::string_view mime;
};
// Extensions are in lower case, as the lookup lowers the path's. The size must match the number of
// entries: spare ones would be empty, and a path ending in a dot would match them.
constexpr std::array<MimeEntry, 28> kMimeTypes{{
    {"html", "text/html; charset=utf-8"},
    {"htm", "text/html; charset=utf-8"},
    {"js", "text/javascript; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"txt", "text/plain; charset=utf-8"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"avif", "image/avif"},
    {"ico", "image/x-icon"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},
    {"otf", "font/otf"},
    {"wasm", "application/wasm"},
    {"mp3", "audio/mpeg"},
    {"wav", "audio/wav"},
    {"ogg", "audio/ogg"},
    {"opus", "audio/ogg"},
    {"mp4", "video/mp4"},
    {"webm", "video/webm"},
    {"xml", "application/xml"},
}};
}  // namespace

std::string mime_type_for_path(std::string_view path) {
  const auto slash = path.rfind('/');
  // Only the last segment counts, so the dot in "/v1.2/readme" is not taken for an extension.
  // "/js/app.min.JS" gives "js".
  const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  const std::string extension = detail::ascii_lower(name.substr(dot + 1));
  for (const auto& entry : kMimeTypes) {
    if (entry.extension == extension) return std::string(entry.mime);
  }
  return "application/octet-stream";
}

std::string AssetProvider::mime_type(std::string_view path) const { return mime_type_for_path(path); }

// By default a page adds no hashes of its own to the global ones.
std::vector<std::string> AssetProvider::page_script_hashes(std::string_view) const { return {}; }

std::string app_url(std::string_view page) {
  while (!page.empty() && page.front() == '/') page.remove_prefix(1);
  // Exactly one slash follows the origin: "a.html" and "//a.html" give the same address, and an
  // empty page gives the root, which resolve_asset() answers with index.html.
  return std::string(kAppOrigin) + "/" + std::string(page);
}

namespace detail {

std::optional<ResolvedAsset> resolve_asset(const AssetProvider& assets, std::string_view request_path) {
  std::string path(request_path);
  if (path.empty() || path == "/") path = "/index.html";
  if (path.front() != '/') path.insert(path.begin(), '/');

  // Callers pass bytes that are present. The type is looked up from the path that matched, before
  // that path is moved away: "/settings" alone has no extension, but "/settings.html" is HTML.
  auto found = [&](std::string p, std::optional<Bytes> bytes) {
    ResolvedAsset asset;
    asset.mime = assets.mime_type(p);
    asset.path = std::move(p);
    asset.bytes = std::move(*bytes);
    return asset;
  };

  // For "/settings" the order is "/settings", "/settings.html", "/settings/index.html",
  // "/index.html". The last one lets a page with its own routing load under any path.
  if (auto bytes = assets.get(path)) return found(path, std::move(bytes));
  const std::string with_html = path + ".html";
  if (auto bytes = assets.get(with_html)) {
    ZUVO_DEBUG(kTarget, "Asset `" + path + "` not found; fallback to " + path + ".html");
    return found(with_html, std::move(bytes));
  }
  const std::string with_index = path + "/index.html";
  if (auto bytes = assets.get(with_index)) {
    ZUVO_DEBUG(kTarget, "Asset `" + path + "` not found; fallback to " + path + "/index.html");
    return found(with_index, std::move(bytes));
  }
  if (auto bytes = assets.get("/index.html")) {
    ZUVO_DEBUG(kTarget, "Asset `" + path + "` not found; fallback to index.html");
    return found("/index.html", std::move(bytes));
  }
  return std::nullopt;
}

std::string content_security_policy(const CspPolicy& policy, std::string_view nonce,
                                    const std::vector<std::string>& script_hashes) {
  // An empty policy gives an empty string, and the bridge then sends no header and leaves the page
  // unchanged.
  if (policy.empty()) return {};
  std::string extra = "'nonce-" + std::string(nonce) + "'";
  for (const auto& hash : script_hashes) extra += " " + hash;

  std::string out;
  bool script_seen = false;
  for (const auto& [name, sources] : policy) {
    if (!out.empty()) out += "; ";
    out += name;
    std::string value = sources;
    if (name == "script-src") {
      script_seen = true;
      value = value.empty() ? extra : value + " " + extra;
    }
    if (!value.empty()) out += " " + value;
  }
  // An explicit script-src replaces default-src for scripts, so 'self' is repeated. With only
  // default-src 'self' and the nonce abc, the result is "default-src 'self'; script-src 'self'
  // 'nonce-abc'".
  if (!script_seen) out += "; script-src 'self' " + extra;
  return out;
}

std::string add_script_nonce(std::string_view html, std::string_view nonce) {
  static constexpr std::string_view kTag = "<script";
  std::string out;
  out.reserve(html.size() + 64);
  std::size_t i = 0;
  while (i < html.size()) {
    // Strictly greater, so that a character after the tag name exists to be read below.
    const bool tag = html.size() - i > kTag.size() && equals_ignoring_ascii_case(html.substr(i, kTag.size()), kTag);
    if (!tag) {
      out += html[i++];
      continue;
    }
    // The name must end here, otherwise "<scripts" would be taken for a script tag.
    const char after = html[i + kTag.size()];
    if (after != ' ' && after != '>' && after != '\t' && after != '\n' && after != '\r' && after != '/' &&
        after != '\f') {
      out += html[i++];
      continue;
    }
    // The start tag runs to the next '>' outside quotes.
    std::size_t end = i + kTag.size();
    // Holds the open quote character, or 0 outside quotes, so the '>' in data-x="a>b" does not end
    // the tag.
    char quote = 0;
    while (end < html.size() && (quote != 0 || html[end] != '>')) {
      if (quote == 0 && (html[end] == '"' || html[end] == '\'')) quote = html[end];
      else if (quote != 0 && html[end] == quote) quote = 0;
      ++end;
    }
    const std::string_view start_tag = html.substr(i, end - i);
    bool has_nonce = false;
    for (std::size_t k = 0; k + 6 <= start_tag.size(); ++k) {
      // Whitespace must come before the name, so "data-nonce=" does not count as a nonce.
      const char before = k == 0 ? ' ' : start_tag[k - 1];
      if ((before == ' ' || before == '\t' || before == '\n' || before == '\r' || before == '\f') &&
          equals_ignoring_ascii_case(start_tag.substr(k, 5), "nonce") &&
          (k + 5 == start_tag.size() || start_tag[k + 5] == '=' || start_tag[k + 5] == ' ')) {
        has_nonce = true;
        break;
      }
    }
    // Only the tag name is copied, in its original case, and the loop carries on with the
    // attributes. <script src="a.js"> becomes <script nonce="abc" src="a.js">. The nonce goes in
    // unescaped, so it must not contain a double quote.
    out += html.substr(i, kTag.size());
    if (!has_nonce) out += " nonce=\"" + std::string(nonce) + "\"";
    i += kTag.size();
  }
  return out;
}

bool is_html(std::string_view mime) {
  // Compares only the beginning, so "text/html; charset=utf-8" counts as well.
  return mime.substr(0, 9) == "text/html" || mime.substr(0, 21) == "application/xhtml+xml";
}

}  // namespace detail
}  // namespace zuvo::webview
