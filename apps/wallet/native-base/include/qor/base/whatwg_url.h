// The part of the WHATWG URL Standard that our address checks need: the basic URL
// parser for absolute URLs (no base), host parsing (domains, IPv4 shorthands, IPv6) and serialization.
// Checked against Node's URL by a differential test.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qor {

struct ParsedUrl {
  std::string scheme;    // lower case
  std::string username;  // percent-encoded
  std::string password;
  std::optional<std::string> host;  // serialized: domain, dotted IPv4, "[...]" IPv6, or opaque
  std::optional<std::uint16_t> port;  // absent for the scheme's default port
  bool opaque_path = false;
  std::string opaque;                 // the path when opaque
  std::vector<std::string> segments;  // the path otherwise
  std::optional<std::string> query;     // present, possibly empty, after "?"
  std::optional<std::string> fragment;  // present, possibly empty, after "#"

  bool special() const;
  std::string pathname() const;
  std::string href() const;
};

// Nothing when the text is no absolute URL.
std::optional<ParsedUrl> parse_url(std::string_view input);

}  // namespace qor
