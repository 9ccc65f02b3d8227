// The fixed-size hex decoders with their two texts, and the encoder that writes any bytes back.
#include <gtest/gtest.h>

#include <string>

#include "qor/base/hex.h"

namespace qor {
namespace {

// Checks the decoders for 20-byte addresses and 32-byte hashes, and the encoder that feeds them.
// The table sends each text to the decoder its flag selects and compares the error text. The round
// trip encodes bytes and decodes them again, so there the two directions check each other.
const std::string k40(40, 'a');
const std::string k64(64, 'b');

TEST(MiningHex, DecodeTable) {
  struct Case {
    std::string text;
    bool address;
    const char* error;  // nullptr: decodes
  };
  const std::string upper_one = "0x" + std::string(39, 'a') + "A";
  // A length counted in bytes lets this text through to the digit check, hence the noncanonical
  // error. Counted in characters it would be 41 long and get the fixed-size error.
  const std::string non_ascii = "0x" + std::string(38, 'a') + "\xc3\xa4";  // 42 bytes, one 2-byte character
  const Case cases[] = {
      {"0x" + k40, true, nullptr},
      {upper_one, true, "Noncanonical mining hex value"},
      {"0X" + k40, true, "Invalid fixed-size mining hex value"},
      {"0x" + std::string(39, 'a'), true, "Invalid fixed-size mining hex value"},
      {"0x" + std::string(41, 'a'), true, "Invalid fixed-size mining hex value"},
      {"00" + k40, true, "Invalid fixed-size mining hex value"},
      {k40 + "aa", true, "Invalid fixed-size mining hex value"},
      {non_ascii, true, "Noncanonical mining hex value"},
      {"0x" + std::string(39, 'a') + "g", true, "Noncanonical mining hex value"},
      {"0x" + k64, false, nullptr},
      {"0x" + std::string(63, 'b'), false, "Invalid fixed-size mining hex value"},
      {"0x" + std::string(65, 'b'), false, "Invalid fixed-size mining hex value"},
      {"0x" + std::string(63, 'b') + "F", false, "Noncanonical mining hex value"},
      {"0x" + k40, false, "Invalid fixed-size mining hex value"},
      {"", false, "Invalid fixed-size mining hex value"},
  };
  for (const auto& c : cases) {
    // The error is read only after a failed decode; success becomes an empty string, which is also
    // what a null expected error turns into below.
    const std::string error = c.address ? (decode_address_hex(c.text) ? "" : decode_address_hex(c.text).error())
                                        : (decode_hash_hex(c.text) ? "" : decode_hash_hex(c.text).error());
    EXPECT_EQ(error, c.error ? c.error : "") << c.text;
  }
  EXPECT_TRUE(decode_address_hex("0x" + std::string(40, '0')).ok()) << "zero is the caller's concern";
}

TEST(MiningHex, EncoderRoundTrips) {
  // The bytes 0x00 and 0x0f show that a leading zero digit is kept.
  const std::uint8_t three[] = {0x00, 0x0f, 0xa0};
  EXPECT_EQ(to_prefixed_hex(three), "0x000fa0");
  EXPECT_EQ(to_prefixed_hex({}), "0x");
  Hash32 h;
  // The cast wraps the values: index 9 gives 264, stored as 8.
  for (std::size_t i = 0; i < h.size(); ++i) h[i] = static_cast<std::uint8_t>(i * 29 + 3);
  EXPECT_EQ(*decode_hash_hex(to_prefixed_hex(h)), h);
  Address a;
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<std::uint8_t>(255 - i * 7);
  EXPECT_EQ(to_prefixed_hex(a).size(), 42u);
  EXPECT_EQ(*decode_address_hex(to_prefixed_hex(a)), a);
}

}  // namespace
}  // namespace qor
