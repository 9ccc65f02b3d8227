// The shell's own local origin: pages come from the asset scheme `qor` on host `qor.localhost`, and its
// http(s) form on the same host name is the second accepted local origin.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qor::shell {

inline constexpr std::string_view kAssetScheme = "qor";
inline constexpr std::string_view kLocalHost = "qor.localhost";
inline constexpr std::string_view kStartUrlPrefix = "qor://qor.localhost/";

// Scheme and host of an absolute URL as the URL parser gives them (lower-case scheme); the host is empty
// for addresses without one (about:blank, file:///x). Nothing when the text is no absolute URL.
struct UrlOrigin {
  std::string scheme;
  std::string host;
  std::string port;  // empty when none is given or it is the scheme's default
};
std::optional<UrlOrigin> parse_url_origin(std::string_view url);

// True for qor://qor.localhost/... and http(s)://qor.localhost[:port]/...
bool is_local_origin(const UrlOrigin& origin);
bool is_local_page(std::string_view url);

// True when the calling document's origin (as the page's `location.origin` gives it) is the shell's local
// origin and the same one the view shows now: a document on its way out cannot borrow its successor's.
bool is_local_call(std::string_view document_origin, const std::optional<std::string>& view_url);

}  // namespace qor::shell
