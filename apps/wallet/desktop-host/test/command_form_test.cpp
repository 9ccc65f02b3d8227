/*
 * Sends commands through a fake window and main thread to fix the order of their checks: arguments
 * are decoded first, then the origin guard runs, and mining_start looks at the window's state
 * last. The fake window supplies the address and state and counts address queries, which shows
 * whether a call got as far as the guard. The last tests cover work that throws and locks whose
 * holder was ended by an exception.
 */
#include "commands/command_form.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "commands/commands.h"
#include "commands/mining_commands.h"
#include "host/dispatcher.h"
#include "host_fixture.h"

namespace qor::host {
namespace {

using namespace std::chrono_literals;
using testing::Answer;
using testing::FakeMainThread;
using testing::FakeWindowCore;
using testing::HostFixture;

// What update_status answers once the guard has let it through, so an equal answer is the sign of
// a pass.
const std::string kDisabledStatus =
    R"({"enabled":false,"installSupported":false,"journal":null,"target":"windows-x86_64"})";

TEST(OriginGuard, OnlyTheLocalOriginInTheMainWindowPasses) {
  struct Case {
    std::optional<std::string> url;
    const char* label;
    std::string_view refusal;  // empty: passes
  };
  // Scheme and host have to match as written: upper case and the escaped %6C are refused, while
  // port, query and fragment make no difference. A readable address that is not local gives
  // kOriginRestricted; one that is missing or cannot be parsed gives kOriginUnavailable.
  const Case cases[] = {
      {"qor://localhost/index.html", "main", ""},
      {"qor://localhost/mining.html?payout=0x1#wallet-mining", "main", ""},
      {"qor://localhost:1234/index.html", "main", ""},
      // The http(s) form on the local host name is not served by this shell: whatever listens on
      // loopback answers it, so it is not local here.
      {"http://qor.localhost:18480/index.html", "main", kOriginRestricted},
      {"https://qor.localhost", "main", kOriginRestricted},
      {"http://localhost/index.html", "main", kOriginRestricted},
      {"https://127.0.0.1/index.html", "main", kOriginRestricted},
      {"qor://qor.localhost/index.html", "main", kOriginRestricted},
      {"qor:///qor.localhost/index.html", "main", kOriginRestricted},
      {"qor://%6Cocalhost/index.html", "main", kOriginRestricted},
      {"QOR://LOCALHOST/index.html", "main", kOriginRestricted},
      {"data:///localhost", "main", kOriginRestricted},
      {"file:///tmp/index.html", "main", kOriginRestricted},
      {"about:blank", "main", kOriginRestricted},
      {"https://wallet.example/index.html", "main", kOriginRestricted},
      {"qor://localhost/index.html", "other", kOriginRestricted},
      {"qor://localhost/index.html", "Main", kOriginRestricted},
      {"not a url", "main", kOriginUnavailable},
      {std::nullopt, "main", kOriginUnavailable},
      {std::nullopt, "other", kOriginUnavailable},  // an unreadable address wins over the label
  };
  HostFixture host;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url.value_or("<unreadable>") + " in " + c.label);
    // The rule is tried twice, here as a plain function and below through a whole command. No
    // refusal becomes an empty text, which matches the empty entry in the table.
    EXPECT_EQ(check_local_main_window(c.label, c.url).value_or(""), c.refusal);
    auto core = std::make_shared<FakeWindowCore>();
    core->url = c.url;
    auto answer = host.invoke("update_status", {}, host.window(core, c.label));
    EXPECT_EQ(answer, (c.refusal.empty() ? Answer{true, kDisabledStatus} : Answer{false, std::string(c.refusal)}));
  }
}

TEST(OriginGuard, AnAddressRequestTheShellDropsOrCannotTakeGivesOriginUnavailable) {
  for (auto mode : {FakeMainThread::Mode::Drop, FakeMainThread::Mode::Ended}) {
    HostFixture host(mode);
    // The label is wrong as well, so an answer of kOriginUnavailable shows that the address is
    // judged before the label.
    auto answer = host.invoke("keystore_load", {}, host.window(std::make_shared<FakeWindowCore>(), "other"));
    EXPECT_EQ(answer, (Answer{false, std::string(kOriginUnavailable)}));
  }
}

