/*
 * Converts between bytes and their "0x" lower-case hex text. Both decoders share one fixed-size
 * template, which checks length and prefix before the digits and so decides which of two errors a
 * caller sees.
 */
#include "qor/base/hex.h"

#include <algorithm>

namespace qor {
namespace {

int lower_hex_digit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

template <std::size_t N>
Result<std::array<std::uint8_t, N>> decode_fixed(std::string_view text) {
  // Length is counted in bytes, so a multi-byte character among the digits fails as noncanonical.
  if (text.size() != 2 + 2 * N || text[0] != '0' || text[1] != 'x') {
    // An address needs 42 bytes of text and a hash 66. The size is tested first, so the two prefix
    // reads stay in range even for empty text.
    return fail(std::string(kInvalidFixedSizeHex));
  }
  std::array<std::uint8_t, N> out{};
  for (std::size_t i = 0; i < N; ++i) {
    const int hi = lower_hex_digit(static_cast<unsigned char>(text[2 + 2 * i]));
    const int lo = lower_hex_digit(static_cast<unsigned char>(text[3 + 2 * i]));
    if (hi < 0 || lo < 0) return fail(std::string(kNoncanonicalHex));
    // "a7" gives 10 << 4 | 7, which is 167.
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return out;
}

}  // namespace

Result<Address> decode_address_hex(std::string_view text) { return decode_fixed<20>(text); }

Result<Hash32> decode_hash_hex(std::string_view text) { return decode_fixed<32>(text); }

std::string to_prefixed_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 + 2 * bytes.size());
  out += "0x";
  for (const std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0f];
  }
  return out;
}

bool is_all_zero(std::span<const std::uint8_t> bytes) {
  // An empty span also counts as all zero.
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

}  // namespace qor
