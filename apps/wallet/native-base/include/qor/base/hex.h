// Fixed-size hexadecimal forms exchanged with the mining service and the page: addresses and hashes
// as "0x" and lower-case digits only, and the encoder that writes any bytes back in that form.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "qor/base/result.h"

namespace qor {

using Address = std::array<std::uint8_t, 20>;
using Hash32 = std::array<std::uint8_t, 32>;

inline constexpr std::string_view kInvalidFixedSizeHex = "Invalid fixed-size mining hex value";
inline constexpr std::string_view kNoncanonicalHex = "Noncanonical mining hex value";

Result<Address> decode_address_hex(std::string_view text);
Result<Hash32> decode_hash_hex(std::string_view text);
std::string to_prefixed_hex(std::span<const std::uint8_t> bytes);

// True when every byte is zero; callers that must refuse a zero value use it.
bool is_all_zero(std::span<const std::uint8_t> bytes);

}  // namespace qor
