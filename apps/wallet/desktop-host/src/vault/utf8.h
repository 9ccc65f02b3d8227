// Strict UTF-8 check (no overlong forms, no surrogates, nothing above U+10FFFF) for bytes that come
// back from the secret store or a file before they are taken as text.
#pragma once

#include <cstdint>
#include <span>

namespace qor::vault {

bool is_valid_utf8(std::span<const std::uint8_t> bytes);

}  // namespace qor::vault
