// The one JSON reading of keystore and backup texts: RFC 8259 with nothing but whitespace around the
// value, at most 127 levels of nesting, a later duplicate member replacing the earlier one, no BOM.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qor::vault {

inline constexpr int kMaxJsonDepth = 127;

std::optional<nlohmann::json> read_keystore_json(std::string_view text);

}  // namespace qor::vault
