// Layout of the asset table the build generates from the built front end; read by embedded_assets.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "asset_hash.h"

namespace qor::assets {

inline constexpr std::uint32_t kNoPage = 0xffffffffU;

struct StoredAsset {
  std::string_view key;             // "/index.html"
  std::size_t offset;               // of its brotli stream in the blob
  std::size_t stored_size;
  std::size_t original_size;
  std::uint32_t page;               // index into `pages`, or kNoPage
};

struct PageDigests {
  std::string_view key;
  std::span<const std::string_view> inline_digests;  // the page's own inline scripts and styles
};

struct AssetTableData {
  std::uint64_t hash_key;
  std::span<const Displacement> displacements;  // one per bucket
  std::span<const StoredAsset> slots;           // in perfect-hash slot order
  std::span<const std::uint32_t> key_order;     // slot indices in byte order of the keys
  std::span<const std::uint8_t> blob;           // every brotli stream, back to back
  std::span<const std::string_view> script_digests;
  std::span<const PageDigests> pages;
};

// Defined by the generated source.
extern const AssetTableData kAssetTable;

}  // namespace qor::assets
