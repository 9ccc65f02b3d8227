// JSON text from outside read into a value with a nesting limit: an array or object deeper than the limit
// refuses the whole text before it is built, so no deep value reaches code that recurses over it.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qor {

// RFC 8259, one value with nothing but whitespace around it; a later duplicate member replaces the
// earlier one. Nothing when the text is no such value, holds a NUL byte anywhere, or nests deeper than
// `max_depth`.
std::optional<nlohmann::json> read_bounded_json(std::string_view text, int max_depth);

}  // namespace qor
