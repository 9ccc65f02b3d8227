#include "qor/miner/mining_manager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

namespace qor::miner {
namespace {

// A session whose thread ends once its stop flag is set, the way the mining thread does.
RunningSession flag_bound_session(std::string id, std::shared_ptr<std::atomic<bool>> ended = nullptr) {
  auto signals = std::make_shared<SessionSignals>();
  std::thread thread([signals, ended] {
    while (!signals->stop_flag.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (ended) ended->store(true);
    signals->finished.store(true);
  });
  return RunningSession{std::move(id), signals, std::move(thread)};
}

TEST(MarkedMutex, AnExceptionWhileHeldSetsTheMarkForGood) {
  MarkedMutex<int> mutex(1);
  { auto held = mutex.lock(); ASSERT_TRUE(held); **held = 2; }
  EXPECT_FALSE(mutex.broken());
  EXPECT_THROW(
      {
        auto held = mutex.lock();
        **held = 3;
        throw std::runtime_error("cut short");
      },
      std::runtime_error);
  EXPECT_TRUE(mutex.broken());
  EXPECT_FALSE(mutex.lock());
  EXPECT_FALSE(mutex.lock());  // never cleared, and the refusal released the lock
}

TEST(MarkedMutex, AnExceptionCaughtInsideTheHolderLeavesNoMark) {
  MarkedMutex<> mutex;
  {
    auto held = mutex.lock();
    try { throw std::runtime_error("handled"); } catch (const std::exception&) {}
  }
  EXPECT_TRUE(mutex.lock());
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
  auto signals = manager->state.lock().value()->running_session->signals;
  try { auto state = manager->state.lock(); throw 1; } catch (int) {}
  suspend_mining(*manager);
  EXPECT_TRUE(manager->suspended.load());
  EXPECT_EQ(manager->generation.load(), 1u);
  EXPECT_FALSE(signals->stop_flag.load());
  signals->stop_flag.store(true);  // let the detached thread end before the test leaves
  manager.reset();
  while (!signals->finished.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST(MiningManager, ReleasingTheLastReferenceStopsAndWaitsButOtherReferencesDoNot) {
  auto ended = std::make_shared<std::atomic<bool>>(false);
  auto manager = make_mining_manager();
  { auto state = manager->state.lock(); (*state)->running_session = flag_bound_session("s-1", ended); }
  auto plugin_reference = manager;
  plugin_reference.reset();
  EXPECT_FALSE(ended->load());
  manager.reset();
  EXPECT_TRUE(ended->load());
}

}  // namespace
}  // namespace qor::miner
