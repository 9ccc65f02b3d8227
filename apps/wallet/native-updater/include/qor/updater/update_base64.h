// Canonical padded standard base64 (RFC 4648) of the signed release envelope, bounded before decoding.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "qor/updater/text_result.h"

namespace qor::updater {

inline constexpr std::string_view kUpdateEncodingTooLong = "Update encoding exceeds its limit";
inline constexpr std::string_view kInvalidUpdateEncoding = "Invalid update encoding";
inline constexpr std::string_view kNoncanonicalUpdateEncoding = "Noncanonical update encoding";

// The bytes of `text`, at most `limit` of them. A text longer than 4 * ceil(limit / 3) is refused
// before anything is decoded or allocated.
TextResult<std::vector<std::uint8_t>> decode_update_base64(std::string_view text, std::size_t limit);

}  // namespace qor::updater
