#include "qor/shell/local_origin.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace qor::shell {

namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

bool is_scheme_text(std::string_view s) {
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s.front()))) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::optional<UrlOrigin> parse_url_origin(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos || !is_scheme_text(url.substr(0, colon))) return std::nullopt;
  if (url.find_first_of(std::string_view("\0 \t\r\n", 5)) != std::string_view::npos) return std::nullopt;
  // Addresses without an authority (about:blank, data:) are absolute but have no host.
  if (url.substr(colon + 1, 2) != "//") return UrlOrigin{lower(url.substr(0, colon)), "", ""};

  std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
  if (!handle) return std::nullopt;
  std::string text(url);
  if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_NO_AUTHORITY) != CURLUE_OK) {
    return std::nullopt;
  }
  UrlOrigin origin;
  char* part = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_SCHEME, &part, 0) != CURLUE_OK) return std::nullopt;
  origin.scheme = part;
  curl_free(part);
  part = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_HOST, &part, 0) == CURLUE_OK) {
    origin.host = part;
    curl_free(part);
    part = nullptr;
  }
  if (curl_url_get(handle.get(), CURLUPART_PORT, &part, 0) == CURLUE_OK) {
    origin.port = part;
    curl_free(part);
  }
  if ((origin.scheme == "http" && origin.port == "80") || (origin.scheme == "https" && origin.port == "443")) {
    origin.port.clear();
  }
  return origin;
}

bool is_local_origin(const UrlOrigin& origin) {
  if (origin.host != kLocalHost) return false;
  return origin.scheme == kAssetScheme || origin.scheme == "http" || origin.scheme == "https";
}

bool is_local_page(std::string_view url) {
  auto origin = parse_url_origin(url);
  return origin && is_local_origin(*origin);
}

bool is_local_call(std::string_view document_origin, const std::optional<std::string>& view_url) {
  if (!view_url) return false;
  const auto caller = parse_url_origin(document_origin);
  const auto shown = parse_url_origin(*view_url);
  if (!caller || !shown || !is_local_origin(*caller)) return false;
  return caller->scheme == shown->scheme && caller->host == shown->host && caller->port == shown->port;
}

}  // namespace qor::shell
