/*
 * Parses an absolute URL into its parts and writes them back in normalized form. parse_url trims
 * the input, then walks it once with a state machine that collects text in a buffer and hands it
 * to the part it belongs to. Host text goes through parse_host, which picks IPv6, opaque, IPv4 or
 * domain handling and returns the serialized form. Parts are percent-encoded as they are stored,
 * so pathname and href merely join them. A failure at any step makes the whole result empty.
 */
#include "qor/base/whatwg_url.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace qor {
namespace {

constexpr std::size_t npos = std::string::npos;

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_hex(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Needs a character that is_hex accepts. Setting bit 0x20 folds upper case to lower, so 'B' and
// 'b' both give 11.
int hex_value(int c) {
  if (is_digit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Used to drop a port that the scheme implies. "file" is special but has no default port.
std::optional<int> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// Special schemes take a backslash as a slash in authority and path, refuse an empty host unless
// they are "file", and have their host read as a domain or IPv4 address.
bool is_special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// Percent-encode sets, by their members beyond the C0 control set (below 0x20 and above 0x7e).
enum class EncodeSet { c0, fragment, query, special_query, path, userinfo };

// The larger sets build on the smaller: userinfo contains path, and path contains query. '%' is in
// none of them, so an escape already in the input is kept and not encoded twice.
bool in_set(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7e) return true;
  switch (set) {
    case EncodeSet::c0: return false;
    case EncodeSet::fragment: return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::query: return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::special_query: return in_set(c, EncodeSet::query) || c == '\'';
    case EncodeSet::path:
      return in_set(c, EncodeSet::query) || c == '?' || c == '`' || c == '{' || c == '}';
    case EncodeSet::userinfo:
      return in_set(c, EncodeSet::path) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
             (c >= '[' && c <= '^') || c == '|';
  }
  return true;
}

// Works on single bytes, so a two-byte UTF-8 character such as C3 A9 becomes "%C3%A9".
void append_encoded(std::string& out, unsigned char c, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  if (in_set(c, set)) {
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 15];
  } else {
    out += static_cast<char>(c);
  }
}

// A '%' without two hex digits after it stays as it is. There is one pass only: "%2541" gives
// "%41", not "A".
std::string percent_decode(std::string_view in) {
  std::string out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size() && is_hex(in[i + 1]) && is_hex(in[i + 2])) {
      out += static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2]));
      i += 2;
    } else {
      out += in[i];
    }
  }
  return out;
}

