// Lookup over the generated table: one hash, one displacement, one key comparison; a read decompresses
// the file into a buffer of its own and keeps nothing.
#include "qor/assets/embedded_assets.h"

#include <brotli/decode.h>

#include <stdexcept>
#include <string>

#include "asset_table_data.h"

namespace qor::assets {
namespace {

const StoredAsset* find(std::string_view key) noexcept {
  const AssetTableData& t = kAssetTable;
  const auto n = static_cast<std::uint32_t>(t.slots.size());
  if (n == 0) return nullptr;
  const AssetHash h = asset_hash(key, t.hash_key);
  const Displacement d = t.displacements[h.bucket % t.displacements.size()];
  const StoredAsset& a = t.slots[asset_slot(h, d, n)];
  return a.key == key ? &a : nullptr;
}

class EmbeddedAssets final : public shell::AssetSource {
 public:
  std::optional<std::vector<std::uint8_t>> read(std::string_view key) const override {
    const StoredAsset* a = find(key);
    if (!a) return std::nullopt;
    std::vector<std::uint8_t> out(a->original_size);
    std::uint8_t empty = 0;
    std::size_t size = out.size();
    auto result = BrotliDecoderDecompress(a->stored_size, kAssetTable.blob.data() + a->offset, &size,
                                          out.empty() ? &empty : out.data());
    // The table is made by the build; a stream that does not decode to its size is a broken build.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || size != a->original_size)
      throw std::runtime_error("embedded asset does not decompress: " + std::string(key));
    return out;
  }

  std::vector<std::string_view> page_digests(std::string_view key) const override {
    const StoredAsset* a = find(key);
    if (!a || a->page == kNoPage) return {};
    const PageDigests& page = kAssetTable.pages[a->page];
    std::vector<std::string_view> out(kAssetTable.script_digests.begin(), kAssetTable.script_digests.end());
    out.insert(out.end(), page.inline_digests.begin(), page.inline_digests.end());
    return out;
  }

  std::vector<std::string_view> keys() const override {
    std::vector<std::string_view> out;
    out.reserve(kAssetTable.key_order.size());
    for (std::uint32_t slot : kAssetTable.key_order) out.push_back(kAssetTable.slots[slot].key);
    return out;
  }
};

}  // namespace

const shell::AssetSource& embedded_assets() {
  static const EmbeddedAssets assets;
  return assets;
}

AssetTableSize embedded_assets_size() {
  AssetTableSize size;
  for (const StoredAsset& a : kAssetTable.slots) {
    ++size.entries;
    size.original_bytes += a.original_size;
    size.stored_bytes += a.stored_size;
  }
  return size;
}

}  // namespace qor::assets
