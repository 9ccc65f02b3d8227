#include "vault/keystore_json.h"

#include "qor/base/bounded_json.h"

namespace qor::vault {

std::optional<nlohmann::json> read_keystore_json(std::string_view text) {
  // The library skips a leading byte-order mark; the format does not allow one.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  return read_bounded_json(text, kMaxJsonDepth);
}

}  // namespace qor::vault
