#include "host/events.h"

#include "commands/command_form.h"
#include "qor/miner/mining_manager.h"

namespace qor::host {

void on_window_event(const shell::App& app, const shell::Window& window, const shell::WindowEvent& event) {
  if (window.label() != kMainWindowLabel) return;
  auto& manager = *app.state<miner::MiningManagerHandle>();
  switch (event.kind) {
    case shell::WindowEventKind::CloseRequested:
    case shell::WindowEventKind::Destroyed:
      miner::suspend_mining(manager);
      return;
    case shell::WindowEventKind::Focused:
      if (event.focused) {
        miner::lift_mining_suspension(manager);
        return;
      }
      [[fallthrough]];
    case shell::WindowEventKind::Resized: {
      // Asked on the main thread, so answered at once; a question that fails counts as minimised.
      auto minimized = window.is_minimized().wait();
      if (!minimized || *minimized) miner::suspend_mining(manager);
      return;
    }
    case shell::WindowEventKind::Moved:
    case shell::WindowEventKind::ScaleFactorChanged:
    case shell::WindowEventKind::ThemeChanged:
      return;
  }
}

void on_run_event(const shell::App& app, const shell::RunEvent& event) {
  if (event.kind == shell::RunEventKind::ExitRequested || event.kind == shell::RunEventKind::Exit) {
    miner::suspend_mining(*app.state<miner::MiningManagerHandle>());
  }
}

}  // namespace qor::host
