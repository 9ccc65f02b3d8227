/*
 * Parses semantic versions into views and orders them by precedence. parse_semantic_version cuts
 * off the build part, then the pre-release, then reads the three core numbers; compare_precedence
 * relies on the canonical form this guarantees. Numbers stay as digit strings, so comparing them
 * cannot overflow. The parsed result points into the caller's text, which must outlive it.
 */
#include "qor/updater/semver.h"

namespace qor::updater {
namespace {

constexpr std::string_view kMaxU64 = "18446744073709551615";

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool all_digits(std::string_view s) {
  for (const char c : s) {
    if (!is_digit(c)) return false;
  }
  return !s.empty();
}

// Digits without a leading zero ("0" alone is fine).
bool canonical_number(std::string_view s) { return all_digits(s) && (s.size() == 1 || s[0] != '0'); }

// At equal length, text order of digits is numeric order, so 18446744073709551615 fits and
// 18446744073709551616 does not. This needs canonical input, since leading zeros would distort the
// length.
bool fits_u64(std::string_view s) { return s.size() < kMaxU64.size() || (s.size() == kMaxU64.size() && s <= kMaxU64); }

// Two canonical numbers of any length.
int compare_numbers(std::string_view a, std::string_view b) {
  // Without leading zeros the longer number is the larger: "10" beats "9" although it sorts first
  // as text.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

// With numeric_rule set, an all-digit identifier may not have a leading zero: "rc.01" fails as a
// pre-release, while "001" is accepted as build metadata.
std::optional<std::vector<std::string_view>> split_identifiers(std::string_view s, bool numeric_rule) {
  std::vector<std::string_view> out;
  for (;;) {
    const auto dot = s.find('.');
    const auto id = s.substr(0, dot);
    // This one test catches an empty input, a leading or trailing dot and two dots in a row.
    if (id.empty()) return std::nullopt;
    for (const char c : id) {
      if (!is_identifier_char(c)) return std::nullopt;
    }
    if (numeric_rule && all_digits(id) && !canonical_number(id)) return std::nullopt;
    out.push_back(id);
    if (dot == std::string_view::npos) return out;
    s.remove_prefix(dot + 1);
  }
}

}  // namespace

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion v;
  // The build part goes first because it may itself contain "-": in "1.0.0+a-b" a search for the
  // dash beforehand would find a false pre-release.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    v.build = text.substr(plus + 1);
    if (!split_identifiers(v.build, false)) return std::nullopt;
    text = text.substr(0, plus);
  }
  // The core holds digits and dots only, so the first "-" starts the pre-release.
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    auto pre = split_identifiers(text.substr(dash + 1), true);
    if (!pre) return std::nullopt;
    v.pre_release = std::move(*pre);
    text = text.substr(0, dash);
  }
  std::string_view* parts[] = {&v.major, &v.minor, &v.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    *parts[i] = text.substr(0, dot);
    if (!canonical_number(*parts[i]) || !fits_u64(*parts[i])) return std::nullopt;
    text = i < 2 ? text.substr(dot + 1) : std::string_view();
  }
  return v;
}

int compare_precedence(const SemanticVersion& a, const SemanticVersion& b) {
  for (const auto part : {&SemanticVersion::major, &SemanticVersion::minor, &SemanticVersion::patch}) {
    if (const int c = compare_numbers(a.*part, b.*part)) return c;
  }
  if (a.pre_release.empty() || b.pre_release.empty()) {
    if (a.pre_release.empty() == b.pre_release.empty()) return 0;
    return a.pre_release.empty() ? 1 : -1;  // a release ranks above its pre-releases
  }
  const std::size_t shared = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < shared; ++i) {
    const auto x = a.pre_release[i];
    const auto y = b.pre_release[i];
    const bool x_num = all_digits(x);
    const bool y_num = all_digits(y);
    int c;
    if (x_num && y_num) {
      c = compare_numbers(x, y);
    } else if (x_num != y_num) {
      // A numeric identifier ranks below one with letters, so 1.0.0-1 comes before 1.0.0-alpha.
      c = x_num ? -1 : 1;
    } else {
      c = x.compare(y) < 0 ? -1 : (x == y ? 0 : 1);
    }
    if (c) return c;
  }
  // When the shared identifiers tie, the shorter list is lower: 1.0.0-alpha precedes
  // 1.0.0-alpha.1.
  if (a.pre_release.size() == b.pre_release.size()) return 0;
  return a.pre_release.size() < b.pre_release.size() ? -1 : 1;
}

}  // namespace qor::updater
