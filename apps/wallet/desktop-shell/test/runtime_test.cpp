/*
 * Checks that blocking work runs away from the worker threads and that its task comes back to
 * them. Each test starts a coroutine that first moves onto a worker, hands a function to the
 * runtime, awaits it and passes the outcome to a promise; an empty optional stands for work that
 * threw. The promises are taken by reference, so a test waits for their futures before it returns.
 */
#include "qor/shell/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "qor/shell/task.h"

namespace qor::shell {
namespace {

using namespace std::chrono_literals;

Detached blocking_then_report(Runtime& runtime, std::function<int()> work, std::promise<std::optional<int>>& out,
                              std::promise<std::thread::id>* resumed_on = nullptr) {
  co_await runtime.schedule();
  auto blocking = runtime.blocking(std::move(work));
  auto value = co_await blocking;
  if (resumed_on) resumed_on->set_value(std::this_thread::get_id());
  out.set_value(value);
}

TEST(Runtime, BlockingWorkGivesItsValueOrNothingWhenItThrows) {
  Runtime runtime(2);
  std::promise<std::optional<int>> ok, thrown;
  blocking_then_report(runtime, [] { return 7; }, ok);
  blocking_then_report(runtime, []() -> int { throw std::runtime_error("panic"); }, thrown);
  EXPECT_EQ(ok.get_future().get(), std::optional<int>(7));
  EXPECT_EQ(thrown.get_future().get(), std::nullopt);
}

TEST(Runtime, WorkThatNeverReturnsHoldsNoWorkerAndStarvesNoOtherTask) {
  Runtime runtime(1);  // one worker: a held worker would stop everything below
  std::promise<void> release_gate;
  auto gate = release_gate.get_future().share();
  // Eight tasks wait at the gate. With one worker, the quick task can finish within 5 s only if
  // none of them holds it.
  std::vector<std::promise<std::optional<int>>> slow(8);
  for (auto& p : slow) blocking_then_report(runtime, [gate] { gate.wait(); return 1; }, p);
  std::promise<std::optional<int>> quick;
  auto quick_result = quick.get_future();
  blocking_then_report(runtime, [] { return 2; }, quick);
  ASSERT_EQ(quick_result.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(quick_result.get(), std::optional<int>(2));
  // Opened only once the quick result is in; each slow task then ends with 1, and no work stays
  // blocked.
  release_gate.set_value();
  for (auto& p : slow) EXPECT_EQ(p.get_future().get(), std::optional<int>(1));
}

TEST(Runtime, TasksResumeOnAWorkerNotOnTheBlockingThread) {
  // With a single worker there is one id to compare: the plain task's thread must be the one the
  // coroutine resumes on.
  Runtime runtime(1);
  std::promise<std::thread::id> worker;
  runtime.spawn([&] { worker.set_value(std::this_thread::get_id()); });
  auto worker_id = worker.get_future().get();
  std::promise<std::optional<int>> out;
  std::promise<std::thread::id> resumed;
  std::atomic<std::thread::id> work_thread;
  blocking_then_report(runtime, [&] { work_thread = std::this_thread::get_id(); return 0; }, out, &resumed);
  EXPECT_EQ(resumed.get_future().get(), worker_id);
  out.get_future().get();
  EXPECT_NE(work_thread.load(), worker_id);
}

}  // namespace
}  // namespace qor::shell
