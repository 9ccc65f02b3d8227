// Canonical base64 of the envelope: the length bounds on both sides of each limit, the pad rules and the
// bits that carry no data.
#include <gtest/gtest.h>

#include "qor/updater/update_base64.h"

namespace qor::updater {
namespace {

struct Case {
  std::string text;
  std::size_t limit;
  std::string_view error;  // empty: decodes
  std::size_t bytes = 0;
};

TEST(UpdateBase64, BoundsPadAndCanonicalForm) {
  const std::string full(21844, 'A');
  const std::vector<Case> cases = {
      {full + "AA==", 16384, "", 16384},
      {full + "AAA=", 16384, kNoncanonicalUpdateEncoding},    // 16,385 bytes
      {full + "AAAA", 16384, kNoncanonicalUpdateEncoding},    // 16,386 bytes
      {full + "AAAAA", 16384, kUpdateEncodingTooLong},        // 21,849 characters
      {std::string(86, 'A') + "==", 64, "", 64},
      {std::string(88, 'A'), 64, kNoncanonicalUpdateEncoding},  // 66 bytes
      {std::string(84, 'A'), 64, "", 63},
      {std::string(89, 'A'), 64, kUpdateEncodingTooLong},
      {"", 64, "", 0},
      {"QQ", 64, kInvalidUpdateEncoding},       // pad missing
      {"QQ=", 64, kInvalidUpdateEncoding},
      {"QQ==QQ==", 64, kInvalidUpdateEncoding}, // pad inside
      {"Q===", 64, kInvalidUpdateEncoding},
      {"QR==", 64, kInvalidUpdateEncoding},     // bits without data set
      {"QUI=", 64, "", 2},
      {"QUJ=", 64, kInvalidUpdateEncoding},
      {"QU I=", 64, kInvalidUpdateEncoding},
      {"QUJD\nQUJD", 64, kInvalidUpdateEncoding},
      {"-_8=", 64, kInvalidUpdateEncoding},
      {"+/8=", 64, "", 2},
  };
  for (const auto& c : cases) {
    auto decoded = decode_update_base64(c.text, c.limit);
    if (c.error.empty()) {
      ASSERT_TRUE(decoded.ok()) << c.text.substr(0, 12) << " (" << c.text.size() << "): " << decoded.error();
      EXPECT_EQ(decoded.value().size(), c.bytes) << c.text.size();
    } else {
      ASSERT_FALSE(decoded.ok()) << c.text.substr(0, 12) << " (" << c.text.size() << ")";
      EXPECT_EQ(decoded.error(), c.error) << c.text.substr(0, 12) << " (" << c.text.size() << ")";
    }
  }
}

}  // namespace
}  // namespace qor::updater
