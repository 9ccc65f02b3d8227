// Exit codes of start-up failures; they end the process before any window opens, so no display is needed.
#include "host/run.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace qor::host {
namespace {

// Runs the start-up path through `run_with` with one stage made to fail and checks how the process
// ends. Each such run happens in a child process of a death test, so its exit leaves the test
// program running. The last case calls the plugin setup hook directly and counts references
// instead.
class RunExit : public ::testing::Test {
 protected:
  // This style starts the test binary afresh for the child; a plain fork would copy only the
  // calling thread.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(RunExit, AContextThreadThatFailsEndsWith101BeforeTheApplicationIsBuilt) {
  RunHooks hooks;
  hooks.build_context = []() -> shell::Context { throw std::runtime_error("window pattern does not compile"); };
  // Both failures exit with 101, so only the message shows which stage failed.
  hooks.builder.fail_build = "must not be reached";
  EXPECT_EXIT(run_with(std::move(hooks)), ::testing::ExitedWithCode(101),
              "generated application context failed during its creation");
}

TEST_F(RunExit, AFailedApplicationBuildEndsWith101AndItsMessage) {
  RunHooks hooks;
  hooks.build_context = [] { return shell::Context{}; };
  hooks.builder.fail_build = "no display";
  EXPECT_EXIT(run_with(std::move(hooks)), ::testing::ExitedWithCode(101), "error while building QOR Wallet: no display");
}

// Started outside a desktop session: the one line says what is missing.
TEST_F(RunExit, WithoutADisplayTheProgramSaysSoAndEndsWith101) {
  std::string saved[2];
  const char* names[2] = {"DISPLAY", "WAYLAND_DISPLAY"};
  // The child inherits this environment, so both variables must be gone before EXPECT_EXIT runs.
  for (int i = 0; i < 2; ++i) {
    if (const char* value = std::getenv(names[i])) saved[i] = value;
    ::unsetenv(names[i]);
  }
  EXPECT_EXIT(run_with(RunHooks{}), ::testing::ExitedWithCode(101),
              "error while building QOR Wallet: no display: neither DISPLAY nor WAYLAND_DISPLAY is set");
  for (int i = 0; i < 2; ++i) {
    if (!saved[i].empty()) ::setenv(names[i], saved[i].c_str(), 1);
  }
}

TEST_F(RunExit, TheSetupHookReleasesThePluginsReferenceOnly) {
  auto manager = miner::make_mining_manager();
  auto plugin_reference = manager;
  EXPECT_TRUE(device_plugin_setup(shell::App(std::make_shared<shell::AppParts>()), shell::PluginApi{"qor-device"},
                                  plugin_reference));
  EXPECT_FALSE(plugin_reference);
  // Two handles shared the manager before the call; a count of 1 shows the hook kept no copy.
  EXPECT_EQ(manager.use_count(), 1);
}

}  // namespace
}  // namespace qor::host
