#include "vault/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace qor::vault {
namespace {

bool valid(const std::string& s) { return is_valid_utf8({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}); }

TEST(Utf8, AcceptsWellFormedAndRefusesEveryIllFormedClass) {
  EXPECT_TRUE(valid(""));
  EXPECT_TRUE(valid("ascii {}"));
  EXPECT_TRUE(valid("\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"));  // ä € 😀 U+10FFFF
  EXPECT_FALSE(valid("\x80"));                  // lone continuation
  EXPECT_FALSE(valid("\xC3"));                  // cut short
  EXPECT_FALSE(valid("\xC0\xAF"));              // overlong
  EXPECT_FALSE(valid("\xE0\x80\xAF"));          // overlong
  EXPECT_FALSE(valid("\xED\xA0\x80"));          // surrogate
  EXPECT_FALSE(valid("\xF4\x90\x80\x80"));      // above U+10FFFF
  EXPECT_FALSE(valid("\xFF"));
  EXPECT_FALSE(valid("\xE2\x82"));              // a character cut at the end
}

}  // namespace
}  // namespace qor::vault
