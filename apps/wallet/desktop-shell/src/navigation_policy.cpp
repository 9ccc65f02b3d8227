#include "qor/shell/navigation_policy.h"

#include "qor/base/whatwg_url.h"
#include "qor/shell/local_origin.h"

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

NavigationVerdict new_window_verdict(std::string_view address) {
  const auto url = parse_url(address);
  if (url && is_local_address(*url)) return {NavigationStep::kDrop, ""};
  return elsewhere(url);
}

}  // namespace qor::shell