TEST(CommandForm, ArgumentErrorsComeBeforeTheGuardAndNameMemberAndCommand) {
  struct Case {
    const char* command;
    nlohmann::json args;
    const char* member;
  };
  auto config_with = [](const char* key, nlohmann::json value) {
    auto config = testing::valid_mining_config();
    // A discarded value is not valid JSON and so cannot be a real test value; it serves as the
    // mark for leaving the key out.
    if (value.is_discarded()) {
      config.erase(key);
    } else {
      config[key] = value;
    }
    return config;
  };
  // The configs start from a valid one and change a single key, so that key alone causes the
  // error, yet the text names the argument config. The numbers 256 and -1 lie just outside 0 to
  // 255, and 1.5 is not whole.
  const Case cases[] = {
      {"keystore_save", nlohmann::json::object(), "json"},
      {"keystore_save", {{"json", 5}}, "json"},
      {"keystore_save", {{"json", {{"a", 1}}}}, "json"},
      {"keystore_save", {{"json", nullptr}}, "json"},
      {"keystore_export", {{"other", "x"}}, "json"},
      {"mining_stop", {{"sessionId", 12}}, "sessionId"},
      {"mining_start", nlohmann::json::object(), "config"},
      {"mining_start", {{"config", "text"}}, "config"},
      {"mining_start", {{"config", config_with("extra", 1)}}, "config"},
      {"mining_start", {{"config", config_with("payout", nlohmann::json::value_t::discarded)}}, "config"},
      {"mining_start", {{"config", config_with("consent", "yes")}}, "config"},
      {"mining_start", {{"config", config_with("cpuPercent", 256)}}, "config"},
      {"mining_start", {{"config", config_with("cpuPercent", -1)}}, "config"},
      {"mining_start", {{"config", config_with("maxDurationMs", 1.5)}}, "config"},
  };
  HostFixture host;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
    auto core = std::make_shared<FakeWindowCore>();
    core->url = "https://remote.example/";  // the guard would refuse: the argument error must come first
    auto answer = host.invoke(c.command, c.args, host.window(core, "other"));
    EXPECT_FALSE(answer.ok);
    EXPECT_NE(answer.text.find(c.member), std::string::npos) << answer.text;
    EXPECT_NE(answer.text.find(c.command), std::string::npos) << answer.text;
    // Zero queries prove that the guard never ran, not just that its refusal was replaced by
    // another text.
    EXPECT_EQ(core->url_queries.load(), 0);
  }
}

TEST(CommandForm, ArgumentErrorTextsHaveTheReadersForm) {
  // A missing key and a wrong type share the opening that names member and command. The number is
  // repeated in the text, while null and a map are named by kind only.
  const std::pair<nlohmann::json, const char*> cases[] = {
      {nlohmann::json::object(),
       "invalid args `json` for command `keystore_save`: command keystore_save missing required key json"},
      {{{"json", 5}}, "invalid args `json` for command `keystore_save`: invalid type: integer `5`, expected a string"},
      {{{"json", nullptr}}, "invalid args `json` for command `keystore_save`: invalid type: null, expected a string"},
      {{{"json", {{"a", 1}}}}, "invalid args `json` for command `keystore_save`: invalid type: map, expected a string"},
  };
  HostFixture host;
  for (const auto& [args, text] : cases) {
    SCOPED_TRACE(args.dump());
    EXPECT_EQ(host.invoke("keystore_save", args, host.window(std::make_shared<FakeWindowCore>())),
              (Answer{false, text}));
  }
}

TEST(CommandForm, MembersACommandDoesNotTakeAreIgnoredAndAnEmptyTextPassesDecoding) {
  HostFixture host;
  auto core = std::make_shared<FakeWindowCore>();
  EXPECT_EQ(host.invoke("update_status", {{"json", 1}, {"x", {1, 2}}}, host.window(core)),
            (Answer{true, kDisabledStatus}));
  // An empty text is still a string, so decoding accepts it and the refusal comes from a later
  // step.
  auto saved = host.invoke("keystore_save", {{"json", ""}}, host.window(core));
  EXPECT_FALSE(saved.ok);
  EXPECT_EQ(saved.text.find("argument"), std::string::npos) << saved.text;
  // One query for each of the two calls: both got past decoding and reached the guard.
  EXPECT_EQ(core->url_queries.load(), 2);
}

