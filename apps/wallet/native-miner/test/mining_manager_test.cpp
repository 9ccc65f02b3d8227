/*
 * Checks the mining manager's rules on who may start a session, what ends one and which calls wait
 * for its thread. The first tests put a hand-made session straight into the locked state, so flags
 * and release can be watched without a service; the ManagerRules tests run real sessions against a
 * fake service and judge them by their events. A start carries a generation sampled earlier, and a
 * suspension or a page that goes away in between makes that sample stale. Tests let go of the
 * state's lock before they call the manager again, since its functions take the same lock.
 */
#include "qor/miner/mining_manager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <stdexcept>

#include "fake_mining_service.h"

namespace qor::miner {
namespace {

using namespace std::chrono_literals;

// A session whose thread ends once its stop flag is set, the way the mining thread does.
RunningSession flag_bound_session(std::string id, std::shared_ptr<std::atomic<bool>> ended = nullptr) {
  // The thread and the returned session share these signals, so the thread can still report its
  // end after the session object is gone.
  auto signals = std::make_shared<SessionSignals>();
  std::thread thread([signals, ended] {
    while (!signals->stop_flag.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Stored before finished, so whoever sees finished set can rely on ended as well.
    if (ended) ended->store(true);
    signals->finished.store(true);
  });
  return RunningSession{std::move(id), signals, std::move(thread)};
}

TEST(MiningManager, StartsFreshAndUnsuspended) {
  auto manager = make_mining_manager();
  EXPECT_EQ(manager->generation.load(), 0u);
  EXPECT_FALSE(manager->suspended.load());
  auto state = manager->state.lock();
  ASSERT_TRUE(state);
  EXPECT_TRUE((*state)->cancelled_session_ids.empty());
  EXPECT_FALSE((*state)->running_session);
  EXPECT_FALSE((*state)->stop_in_progress);
}

// Suspension shows in two places: a flag that focus clears again, and a generation count that
// stays raised. The count goes 0, 1 at the first suspend, still 1 after the lift, 2 at the second
// suspend.
TEST(MiningManager, SuspendFlagsTheSessionWithoutWaitingAndFocusLiftsOnlyTheFlag) {
  auto manager = make_mining_manager();
  { auto state = manager->state.lock(); (*state)->running_session = flag_bound_session("s-1"); }
  suspend_mining(*manager);
  EXPECT_TRUE(manager->suspended.load());
  EXPECT_EQ(manager->generation.load(), 1u);
  {
    auto state = manager->state.lock();
    ASSERT_TRUE((*state)->running_session);  // still held: suspend never takes the session out
    EXPECT_TRUE((*state)->running_session->signals->stop_flag.load());
  }
  lift_mining_suspension(*manager);
  EXPECT_FALSE(manager->suspended.load());
  EXPECT_EQ(manager->generation.load(), 1u);
  suspend_mining(*manager);
  EXPECT_EQ(manager->generation.load(), 2u);
}

TEST(MiningManager, SuspendWithBrokenStateChangesOnlyTheAtomics) {
  auto manager = make_mining_manager();
  { auto state = manager->state.lock(); (*state)->running_session = flag_bound_session("s-1"); }
  // Copied out while the state can still be reached: after the throw below the session is out of
  // reach through the lock, and the test needs the signals to end the thread itself.
  auto signals = manager->state.lock().value()->running_session->signals;
  // An exception that unwinds past a held guard leaves the state broken, which is the condition
  // under test.
  try { auto state = manager->state.lock(); throw 1; } catch (int) {}
  suspend_mining(*manager);
  EXPECT_TRUE(manager->suspended.load());
  EXPECT_EQ(manager->generation.load(), 1u);
  EXPECT_FALSE(signals->stop_flag.load());
  signals->stop_flag.store(true);  // let the detached thread end before the test leaves
  // The loop below polls the shared signals, not the manager, because the manager is already gone
  // at that point.
  manager.reset();
  while (!signals->finished.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST(MiningManager, ReleasingTheLastReferenceStopsAndWaitsButOtherReferencesDoNot) {
  auto ended = std::make_shared<std::atomic<bool>>(false);
  auto manager = make_mining_manager();
  { auto state = manager->state.lock(); (*state)->running_session = flag_bound_session("s-1", ended); }
  // A second owner of the same manager. Dropping it leaves one reference, so no destructor runs
  // and the session goes on.
  auto plugin_reference = manager;
  plugin_reference.reset();
  EXPECT_FALSE(ended->load());
  manager.reset();
  // The thread stores this only after it has seen its stop flag, so finding it true right after
  // the reset shows that the release both set the flag and waited.
  EXPECT_TRUE(ended->load());
}


// Sessions against the fake service: a target no attempt meets, so a session runs until stopped.
class ManagerRules : public ::testing::Test {
 protected:
  const std::string genesis = "0x" + std::string(62, '0') + "2a";
  // Declared after genesis because its initializer reads that member, and members are built in
  // order of declaration.
  test::FakeMiningService service{"qor-devnet-1", genesis, "0x" + std::string(63, '0') + "1"};

  MiningConfig config(std::string id) const {
    MiningConfig c;
    c.sessionId = std::move(id);
    c.consent = true;
    c.apiUrl = service.base_url();
    c.chainId = "qor-devnet-1";
    c.genesisHash = genesis;
    c.payout = "0x8ba1f109551bD432803012645Ac136ddd64DBA72";
    c.cpuPercent = 50;
    // Sixty seconds outlasts the waits in these tests, so the deadline does not end a session
    // before the test does.
    c.maxDurationMs = 60'000;
    return c;
  }

  // Filled by the mining thread and read by the test, with mutex guarding seen. The two settings,
  // delay_stopped and throw_on_started, are read without the lock, so a test must set them before
  // it starts the session.
  struct Events {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<nlohmann::json> seen;
    std::chrono::milliseconds delay_stopped{0};
    bool throw_on_started = false;
    // Looks through the whole history, so an event that came before the call counts too. Returns
    // false when the time runs out.
    bool wait_for(const std::string& type, std::chrono::milliseconds d) {
      std::unique_lock lock(mutex);
      return cv.wait_for(lock, d, [&] {
        return std::any_of(seen.begin(), seen.end(), [&](const auto& e) { return e["type"] == type; });
      });
    }
  };

  MiningEventSink sink(const std::shared_ptr<Events>& events) const {
    // Captures the shared pointer by value, so the events stay alive as long as the sink does,
    // even when the caller keeps no copy.
    return make_event_sink([events](const nlohmann::json& e) {
      // Throws before the event is recorded, so a failing "started" does not appear in seen.
      if (e["type"] == "started" && events->throw_on_started) throw std::runtime_error("sink failed");
      // Sleeps before taking the lock: the mining thread is held up at its last event while the
      // test can still read the earlier ones.
      if (e["type"] == "stopped" && events->delay_stopped.count() > 0) std::this_thread::sleep_for(events->delay_stopped);
      std::lock_guard lock(events->mutex);
      events->seen.push_back(e);
      events->cv.notify_all();
    });
  }

  // Samples the generation at the moment of the call, so a refusal here comes from something other
  // than a stale sample. Tests of staleness call start_mining directly with an older value.
  Status start(MiningManager& m, std::string id, std::shared_ptr<Events> events = std::make_shared<Events>()) {
    return start_mining(m, config(std::move(id)), sink(events), m.generation.load());
  }
};

TEST_F(ManagerRules, StartRunsTheSessionAndStopByIdEndsIt) {
  auto manager = make_mining_manager();
  auto events = std::make_shared<Events>();
  ASSERT_EQ(start(*manager, "s-1", events), std::nullopt);
  ASSERT_TRUE(events->wait_for("template", 5s));
  EXPECT_EQ(stop_mining(*manager, "other"), std::nullopt) << "another id leaves the session alone";
  // Expected to time out: 100 ms without a "stopped" event shows that the stop for the other id
  // did not reach this session.
  EXPECT_FALSE(events->wait_for("stopped", 100ms));
  EXPECT_EQ(stop_mining(*manager, "s-1"), std::nullopt);
  // stop_mining returns after the thread has ended: its last event is already there.
  std::lock_guard lock(events->mutex);
  EXPECT_EQ(events->seen.back(), nlohmann::json({{"type", "stopped"}, {"reason", "user"}, {"sessionId", "s-1"}}));
}

// The manager is suspended and the configuration is bad, so either could refuse the start. Getting
// the configuration's text shows which check runs first.
TEST_F(ManagerRules, TheConfigurationIsCheckedFirst) {
  auto manager = make_mining_manager();
  suspend_mining(*manager);
  MiningConfig bad = config("s-1");
  bad.cpuPercent = 255;
  EXPECT_EQ(start_mining(*manager, bad, nullptr, manager->generation.load()),
            "Explicit consent and bounded mining limits are required");
}

// A stop may overtake the start it is meant for. The id is therefore remembered even though no
// session has it, and a later start with that id is refused.
TEST_F(ManagerRules, AStoppedIdCannotStart) {
  auto manager = make_mining_manager();
  EXPECT_EQ(stop_mining(*manager, "s-early"), std::nullopt);
  EXPECT_EQ(stop_mining(*manager, "s-early"), std::nullopt);
  EXPECT_EQ(start(*manager, "s-early"), "Native mining start was cancelled or suspended");
  auto state = manager->state.lock();
  EXPECT_EQ((*state)->cancelled_session_ids.size(), 1u) << "an id is kept once";
  EXPECT_FALSE((*state)->running_session) << "no thread was created";
}

TEST_F(ManagerRules, SixtyFiveStopsFreeTheOldest) {
  auto manager = make_mining_manager();
  // Room is kept for 64 ids. The 65th stop, id-64, pushes out id-0, which leaves id-1 as the
  // oldest one still refused.
  for (int i = 0; i < 65; ++i) ASSERT_EQ(stop_mining(*manager, "id-" + std::to_string(i)), std::nullopt);
  EXPECT_EQ(start(*manager, "id-1"), "Native mining start was cancelled or suspended");
  EXPECT_EQ(start(*manager, "id-0"), std::nullopt) << "pushed out by 64 newer ids";
  // Without an id the stop applies to whichever session is running, here id-0.
  EXPECT_EQ(stop_mining(*manager, std::nullopt), std::nullopt);
}

TEST_F(ManagerRules, InvalidIdsAtStop) {
  auto manager = make_mining_manager();
  // An empty id, one of 65 characters, one with an underscore and one outside ASCII are refused.
  for (const std::string& id : {std::string(), std::string(65, 'a'), std::string("a_b"), std::string("ä")}) {
    EXPECT_EQ(stop_mining(*manager, id), "Invalid mining session") << id;
  }
  // A refused id is not remembered either, so bad input cannot push valid ids out of the list.
  EXPECT_TRUE((*manager->state.lock())->cancelled_session_ids.empty());
}

TEST_F(ManagerRules, ASuspendBetweenSampleAndStartRefusesIt) {
  auto manager = make_mining_manager();
  const std::uint64_t sampled = manager->generation.load();
  std::thread suspender([&] { suspend_mining(*manager); });
  suspender.join();
  lift_mining_suspension(*manager);  // focus came back meanwhile
  // The suspension flag is clear again, so the refusal rests on the count alone: 0 was sampled and
  // the suspend made it 1.
  EXPECT_EQ(start_mining(*manager, config("s-1"), nullptr, sampled), "Native mining start was cancelled or suspended");
  EXPECT_EQ(start(*manager, "s-1"), std::nullopt) << "a fresh sample starts";
  EXPECT_EQ(stop_mining(*manager, std::nullopt), std::nullopt);
}

TEST_F(ManagerRules, SuspendStopsTheSessionWithoutWaiting) {
  auto manager = make_mining_manager();
  auto events = std::make_shared<Events>();
  events->delay_stopped = 300ms;
  ASSERT_EQ(start(*manager, "s-1", events), std::nullopt);
  ASSERT_TRUE(events->wait_for("template", 5s));
  const auto t0 = std::chrono::steady_clock::now();
  suspend_mining(*manager);
  // The old thread spends 300 ms in its last event, so a suspend that joined it would miss this
  // bound.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 100ms);
  EXPECT_EQ(start(*manager, "s-2"), "Native mining start was cancelled or suspended");
  // Focus lifts the suspension while the old thread still ends: the next start waits its turn.
  lift_mining_suspension(*manager);
  // The suspension is lifted and the sample is fresh, so now the old session itself blocks the
  // start. Before the lift the same call gave the suspension's text, which therefore takes
  // precedence.
  EXPECT_EQ(start(*manager, "s-2"), "Native miner is already running");
  // The event is recorded before the thread sets finished, so seeing "stopped" is not enough and
  // the loop below waits for the flag.
  ASSERT_TRUE(events->wait_for("stopped", 5s));
  while (!(*manager->state.lock())->running_session->signals->finished.load()) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(start(*manager, "s-2"), std::nullopt) << "the ended session is joined and dropped";
  EXPECT_EQ(stop_mining(*manager, "s-2"), std::nullopt);
}

// The page that started a session is gone: the session ends with "destroyed" without a wait, a start
// sampled before that is refused, and the next page may start at once (no suspension is left).
TEST_F(ManagerRules, APageThatIsGoneEndsItsSessionAndOnlyOlderStarts) {
  auto manager = make_mining_manager();
  auto events = std::make_shared<Events>();
  ASSERT_EQ(start(*manager, "s-1", events), std::nullopt);
  ASSERT_TRUE(events->wait_for("template", 5s));
  const std::uint64_t sampled_by_old_page = manager->generation.load();
  const auto t0 = std::chrono::steady_clock::now();
  // True means that this call told a running session to end; the tests below get false for a
  // session that has finished or was already asked to stop.
  EXPECT_TRUE(end_page_mining(*manager));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 100ms);
  EXPECT_FALSE(manager->suspended.load());
  ASSERT_TRUE(events->wait_for("stopped", 5s));
  {
    std::lock_guard lock(events->mutex);
    EXPECT_EQ(events->seen.back(), nlohmann::json({{"type", "stopped"}, {"reason", "destroyed"}, {"sessionId", "s-1"}}));
  }
  while (!(*manager->state.lock())->running_session->signals->finished.load()) std::this_thread::sleep_for(1ms);
  EXPECT_FALSE(end_page_mining(*manager)) << "an ended session is not told again";
  // No suspension is in force and the old session has ended, so the stale generation is what
  // refuses this start.
  EXPECT_EQ(start_mining(*manager, config("s-2"), nullptr, sampled_by_old_page),
            "Native mining start was cancelled or suspended");
  auto next = std::make_shared<Events>();
  EXPECT_EQ(start(*manager, "s-3", next), std::nullopt) << "the next page's start";
  EXPECT_EQ(stop_mining(*manager, "s-3"), std::nullopt);
  std::lock_guard lock(next->mutex);
  EXPECT_EQ(next->seen.back()["reason"], "user") << "a stop the page asked for keeps its reason";
}

// A stop already asked for (a suspension, say) keeps its reason when the page then goes.
TEST_F(ManagerRules, APageGoneAfterASuspensionKeepsTheSuspensionsReason) {
  auto manager = make_mining_manager();
  auto events = std::make_shared<Events>();
  ASSERT_EQ(start(*manager, "s-1", events), std::nullopt);
  ASSERT_TRUE(events->wait_for("template", 5s));
  suspend_mining(*manager);
  EXPECT_FALSE(end_page_mining(*manager));
  ASSERT_TRUE(events->wait_for("stopped", 5s));
  std::lock_guard lock(events->mutex);
  // A session stopped by a suspension reports "user"; had the page's end overwritten it, this
  // would read "destroyed".
  EXPECT_EQ(events->seen.back()["reason"], "user");
}

TEST_F(ManagerRules, AStartWhileAStopWaitsIsRefused) {
  auto manager = make_mining_manager();
  auto events = std::make_shared<Events>();
  // Keeps stop_mining waiting for the thread long enough for the second start to fall inside that
  // wait.
  events->delay_stopped = 400ms;
  ASSERT_EQ(start(*manager, "s-1", events), std::nullopt);
  ASSERT_TRUE(events->wait_for("started", 5s));
  std::thread stopper([&] { EXPECT_EQ(stop_mining(*manager, std::nullopt), std::nullopt); });
  while (!(*manager->state.lock())->stop_in_progress) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(start(*manager, "s-2"), "Native miner is already running");
  stopper.join();
  EXPECT_FALSE((*manager->state.lock())->stop_in_progress);
}

TEST_F(ManagerRules, AFailedThreadBodyIsReportedByTheStop) {
  auto manager = make_mining_manager();
  auto events = std::make_shared<Events>();
  events->throw_on_started = true;
  // The start succeeds because it does not wait for the thread's body. The failure comes later on
  // that thread and is handed over by the stop that joins it.
  ASSERT_EQ(start(*manager, "s-1", events), std::nullopt);
  EXPECT_EQ(stop_mining(*manager, "s-1"), "Native mining thread failed");
}

TEST_F(ManagerRules, ReleasingTheLastReferenceStopsAndJoins) {
  // Declared outside the block so that the events can be read after the manager has been released.
  auto events = std::make_shared<Events>();
  events->delay_stopped = 200ms;
  {
    auto manager = make_mining_manager();
    ASSERT_EQ(start(*manager, "s-1", events), std::nullopt);
    ASSERT_TRUE(events->wait_for("template", 5s));
  }
  std::lock_guard lock(events->mutex);
  ASSERT_FALSE(events->seen.empty());
  EXPECT_EQ(events->seen.back()["type"], "stopped") << "the release waited for the thread's last event";
}

TEST_F(ManagerRules, ConcurrentStartsLeaveOneSession) {
  auto manager = make_mining_manager();
  std::atomic<int> started{0}, running{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      // Different ids, so a refusal can come only from the session already running. Its target is
      // out of reach, so it lasts until the stop below, and four starts give one success and three
      // refusals.
      const auto r = start(*manager, "s-" + std::to_string(i));
      if (!r) ++started;
      if (r == std::string(kMinerAlreadyRunning)) ++running;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(started.load(), 1);
  EXPECT_EQ(running.load(), 3);
  EXPECT_EQ(stop_mining(*manager, std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace qor::miner