bool forbidden_host(unsigned char c) {
  switch (c) {
    case 0: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<': case '>':
    case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// Applied after percent-decoding, so a '%' still present, as from "a%2541", refuses the host.
bool forbidden_domain(unsigned char c) { return forbidden_host(c) || c <= 0x1f || c == '%' || c == 0x7f; }

// IPv6 (the text between the brackets).
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view in) {
  std::array<std::uint16_t, 8> address{};
  // piece is the index of the next 16-bit group to fill; compress, once set, is the index just
  // after the "::".
  int piece = 0;
  std::optional<int> compress;
  std::size_t p = 0;
  // Reads past the end give -1, which matches no character class, so looking ahead needs no
  // separate length check.
  auto at = [&](std::size_t i) -> int { return i < in.size() ? static_cast<unsigned char>(in[i]) : -1; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    // The "::" itself uses up one zero group, so in "::1" the 1 is first stored at index 1 and
    // moved to the end later.
    compress = ++piece;
  }
  while (at(p) != -1) {
    // All eight groups are filled and text is left over.
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      // With a second "::" the length of each gap would be ambiguous.
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && at(p) != -1 && is_hex(at(p))) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      // The digits just read as hex were the first decimal number of an embedded IPv4 address, so
      // go back and read them again as decimal.
      p -= static_cast<std::size_t>(length);
      // The IPv4 address fills two groups, so at least two must be free.
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != -1) {
        int v4 = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (at(p) == -1 || !is_digit(at(p))) return std::nullopt;
        while (at(p) != -1 && is_digit(at(p))) {
          const int n = at(p) - '0';
          if (v4 == -1) {
            v4 = n;
          } else if (v4 == 0) {
            // A first digit of 0 may not be followed by another digit: "0" passes, "01" does not.
            return std::nullopt;
          } else {
            v4 = v4 * 10 + n;
          }
          // Tested after each digit, so a long run of digits stops here before v4 can overflow.
          if (v4 > 255) return std::nullopt;
          ++p;
        }
        // Two numbers share one group: 192 then 168 gives 192 * 256 + 168 = 0xc0a8. The group is
        // complete after the second and the fourth number.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + v4);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    } else if (at(p) == ':') {
      ++p;
      // A single colon must be followed by another group, so "1:" is refused.
      if (at(p) == -1) return std::nullopt;
    } else if (at(p) != -1) {
      return std::nullopt;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // Moves the groups read after "::" to the end, last one first, leaving zeros in the gap. For
    // "1::2", compress is 2 and piece is 3, so one swap exchanges index 2 with index 7.
    int swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    // Without "::" all eight groups must be written out.
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& a) {
  // The first longest run of two or more zero pieces is written as "::".
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (a[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && a[j] == 0) ++j;
    // The strict comparison keeps the first of two equally long runs, and starting best_len at 1
    // leaves a lone zero written as "0".
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && a[i] == 0) continue;
    ignore0 = false;
    if (best == i) {
      // A group before the run has already written its own colon, so one more completes the "::".
      // At index 0 there is none and both are needed.
      out += (i == 0) ? "::" : ":";
      ignore0 = true;
      continue;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string piece;
    unsigned v = a[i];
    // The body runs at least once, so a zero group prints "0". Leading zeros are not written.
    do {
      piece.insert(piece.begin(), kHex[v & 15]);
      v >>= 4;
    } while (v != 0);
    out += piece;
    if (i != 7) out += ':';
  }
  return out + "]";
}

// An IPv4 number part: decimal, octal after a leading 0, hex after 0x. Values beyond 2^32 saturate.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view in) {
  // An empty part, as in "1..2", is no number.
  if (in.empty()) return std::nullopt;
  int radix = 10;
  if (in.size() >= 2 && in[0] == '0' && (in[1] == 'x' || in[1] == 'X')) {
    radix = 16;
    // "0x" with nothing after it passes and counts as 0, because the loop below then has no digits
    // to refuse.
    in.remove_prefix(2);
  } else if (in.size() >= 2 && in[0] == '0') {
    radix = 8;
    in.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (const char c : in) {
    int d;
    if (radix == 16 && is_hex(c)) {
      d = hex_value(c);
    } else if (is_digit(c) && c - '0' < radix) {
      d = c - '0';
    } else {
      return std::nullopt;
    }
    // The cap lies far above any valid address, so the range checks in parse_ipv4 still refuse the
    // number, while the multiplication cannot overflow however many digits follow.
    value = std::min<std::uint64_t>(value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d),
                                    std::uint64_t{1} << 40);
  }
  return value;
}

// Gives at least one part, even for empty input, so callers may use back(). "a." gives "a" and an
// empty part. The views point into the caller's text.
std::vector<std::string_view> split_dots(std::string_view in) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = in.find('.', start);
    parts.push_back(in.substr(start, dot == npos ? npos : dot - start));
    if (dot == npos) break;
    start = dot + 1;
  }
  return parts;
}

