/*
 * Decodes standard padded base64 and accepts just one spelling for any given bytes. The text is
 * bounded by length before anything is allocated, decoded through a table, then encoded again and
 * compared with the input. An empty text gives an empty result.
 */
#include "qor/updater/update_base64.h"

#include <array>
#include <string>

namespace qor::updater {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Built at compile time. Bytes outside the alphabet, "=" included, map to -1, so the decoder needs
// a single test for them.
constexpr std::array<int, 256> decode_table() {
  std::array<int, 256> t{};
  for (auto& v : t) v = -1;
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int>(i);
  return t;
}
constexpr auto kDecode = decode_table();

std::string encode(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t v = static_cast<std::uint32_t>(bytes[i]) << 16;
    if (n > 1) v |= static_cast<std::uint32_t>(bytes[i + 1]) << 8;
    if (n > 2) v |= bytes[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    // One leftover byte gives two characters and "==", two give three characters and "=".
    out += n > 1 ? kAlphabet[(v >> 6) & 63] : '=';
    out += n > 2 ? kAlphabet[v & 63] : '=';
  }
  return out;
}

}  // namespace

TextResult<std::vector<std::uint8_t>> decode_update_base64(std::string_view text, std::size_t limit) {
  // The bound rounds up to whole groups: a limit of 64 allows 4 * 22 = 88 characters. Unpadded,
  // those hold 66 bytes, which is why the decoded size is tested again below.
  if (text.size() > 4 * ((limit + 2) / 3)) return fail(kUpdateEncodingTooLong);
  if (text.size() % 4 != 0) return fail(kInvalidUpdateEncoding);
  std::size_t pad = 0;
  if (!text.empty() && text.back() == '=') pad = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  const std::size_t data_chars = text.size() - pad;
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < data_chars; ++i) {
    const int v = kDecode[static_cast<unsigned char>(text[i])];
    if (v < 0) return fail(kInvalidUpdateEncoding);  // "=" inside, white space, "-", "_", ...
    // Old bits fall off the top of acc, which does no harm: at most the lowest 12 bits are still
    // needed.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
    }
  }
  // The bits of the last data character that carry no data must be zero.
  if ((acc & ((1u << bits) - 1)) != 0) return fail(kInvalidUpdateEncoding);
  if (out.size() > limit) return fail(kNoncanonicalUpdateEncoding);
  if (encode(out) != text) return fail(kNoncanonicalUpdateEncoding);
  return out;
}

}  // namespace qor::updater
