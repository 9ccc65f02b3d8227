// What a window does with an address it is asked to show: the window stays on the shell's own local
// content; a web address is handed to the user's default browser, anything else is dropped.
#pragma once

#include <string>
#include <string_view>

namespace qor::shell {

enum class NavigationStep { kShow, kOpenInBrowser, kDrop };

struct NavigationVerdict {
  NavigationStep step = NavigationStep::kDrop;
  std::string address;  // for kOpenInBrowser: the address as the URL parser writes it
};

// For a top-level navigation (link, redirect, script, form) in the window.
NavigationVerdict navigation_verdict(std::string_view address);
// For a request to open a new window (`target=_blank`, `window.open`): the shell opens none, so even a
// local address is dropped.
NavigationVerdict new_window_verdict(std::string_view address);
// True when the address is of exactly this origin ("scheme://host[:port]", as the URL parser writes it).
bool is_of_origin(std::string_view address, std::string_view origin);

}  // namespace qor::shell
