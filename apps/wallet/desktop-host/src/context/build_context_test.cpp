/*
 * Pins the assembled context to literal values: identity, window options, policy, icons,
 * permission manifests and the resolved grants. The tests read one shared context and do not
 * change it, so their order does not matter. A deliberate change to a constant, a command or a
 * permission has to be repeated in the expected values here. The icon check also reads the source
 * tree, because the listed files must exist there.
 */
#include "build_context.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

namespace qor::host {
namespace {

const shell::Context& context() {
  // Built on first use and kept for the later tests. If build_context() throws, the static stays
  // uninitialised and the next caller tries again.
  static const shell::Context ctx = build_context();
  return ctx;
}

TEST(BuildContext, Identity) {
  const auto& id = context().identity;
  EXPECT_EQ(id.product_name, "QOR Wallet");
  // A new release number has to be entered here and in the three numeric checks below.
  EXPECT_EQ(id.version, "0.2.20");
  EXPECT_EQ(id.semver.major, 0u);
  EXPECT_EQ(id.semver.minor, 2u);
  EXPECT_EQ(id.semver.patch, 20u);
  // A version such as "0.2.20-rc.1" would fail here, since its suffix is parsed as a pre-release
  // part.
  EXPECT_TRUE(id.semver.pre_release.empty() && id.semver.build.empty());
  EXPECT_EQ(id.identifier, "network.qor.wallet");
  EXPECT_EQ(id.package_name, "qor-wallet");
  EXPECT_EQ(id.description, "Self-custodial wallet for the Qorvane Network");
  EXPECT_EQ(id.authors, "QOR");
}

TEST(BuildContext, MainWindow) {
  const auto& w = context().window;
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "QOR Wallet");
  EXPECT_EQ(w.width, 980);
  EXPECT_EQ(w.height, 800);
  EXPECT_EQ(w.min_width, 360);
  EXPECT_EQ(w.min_height, 640);
  // main_window() sets none of these options, so this list and the next pin the shell's defaults.
  // A changed default shows up here even though the host's own code stayed the same.
  for (bool on : {w.create, w.drag_drop_enabled, w.resizable, w.maximizable, w.minimizable, w.closable, w.focus,
                  w.focusable, w.visible, w.decorations, w.shadow, w.allow_link_preview, w.general_autofill_enabled})
    EXPECT_TRUE(on);
  for (bool off : {w.center, w.fullscreen, w.transparent, w.maximized, w.always_on_bottom, w.always_on_top,
                   w.visible_on_all_workspaces, w.content_protected, w.skip_taskbar, w.hidden_title,
                   w.accept_first_mouse, w.incognito, w.zoom_hotkeys, w.browser_extensions_enabled, w.use_https_scheme,
                   w.disable_input_accessory_view, w.javascript_disabled, w.devtools})
    EXPECT_FALSE(off);
  // One value that is set makes the whole condition true, so a failure here does not tell which
  // option it was.
  EXPECT_FALSE(w.x || w.y || w.max_width || w.max_height);
  EXPECT_FALSE(w.user_agent || w.theme || w.background_color || w.proxy_url || w.data_directory || w.parent);
}

TEST(BuildContext, ContentSecurityPolicyIsExact) {
  // The whole text is compared, so the order of directives and the single blanks count. The
  // literal pieces are joined without a separator, which is why each piece but the last ends in a
  // blank. The page policy test holds the same sources and has to change along with this one.
  EXPECT_EQ(context().csp,
            "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data: blob:; "
            "connect-src 'self' http://127.0.0.1:8545 http://localhost:8545 http://127.0.0.1:8790 "
            "http://localhost:8790 http://127.0.0.1:8791 http://localhost:8791 "
            "http://127.0.0.1:8800 "
            "http://localhost:8800 https:; worker-src 'self' blob:; object-src 'none'; base-uri 'none'; "
            "form-action 'self'");
}

TEST(BuildContext, BuildSettingsAndIcons) {
  const auto& ctx = context();
  EXPECT_EQ(ctx.dev_url, "http://127.0.0.1:5173/");
  EXPECT_EQ(ctx.frontend_dist, "../dist");
  EXPECT_EQ(ctx.bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                          "icons/128x128@2x.png", "icons/icon.icns",
                                                          "icons/icon.ico"}));
  // The icon paths are relative to the host's directory, not to the working directory of the test.
  for (const auto& icon : ctx.bundle_icons)
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::path(QOR_HOST_DIR) / icon)) << icon;
  EXPECT_EQ(ctx.window_icon.width, 32);
  EXPECT_EQ(ctx.window_icon.height, 32);
  // 32 × 32 pixels at four bytes each make 4096 bytes.
  EXPECT_EQ(ctx.window_icon.pixels.size(), 4096u);
  // A null pointer ends the test here, before the two lines below use it.
  ASSERT_NE(ctx.assets, nullptr);
  EXPECT_EQ(ctx.assets->keys().size(), 20u);
  EXPECT_TRUE(ctx.assets->read("/index.html"));
}

