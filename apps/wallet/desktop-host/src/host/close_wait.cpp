/*
 * Delays the close of a window through two stages, first polling the keystore and then the page.
 * on_close_requested starts the first stage, store_tick moves on to the second, and ask_the_page
 * destroys the window once the page no longer holds it. The phase in CloseWait steers all
 * callbacks, so resetting it in on_close_done also stops the polls.
 */
#include "host/close_wait.h"

#include <string>

#include "state/managed_state.h"

namespace qor::host {

namespace {

void ask_the_page(const shell::App& app, const shell::Window& window) {
  auto& wait = app.state<CloseWait>();
  // One question at a time: a poll that comes before the answer does nothing.
  if (wait.phase != CloseWait::Phase::WaitingForPage || wait.asking) return;
  wait.asking = true;
  window.ask_page_to_close([app, window](bool holds) {
    auto& wait = app.state<CloseWait>();
    wait.asking = false;
    // The answer comes later, when the window may already be gone and the phase reset.
    if (wait.phase != CloseWait::Phase::WaitingForPage) return;
    if (!holds) {
      window.destroy();
      return;
    }
    if (!wait.page_holds) window.set_notice_text(std::string(kCloseWaitsForPage));
    wait.page_holds = true;
  });
}

// The store's answer came, or its bound passed: from now on the page decides.
bool store_tick(const shell::App& app, const shell::Window& window) {
  auto& wait = app.state<CloseWait>();
  if (wait.phase != CloseWait::Phase::WaitingForStore) return false;
  // With the asserted deadline of 60 s the limit is 65 s; after that the wait ends even without an
  // answer.
  if (app.state<Vault>().change_in_flight() && wait.now() - wait.since < kStoreWaitLimit) return true;
  wait.phase = CloseWait::Phase::WaitingForPage;
  ask_the_page(app, window);
  app.run_on_main_every(kPagePoll, [app, window] {
    if (app.state<CloseWait>().phase != CloseWait::Phase::WaitingForPage) return false;
    ask_the_page(app, window);
    return true;
  });
  return false;
}

}  // namespace

void on_close_requested(const shell::App& app, const shell::Window& window, const shell::WindowEvent& event) {
  auto& wait = app.state<CloseWait>();
  // Asked again while the window waits: the user has read the notice and means it.
  if (wait.phase != CloseWait::Phase::Open) return;
  if (!app.state<Vault>().change_in_flight()) return;
  event.close.prevent();
  wait.phase = CloseWait::Phase::WaitingForStore;
  wait.since = wait.now();
  window.show_notice({std::string(kCloseWaitTitle), std::string(kCloseWaitsForStore), std::string(kCloseNow),
                      [window] { window.destroy(); }});
  app.run_on_main_every(kStorePoll, [app, window] { return store_tick(app, window); });
}

void on_close_done(const shell::App& app) { app.state<CloseWait>().phase = CloseWait::Phase::Open; }

}  // namespace qor::host
