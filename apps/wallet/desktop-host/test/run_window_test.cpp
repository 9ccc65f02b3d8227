// The real window: closing the last window ends the loop and the process with 0, also while a native
// thread is still running.
#include "host/run.h"

#include <gtest/gtest.h>

#include <thread>

namespace qor::host {
namespace {

TEST(RunWindow, ClosingTheLastWindowExitsWithZeroEvenWithANativeThreadRunning) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  RunHooks hooks;
  hooks.builder.on_window_open = [](const shell::App& app) {
    // A joinable thread still running at exit must not turn the exit into an abort.
    static std::thread straggler([] { std::this_thread::sleep_for(std::chrono::hours(1)); });
    auto window = app.window("main");
    ASSERT_TRUE(window);
    window->close();
  };
  EXPECT_EXIT(run_with(std::move(hooks)), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace qor::host