TEST(CommandForm, MiningStartNeedsAVisibleUnminimisedWindowAfterTheGuard) {
  struct Case {
    std::optional<bool> visible, minimized;
    std::string_view text;
  };
  // Visibility counts first: false settles the answer even if the minimised state cannot be read,
  // while true with an unreadable state gives kVisibilityUnavailable.
  const Case cases[] = {
      {std::nullopt, false, kVisibilityUnavailable}, {false, std::nullopt, kMiningNeedsVisibleWallet},
      {true, std::nullopt, kVisibilityUnavailable},  {false, false, kMiningNeedsVisibleWallet},
      {true, true, kMiningNeedsVisibleWallet},
  };
  HostFixture host;
  for (const auto& c : cases) {
    // The address stays at the fake's default, which the guard accepts; otherwise its refusal
    // would hide the window check.
    auto core = std::make_shared<FakeWindowCore>();
    core->is_visible = c.visible;
    core->is_minimized = c.minimized;
    auto answer = host.invoke("mining_start", {{"config", testing::valid_mining_config()}}, host.window(core));
    EXPECT_EQ(answer, (Answer{false, std::string(c.text)}));
  }
}

// A command of the common form whose work throws once and then succeeds.
shell::Detached flaky_command(shell::App app, shell::Invoke call, std::shared_ptr<std::atomic<int>> runs) {
  co_await app.runtime().schedule();
  auto guard = guard_passes(call);
  if (!co_await guard) co_return;
  auto work = [runs] {
    // fetch_add returns the count before the addition: 0 on the first run, which throws, and 1 on
    // the second, which answers.
    if (runs->fetch_add(1) == 0) throw std::runtime_error("cut short half-way");
    // The quotes, backslash and line break have to be escaped when the text is sent as a JSON
    // string; the ä stays as it is.
    return CommandResult("ä \"quoted\" \\ \n");
  };
  auto blocking = run_blocking(app, std::move(work), kKeystoreDeletionFailed);
  answer(call, co_await blocking);
}

TEST(CommandForm, AWorkThatThrowsAnswersItsFixedTextAndTheNextCallRunsNormally) {
  HostFixture host;
  // Shared by both rounds of the loop; a fresh counter in each would make the second call throw as
  // well.
  auto runs = std::make_shared<std::atomic<int>>(0);
  for (const auto& expected : {Answer{false, std::string(kKeystoreDeletionFailed)},
                               Answer{true, R"("ä \"quoted\" \\ \n")"}}) {
    auto c = host.call("keystore_clear", {}, host.window(std::make_shared<FakeWindowCore>()));
    auto answer = c.answer->get_future();
    // Started directly with the prepared call, so the test's own work runs in place of the real
    // keystore_clear.
    flaky_command(host.app(), std::move(c.invoke), runs);
    // The time limit turns an answer that never comes into a failed test instead of a hang.
    ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(answer.get(), expected);
  }
}

TEST(ManagedState, FreshObjectsAreFreeAndAnAbnormalEndMarksTheirLocks) {
  HostFixture host;
  auto& vault = host.app().state<Vault>();
  auto& updates = host.app().state<Updates>();
  // The guard is a temporary that ends with this statement, so the lock is free again for the
  // later steps.
  EXPECT_TRUE(vault.lock.lock());
  EXPECT_TRUE(updates.operation_lock.lock());
  {
    // Held in a scope of its own, as the throwing block below takes the same lock again.
    auto selection = updates.selection.lock();
    ASSERT_TRUE(selection);
    // Goes through the result of lock() and then the guard to the guarded value, an optional that
    // starts empty.
    EXPECT_FALSE(selection->operator*().has_value());
  }
  // The exception destroys both guards while it unwinds, and that is what marks the two locks.
  EXPECT_THROW(
      {
        auto operation = updates.operation_lock.lock();
        auto selection = updates.selection.lock();
        throw std::runtime_error("update step failed half-way");
      },
      std::runtime_error);
  // A marked lock gives a false result from then on; it neither blocks nor throws, so callers have
  // to test the result.
  EXPECT_FALSE(updates.operation_lock.lock());
  EXPECT_FALSE(updates.selection.lock());
  EXPECT_TRUE(vault.lock.lock()) << "marks belong to one mutex each";
  // Two lookups give the same address: state is one shared object per type, not a copy.
  EXPECT_EQ(&host.app().state<miner::MiningManagerHandle>(), &host.app().state<miner::MiningManagerHandle>());
}

}  // namespace
}  // namespace qor::host
