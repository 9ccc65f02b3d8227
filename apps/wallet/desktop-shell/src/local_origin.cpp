#include "qor/shell/local_origin.h"

namespace qor::shell {

bool is_local_address(const ParsedUrl& url) {
  // The asset scheme is no special scheme, so its host is opaque: compared as written, without case
  // folding or percent-decoding.
  return url.scheme == kAssetScheme && url.host == kLocalHost;
}

bool is_local_page(std::string_view url) {
  const auto parsed = parse_url(url);
  return parsed && is_local_address(*parsed);
}

bool is_local_call(std::string_view document_origin, const std::optional<std::string>& view_url) {
  if (!view_url) return false;
  const auto caller = parse_url(document_origin);
  const auto shown = parse_url(*view_url);
  if (!caller || !shown || !is_local_address(*caller)) return false;
  return caller->scheme == shown->scheme && caller->host == shown->host && caller->port == shown->port;
}

}  // namespace qor::shell
