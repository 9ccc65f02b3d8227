// The bridge's first look at a relayed message: its size is read off the engine's value, so an oversized
// text is refused without being converted, and only a string is taken.
#include <gtest/gtest.h>

#include <jsc/jsc.h>

#include <string>

#include "bridge.h"
#include "qor/shell/bridge_message.h"

namespace qor::shell {
namespace {

class RelayedText : public ::testing::Test {
 protected:
  void TearDown() override { g_object_unref(context_); }
  JSCValue* string_of(const std::string& text) { return own(jsc_value_new_string(context_, text.c_str())); }
  JSCValue* own(JSCValue* value) {
    owned_.emplace_back(value, g_object_unref);
    return value;
  }
  JSCContext* context_ = jsc_context_new();
  std::vector<std::unique_ptr<JSCValue, decltype(&g_object_unref)>> owned_;
};

TEST_F(RelayedText, AStringUpToTheBoundIsTakenAndALongerOneIsNot) {
  EXPECT_EQ(relayed_text(string_of("{}")), "{}");
  const std::string at(kMaxBridgeMessage, 'x');
  EXPECT_EQ(relayed_text(string_of(at)), at);
  EXPECT_EQ(relayed_text(string_of(at + "x")), std::nullopt);
  EXPECT_EQ(relayed_text(string_of(std::string(std::size_t{64} << 20, 'x'))), std::nullopt);
  // The engine counts UTF-16 units: a text of wide characters passes here and meets the byte bound next.
  std::string wide;
  for (std::size_t i = 0; i < kMaxBridgeMessage; ++i) wide += "\xC3\xA4";
  const auto converted = relayed_text(string_of(wide));
  ASSERT_TRUE(converted);
  EXPECT_EQ(converted->size(), 2 * kMaxBridgeMessage);
  EXPECT_FALSE(read_bridge_message(*converted));
}

TEST_F(RelayedText, OnlyAStringIsTaken) {
  JSCValue* others[] = {own(jsc_value_new_number(context_, 5)), own(jsc_value_new_null(context_)),
                        own(jsc_value_new_undefined(context_)), own(jsc_value_new_boolean(context_, TRUE)),
                        own(jsc_value_new_object(context_, nullptr, nullptr)),
                        own(jsc_context_evaluate(context_, "({ length: 1, toString() { return '{}'; } })", -1))};
  for (JSCValue* value : others) EXPECT_EQ(relayed_text(value), std::nullopt);
}

}  // namespace
}  // namespace qor::shell
