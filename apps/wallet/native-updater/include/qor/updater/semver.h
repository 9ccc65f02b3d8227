// Semantic Versioning 2.0.0 for releases and journals: the grammar (core numbers up to 2^64 - 1) and
// precedence. Numeric pre-release identifiers are unbounded; without leading zeros they compare by
// length, then byte by byte. Build metadata takes no part in precedence.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace qor::updater {

// Views into the parsed text, which must outlive it.
struct SemanticVersion {
  std::string_view major, minor, patch;
  std::vector<std::string_view> pre_release;
  std::string_view build;  // empty when there is none
};

std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

// Negative, zero or positive as a is below, equal to or above b in precedence.
int compare_precedence(const SemanticVersion& a, const SemanticVersion& b);

}  // namespace qor::updater
