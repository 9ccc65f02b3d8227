// The one result type: a value or an error, built from either side without naming the type.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "qor/base/result.h"

namespace qor {
namespace {

enum class Kind { unavailable, failed };

Result<int> halve(int n) {
  if (n % 2 != 0) return fail("odd number");
  return n / 2;
}

Result<void, Kind> check(bool good) {
  if (!good) return fail(Kind::failed);
  return {};
}

TEST(Result, CarriesTheValueOrTheErrorOfEitherKind) {
  const auto even = halve(8);
  ASSERT_TRUE(even.ok());
  EXPECT_EQ(*even, 4);
  const auto odd = halve(3);
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error(), "odd number");
  EXPECT_TRUE(check(true));
  EXPECT_EQ(check(false).error(), Kind::failed);
}

TEST(Result, MovesAValueThatCannotBeCopiedOut) {
  Result<std::unique_ptr<int>> made = std::make_unique<int>(7);
  ASSERT_TRUE(made);
  std::unique_ptr<int> taken = std::move(made).value();
  EXPECT_EQ(*taken, 7);
}

}  // namespace
}  // namespace qor
