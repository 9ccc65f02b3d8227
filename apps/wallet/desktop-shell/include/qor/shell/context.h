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
  virtual std::vector<std::string_view> page_digests(std::string_view key) const = 0;
  // Every key, in the table's order.
  virtual std::vector<std::string_view> keys() const = 0;
};

struct AppIdentity {
  std::string product_name;   // "QOR Wallet"
  std::string version;        // "0.2.20"
  std::string identifier;     // "network.qor.wallet"
  std::string package_name;   // "qor-wallet"
  std::string description;
  std::string authors;
};

struct WindowConfig {
  std::string label;   // "main"
  std::string url;     // "index.html"
  std::string title;
  int width = 0, height = 0;
  int min_width = 0, min_height = 0;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool decorations = true, visible = true, focus = true, center = false, fullscreen = false;
  bool maximized = false, always_on_top = false, zoom_hotkeys = false, devtools = false;
};

// One resolved grant: which windows (by label pattern) in which execution context may call a command.
struct Grant {
  bool local_only = true;                 // matches only pages of the shell's own local origin
  std::vector<std::string> window_labels; // exact labels; the compiled pattern matches the label alone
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
  std::string dev_url;              // development server address
  std::string frontend_dist;        // "../dist"
  std::vector<std::string> bundle_icons;
  RgbaImage window_icon;
  std::vector<CommandGrants> grants;     // the grant table, by command name
  bool app_has_manifest = true;          // application commands are checked too
  const AssetSource* assets = nullptr;   // static lifetime
};

// The page policy: the configured policy with the page's digests after 'self' in script-src.
std::string page_policy(const Context& ctx, std::string_view key);

}  // namespace qor::shell
