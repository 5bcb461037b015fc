// The generated table of embedded assets (embedded_assets.cpp, made by generate_context.py).
#pragma once

#include <cstddef>
#include <string_view>

namespace zuvo::context::detail {

struct EmbeddedAsset {
  std::string_view path;  // URL path with its leading "/"; the table is sorted by it
  std::string_view mime;
  std::string_view compressed;  // Brotli
  std::size_t size;             // bytes once decompressed
};

struct PageScriptHash {
  std::string_view page;
  std::string_view hash;
};

extern const EmbeddedAsset kAssets[];
extern const std::size_t kAssetCount;
extern const std::string_view kScriptHashes[];
extern const std::size_t kScriptHashCount;
extern const PageScriptHash kPageScriptHashes[];
extern const std::size_t kPageScriptHashCount;

extern const int kIconSize;
extern const char kIconRgba[];
extern const std::size_t kIconRgbaSize;

}  // namespace zuvo::context::detail
