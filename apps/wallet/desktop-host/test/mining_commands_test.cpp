// mining_start / mining_stop through the dispatcher: the config decoder's reasons and the argument-error
// replies, the order of the checks, the generation sample, and a real session whose events reach the
// page as "qor-mining".
#include <gtest/gtest.h>

#include <condition_variable>

#include "commands/mining_commands.h"
#include "fake_mining_service.h"
#include "host/dispatcher.h"
#include "host_fixture.h"

namespace qor::host {
namespace {

using namespace std::chrono_literals;
using testing::Answer;
using testing::FakeWindowCore;
using testing::HostFixture;

// The decoder gives either a config or the text of its reason; "ok" stands for a config, so one
// table can hold both outcomes.
std::string reason_of(const nlohmann::json& config) {
  const auto decoded = decode_mining_config(config);
  if (const auto* reason = std::get_if<std::string>(&decoded)) return *reason;
  return "ok";
}

// Changes one member of a valid config, or adds it if the key is new, so the reason under test has
// a single cause.
nlohmann::json config_with(const char* key, nlohmann::json value) {
  auto c = testing::valid_mining_config();
  c[key] = std::move(value);
  return c;
}

nlohmann::json as_array(const nlohmann::json& object) {
  nlohmann::json a = nlohmann::json::array();
  // The array form has no names, so this order is what gives each value its meaning: index 1 is
  // `consent`, index 3 `chainId` and index 7 `maxDurationMs`. The indexes used in the tables below
  // depend on it.
  for (const char* k : {"sessionId", "consent", "apiUrl", "chainId", "genesisHash", "payout", "cpuPercent",
                        "maxDurationMs"}) {
    // at() throws on an absent key, so a member missing from the fixture's config shows up here
    // and not as a shifted array.
    a.push_back(object.at(k));
  }
  return a;
}

TEST(MiningConfigDecoder, ReasonsTable) {
  const auto valid = testing::valid_mining_config();
  auto without = [&](std::initializer_list<const char*> keys) {
    auto c = valid;
    for (const char* k : keys) c.erase(k);
    return c;
  };
  auto array3 = as_array(valid);
  // Keeps `sessionId`, `consent` and `apiUrl`. Elements are read in order and the first fault
  // wins: with "yes" at index 1 the reason is the wrong type, and the short length is reported
  // only when the three present values are good.
  array3.erase(array3.begin() + 3, array3.end());
  auto array3_bad = array3;
  array3_bad[1] = "yes";
  auto array9 = as_array(valid);
  // A ninth element is one too many, but this too is noticed only after the eight before it: with
  // -5 at index 7 the reason names that value and not the length.
  array9.push_back(1);
  auto array9_bad = array9;
  array9_bad[7] = -5;
  const std::string one_of =
      ", expected one of `sessionId`, `consent`, `apiUrl`, `chainId`, `genesisHash`, `payout`, `cpuPercent`, "
      "`maxDurationMs`";
  // Integers are judged by range and floating point by type: 255 fits u8 and 256 is an invalid
  // value, while 1e3 and 20.0 are refused as floats although they are whole. 18446744073709551615
  // is the largest u64; one more is parsed by the JSON library as a double and so becomes a type
  // error. In an object, a wrong type is reported ahead of a missing field, and of two missing
  // fields `sessionId` is named before `payout`.
  const std::pair<nlohmann::json, std::string> cases[] = {
      {valid, "ok"},
      {as_array(valid), "ok"},
      {config_with("cpuPercent", 255), "ok"},
      {config_with("maxDurationMs", 18446744073709551615ULL), "ok"},
      {config_with("cpuPercent", 256), "invalid value: integer `256`, expected u8"},
      {config_with("cpuPercent", -1), "invalid value: integer `-1`, expected u8"},
      {nlohmann::json::parse(R"({"cpuPercent":20.0})"), "invalid type: floating point `20.0`, expected u8"},
      {config_with("cpuPercent", 1e3), "invalid type: floating point `1000.0`, expected u8"},
      {config_with("cpuPercent", 12.5), "invalid type: floating point `12.5`, expected u8"},
      {config_with("maxDurationMs", -1), "invalid value: integer `-1`, expected u64"},
      {config_with("maxDurationMs", 6e4), "invalid type: floating point `60000.0`, expected u64"},
      {nlohmann::json::parse(R"({"maxDurationMs":18446744073709551616})"),
       "invalid type: floating point `18446744073709552000.0`, expected u64"},
      {config_with("consent", "yes"), "invalid type: string \"yes\", expected a boolean"},
      {config_with("consent", 1), "invalid type: integer `1`, expected a boolean"},
      {config_with("apiUrl", nullptr), "invalid type: null, expected a string"},
      {config_with("payout", true), "invalid type: boolean `true`, expected a string"},
      {config_with("chainId", nlohmann::json::array()), "invalid type: sequence, expected a string"},
      {config_with("genesisHash", nlohmann::json::object()), "invalid type: map, expected a string"},
      {config_with("extra", 1), "unknown field `extra`" + one_of},
      {config_with("SessionId", "x"), "unknown field `SessionId`" + one_of},
      {without({"payout", "sessionId"}), "missing field `sessionId`"},
      {[&] { auto c = without({"sessionId"}); c["apiUrl"] = 5; return c; }(),
       "invalid type: integer `5`, expected a string"},
      {array3_bad, "invalid type: string \"yes\", expected a boolean"},
      {array3, "invalid length 3, expected struct MiningConfig with 8 elements"},
      {nlohmann::json::array(), "invalid length 0, expected struct MiningConfig with 8 elements"},
      {array9, "invalid length 9, expected fewer elements in array"},
      {array9_bad, "invalid value: integer `-5`, expected u64"},
      {"text", "invalid type: string \"text\", expected struct MiningConfig"},
      {nlohmann::json("a\"b\\c\n"), "invalid type: string \"a\\\"b\\\\c\\n\", expected struct MiningConfig"},
      {5, "invalid type: integer `5`, expected struct MiningConfig"},
      // A long page-given text or member name is cut in the reason.
      {config_with("consent", std::string(1 << 20, 'y')),
       "invalid type: string \"" + std::string(64, 'y') + "\u2026\", expected a boolean"},
      {config_with(std::string(1 << 20, 'm').c_str(), 1), "unknown field `" + std::string(64, 'm') + "\u2026`" + one_of},
      {nullptr, "invalid type: null, expected struct MiningConfig"},
  };
  for (const auto& [config, want] : cases) EXPECT_EQ(reason_of(config), want) << config.dump();
}

TEST(MiningConfigDecoder, ArrayFormDecodesLikeTheObjectForm) {
  // std::get throws if a decode gave a reason, which fails the test. The strings are compared
  // between the two forms, the numbers and the consent with the fixture's known values, so a
  // mistake common to both forms is noticed there.
  const auto from_object = std::get<miner::MiningConfig>(decode_mining_config(testing::valid_mining_config()));
  const auto from_array = std::get<miner::MiningConfig>(decode_mining_config(as_array(testing::valid_mining_config())));
  EXPECT_EQ(from_array.sessionId, from_object.sessionId);
  EXPECT_EQ(from_array.apiUrl, from_object.apiUrl);
  EXPECT_EQ(from_array.payout, from_object.payout);
  EXPECT_EQ(from_array.cpuPercent, 25);
  EXPECT_EQ(from_array.maxDurationMs, 60000u);
  EXPECT_TRUE(from_array.consent);
}

TEST(MiningCommands, ArgumentErrorRepliesComeBeforeTheGuard) {
  const std::pair<std::pair<const char*, nlohmann::json>, std::string> cases[] = {
      {{"mining_start", nlohmann::json::object()},
       "invalid args `config` for command `mining_start`: command mining_start missing required key config"},
      {{"mining_start", {{"config", config_with("cpuPercent", 256)}}},
       "invalid args `config` for command `mining_start`: invalid value: integer `256`, expected u8"},
      {{"mining_stop", {{"sessionId", 12}}},
       "invalid args `sessionId` for command `mining_stop`: invalid type: integer `12`, expected a string"},
      {{"mining_stop", nlohmann::json::object()},
       "invalid args `sessionId` for command `mining_stop`: command mining_stop missing required key sessionId"},
  };
  HostFixture host;
  for (const auto& [call, want] : cases) {
    auto core = std::make_shared<FakeWindowCore>();
    // A foreign address and a label other than main would both fail the guard. Getting the
    // argument's reason, with the URL never asked for, proves that decoding comes first.
    core->url = "https://remote.example/";
    EXPECT_EQ(host.invoke(call.first, call.second, host.window(core, "other")), (Answer{false, want}));
    EXPECT_EQ(core->url_queries.load(), 0);
  }
}

TEST(MiningCommands, MinimisedWindowLeavesTheManagerUntouched) {
  HostFixture host;
  auto core = std::make_shared<FakeWindowCore>();
  // The double still reports itself visible, so being minimised is enough for the refusal.
  core->is_minimized = true;
  EXPECT_EQ(host.invoke("mining_start", {{"config", testing::valid_mining_config()}}, host.window(core)),
            (Answer{false, "Native mining requires a visible wallet"}));
  EXPECT_EQ(host.manager().generation.load(), 0u);
  // Held until the end of the test, so both fields are read from one state. It is declared after
  // the fixture and thus released before the manager goes.
  auto state = host.manager().state.lock();
  EXPECT_TRUE((*state)->cancelled_session_ids.empty());
  EXPECT_FALSE((*state)->running_session);
}

// The calling page's document was replaced while its start was on the way (or the window's view is
// gone): no session may start that no page shows or stops.
TEST(MiningCommands, AStartFromAReplacedDocumentIsRefused) {
  // The fixture's calls come from document 0, so a window showing document 1 has moved on, and an
  // empty value means that no document can be named. Both must be refused alike.
  for (const std::optional<std::uint64_t> shown : {std::optional<std::uint64_t>(1), std::optional<std::uint64_t>()}) {
    HostFixture host;
    auto core = std::make_shared<FakeWindowCore>();
    core->document = shown;
    EXPECT_EQ(host.invoke("mining_start", {{"config", testing::valid_mining_config()}}, host.window(core)),
              (Answer{false, "Native mining start was cancelled or suspended"}));
    EXPECT_FALSE((*host.manager().state.lock())->running_session);
  }
}

// Each event names the window and the document that started the session, so the shell can drop it
// once that document is gone.
TEST(MiningCommands, TheSinkSpeaksOnlyForTheStartingDocument) {
  HostFixture host;
  std::vector<std::pair<std::string, std::uint64_t>> targets;
  // Replaced at the outer function, since the fixture's own version drops the label and the
  // document before it reaches `emit`.
  host.app().parts()->emit_while_shown = [&](const std::string& label, std::uint64_t document, const std::string& event,
                                             const nlohmann::json&) {
    EXPECT_EQ(event, "qor-mining");
    targets.emplace_back(label, document);
  };
  // The sink is called directly, without a session. 7 differs from the fixture's usual document 0,
  // so a sink that ignored its argument would be caught.
  const auto sink = make_mining_event_sink(host.app(), host.window(std::make_shared<FakeWindowCore>()), 7);
  (*sink)(nlohmann::json{{"type", "started"}, {"sessionId", "s"}});
  EXPECT_EQ(targets, (std::vector<std::pair<std::string, std::uint64_t>>{{"main", 7}}));
}

TEST(MiningCommands, StopRefusalsAndUnknownIds) {
  HostFixture host;
  auto core = std::make_shared<FakeWindowCore>();
  EXPECT_EQ(host.invoke("mining_stop", {{"sessionId", ""}}, host.window(core)), (Answer{false, "Invalid mining session"}));
  // An id of 65 characters is refused just as the empty one is.
  EXPECT_EQ(host.invoke("mining_stop", {{"sessionId", std::string(65, 'a')}}, host.window(core)),
            (Answer{false, "Invalid mining session"}));
  EXPECT_EQ(host.invoke("mining_stop", {{"sessionId", "not-running"}}, host.window(core)), (Answer{true, "null"}));
  // The one entry is "not-running": stopping an id without a session succeeds and records it as
  // cancelled, while the two refused ids leave nothing behind.
  EXPECT_EQ((*host.manager().state.lock())->cancelled_session_ids.size(), 1u);
}

// The visibility query suspends and lifts again, as a minimise and restore in between would.
class SuspendingWindowCore final : public shell::WindowCore {
 public:
  // Not owned, and to be set before the first visibility query, which dereferences it.
  miner::MiningManager* manager = nullptr;
  std::optional<std::string> current_url() override { return std::string("qor://localhost/index.html"); }
  std::optional<bool> visible() override {
    // After these two calls the suspended flag is down again, but the generation has gone from 0
    // to 1. A check of the flag alone would miss that a suspension took place while the call was
    // being checked.
    miner::suspend_mining(*manager);
    miner::lift_mining_suspension(*manager);
    return true;
  }
  std::optional<bool> minimized() override { return false; }
  void* native_window() override { return nullptr; }
  void close() override {}
};

TEST(MiningCommands, ASuspensionAfterTheSampleRefusesTheStart) {
  HostFixture host;
  auto core = std::make_shared<SuspendingWindowCore>();
  core->manager = &host.manager();
  // The window is put together by hand because the fixture's helper takes only its own window
  // double.
  EXPECT_EQ(host.invoke("mining_start", {{"config", testing::valid_mining_config()}},
                        shell::Window("main", core, host.app().parts()->main, &host.app().runtime())),
            (Answer{false, "Native mining start was cancelled or suspended"}));
}

TEST(MiningCommands, StartRunsASessionWhoseEventsReachThePage) {
  const std::string genesis = "0x" + std::string(62, '0') + "2a";
  miner::test::FakeMiningService service("qor-devnet-1", genesis,
                                         "0x000fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff");
  HostFixture host;
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::pair<std::string, nlohmann::json>> emitted;
  // Replacing `emit` is enough: the fixture's `emit_while_shown` looks it up at each call. The
  // list needs the mutex because events may arrive on a thread other than the test's.
  host.app().parts()->emit = [&](const std::string& name, const nlohmann::json& payload) {
    std::lock_guard lock(mutex);
    emitted.emplace_back(name, payload);
    cv.notify_all();
  };
  auto config = testing::valid_mining_config();
  // The service's address and genesis replace the fixture's; the chain id in the fixture's config
  // already equals the one the service was given.
  config["apiUrl"] = service.base_url();
  config["genesisHash"] = genesis;
  auto core = std::make_shared<FakeWindowCore>();
  // The array form starts a session exactly as the object form does.
  EXPECT_EQ(host.invoke("mining_start", {{"config", as_array(config)}}, host.window(core)), (Answer{true, "null"}));
  {
    // This lock has to end with the block. The handler above takes the same mutex, so holding it
    // across the stop would keep the last event from being recorded.
    std::unique_lock lock(mutex);
    // A candidate shows that the session is really working and not merely started. The condition
    // is tested before the first wait, so one that arrived earlier is not missed.
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] {
      return std::any_of(emitted.begin(), emitted.end(), [](const auto& e) { return e.second["type"] == "candidate"; });
    }));
  }
  // The same id gets two different refusals: while its session runs the miner is busy, and after
  // the stop the id itself is spent.
  EXPECT_EQ(host.invoke("mining_start", {{"config", config}}, host.window(core)),
            (Answer{false, "Native miner is already running"}));
  // The checks below rely on this answer coming after the "stopped" event, which must already be
  // the last entry in the list.
  EXPECT_EQ(host.invoke("mining_stop", {{"sessionId", config["sessionId"]}}, host.window(core)), (Answer{true, "null"}));
  // Stays held through the final start as well, which is refused and so has no event to deliver.
  std::lock_guard lock(mutex);
  for (const auto& [name, payload] : emitted) {
    EXPECT_EQ(name, "qor-mining");
    EXPECT_EQ(payload.at("sessionId"), config["sessionId"]);
  }
  EXPECT_EQ(emitted.front().second.at("type"), "started");
  // The whole object is compared, so an additional member in the event would fail too.
  EXPECT_EQ(emitted.back().second, nlohmann::json({{"type", "stopped"}, {"reason", "user"},
                                                   {"sessionId", config["sessionId"]}}));
  // The stopped id cannot start again.
  EXPECT_EQ(host.invoke("mining_start", {{"config", config}}, host.window(core)),
            (Answer{false, "Native mining start was cancelled or suspended"}));
}

TEST(MiningCommands, NoListenerMeansEventsAreDroppedAndTheSessionRuns) {
  HostFixture host;
  // Stands for a delivery that fails. The fixture routes the sink's events through `emit`, so the
  // exception is raised inside the sink, which has to keep it from reaching the caller.
  host.app().parts()->emit = [](const std::string&, const nlohmann::json&) { throw std::runtime_error("no webview"); };
  const auto sink = make_mining_event_sink(host.app(), host.window(std::make_shared<FakeWindowCore>()), 0);
  EXPECT_NO_THROW((*sink)(nlohmann::json{{"type", "started"}, {"sessionId", "s"}}));
}

}  // namespace
}  // namespace qor::host
