// The built front end compiled into the executable: the asset table the shell serves pages from.
#pragma once

#include <cstddef>

#include "qor/shell/context.h"

namespace qor::assets {

// The one table; lives for the whole process.
const shell::AssetSource& embedded_assets();

struct AssetTableSize {
  std::size_t entries = 0;
  std::size_t original_bytes = 0;  // the files as built
  std::size_t stored_bytes = 0;    // their brotli streams
};
AssetTableSize embedded_assets_size();

}  // namespace qor::assets
