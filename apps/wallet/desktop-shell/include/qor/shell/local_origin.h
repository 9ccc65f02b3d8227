// The shell's own local origin on this platform: pages come from the asset scheme `qor` on host
// `localhost` (`qor://localhost/index.html`). The http(s) form on the local host name `qor.localhost` is
// not served by this shell (whatever listens on loopback would answer it), so here it is not local.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "qor/base/whatwg_url.h"

namespace qor::shell {

inline constexpr std::string_view kAssetScheme = "qor";
inline constexpr std::string_view kLocalHost = "localhost";
inline constexpr std::string_view kStartUrlPrefix = "qor://localhost/";

// Scheme and host as the WHATWG URL parser gives them: the asset scheme with the host exactly
// `localhost`. The port, user, path, query and fragment are not looked at.
bool is_local_address(const ParsedUrl& url);
// The same for an address text; false when it is no absolute URL.
bool is_local_page(std::string_view url);

// True when the calling document's origin (as the page's `location.origin` gives it) is the shell's local
// origin and the same one the view shows now: a document on its way out cannot borrow its successor's.
bool is_local_call(std::string_view document_origin, const std::optional<std::string>& view_url);

}  // namespace qor::shell