// Decides whether a host must be an IPv4 address, looking at the last label and ignoring one
// trailing dot. "a.0x4" is then refused by parse_ipv4 rather than kept as a domain.
bool ends_in_a_number(std::string_view in) {
  auto parts = split_dots(in);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  // Also catches digits that are no valid octal number, such as "09", so that they are refused and
  // not taken for a name.
  if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) { return is_digit(c); })) return true;
  return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view in) {
  auto parts = split_dots(in);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (const auto part : parts) {
    const auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // The last number fills all the bytes the others leave: with two parts it may use 24 bits, with
  // four only 8.
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return std::nullopt;
  std::uint64_t ipv4 = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return std::to_string(ipv4 >> 24) + "." + std::to_string((ipv4 >> 16) & 255) + "." +
         std::to_string((ipv4 >> 8) & 255) + "." + std::to_string(ipv4 & 255);
}

// Domain to ASCII: ASCII input is lower-cased and its punycode labels checked; other input goes
// through GLib's IDNA conversion.
std::optional<std::string> domain_to_ascii(const std::string& domain) {
  const bool ascii = std::all_of(domain.begin(), domain.end(), [](char c) { return (c & 0x80) == 0; });
  std::string out;
  if (ascii) {
    out.reserve(domain.size());
    for (const char c : domain) out += lower(c);
  } else {
    // The explicit length makes a NUL byte inside the text fail here. The conversion below takes a
    // C string and would stop at it.
    if (!g_utf8_validate(domain.data(), static_cast<gssize>(domain.size()), nullptr)) return std::nullopt;
    gchar* converted = g_hostname_to_ascii(domain.c_str());
    if (converted == nullptr) return std::nullopt;
    out = converted;
    g_free(converted);
    for (char& c : out) c = lower(c);
  }
  // Runs on the result of both branches, so labels that GLib produced are checked like those that
  // came in as ASCII.
  for (const auto label : split_dots(out)) {
    if (label.size() >= 4 && label.substr(0, 4) == "xn--") {
      const std::string text(label);
      // A punycode label must decode, and to something that is not plain ASCII.
      // A punycode label must decode to something that is not plain ASCII and encodes back to itself.
      gchar* unicode = g_hostname_to_unicode(text.c_str());
      bool valid = unicode != nullptr &&
                   std::any_of(unicode, unicode + std::strlen(unicode), [](char c) { return (c & 0x80) != 0; });
      if (valid) {
        gchar* back = g_hostname_to_ascii(unicode);
        // Compared without case, because only the ASCII form matters here.
        valid = back != nullptr && g_ascii_strcasecmp(back, text.c_str()) == 0;
        g_free(back);
      }
      g_free(unicode);
      if (!valid) return std::nullopt;
    }
  }
  return out;
}

std::optional<std::string> parse_host(std::string_view in, bool opaque) {
  if (!in.empty() && in.front() == '[') {
    // A lone "[" fails on its last character. IPv6 text in brackets is read the same way for
    // special and other schemes.
    if (in.back() != ']' || in.size() < 2) return std::nullopt;
    const auto v6 = parse_ipv6(in.substr(1, in.size() - 2));
    if (!v6) return std::nullopt;
    return serialize_ipv6(*v6);
  }
  // Hosts of non-special schemes are not decoded, lower-cased or read as IPv4; only control and
  // non-ASCII bytes are encoded.
  if (opaque) {
    std::string out;
    for (const char c : in) {
      if (forbidden_host(static_cast<unsigned char>(c))) return std::nullopt;
      append_encoded(out, static_cast<unsigned char>(c), EncodeSet::c0);
    }
    return out;
  }
  // Decoding comes first so that escaped letters are normalized too: "%41.com" becomes "a.com".
  const auto ascii = domain_to_ascii(percent_decode(in));
  if (!ascii || ascii->empty()) return std::nullopt;
  // The check follows the conversion, so it also sees forbidden characters that were escaped or
  // that IDNA mapping produced.
  for (const char c : *ascii) {
    if (forbidden_domain(static_cast<unsigned char>(c))) return std::nullopt;
  }
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

bool windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool normalized_windows_drive_letter(std::string_view s) { return windows_drive_letter(s) && s[1] == ':'; }

bool single_dot(std::string_view s) {
  return s == "." || s == "%2e" || s == "%2E";
}
// Takes a copy to lower-case it, so that every case mix of the escaped dots matches.
bool double_dot(std::string s) {
  for (char& c : s) c = lower(c);
  return s == ".." || s == ".%2e" || s == "%2e." || s == "%2e%2e";
}

}  // namespace

bool ParsedUrl::special() const { return is_special_scheme(scheme); }

// An empty last segment stands for a trailing slash: "a" and "" give "/a/". No segments give an
// empty path.
std::string ParsedUrl::pathname() const {
  if (opaque_path) return opaque;
  std::string out;
  for (const auto& s : segments) out += "/" + s;
  return out;
}

std::string ParsedUrl::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += *host;
    if (port) out += ":" + std::to_string(*port);
  } else if (!opaque_path && segments.size() > 1 && segments[0].empty()) {
    // Without a host, a path starting with an empty segment would print as "//" and be read back
    // as a host. The "/." keeps it a path.
    out += "/.";
  }
  out += pathname();
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::optional<ParsedUrl> parse_url(std::string_view raw) {
  // Leading and trailing C0 controls and spaces go; tabs and newlines go everywhere.
  std::size_t begin = 0, end = raw.size();
  while (begin < end && static_cast<unsigned char>(raw[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(raw[end - 1]) <= 0x20) --end;
  std::string input;
  for (std::size_t i = begin; i < end; ++i) {
    if (raw[i] != '\t' && raw[i] != '\n' && raw[i] != '\r') input += raw[i];
  }

  enum class State {
    scheme_start, scheme, special_authority_slashes, special_authority_ignore_slashes, path_or_authority,
    authority, host, port, file, file_slash, file_host, path_start, path, opaque_path, query, fragment
  };
  ParsedUrl url;
  State state = State::scheme_start;
  std::string buffer;
  // at_sign_seen and password_token_seen last through the whole authority, since user info may
  // arrive in several pieces, split at each '@'.
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  const auto n = static_cast<std::ptrdiff_t>(input.size());
  auto at = [&](std::ptrdiff_t i) -> int {
    return (i >= 0 && i < n) ? static_cast<unsigned char>(input[static_cast<std::size_t>(i)]) : -1;
  };

  // Each round gives one character, or -1 at the end, to the current state. A state that does --p
  // cancels the loop's ++p, so the next state sees the same character again.
  for (std::ptrdiff_t p = 0;; ++p) {
    const int c = at(p);
    const auto remaining = [&](std::ptrdiff_t k) { return at(p + k); };
    switch (state) {
      case State::scheme_start:
        if (c != -1 && is_alpha(c)) {
          buffer += lower(static_cast<char>(c));
          state = State::scheme;
        } else {
          return std::nullopt;  // no scheme, and there is no base
        }
        break;
      case State::scheme:
        if (c != -1 && (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.')) {
          buffer += lower(static_cast<char>(c));
        } else if (c == ':') {
          url.scheme = buffer;
          buffer.clear();
          if (url.scheme == "file") {
            state = State::file;
          } else if (url.special()) {
            state = State::special_authority_slashes;
          } else if (remaining(1) == '/') {
            state = State::path_or_authority;
            // Steps over the first slash; path_or_authority then looks at the one after it.
            ++p;
          } else {
            url.opaque_path = true;
            state = State::opaque_path;
          }
        } else {
          return std::nullopt;
        }
        break;
      case State::special_authority_slashes:
        if (c == '/' && remaining(1) == '/') {
          state = State::special_authority_ignore_slashes;
          ++p;
        } else {
          state = State::special_authority_ignore_slashes;
          --p;
        }
        break;
      case State::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') {
          state = State::authority;
          --p;
        }
        break;
      case State::path_or_authority:
        if (c == '/') {
          state = State::authority;
        } else {
          state = State::path;
          // The first slash is already consumed, and this character begins the first path segment.
          --p;
        }
        break;
      case State::authority:
        if (c == '@') {
          // An earlier '@' turned out to belong to the user info. For "a@b@c" the first round
          // stores "a", the second adds "%40b", and "c" is left as the host.
          if (at_sign_seen) buffer = "%40" + buffer;
          at_sign_seen = true;
          for (const char b : buffer) {
            // The first colon separates name and password; later ones are part of the password and
            // get encoded.
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_encoded(password_token_seen ? url.password : url.username, static_cast<unsigned char>(b),
                           EncodeSet::userinfo);
          }
          buffer.clear();
        } else if (c == -1 || c == '/' || c == '?' || c == '#' || (url.special() && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return std::nullopt;
          // The buffer holds text after the last '@', which is host and port. Going back by its
          // length, plus one for the loop's ++p, lets the host state read it from its start.
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::host;
        } else {
          buffer += static_cast<char>(c);
        }
        break;
      case State::host:
        // Colons inside brackets belong to an IPv6 address and do not start a port.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return std::nullopt;
          auto host = parse_host(buffer, !url.special());
          if (!host) return std::nullopt;
          url.host = std::move(*host);
          buffer.clear();
          state = State::port;
        } else if (c == -1 || c == '/' || c == '?' || c == '#' || (url.special() && c == '\\')) {
          --p;
          if (url.special() && buffer.empty()) return std::nullopt;
          auto host = parse_host(buffer, !url.special());
          if (!host) return std::nullopt;
          url.host = std::move(*host);
          buffer.clear();
          state = State::path_start;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer += static_cast<char>(c);
        }
        break;
      case State::port:
        if (c != -1 && is_digit(c)) {
          buffer += static_cast<char>(c);
        } else if (c == -1 || c == '/' || c == '?' || c == '#' || (url.special() && c == '\\')) {
          if (!buffer.empty()) {
            std::uint64_t port = 0;
            for (const char d : buffer) {
              port = port * 10 + static_cast<std::uint64_t>(d - '0');
              // Checked per digit, so the sum cannot overflow. Leading zeros do no harm: "0080" is
              // 80.
              if (port > 65535) return std::nullopt;
            }
            const auto def = default_port(url.scheme);
            if (def && static_cast<std::uint64_t>(*def) == port) {
              url.port.reset();
            } else {
              url.port = static_cast<std::uint16_t>(port);
            }
            buffer.clear();
          }
          state = State::path_start;
          --p;
        } else {
          return std::nullopt;
        }
        break;
      case State::file:
        url.scheme = "file";
        // Empty but present, so href still writes the "//" after "file:".
        url.host = "";
        if (c == '/' || c == '\\') {
          state = State::file_slash;
        } else {
          state = State::path;
          --p;
        }
        break;
      case State::file_slash:
        if (c == '/' || c == '\\') {
          state = State::file_host;
        } else {
          state = State::path;
          --p;
        }
        break;
      case State::file_host:
        if (c == -1 || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (windows_drive_letter(buffer)) {
            state = State::path;  // the buffer is kept and becomes the first segment
          } else if (buffer.empty()) {
            url.host = "";
            state = State::path_start;
          } else {
            auto host = parse_host(buffer, false);
            if (!host) return std::nullopt;
            url.host = (*host == "localhost") ? "" : std::move(*host);
            buffer.clear();
            state = State::path_start;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;
      case State::path_start:
        if (url.special()) {
          state = State::path;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          url.query = "";
          state = State::query;
        } else if (c == '#') {
          url.fragment = "";
          state = State::fragment;
        } else if (c != -1) {
          state = State::path;
          if (c != '/') --p;
        }
        break;
      case State::path:
        if (c == -1 || c == '/' || (url.special() && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (url.special() && c == '\\');
          if (double_dot(buffer)) {
            // A file path keeps a leading drive letter; like Node, only its first two characters are looked at.
            if (!(url.scheme == "file" && url.segments.size() == 1 &&
                  normalized_windows_drive_letter(std::string_view(url.segments[0]).substr(0, 2))) &&
                !url.segments.empty()) {
              url.segments.pop_back();
            }
            // A ".." at the end leaves a trailing slash: "/a/b/.." drops "b" and adds an empty
            // segment, giving "/a/". In "/a/../b" the next segment follows instead.
            if (!slash) url.segments.emplace_back();
          } else if (single_dot(buffer) && !slash) {
            // Likewise "/a/." becomes "/a/", while a "." followed by a slash adds nothing.
            url.segments.emplace_back();
          } else if (!single_dot(buffer)) {
            // The old spelling "C|" is stored as "C:", but only as the first segment of a file
            // path.
            if (url.scheme == "file" && url.segments.empty() && windows_drive_letter(buffer)) buffer[1] = ':';
            url.segments.push_back(buffer);
          }
          buffer.clear();
          if (c == '?') {
            url.query = "";
            state = State::query;
          } else if (c == '#') {
            url.fragment = "";
            state = State::fragment;
          }
        } else {
          // Since '%' is left as it is, an escaped dot such as "%2e" reaches the dot checks
          // unchanged.
          append_encoded(buffer, static_cast<unsigned char>(c), EncodeSet::path);
        }
        break;
      case State::opaque_path:
        if (c == '?') {
          url.query = "";
          state = State::query;
        } else if (c == '#') {
          url.fragment = "";
          state = State::fragment;
        } else if (c != -1) {
          append_encoded(url.opaque, static_cast<unsigned char>(c), EncodeSet::c0);
        }
        break;
      case State::query:
        if (c == '#') {
          url.fragment = "";
          state = State::fragment;
        } else if (c != -1) {
          append_encoded(*url.query, static_cast<unsigned char>(c),
                         url.special() ? EncodeSet::special_query : EncodeSet::query);
        }
        break;
      case State::fragment:
        if (c != -1) append_encoded(*url.fragment, static_cast<unsigned char>(c), EncodeSet::fragment);
        break;
    }
    // If a state stepped back at the end of input, p is below n here, and the loop goes on so that
    // the next state also sees the end and can finish its part.
    if (c == -1 && p >= n) break;
  }
  return url;
}

}  // namespace qor
