// What a window does with an address it is asked to show: the window stays on the shell's own local
// content; a web address is handed to the user's default browser, anything else is dropped.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qor::shell {

// The longest web address handed to the browser, in bytes as the URL parser writes it. Chromium takes up
// to 2 MiB and Firefox about 1 MiB, but the hand-off gives the address to the browser as one argument
// of its command line, which Linux refuses beyond 128 KiB; no real link comes near 32 KiB, and one of
// that size costs the window nothing to copy.
inline constexpr std::size_t kMaxHandedAddress = 32 * 1024;
// The most of an address a dialog shows; one this short is shown whole and can be copied from there.
inline constexpr std::size_t kMaxShownAddress = 256;

// kRefuseLong: a web address longer than kMaxHandedAddress, handed to nobody.
enum class NavigationStep { kShow, kOpenInBrowser, kRefuseLong, kDrop };

struct NavigationVerdict {
  NavigationStep step = NavigationStep::kDrop;
  // kOpenInBrowser: the address as the URL parser writes it; kRefuseLong: that address as shown_address
  // gives it.
  std::string address;
  std::size_t length = 0;  // the parser's address in bytes, for both
};

// For a top-level navigation (link, redirect, script, form) in the window.
NavigationVerdict navigation_verdict(std::string_view address);
// For a request to open a new window (`target=_blank`, `window.open`): the shell opens none, so even a
// local address is dropped.
NavigationVerdict new_window_verdict(std::string_view address);
// An address as a dialog shows it: whole up to kMaxShownAddress bytes, else its first kMaxShownAddress
// bytes (whole UTF-8 characters) and "…".
std::string shown_address(std::string_view address);
// True when the address is of exactly this origin ("scheme://host[:port]", as the URL parser writes it).
bool is_of_origin(std::string_view address, std::string_view origin);

}  // namespace qor::shell
