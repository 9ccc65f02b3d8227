// The version grammar and precedence, numeric identifiers beyond 64 bits included.
#include <gtest/gtest.h>

#include "qor/updater/semver.h"

namespace qor::updater {
namespace {

// Checks the version parser on accepted and refused spellings, then ranks parsed versions against
// each other. Parsing gives a value that tests as false on bad input, and the comparison gives a
// negative, zero or positive number.
TEST(SemanticVersion, GrammarAcceptsExactlySemVer) {
  // Leading zeros are allowed in build metadata, as in +build.007. A numeric pre-release
  // identifier may exceed 64 bits, but a core number may not: 18446744073709551615 passes and one
  // more is refused below.
  for (std::string_view ok : {"0.0.0", "1.2.3", "1.2.3-rc.1", "1.2.3+build.007", "1.2.3-0.a-b.--+x-y.01",
                              "18446744073709551615.0.0", "1.0.0-99999999999999999999999"}) {
    EXPECT_TRUE(parse_semantic_version(ok)) << ok;
  }
  for (std::string_view bad : {"", "01.2.3", "1.02.3", "1.2", "1.2.3.4", "v1.2.3", "=1.2.3", "1.2.3-01", "1.2.3-",
                               "1.2.3+", "1.2.3 ", " 1.2.3", "1.2.3-a..b", "1.2.3+a+b", "1.2.3-a_b",
                               "18446744073709551616.0.0", "1.2.3-\xc3\xa4", "1..3"}) {
    EXPECT_FALSE(parse_semantic_version(bad)) << bad;
  }
}

TEST(SemanticVersion, PrecedenceOrdersLikeSemVer) {
  // Each entry ranks strictly above the one before it.
  const std::vector<std::string_view> ascending = {
      "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.9", "1.0.0-alpha.10", "1.0.0-alpha.beta", "1.0.0-beta",
      "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.1", "1.2.0", "2.0.0", "10.0.0",
      "18446744073709551615.0.0"};
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    const auto a = parse_semantic_version(ascending[i]);
    const auto b = parse_semantic_version(ascending[i + 1]);
    // Stops before the dereferences below if either version failed to parse.
    ASSERT_TRUE(a && b) << ascending[i];
    EXPECT_LT(compare_precedence(*a, *b), 0) << ascending[i] << " < " << ascending[i + 1];
    // Both directions are checked, so a comparison that ignores its argument order cannot pass.
    EXPECT_GT(compare_precedence(*b, *a), 0) << ascending[i + 1] << " > " << ascending[i];
  }
  const auto huge = parse_semantic_version("1.0.0-100000000000000000000");
  const auto big = parse_semantic_version("1.0.0-99999999999999999999");
  // The larger number starts with the smaller digit, so plain text order would get this wrong, and
  // neither value fits in 64 bits.
  EXPECT_GT(compare_precedence(*huge, *big), 0);
  EXPECT_EQ(compare_precedence(*parse_semantic_version("1.2.3+a"), *parse_semantic_version("1.2.3+b")), 0);
  EXPECT_EQ(compare_precedence(*parse_semantic_version("1.2.3+a"), *parse_semantic_version("1.2.3")), 0);
}

}  // namespace
}  // namespace qor::updater
