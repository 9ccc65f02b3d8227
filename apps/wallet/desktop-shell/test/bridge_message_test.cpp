// Reading what the relay hands over: well-formed calls become typed values; every other form is refused
// with the page's texts, deep nesting included, without building it.
#include "qor/shell/bridge_message.h"

#include <gtest/gtest.h>

namespace qor::shell {
namespace {

using nlohmann::json;

std::string relayed(const std::string& call, const json& origin = "qor://localhost") {
  return json{{"origin", origin}, {"call", call}}.dump();
}

TEST(BridgeMessage, AWellFormedCallKeepsItsOriginIdCommandAndArguments) {
  auto call = read_bridge_message(relayed(R"({"id":7,"command":"keystore_save","args":{"json":"{}"},"options":null})"));
  ASSERT_TRUE(call) << call.error().text;
  EXPECT_EQ(call->origin, "qor://localhost");
  EXPECT_EQ(call->id, 7);
  EXPECT_EQ(call->command, "keystore_save");
  EXPECT_EQ(call->args, (json{{"json", "{}"}}));
  auto bare = read_bridge_message(relayed(R"({"id":1,"command":"keystore_load"})"));
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->args, json::object());
  // Arguments of another type go on to the command, which answers its own argument error.
  auto listed = read_bridge_message(relayed(R"({"id":2,"command":"keystore_save","args":[1]})"));
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->args, json::array({1}));
}

TEST(BridgeMessage, HostileMessagesAreRefusedWithTheMalformedText) {
  struct Case {
    std::string message;
    std::optional<std::int64_t> id;  // the id the refusal is answered under
  };
  const std::string deep(1 << 20, '[');
  const Case cases[] = {
      {"", std::nullopt},
      {"not json", std::nullopt},
      {R"(["qor://localhost","{}"])", std::nullopt},
      {R"({"origin":"qor://localhost"})", std::nullopt},
      {R"({"origin":1,"call":"{\"id\":1,\"command\":\"x\"}"})", std::nullopt},
      {R"({"origin":"qor://localhost","call":{"id":1,"command":"x"}})", std::nullopt},
      {relayed("1"), std::nullopt},
      {relayed("[]"), std::nullopt},
      {relayed("null"), std::nullopt},
      {relayed(R"({"command":"keystore_load"})"), std::nullopt},
      {relayed(R"({"id":null,"command":"keystore_load"})"), std::nullopt},
      {relayed(R"({"id":"1","command":"keystore_load"})"), std::nullopt},
      {relayed(R"({"id":true,"command":"keystore_load"})"), std::nullopt},
      {relayed(R"({"id":1.5,"command":"keystore_load"})"), std::nullopt},
      {relayed(R"({"id":[1],"command":"keystore_load"})"), std::nullopt},
      {relayed(R"({"id":{"n":1},"command":"keystore_load"})"), std::nullopt},
      {relayed(R"({"id":18446744073709551615,"command":"keystore_load"})"), std::nullopt},
      {relayed(R"({"id":3})"), 3},
      {relayed(R"({"id":4,"command":5})"), 4},
      // A call refused for its text is answered under the id it gave before the text went wrong, so
      // the page's caller is not left waiting for ever.
      {relayed(R"({"id":5,"command":"keystore_save","args":)" + deep), 5},
      {relayed(deep), std::nullopt},
      {relayed(R"({"id":6,"command":"x","args":)" + std::string(40, '[') + std::string(40, ']') + "}"), 6},
      {relayed(R"({"id":7,"command":"keystore_save","args":{"json":"\ud800"}})"), 7},
      {relayed(R"({"id":8,"command":"mining_stop","args":{"sessionId":"a\udc00"}})"), 8},
      {relayed(R"({"id":9,"command":"keystore_save","args":{"json":"x"})"), 9},
      {relayed(R"({"command":"keystore_save","args":{"id":10,"json":"\ud800"}})"), std::nullopt},
      {relayed(R"({"id":11,"id":"11","command":"keystore_save","args":"\ud800"})"), std::nullopt},
      {relayed(R"({"id":{"id":12},"command":"keystore_save","args":"\ud800"})"), std::nullopt},
      {relayed(R"({"id":18446744073709551615,"command":"x","args":"\ud800"})"), std::nullopt},
      {relayed(R"([{"id":13},"\ud800"])"), std::nullopt},
      // A NUL byte, which the JSON library's lexer would take for the end of the text.
      {relayed(R"({"id":14,"command":"keystore_load"})" + std::string("\0 x {", 5)), 14},
      {relayed(R"({"id":15,"command":"keystore_load"})") + std::string(1, '\0'), std::nullopt},
      {std::string(1, '\0') + relayed(R"({"id":16,"command":"keystore_load"})"), std::nullopt},
  };
  for (const auto& c : cases) {
    auto read = read_bridge_message(c.message);
    ASSERT_FALSE(read) << c.message.substr(0, 120);
    EXPECT_EQ(read.error().text, kMalformedCall);
    EXPECT_EQ(read.error().id, c.id) << c.message.substr(0, 120);
  }
}

TEST(BridgeMessage, SubscriptionsNeedAnEventNameAndAnIntegerListener) {
  auto listen = read_subscription(json{{"event", "qor-mining"}, {"handler", 3}, {"target", nullptr}}, true);
  ASSERT_TRUE(listen);
  EXPECT_EQ(listen->event, "qor-mining");
  EXPECT_EQ(listen->listener, 3);
  EXPECT_TRUE(read_subscription(json{{"event", "qor-mining"}, {"eventId", 3}}, false));
  const json refused[] = {json::array(), json(1), json("x"), json(nullptr), json::object(),
                          json{{"event", "qor-mining"}},
                          json{{"event", "qor-mining"}, {"handler", "3"}},
                          json{{"event", "qor-mining"}, {"handler", 1.5}},
                          json{{"event", ""}, {"handler", 1}},
                          json{{"event", "a b"}, {"handler", 1}},
                          json{{"event", 5}, {"handler", 1}}};
  for (const auto& args : refused) {
    auto read = read_subscription(args, true);
    ASSERT_FALSE(read) << args.dump();
    EXPECT_EQ(read.error(), kInvalidSubscription);
  }
  EXPECT_FALSE(read_subscription(json{{"event", "qor-mining"}, {"handler", 3}}, false)) << "stopping needs eventId";
}

}  // namespace
}  // namespace qor::shell
