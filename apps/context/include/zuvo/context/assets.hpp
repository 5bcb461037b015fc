// The embedded web application: every file of the web build, Brotli-compressed in the program,
// looked up by its URL path and decompressed on each request (no cache). Built at build time
// from apps/desktop/web/dist; nothing is read from disk at run time.
//
// Thread safety: everything here reads constant data and may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zuvo::context {

using Bytes = std::vector<std::uint8_t>;

// The decompressed bytes of the asset at `path` ("/index.html", "/assets/main-<hash>.js"), or
// nullopt when there is none. The path is compared in full; no fallback is tried here (the
// application origin's fallbacks belong to the web-view framework).
std::optional<Bytes> get(std::string_view path);

// The MIME type of the asset at `path` (by its extension; text types carry "; charset=utf-8"),
// or nullopt when there is no such asset.
std::optional<std::string_view> mime_type(std::string_view path);

// Every asset's path, sorted.
std::vector<std::string_view> asset_paths();

// "'sha256-<base64 of the SHA-256 of the script>'", one per script asset (.js, .mjs): added to
// script-src on every page.
const std::vector<std::string>& global_script_hashes();

// The same for the inline scripts of one page (its path, e.g. "/index.html"); empty for pages
// without inline scripts, which are all of ours.
std::vector<std::string> page_script_hashes(std::string_view page);

// The sizes of the whole set, compressed and as served.
struct AssetTotals {
  std::size_t count = 0;
  std::size_t compressed_bytes = 0;
  std::size_t bytes = 0;
};
AssetTotals asset_totals();

}  // namespace zuvo::context
