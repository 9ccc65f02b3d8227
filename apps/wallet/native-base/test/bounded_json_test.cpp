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

}  // namespace
}  // namespace qor
