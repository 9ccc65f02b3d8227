/*
 * Turns one requested address into a complete answer of status, content type, policy and body. The
 * address is parsed and must belong to the local origin; the shell's own notice page is tried
 * first, then the asset table by path. Whatever yields no bytes ends as a plain-text 404 that
 * still carries the configured policy.
 */
#include "qor/shell/asset_response.h"

#include <array>
#include <utility>

#include "qor/shell/local_origin.h"
#include "qor/shell/web_process_end.h"

namespace qor::shell {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kTypes{{
    {".html", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".json", "application/json"},
    {".webmanifest", "application/manifest+json"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".ico", "image/x-icon"},
    {".wasm", "application/wasm"},
    {".txt", "text/plain; charset=utf-8"},
    {".woff2", "font/woff2"},
    {".map", "application/json"},
}};

bool ends_with(std::string_view s, std::string_view tail) {
  // The size test comes first: with a shorter `s` the subtraction would wrap around and substr
  // would throw.
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

}  // namespace

std::string_view content_type_for(std::string_view key) {
  // The whole suffix must match, dot and case included: "/app.mjs" misses ".js" and matches
  // ".mjs", while "/APP.JS" falls through to the generic type.
  for (const auto& [extension, type] : kTypes) {
    if (ends_with(key, extension)) return type;
  }
  return "application/octet-stream";
}

AssetResponse answer_asset_request(const Context& context, std::string_view address) {
  AssetResponse response;
  std::optional<std::vector<std::uint8_t>> bytes;
  const auto url = parse_url(address);
  const std::string path = url ? url->pathname() : std::string();
  // Answered before the table is touched, so this page is there even when `assets` is null.
  if (url && is_local_address(*url) && path == kDisplayStoppedPath) {
    const std::string page = display_stopped_page("/" + context.window.url);
    response.content_type = std::string(content_type_for(path));
    response.content_security_policy = std::string(display_stopped_policy());
    response.body.assign(page.begin(), page.end());
    return response;
  }
  if (url && is_local_address(*url) && context.assets != nullptr) bytes = context.assets->read(path);
  if (!bytes) {
    response.status = 404;
    response.content_type = "text/plain; charset=utf-8";
    response.content_security_policy = context.csp;
    const std::string_view text = "Not found";
    response.body.assign(text.begin(), text.end());
    return response;
  }
  response.content_type = std::string(content_type_for(path));
  // Pages carry their script digests; every other answer carries the configured policy, so that workers
  // run under it too.
  response.content_security_policy = ends_with(path, ".html") ? page_policy(context, path) : context.csp;
  response.body = std::move(*bytes);
  return response;
}

}  // namespace qor::shell
