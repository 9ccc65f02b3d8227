// Semantic Versioning 2.0.0: parsing of a version text into its parts.
#pragma once

#include <optional>
#include <string_view>

#include "qor/shell/context.h"

namespace qor::host {

// Nothing when `text` is no valid SemVer 2.0.0 version (leading zeros, empty identifiers, overflow, ...).
std::optional<shell::SemVer> parse_semver(std::string_view text);

}  // namespace qor::host
