// The strict JSON reader of the updater's records: exactly one JSON value in UTF-8 with only JSON white
// space around it, no byte-order mark, no NUL byte anywhere, no repeated member in any object, and every
// number an unsigned 64-bit integer written as plain digits (a sign, fraction or exponent is refused by
// its token, so 1.0, -0 and 1e3 never pass; neither does a value above 18,446,744,073,709,551,615).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "qor/updater/text_result.h"

namespace qor::updater {

// Nesting beyond this is refused; the deepest record (a journal's pending candidate) needs four levels.
inline constexpr std::size_t kMaxJsonDepth = 16;

// The value, or the reader's reason (never shown to the user; callers answer their own text).
TextResult<nlohmann::json> read_strict_json(std::span<const std::uint8_t> bytes);
TextResult<nlohmann::json> read_strict_json(std::string_view text);

}  // namespace qor::updater
