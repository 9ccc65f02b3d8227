// JSON text from outside read into a value with a nesting limit: an array or object deeper than the limit
// refuses the whole text before it is built, so no deep value reaches code that recurses over it. A limit
// on the number of values, where given, refuses a text of many small values before they are all built.
#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qor {

// RFC 8259, one value with nothing but whitespace around it; a later duplicate member replaces the
// earlier one. Nothing when the text is no such value, holds a NUL byte anywhere, nests deeper than
// `max_depth`, or holds more than `max_values` values (every scalar, array and object counts once,
// also one that a later duplicate member replaces).
std::optional<nlohmann::json> read_bounded_json(std::string_view text, int max_depth,
                                                std::size_t max_values = std::numeric_limits<std::size_t>::max());

}  // namespace qor
