/*
 * Runs resolve_grants over the manifests of permission_manifests, with small capabilities made up
 * for each test. One test follows sets and single permissions to the finished rows, the other
 * feeds names and labels that must end in an exception.
 */
#include "permissions.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace qor::host {
namespace {

shell::Capability capability(std::vector<std::string> permissions, std::vector<std::string> windows = {"main"}) {
  shell::Capability c;
  c.identifier = "test";
  c.windows = std::move(windows);
  c.permissions = std::move(permissions);
  return c;
}

// The pointer refers into the table, so it is good only while the table lives.
const shell::CommandGrants* row(const std::vector<shell::CommandGrants>& table, std::string_view command) {
  for (const auto& r : table) if (r.command == command) return &r;
  return nullptr;
}

TEST(ResolveGrants, FollowsSetsAndPermissionsThroughTheManifests) {
  auto manifests = permission_manifests();
  auto table = resolve_grants(manifests, {capability({"core:default", "deny-keystore-pick", "qor-device:allow-status"})});
  // The default set brings listen and unlisten, and the other two permissions bring one command
  // each: 2 + 1 + 1 = 4.
  ASSERT_EQ(table.size(), 4u);
  EXPECT_EQ(row(table, "plugin:event|listen")->allow.size(), 1u);
  EXPECT_EQ(row(table, "plugin:event|unlisten")->allow.size(), 1u);
  EXPECT_TRUE(row(table, "keystore_pick")->allow.empty());
  EXPECT_EQ(row(table, "keystore_pick")->deny.size(), 1u);
  EXPECT_EQ(row(table, "plugin:qor-device|status")->allow.size(), 1u);
}

TEST(ResolveGrants, RefusesUnknownPermissionsAndPatternsThatDoNotCompile) {
  auto manifests = permission_manifests();
  // The first five cases fail in the permission lookup, the last three in the label check. The
  // device plug-in keeps its command spelling, so it knows "allow-vaultLoad" but not
  // "allow-vault-load".
  struct Case {
    std::vector<std::string> permissions, windows;
  } cases[] = {
      {{"allow-keystore_load"}, {"main"}},        // command name not turned into the permission name
      {{"allow-nothing"}, {"main"}},
      {{"nope:default"}, {"main"}},
      {{"core:event:allow-emit"}, {"main"}},
      {{"qor-device:allow-vault-load"}, {"main"}},
      {{"core:default"}, {""}},
      {{"core:default"}, {"main*"}},
      {{"core:default"}, {"ma in"}},
  };
  for (const Case& c : cases)
    EXPECT_THROW(resolve_grants(manifests, {capability(c.permissions, c.windows)}), std::runtime_error)
        << c.permissions[0] << " / " << c.windows[0];
}

}  // namespace
}  // namespace qor::host
