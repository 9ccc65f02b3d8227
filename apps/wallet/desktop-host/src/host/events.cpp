#include "host/events.h"

#include <cstdio>

#include "commands/command_form.h"
#include "host/close_wait.h"
#include "qor/miner/mining_manager.h"

namespace qor::host {

void on_window_event(const shell::App& app, const shell::Window& window, const shell::WindowEvent& event) {
  if (window.label() != kMainWindowLabel) return;
  auto& manager = *app.state<miner::MiningManagerHandle>();
  switch (event.kind) {
    case shell::WindowEventKind::CloseRequested:
      miner::suspend_mining(manager);
      on_close_requested(app, window, event);
      return;
    case shell::WindowEventKind::Destroyed:
      miner::suspend_mining(manager);
      on_close_done(app);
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
    case shell::WindowEventKind::DocumentReplaced:
      // The page that could show and stop a session is gone, so the session ends with it.
      if (miner::end_page_mining(manager)) {
        std::fprintf(stderr, "QOR Wallet: the page that started native mining is gone; its session stops (%s)\n",
                     std::string(miner::kDestroyedReason).c_str());
      }
      return;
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
