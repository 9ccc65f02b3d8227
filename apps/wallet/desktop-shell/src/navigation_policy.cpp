#include "qor/shell/navigation_policy.h"

#include "qor/base/whatwg_url.h"
#include "qor/shell/local_origin.h"

#include <string>

namespace qor::shell {

namespace {

NavigationVerdict elsewhere(const std::optional<ParsedUrl>& url) {
  // Only web addresses leave the wallet; javascript:, file:, data: and the like go nowhere.
  if (url && (url->scheme == "http" || url->scheme == "https") && url->host && !url->host->empty()) {
    return {NavigationStep::kOpenInBrowser, url->href()};
  }
  return {NavigationStep::kDrop, ""};
}

}  // namespace

NavigationVerdict navigation_verdict(std::string_view address) {
  const auto url = parse_url(address);
  if (url && is_local_address(*url)) return {NavigationStep::kShow, ""};
  return elsewhere(url);
}

bool is_of_origin(std::string_view address, std::string_view origin) {
  const auto url = parse_url(address);
  if (!url || !url->host || url->host->empty()) return false;
  std::string own = url->scheme + "://" + *url->host;
  if (url->port) own += ":" + std::to_string(*url->port);
  return own == origin;
}

NavigationVerdict new_window_verdict(std::string_view address) {
  const auto url = parse_url(address);
  if (url && is_local_address(*url)) return {NavigationStep::kDrop, ""};
  return elsewhere(url);
}

}  // namespace qor::shell
