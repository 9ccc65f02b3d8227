// libFuzzer target for the origin reading: the bytes as an address shown in the window, and split at the
// first line feed into a calling document's origin and the view's address. What is local is always
// shown, what goes to the browser is again a web address, and a local call comes from a local document.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "qor/base/whatwg_url.h"
#include "qor/shell/local_origin.h"
#include "qor/shell/navigation_policy.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qor::shell;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const bool local = is_local_page(bytes);
  const auto navigation = navigation_verdict(bytes);
  const auto new_window = new_window_verdict(bytes);
  if (local != (navigation.step == NavigationStep::kShow)) __builtin_trap();
  if (new_window.step == NavigationStep::kShow) __builtin_trap();  // the shell opens no second window
  for (const auto& verdict : {navigation, new_window}) {
    if (verdict.step != NavigationStep::kOpenInBrowser) continue;
    if (verdict.address.size() > kMaxHandedAddress) __builtin_trap();
    const auto handed = qor::parse_url(verdict.address);
    if (!handed || (handed->scheme != "http" && handed->scheme != "https") || is_local_address(*handed)) __builtin_trap();
  }
  const auto split = bytes.find('\n');
  if (split != std::string_view::npos) {
    const std::string_view document = bytes.substr(0, split);
    const std::string view(bytes.substr(split + 1));
    if (is_local_call(document, view) && (!is_local_page(document) || !is_local_page(view))) __builtin_trap();
  }
  return 0;
}