TEST(BuildContext, ManifestsDeclareAllowAndDenyPerCommand) {
  const auto& ctx = context();
  auto manifest = [&](std::string_view name) -> const shell::PermissionManifest& {
    auto it = std::find_if(ctx.manifests.begin(), ctx.manifests.end(), [&](auto& m) { return m.name == name; });
    EXPECT_NE(it, ctx.manifests.end()) << name;
    return *it;
  };
  const auto& app = manifest("__app-acl__");
  EXPECT_FALSE(app.default_set);
  EXPECT_TRUE(app.sets.empty());
  EXPECT_FALSE(app.has_global_scope_schema);
  // Fourteen commands with an allow and a deny permission each make 28. The pairs alternate, so
  // even indexes allow and odd ones deny, and index 27 is the deny of the last command. The
  // assertion also keeps the fixed indexes below within range.
  ASSERT_EQ(app.permissions.size(), 28u);
  EXPECT_EQ(app.permissions[0].identifier, "allow-keystore-load");
  EXPECT_EQ(app.permissions[0].allow, std::vector<std::string>{"keystore_load"});
  EXPECT_TRUE(app.permissions[0].deny.empty());
  EXPECT_EQ(app.permissions[1].identifier, "deny-keystore-load");
  EXPECT_EQ(app.permissions[1].deny, std::vector<std::string>{"keystore_load"});
  EXPECT_EQ(app.permissions[27].identifier, "deny-update-health");

  const auto& device = manifest("qor-device");
  // The default set is tested for presence before it is dereferenced.
  ASSERT_TRUE(device.default_set);
  EXPECT_EQ(device.default_set->identifier, "default");
  // The set exists but is empty, so referring to the plugin's default would grant none of its
  // commands.
  EXPECT_TRUE(device.default_set->permissions.empty());
  std::vector<std::string> names;
  for (const auto& p : device.permissions) names.push_back(p.identifier);
  // The comparison includes the order: commands in alphabetical order, each with allow before
  // deny.
  EXPECT_EQ(names, (std::vector<std::string>{"allow-status", "deny-status", "allow-vaultClear", "deny-vaultClear",
                                             "allow-vaultExport", "deny-vaultExport", "allow-vaultLoad",
                                             "deny-vaultLoad", "allow-vaultPick", "deny-vaultPick",
                                             "allow-vaultSave", "deny-vaultSave"}));
}

TEST(BuildContext, GrantTableHoldsTheNativeCommandsAndTheEventSubscription) {
  const auto& ctx = context();
  std::vector<std::string> commands;
  for (const auto& row : ctx.grants) {
    commands.push_back(row.command);
    EXPECT_TRUE(row.deny.empty()) << row.command;
    // Exactly one grant per command is required, which also makes the access to element 0 valid.
    ASSERT_EQ(row.allow.size(), 1u) << row.command;
    const shell::Grant& g = row.allow[0];
    // Each command is granted to local content in the window "main" only, with no webview named
    // separately and no scope attached.
    EXPECT_TRUE(g.local_only);
    EXPECT_EQ(g.window_labels, std::vector<std::string>{"main"});
    EXPECT_TRUE(g.webview_labels.empty());
    EXPECT_FALSE(g.scope);
  }
  // Sixteen rows in byte order of the command name: the fourteen application commands and the two
  // event commands. A command missing here has no row in the grant table, so a new one needs its
  // permission and an entry in this list.
  EXPECT_EQ(commands, (std::vector<std::string>{
                          "keystore_clear", "keystore_export", "keystore_load", "keystore_pick", "keystore_save",
                          "mining_start", "mining_stop", "plugin:event|listen", "plugin:event|unlisten",
                          "update_check", "update_download", "update_health", "update_install", "update_recover",
                          "update_save", "update_status"}));
  EXPECT_TRUE(ctx.app_has_manifest);

  // The capability grants core:default and the fourteen allow- permissions, nothing of qor-device, no deny-.
  ASSERT_EQ(ctx.capabilities.size(), 1u);
  const auto& cap = ctx.capabilities[0];
  EXPECT_TRUE(cap.local);
  EXPECT_EQ(cap.windows, std::vector<std::string>{"main"});
  EXPECT_TRUE(cap.webviews.empty());
  // core:default and the fourteen allow permissions make 15.
  EXPECT_EQ(cap.permissions.size(), 15u);
  EXPECT_EQ(cap.permissions[0], "core:default");
  for (const auto& p : cap.permissions) {
    // The search covers the whole identifier, so a deny permission written with a plugin prefix
    // would be found too.
    EXPECT_EQ(p.find("deny-"), std::string::npos) << p;
    EXPECT_EQ(p.find("qor-device"), std::string::npos) << p;
  }
  for (const auto& c : commands) EXPECT_EQ(c.find("qor-device"), std::string::npos) << c;
}

}  // namespace
}  // namespace qor::host
