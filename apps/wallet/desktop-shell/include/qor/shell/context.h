// The application context the shell is built from: identity, the one window, the content security
// policy, icons, the command grants and the embedded asset table. Built once by the host, then read-only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qor::shell {

// The embedded front end; implemented by the table the build generates from the built wallet.
class AssetSource {
 public:
  virtual ~AssetSource() = default;
  // Decompressed bytes of the file under `key` ("/index.html"), in a fresh buffer; nothing when no such key.
  virtual std::optional<std::vector<std::uint8_t>> read(std::string_view key) const = 0;
  // Digests that apply to the page under `key`: the common script digests, then the page's own.
  // Empty for a key that is no page of the table.
  virtual std::vector<std::string_view> page_digests(std::string_view key) const = 0;
  // Every key, in the table's order.
  virtual std::vector<std::string_view> keys() const = 0;
};

// Semantic Versioning 2.0.0 parts of a version text.
struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre_release;  // without the leading "-"; empty when none
  std::string build;        // without the leading "+"; empty when none
};

struct AppIdentity {
  std::string product_name;   // "QOR Wallet"
  std::string version;        // "0.2.20"
  SemVer semver;              // `version`, parsed
  std::string identifier;     // "network.qor.wallet"
  std::string package_name;   // "qor-wallet"
  std::string description;
  std::string authors;
};

enum class TitleBarStyle { kVisible };    // the default style
enum class ScrollBarStyle { kDefault };

// The window options. The ones configured are set by the host; every other keeps the shell's default.
struct WindowConfig {
  std::string label;   // "main"
  std::string url;     // "index.html"
  std::string title;
  int width = 0, height = 0;
  int min_width = 0, min_height = 0;

  // On by default.
  bool create = true, drag_drop_enabled = true;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool decorations = true, visible = true, focus = true, focusable = true, shadow = true;
  bool allow_link_preview = true, general_autofill_enabled = true;

  // Off by default.
  bool center = false, fullscreen = false, transparent = false, maximized = false;
  bool always_on_bottom = false, always_on_top = false, visible_on_all_workspaces = false;
  bool content_protected = false, skip_taskbar = false, hidden_title = false, accept_first_mouse = false;
  bool incognito = false, zoom_hotkeys = false, browser_extensions_enabled = false;
  bool use_https_scheme = false;  // pages come from the plain HTTP form of the local origin
  bool disable_input_accessory_view = false;
  bool javascript_disabled = false;
  bool devtools = false;          // not set: the shell offers no inspector in a release build

  // Not set: the system or the shell chooses.
  std::optional<int> x, y, max_width, max_height;
  std::optional<std::string> user_agent, theme, background_color, proxy_url, data_directory, parent;
  std::optional<bool> prevent_overflow, background_throttling;

  TitleBarStyle title_bar_style = TitleBarStyle::kVisible;
  ScrollBarStyle scroll_bar_style = ScrollBarStyle::kDefault;
};

// A permission: the command names it allows and the ones it denies.
struct Permission {
  std::string identifier;             // "allow-keystore-load"
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

struct PermissionSet {
  std::string identifier;             // "default"
  std::string description;
  std::vector<std::string> permissions;
};

// One manifest per plug-in name ("__app-acl__" for the application's own commands).
struct PermissionManifest {
  std::string name;
  std::optional<PermissionSet> default_set;
  std::vector<Permission> permissions;
  std::vector<PermissionSet> sets;
  bool has_global_scope_schema = false;
};

// A capability as configured: which windows, in which context, get which permissions.
struct Capability {
  std::string identifier;
  bool local = true;                         // pages of the shell's own local origin only
  std::vector<std::string> windows;          // window-label patterns
  std::vector<std::string> webviews;         // webview-label patterns
  std::vector<std::string> permissions;      // "core:default", "allow-keystore-load", ...
};

// One resolved grant: which windows (by label pattern) in which execution context may call a command.
struct Grant {
  bool local_only = true;                  // matches only pages of the shell's own local origin
  std::vector<std::string> window_labels;  // exact labels; the compiled pattern matches the label alone
  std::vector<std::string> webview_labels; // none in this configuration
  std::optional<std::size_t> scope;        // scope reference; none in this configuration
};

struct CommandGrants {
  std::string command;            // "keystore_load", or "plugin:event|listen" for the shell's own
  std::vector<Grant> allow;
  std::vector<Grant> deny;
};

struct RgbaImage {
  int width = 0, height = 0;
  std::vector<std::uint8_t> pixels;  // rows top to bottom, RGBA
};

struct Context {
  AppIdentity identity;
  WindowConfig window;
  std::string csp;                  // the configured policy, directives in order
  std::string dev_url;              // development server address, as parsed
  std::string frontend_dist;        // "../dist"
  std::vector<std::string> bundle_icons;
  RgbaImage window_icon;
  std::vector<PermissionManifest> manifests;
  std::vector<Capability> capabilities;
  std::vector<CommandGrants> grants;     // the grant table, sorted by command name
  bool app_has_manifest = true;          // application commands are checked too
  const AssetSource* assets = nullptr;   // static lifetime
};

// The page policy: the configured policy with the page's digests after 'self' in script-src.
// Keys that name no page (not ending in ".html") get the configured policy unchanged.
std::string page_policy(const Context& ctx, std::string_view key);

}  // namespace qor::shell
