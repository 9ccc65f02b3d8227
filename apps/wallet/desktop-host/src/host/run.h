// The host's entry point: managed state, the plugin `qor-device`, the dispatcher and the window-event
// handler, the application context on its own thread, the application and its event loop.
#pragma once

#include <functional>
#include <memory>

#include "qor/miner/mining_manager.h"
#include "qor/shell/app.h"
#include "qor/shell/context.h"

namespace qor::host {

// The setup hook of `qor-device`: releases the plugin's `MiningManager` reference and succeeds.
bool device_plugin_setup(const shell::App& app, shell::PluginApi plugin, miner::MiningManagerHandle& reference);

// What a test may put in place of the start-up's parts.
struct RunHooks {
  std::function<shell::Context()> build_context;  // the generated context by default
  shell::BuilderHooks builder;
  std::shared_ptr<shell::UriLauncher> uri_launcher;  // the desktop's default browser when empty
};

[[noreturn]] void run();
[[noreturn]] void run_with(RunHooks hooks);

}  // namespace qor::host
