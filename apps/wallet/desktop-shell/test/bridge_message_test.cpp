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

// A relayed text `size` bytes long holding one call with the id 21.
std::string relayed_of_size(std::size_t size) {
  const auto text = [](std::size_t pad) {
    return relayed(R"({"id":21,"command":"keystore_load","args":{"pad":")" + std::string(pad, 'x') + "\"}}");
  };
  return text(size - text(0).size());
}

// A call text with `values` values in all: the call, its id, command, args and pad, and the pad's elements.
std::string call_of_values(std::size_t values) {
  std::string pad;
  for (std::size_t i = 5; i < values; ++i) pad += i == 5 ? "[]" : ",[]";
  return R"({"id":22,"command":"keystore_load","args":{"pad":[)" + pad + "]}}";
}

TEST(BridgeMessage, ATextAboveTheSizeBoundIsRefusedBeforeItIsRead) {
  ASSERT_EQ(relayed_of_size(kMaxBridgeMessage).size(), kMaxBridgeMessage);
  auto at = read_bridge_message(relayed_of_size(kMaxBridgeMessage));
  ASSERT_TRUE(at) << "a message of exactly the bound is read";
  EXPECT_EQ(at->id, 21);
  for (const std::size_t size : {kMaxBridgeMessage + 1, std::size_t{64} << 20}) {
    auto over = read_bridge_message(relayed_of_size(size));
    ASSERT_FALSE(over) << size;
    EXPECT_EQ(over.error().text, kMalformedCall);
    EXPECT_EQ(over.error().id, std::nullopt) << "nothing of an oversized text is read, its id neither";
  }
}

TEST(BridgeMessage, ACallOfTooManyValuesIsRefusedUnderItsId) {
  ASSERT_TRUE(read_bridge_message(relayed(call_of_values(kMaxCallValues))));
  std::string packed = call_of_values(kMaxCallValues + 1);
  std::string million = R"({"id":22,"command":"keystore_load","args":[)";
  while (million.size() < kMaxBridgeMessage - 100) million += "[],";
  million += "[]]}";
  for (const auto& text : {packed, million}) {
    auto read = read_bridge_message(relayed(text));
    ASSERT_FALSE(read) << text.size();
    EXPECT_EQ(read.error().text, kMalformedCall);
    EXPECT_EQ(read.error().id, 22);
  }
  // The envelope holds two texts; one padded with members, or a long origin, is no relay's.
  json padded{{"origin", "qor://localhost"}, {"call", R"({"id":23,"command":"keystore_load"})"}};
  for (int i = 0; i < 20; ++i) padded["m" + std::to_string(i)] = i;
  EXPECT_FALSE(read_bridge_message(padded.dump()));
  EXPECT_TRUE(read_bridge_message(relayed(R"({"id":24,"command":"keystore_load"})", std::string(kMaxOrigin, 'o'))));
  EXPECT_FALSE(read_bridge_message(relayed(R"({"id":24,"command":"keystore_load"})", std::string(kMaxOrigin + 1, 'o'))));
}

TEST(BridgeMessage, RefusalsEchoAPageGivenTextWholeUpToTheEchoBound) {
  const std::string a_umlaut = "\xC3\xA4";
  std::string umlauts, shifted = "a";
  for (int i = 0; i < 40; ++i) umlauts += a_umlaut;
  shifted += umlauts;
  const std::string cut_umlauts = umlauts.substr(0, 64), cut_shifted = shifted.substr(0, 63);
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"keystore_lost", "keystore_lost"},
      {std::string(kMaxEchoed, 'k'), std::string(kMaxEchoed, 'k')},
      {std::string(kMaxEchoed + 1, 'k'), std::string(kMaxEchoed, 'k') + "\u2026"},
      {std::string(64 << 20, 'k'), std::string(kMaxEchoed, 'k') + "\u2026"},
      {umlauts, cut_umlauts + "\u2026"},
      {shifted, cut_shifted + "\u2026"},  // not inside the character that straddles the bound
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(echoed(text), shown) << text.substr(0, 80);
}

// A page that leaves with its share of unanswered calls still waiting leaves the next page a whole
// share; the window holds at most two, whichever documents hold them.
TEST(HeldCallBytes, ADocumentThatIsGoneNeverTakesTheNextOnesShareAndTheWindowStaysBounded) {
  constexpr std::size_t message = kMaxBridgeMessage;
  struct Step {
    bool take;  // else give back
    std::uint64_t document;
    std::size_t size;
    bool counted;  // for a take: whether it was counted
    std::size_t window;
  };
  const Step steps[] = {
      {true, 0, message, true, message},
      {true, 0, 3 * message, true, 4 * message},
      {true, 0, 1, false, 4 * message},  // the document's own bound
      {true, 1, message, true, 5 * message},  // the next document starts with its whole share
      {true, 1, 3 * message, true, 8 * message},
      {true, 1, 1, false, 8 * message},
      {false, 0, message, true, 7 * message},  // an answer for the gone document frees the window only
      {true, 1, 1, false, 7 * message},
      {true, 2, message, true, 8 * message},  // a third document meets the window's bound
      {true, 2, 1, false, 8 * message},
      {false, 1, 4 * message, true, 4 * message},
      {false, 0, 3 * message, true, message},
      {true, 2, 3 * message, true, 4 * message},
      {true, 2, 1, false, 4 * message},
      {false, 2, 4 * message, true, 0},
      {true, 2, kMaxHeldCallBytes, true, kMaxHeldCallBytes},
  };
  HeldCallBytes held;
  int n = 0;
  for (const auto& step : steps) {
    if (step.take) EXPECT_EQ(held.take(step.document, step.size), step.counted) << "step " << n;
    else held.give_back(step.document, step.size);
    EXPECT_EQ(held.window_bytes(), step.window) << "step " << n;
    ++n;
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
  EXPECT_TRUE(read_subscription(json{{"event", std::string(kMaxEventName, 'e')}, {"handler", 1}}, true));
  for (const std::size_t length : {kMaxEventName + 1, std::size_t{1} << 20}) {
    for (const bool listen : {true, false}) {
      auto read = read_subscription(json{{"event", std::string(length, 'e')}, {"handler", 1}, {"eventId", 1}}, listen);
      ASSERT_FALSE(read) << length;
      EXPECT_EQ(read.error(), kEventNameTooLong);
    }
  }
}

}  // namespace
}  // namespace qor::shell
