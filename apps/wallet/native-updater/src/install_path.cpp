/*
 * Breaks a path into a prefix, a rooted flag and a list of components, working on the text alone
 * without asking the file system. The path style picks the Windows or POSIX parser; the name and
 * equality tests use the parsed form, while the absolute test looks only at the first characters.
 * A ".." stays an ordinary component and is never resolved, so "/a/../b" and "/b" are different
 * paths.
 */
#include "qor/updater/install_path.h"

#include <string>
#include <vector>

namespace qor::updater {
namespace {

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The components are views into the parsed text, which must outlive this value; the prefix owns
// its characters because it may be rewritten.
struct Parsed {
  std::string prefix;  // normalised: drive letter upper-cased, UNC server and share kept as written
  bool rooted = false;
  std::vector<std::string_view> components;
};

// The loop runs one step past the end so that the last part is flushed without a trailing
// separator. Empty parts are dropped, so "a//b/." gives "a" and "b", plus "." when keep_dots is
// set.
std::vector<std::string_view> split(std::string_view s, bool (*is_sep)(char), bool keep_dots) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || is_sep(s[i])) {
      const auto part = s.substr(start, i - start);
      if (!part.empty() && (keep_dots || part != ".")) out.push_back(part);
      start = i + 1;
    }
  }
  return out;
}

bool windows_sep(char c) { return c == '\\' || c == '/'; }
bool backslash(char c) { return c == '\\'; }
bool slash(char c) { return c == '/'; }

Parsed parse_windows(std::string_view p) {
  Parsed out;
  // Must come before the general double-separator case, which would also match this prefix but
  // would split at "/" and drop "." components.
  if (p.size() >= 4 && p.substr(0, 4) == "\\\\?\\") {
    // Extended length: only "\" separates and every component counts, "." included.
    auto rest = p.substr(4);
    auto parts = split(rest, backslash, true);
    out.rooted = true;
    if (!parts.empty() && parts[0].size() == 2 && is_letter(parts[0][0]) && parts[0][1] == ':') {
      // Clearing bit 0x20 upper-cases an ASCII letter ('c' 0x63 becomes 'C' 0x43); it relies on
      // the is_letter test before it.
      out.prefix = std::string("\\\\?\\") + static_cast<char>(parts[0][0] & ~0x20) + ":";
      parts.erase(parts.begin());
    } else if (!parts.empty() && parts[0] == "UNC" && parts.size() >= 3) {
      out.prefix = "\\\\?\\UNC\\" + std::string(parts[1]) + "\\" + std::string(parts[2]);
      parts.erase(parts.begin(), parts.begin() + 3);
    } else if (!parts.empty()) {
      out.prefix = "\\\\?\\" + std::string(parts[0]);
      parts.erase(parts.begin());
    }
    out.components = std::move(parts);
    return out;
  }
  if (p.size() >= 3 && windows_sep(p[0]) && windows_sep(p[1]) && !windows_sep(p[2])) {
    // Dots are kept at first because a leading "." marks a device path; later ones are filtered
    // out below. The third character is no separator, so parts[0] exists.
    auto parts = split(p.substr(2), windows_sep, true);
    out.rooted = true;
    if (parts[0] == "." || parts[0] == "?") {  // device namespace: the device name is the prefix
      out.prefix = "\\\\.\\" + (parts.size() > 1 ? std::string(parts[1]) : std::string());
      parts.erase(parts.begin(), parts.begin() + std::min<std::size_t>(2, parts.size()));
    } else {
      out.prefix = "\\\\" + std::string(parts[0]) + "\\" + (parts.size() > 1 ? std::string(parts[1]) : std::string());
      parts.erase(parts.begin(), parts.begin() + std::min<std::size_t>(2, parts.size()));
    }
    std::vector<std::string_view> kept;
    for (auto part : parts) {
      if (part != ".") kept.push_back(part);
    }
    out.components = std::move(kept);
    return out;
  }
  if (p.size() >= 2 && is_letter(p[0]) && p[1] == ':') {
    out.prefix = std::string(1, static_cast<char>(p[0] & ~0x20)) + ":";
    p.remove_prefix(2);
  }
  // With the drive removed, "C:x" is not rooted and "C:\x" is, which keeps the two unequal in
  // same_path.
  out.rooted = !p.empty() && windows_sep(p[0]);
  out.components = split(p, windows_sep, false);
  return out;
}

Parsed parse_posix(std::string_view p) {
  Parsed out;
  out.rooted = !p.empty() && p[0] == '/';
  out.components = split(p, slash, false);
  return out;
}

Parsed parse(PathStyle style, std::string_view p) { return style == PathStyle::windows ? parse_windows(p) : parse_posix(p); }

}  // namespace

bool is_absolute_path(PathStyle style, std::string_view p) {
  if (style == PathStyle::posix) return !p.empty() && p[0] == '/';
  if (p.size() >= 3 && is_letter(p[0]) && p[1] == ':' && windows_sep(p[2])) return true;
  // Covers UNC, device and extended-length forms alike, as "?" and "." are also non-separators.
  return p.size() >= 3 && windows_sep(p[0]) && windows_sep(p[1]) && !windows_sep(p[2]);
}

bool ends_in_name(PathStyle style, std::string_view p) {
  // Trailing separators and "." components are no components of their own.
  const auto parsed = parse(style, p);
  return !parsed.components.empty() && parsed.components.back() != "..";
}

bool same_path(PathStyle style, std::string_view a, std::string_view b) {
  if (a == b) return true;
  const auto x = parse(style, a);
  const auto y = parse(style, b);
  // For example, "c:/a//b/" and "C:\a\b" both parse to prefix "C:", rooted, with components "a"
  // and "b".
  return x.prefix == y.prefix && x.rooted == y.rooted && x.components == y.components;
}

}  // namespace qor::updater
