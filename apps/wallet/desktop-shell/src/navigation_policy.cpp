#include "qor/shell/navigation_policy.h"

#include "qor/base/whatwg_url.h"
#include "qor/shell/local_origin.h"

#include <string>

namespace qor::shell {

namespace {

bool is_web(const std::optional<ParsedUrl>& url) {
  return url && (url->scheme == "http" || url->scheme == "https") && url->host && !url->host->empty();
}

// An address over the bound whose first kMaxHandedAddress bytes already read as a web address is refused
// without reading the rest: its scheme ends in those bytes, so it is no local address either, and the
// window copies no more of an address it hands to nobody. Anything else is read whole.
std::optional<NavigationVerdict> refused_unread(std::string_view address) {
  if (address.size() <= kMaxHandedAddress) return std::nullopt;
  const auto head = parse_url(address.substr(0, kMaxHandedAddress));
  if (!is_web(head)) return std::nullopt;
  return NavigationVerdict{NavigationStep::kRefuseLong, shown_address(head->href()), address.size()};
}

NavigationVerdict elsewhere(const std::optional<ParsedUrl>& url) {
  // Only web addresses leave the wallet; javascript:, file:, data: and the like go nowhere.
  if (is_web(url)) {
    std::string href = url->href();
    const std::size_t length = href.size();
    if (length > kMaxHandedAddress) return {NavigationStep::kRefuseLong, shown_address(href), length};
    return {NavigationStep::kOpenInBrowser, std::move(href), length};
  }
  return {NavigationStep::kDrop, "", 0};
}

}  // namespace

NavigationVerdict navigation_verdict(std::string_view address) {
  if (auto refused = refused_unread(address)) return *std::move(refused);
  const auto url = parse_url(address);
  if (url && is_local_address(*url)) return {NavigationStep::kShow, "", 0};
  return elsewhere(url);
}

std::string shown_address(std::string_view address) {
  if (address.size() <= kMaxShownAddress) return std::string(address);
  std::size_t end = kMaxShownAddress;
  // Back to the start of a character: a continuation byte is 10xxxxxx.
  while (end > 0 && (static_cast<unsigned char>(address[end]) & 0xC0) == 0x80) --end;
  return std::string(address.substr(0, end)) + "\u2026";
}

bool is_of_origin(std::string_view address, std::string_view origin) {
  const auto url = parse_url(address);
  if (!url || !url->host || url->host->empty()) return false;
  std::string own = url->scheme + "://" + *url->host;
  if (url->port) own += ":" + std::to_string(*url->port);
  return own == origin;
}

NavigationVerdict new_window_verdict(std::string_view address) {
  if (auto refused = refused_unread(address)) return *std::move(refused);
  const auto url = parse_url(address);
  if (url && is_local_address(*url)) return {NavigationStep::kDrop, "", 0};
  return elsewhere(url);
}

}  // namespace qor::shell
