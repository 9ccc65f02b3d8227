/*
 * Checks that StateMap holds one object per type, found by that type alone, and that adding a
 * second or asking for an absent one ends the process with exit code 101.
 */
#include <gtest/gtest.h>

#include "qor/shell/app.h"

namespace qor::shell {
namespace {

struct Ledger {
  int entries = 0;
};

TEST(StateMap, OneObjectPerTypeFoundByType) {
  StateMap state;
  state.manage(Ledger{3});
  state.emplace<std::string>("vault");
  EXPECT_EQ(state.get<Ledger>().entries, 3);
  EXPECT_EQ(&state.get<Ledger>(), &state.get<Ledger>());
  EXPECT_EQ(state.get<std::string>(), "vault");
}

TEST(StateMap, ASecondObjectOfATypeOrAMissingTypeIsFatal) {
  // The threadsafe style runs each death statement in a freshly started test process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        StateMap state;
        state.manage(Ledger{});
        state.manage(Ledger{});
      },
      ::testing::ExitedWithCode(101), "state of type qor::shell::.*Ledger is already managed");
  EXPECT_EXIT(
      {
        StateMap state;
        state.get<Ledger>();
      },
      ::testing::ExitedWithCode(101), "Ledger is not managed");
}

}  // namespace
}  // namespace qor::shell
