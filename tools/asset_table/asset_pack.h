// Build-time packing of the built front end into the embedded asset table: one brotli stream per file,
// the script digests of the policy, the pages' inline digests and a perfect hash over the keys.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "asset_hash.h"

namespace qor::assets {

struct FrontEndFile {
  std::string key;                  // "/" + path relative to the folder, "/" between folder names
  std::vector<std::uint8_t> bytes;
};

// Every regular file under `dist`, in byte order of the keys. Throws std::runtime_error when the folder
// is missing or holds no file.
std::vector<FrontEndFile> read_front_end(const std::filesystem::path& dist);

// 'sha256-<base64>' of the bytes as they are.
std::string source_digest(std::span<const std::uint8_t> bytes);
// A script file's digest: of its text with every CR LF turned into LF.
std::string script_digest(std::span<const std::uint8_t> text);
// Digests of a page's inline scripts (no src attribute) and style elements, in document order.
std::vector<std::string> inline_digests(std::string_view html);

struct PerfectHash {
  std::uint64_t hash_key = 0;
  std::vector<Displacement> displacements;
  std::vector<std::uint32_t> slot_of;  // slot of keys[i]
};
// Finds a hash key and displacements that give every key its own slot in [0, n).
PerfectHash build_perfect_hash(std::span<const std::string> keys);

struct PackedAsset {
  std::string key;
  std::size_t original_size = 0;
  std::vector<std::uint8_t> stored;          // one brotli stream
  bool page = false;                         // key ends in ".html"
  std::vector<std::string> inline_digests;   // pages only
};

struct PackedTable {
  std::vector<PackedAsset> assets;           // byte order of the keys
  std::vector<std::string> script_digests;   // every ".js" file, in key order
  PerfectHash hash;
};

PackedTable pack_front_end(std::vector<FrontEndFile> files);

// C++ source that defines qor::assets::kAssetTable; `stamp` goes into its second line.
std::string emit_table_source(const PackedTable& table, std::string_view stamp);

}  // namespace qor::assets
