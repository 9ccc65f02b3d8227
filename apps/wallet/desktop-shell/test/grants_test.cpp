#include "qor/shell/grants.h"

#include <gtest/gtest.h>

#include "qor/shell/bridge_message.h"

namespace qor::shell {
namespace {

std::vector<CommandGrants> table() {
  Grant main_local{true, {"main"}, {}, std::nullopt};
  return {
      {"keystore_load", {main_local}, {}},
      {std::string(kEventListen), {main_local}, {}},
      {"denied_everywhere", {main_local}, {main_local}},
      {"remote_ok", {Grant{false, {"main"}, {}, std::nullopt}}, {}},
  };
}

struct Case {
  const char* command;
  const char* label;
  bool local;
  bool allowed;
};

TEST(CommandGrants, OnlyAnApplyingAllowWithoutAnApplyingDenyLetsACallThrough) {
  const Case cases[] = {
      {"keystore_load", "main", true, true},
      {"keystore_load", "main", false, false},       // a remote page in main
      {"keystore_load", "other", true, false},       // another window
      {"keystore_load", "Main", true, false},        // labels compare exactly
      {"plugin:event|listen", "main", true, true},
      {"plugin:qor-device|status", "main", true, false},  // declared nowhere in the table
      {"keystore_loa", "main", true, false},
      {"denied_everywhere", "main", true, false},
      {"remote_ok", "main", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.label);
    auto refusal = check_command_grant(table(), c.command, c.label, c.local);
    EXPECT_EQ(!refusal.has_value(), c.allowed);
    if (refusal) {
      EXPECT_NE(refusal->find(c.command), std::string::npos) << "the refusal names the command";
    }
  }
}

// A page-given name is echoed whole up to the echo bound; a longer one is cut, not copied into the answer.
TEST(CommandGrants, ARefusalCutsALongCommandName) {
  EXPECT_EQ(check_command_grant(table(), "keystore_lost", "main", true),
            "Command keystore_lost is not allowed for this window and page");
  const std::string long_name(64 * 1024 * 1024, 'k');
  EXPECT_EQ(check_command_grant(table(), long_name, "main", true),
            "Command " + std::string(kMaxEchoed, 'k') + "\u2026 is not allowed for this window and page");
}

}  // namespace
}  // namespace qor::shell
