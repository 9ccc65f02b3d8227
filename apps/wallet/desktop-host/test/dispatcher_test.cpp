/*
 * Checks the dispatcher from both sides: a name outside the table is declined and its responder
 * left unanswered, while each listed name starts a task that answers on its own. The window double
 * counts how often its URL is asked for, which tells whether a guard ran. The listed calls come
 * from a window labelled "other", so the origin check rejects every one of them and no command
 * gets to do its work.
 */
#include "host/dispatcher.h"

#include <gtest/gtest.h>

#include "commands/command_form.h"
#include "host_fixture.h"

namespace qor::host {

namespace {

using namespace std::chrono_literals;
using testing::Answer;
using testing::FakeWindowCore;
using testing::HostFixture;

// One object carries the arguments of all the commands, so a call can fail on its name or its
// window but not on a missing key.
nlohmann::json args_for_every_command() {
  return {{"json", "{}"}, {"sessionId", "s-1"}, {"config", testing::valid_mining_config()}};
}

const std::vector<std::string> kFourteen = {"keystore_load", "keystore_save", "keystore_clear", "keystore_pick",
                                           "keystore_export", "mining_start", "mining_stop", "update_status",
                                           "update_check", "update_download", "update_save", "update_install",
                                           "update_recover", "update_health"};

TEST(Dispatcher, TheTableHoldsExactlyTheFourteenNames) {
  std::vector<std::string> names;
  for (const auto& entry : command_table()) names.emplace_back(entry.name);
  // Compared as a sequence: a reordered table fails as well as a longer or shorter one.
  EXPECT_EQ(names, kFourteen);
}

TEST(Dispatcher, NamesOutsideTheTableStartNothingAndStayUnanswered) {
  HostFixture host;
  auto core = std::make_shared<FakeWindowCore>();
  for (const std::string name : {"Keystore_load", "keystore_loaD", "keystore_load ", " keystore_load", "keystore_loa",
                                 "update_", "keystore_load\n", "keystore_load_", "", "plugin:qor-device|status",
                                 "keystore-load", "update_statusXXXX"}) {
    SCOPED_TRACE("[" + name + "]");
    auto c = host.call(name, args_for_every_command(), host.window(core));
    EXPECT_FALSE(handle_invoke(host.app(), c.invoke));
    EXPECT_FALSE(c.invoke.responder.answered());
  }
  // A wrongly started task would run on another thread after the dispatcher returned, so the count
  // is read after a pause.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(core->url_queries.load(), 0) << "no task ran a guard";
}

TEST(Dispatcher, EachNameStartsOneTaskThatAnswersOnceWithoutTheDispatcherWaiting) {
  HostFixture host;
  for (const auto& name : kFourteen) {
    SCOPED_TRACE(name);
    auto core = std::make_shared<FakeWindowCore>();
    auto c = host.call(name, args_for_every_command(), host.window(core, "other"));
    auto answer = c.answer->get_future();
    EXPECT_TRUE(handle_invoke(host.app(), c.invoke));
    // Stops the test here on a timeout, because get() on a promise nobody fulfils would block for
    // good.
    ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(answer.get(), (Answer{false, std::string(kOriginRestricted)}));
    EXPECT_EQ(core->url_queries.load(), 1);
  }
}

}  // namespace
}  // namespace qor::host
