// The bounded reader: values up to the limit read like the library's own, deeper ones are refused whole.
#include "qor/base/bounded_json.h"

#include <gtest/gtest.h>

#include <string>

namespace qor {
namespace {

std::string nested(int depth, char open, char close) { return std::string(depth, open) + std::string(depth, close); }

TEST(BoundedJson, ReadsUpToTheLimitAndRefusesDeeperOrBrokenText) {
  EXPECT_TRUE(read_bounded_json(nested(4, '[', ']'), 4));
  EXPECT_FALSE(read_bounded_json(nested(5, '[', ']'), 4));
  EXPECT_FALSE(read_bounded_json(std::string(1 << 20, '['), 64)) << "a MiB of openings is refused, not built";
  std::string objects;
  for (int i = 0; i < 5; ++i) objects += "{\"a\":";
  objects += "1" + std::string(5, '}');
  EXPECT_TRUE(read_bounded_json(objects, 5));
  EXPECT_FALSE(read_bounded_json(objects, 4));
  EXPECT_EQ(*read_bounded_json(" {\"a\":1,\"a\":2} ", 4), (nlohmann::json{{"a", 2}}));
  for (const char* broken : {"", "{", "[1,]", "1 2", "{\"a\":1}x", "\"\\ud800\""}) {
    EXPECT_FALSE(read_bounded_json(broken, 64)) << broken;
  }
}

// Every scalar, array and object counts, at any depth and also when a later duplicate replaces it.
TEST(BoundedJson, ACountLimitRefusesTextWithMoreValues) {
  struct Case {
    const char* text;
    std::size_t values;
  };
  const Case cases[] = {{"1", 1},          {"\"x\"", 1},  {"[]", 1}, {"[1,2]", 3}, {"[[],[],[]]", 4},
                        {"{\"a\":[{}]}", 3}, {"{\"a\":1,\"a\":2}", 3}};
  for (const auto& c : cases) {
    EXPECT_TRUE(read_bounded_json(c.text, 8, c.values)) << c.text;
    EXPECT_FALSE(read_bounded_json(c.text, 8, c.values - 1)) << c.text;
  }
  std::string many = "[";
  for (int i = 0; i < 1000000; ++i) many += "{},";
  many += "0]";
  EXPECT_FALSE(read_bounded_json(many, 8, 4096)) << "a million objects are refused, not built";
  EXPECT_TRUE(read_bounded_json(many, 8)) << "no count limit unless one is given";
}

// The library's lexer reads a NUL byte as the end of the input; the reader refuses it wherever it stands.
TEST(BoundedJson, ANulByteAnywhereRefusesTheText) {
  using namespace std::string_literals;
  for (const std::string& text : {"{\"a\":1}\0"s, "{\"a\":1}\0 garbage {"s, "\0{\"a\":1}"s, " \0 1"s, "[1,\0 2]"s,
                                  "\"a\0b\""s, "\0"s}) {
    EXPECT_FALSE(read_bounded_json(text, 64)) << nlohmann::json(text).dump();
  }
  EXPECT_EQ(*read_bounded_json("\"a\\u0000b\"", 64), nlohmann::json("a\0b"s)) << "an escaped NUL is a character";
}

}  // namespace
}  // namespace qor
