#include "build_context.h"

#include <curl/curl.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "content_security_policy.h"
#include "qor/assets/embedded_assets.h"
#include "qor/assets/window_icon.h"
#include "permissions.h"
#include "qor/base/app_version.h"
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
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
  if (!url) throw std::runtime_error("out of memory parsing the development server address");
  std::string owned(text);
  if (curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), 0) != CURLUE_OK)
    throw std::runtime_error("development server address does not parse: " + owned);
  char* scheme = nullptr;
  char* host = nullptr;
  char* full = nullptr;
  bool ok = curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl_url_get(url.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK &&
            curl_url_get(url.get(), CURLUPART_URL, &full, 0) == CURLUE_OK;
  std::string scheme_text = scheme ? scheme : "";
  std::string result = full ? full : "";
  curl_free(scheme);
  curl_free(host);
  curl_free(full);
  if (!ok || (scheme_text != "http" && scheme_text != "https"))
    throw std::runtime_error("development server address does not parse: " + owned);
  return result;
}

shell::AppIdentity identity() {
  shell::AppIdentity id;
  id.product_name = kProductName;
  id.version = kVersion;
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
  ctx.csp = configured_policy();
  ctx.dev_url = parse_dev_url(kDevUrl);
  ctx.frontend_dist = kFrontendDist;
  for (std::string_view icon : kBundleIcons) ctx.bundle_icons.emplace_back(icon);
  ctx.manifests = permission_manifests();
  ctx.capabilities = capabilities();
  ctx.grants = resolve_grants(ctx.manifests, ctx.capabilities);
  ctx.app_has_manifest = true;

  const assets::WindowIcon icon = assets::window_icon();
  ctx.window_icon.width = icon.width;
  ctx.window_icon.height = icon.height;
  ctx.window_icon.pixels.assign(icon.rgba.begin(), icon.rgba.end());
  ctx.assets = &assets::embedded_assets();
  return ctx;
}

}  // namespace qor::host
