/*
 * Feeds parse_semver fixed texts, comparing each part of the accepted ones and expecting an empty
 * result for the others.
 */
#include "semver.h"

#include <gtest/gtest.h>

namespace qor::host {
namespace {

TEST(SemVer, ParsesValidVersions) {
  // The seventeenth-century-long digits in a build part stay text, and "001" is allowed there;
  // 18446744073709551615 is the largest number that still fits.
  struct Case {
    std::string_view text;
    std::uint64_t major, minor, patch;
    std::string_view pre, build;
  } cases[] = {
      {"0.2.20", 0, 2, 20, "", ""},
      {"1.0.0-alpha.1", 1, 0, 0, "alpha.1", ""},
      {"1.0.0+20130313144700", 1, 0, 0, "", "20130313144700"},
      {"1.0.0-beta+exp.sha.5114f85", 1, 0, 0, "beta", "exp.sha.5114f85"},
      {"1.0.0-0A.is.legal", 1, 0, 0, "0A.is.legal", ""},
      {"18446744073709551615.0.0", 18446744073709551615ULL, 0, 0, "", ""},
      {"1.0.0+001", 1, 0, 0, "", "001"},
  };
  for (const Case& c : cases) {
    auto v = parse_semver(c.text);
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(v->major, c.major);
    EXPECT_EQ(v->minor, c.minor);
    EXPECT_EQ(v->patch, c.patch);
    EXPECT_EQ(v->pre_release, c.pre);
    EXPECT_EQ(v->build, c.build);
  }
}

TEST(SemVer, RefusesInvalidVersions) {
  // "-1.2.3" fails although "1.2.3" is a valid pre-release, because nothing is left before the
  // dash. The twenty-digit number is one above the largest that fits.
  for (std::string_view text : {"", "0.2", "0.2.20.1", "01.2.3", "1.02.3", "1.2.03", "v1.2.3", "1.2.3-", "1.2.3+",
                                "1.2.3-01", "1.2.3-a..b", "1.2.3-a_b", "1.2.3+a+b", " 1.2.3", "1.2.3 ", "-1.2.3",
                                "18446744073709551616.0.0", "1.2.x"}) {
    EXPECT_FALSE(parse_semver(text)) << text;
  }
}

}  // namespace
}  // namespace qor::host
