/*
 * Finds assets in the generated table by binary search and unpacks the one asked for. get and
 * mime_type share find, so they agree on which paths exist; get then passes the entry to
 * decompress, which fills a fresh buffer on each call. The path list and totals walk the table
 * without decompressing, and script hashes come from tables made at build time. The one thing
 * built at run time and kept is the vector of global hashes.
 */
#include "zuvo/context/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>
#include <span>

#include "assets_table.hpp"

namespace zuvo::context {

namespace {

std::span<const detail::EmbeddedAsset> table() { return {detail::kAssets, detail::kAssetCount}; }

// lower_bound returns the first path not less than the one asked for, so the equality check turns
// a near miss into nullptr. An entry out of order in the table could be missed even though it is
// there.
const detail::EmbeddedAsset* find(std::string_view path) {
  const auto all = table();
  const auto it = std::lower_bound(all.begin(), all.end(), path,
                                   [](const detail::EmbeddedAsset& a, std::string_view p) { return a.path < p; });
  if (it == all.end() || it->path != path) return nullptr;
  return &*it;
}

std::optional<Bytes> decompress(const detail::EmbeddedAsset& asset) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  // The buffer has the size the table gives, so one decoder call suffices and no growing loop is
  // needed.
  Bytes out(asset.size);
  std::size_t available_in = asset.compressed.size();
  auto next_in = reinterpret_cast<const std::uint8_t*>(asset.compressed.data());
  std::size_t available_out = out.size();
  std::uint8_t* next_out = out.data();
  const BrotliDecoderResult result =
      BrotliDecoderDecompressStream(state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
  // The whole stream must fit exactly: anything else means the table is damaged.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_out != 0 || available_in != 0) return std::nullopt;
  return out;
}

}  // namespace

std::optional<Bytes> get(std::string_view path) {
  const detail::EmbeddedAsset* asset = find(path);
  if (asset == nullptr) return std::nullopt;
  return decompress(*asset);
}

std::optional<std::string_view> mime_type(std::string_view path) {
  const detail::EmbeddedAsset* asset = find(path);
  if (asset == nullptr) return std::nullopt;
  return asset->mime;
}

std::vector<std::string_view> asset_paths() {
  std::vector<std::string_view> out;
  out.reserve(detail::kAssetCount);
  for (const auto& asset : table()) out.push_back(asset.path);
  return out;
}

const std::vector<std::string>& global_script_hashes() {
  static const std::vector<std::string> hashes(detail::kScriptHashes, detail::kScriptHashes + detail::kScriptHashCount);
  return hashes;
}

std::vector<std::string> page_script_hashes(std::string_view page) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < detail::kPageScriptHashCount; ++i) {
    if (detail::kPageScriptHashes[i].page == page) out.emplace_back(detail::kPageScriptHashes[i].hash);
  }
  return out;
}

AssetTotals asset_totals() {
  AssetTotals totals;
  for (const auto& asset : table()) {
    ++totals.count;
    totals.compressed_bytes += asset.compressed.size();
    totals.bytes += asset.size;
  }
  return totals;
}

}  // namespace zuvo::context
