/*
 * Turns fixed constants and the results of the policy, permission, icon and asset code into one
 * shell::Context, returned by value. Constants that need parsing are checked on the way, so a bad
 * one throws and no half-filled context gets out. Each call builds a new context, but they all
 * point to the same asset table.
 */
#include "build_context.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "content_security_policy.h"
#include "qor/assets/embedded_assets.h"
#include "qor/assets/window_icon.h"
#include "permissions.h"
#include "qor/base/app_version.h"
#include "qor/base/whatwg_url.h"
#include "semver.h"

namespace qor::host {
namespace {

constexpr std::string_view kProductName = "QOR Wallet";
constexpr std::string_view kVersion = kAppVersion;
constexpr std::string_view kIdentifier = "network.qor.wallet";
constexpr std::string_view kPackageName = "qor-wallet";
constexpr std::string_view kDescription = "Self-custodial wallet for the Qorvane Network";
constexpr std::string_view kAuthors = "QOR";

constexpr std::string_view kDevUrl = "http://127.0.0.1:5173/";
constexpr std::string_view kFrontendDist = "../dist";
constexpr std::string_view kBundleIcons[] = {
    "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico",
};

// The development address goes through the same URL parser the host uses elsewhere; an address it
// refuses, or one without an http(s) scheme and a host, stops the context.
std::string parse_dev_url(std::string_view text) {
  const auto url = parse_url(text);
  if (!url || (url->scheme != "http" && url->scheme != "https") || !url->host || url->host->empty())
    throw std::runtime_error("development server address does not parse: " + std::string(text));
  // The parser's serialised form is returned, not the input, so an address written without a path
  // gains its final slash.
  return url->href();
}

shell::AppIdentity identity() {
  shell::AppIdentity id;
  id.product_name = kProductName;
  id.version = kVersion;
  // The version is kept both as text and as parsed numbers; "0.2.20" gives major 0, minor 2 and
  // patch 20.
  auto semver = parse_semver(kVersion);
  if (!semver) throw std::runtime_error("package version is no semantic version: " + std::string(kVersion));
  id.semver = *semver;
  id.identifier = kIdentifier;
  id.package_name = kPackageName;
  id.description = kDescription;
  id.authors = kAuthors;
  return id;
}

shell::WindowConfig main_window() {
  shell::WindowConfig w;  // every option not set here keeps the shell's default
  w.label = "main";
  w.url = "index.html";
  w.title = kProductName;
  w.width = 980;
  w.height = 800;
  w.min_width = 360;
  w.min_height = 640;
  return w;
}

}  // namespace

shell::Context build_context() {
  shell::Context ctx;
  ctx.identity = identity();
  ctx.window = main_window();
  // This is the base policy. The script digests of a page are added later, when the policy for
  // that page is requested.
  ctx.csp = configured_policy();
  ctx.dev_url = parse_dev_url(kDevUrl);
  ctx.frontend_dist = kFrontendDist;
  for (std::string_view icon : kBundleIcons) ctx.bundle_icons.emplace_back(icon);
  ctx.manifests = permission_manifests();
  ctx.capabilities = capabilities();
  // Grants are resolved from the two members filled just above, so this line has to stay after
  // them.
  ctx.grants = resolve_grants(ctx.manifests, ctx.capabilities);
  ctx.app_has_manifest = true;

  const assets::WindowIcon icon = assets::window_icon();
  ctx.window_icon.width = icon.width;
  ctx.window_icon.height = icon.height;
  // The pixels are copied, so the context owns its icon data.
  ctx.window_icon.pixels.assign(icon.rgba.begin(), icon.rgba.end());
  // Only a pointer is stored; the table is a function-local static that outlives the context.
  ctx.assets = &assets::embedded_assets();
  return ctx;
}

}  // namespace qor::host
