// Closing the main window while a keystore change is on its way: the window stays and says so in a
// notice of its own until the Secret Service has answered the change (or its bound has passed), then
// closes once the page lets it go (a new wallet's recovery phrase seen and confirmed). The notice's
// button, or a second close, ends at once.
#pragma once

#include <chrono>
#include <functional>
#include <string_view>

#include "qor/platform/libsecret_store.h"
#include "qor/shell/app.h"

namespace qor::host {

inline constexpr std::string_view kCloseWaitTitle = "QOR Wallet wird geschlossen";
inline constexpr std::string_view kCloseWaitsForStore =
    "Eine Änderung am Betriebssystem-Schlüsselspeicher ist noch nicht bestätigt. Das Fenster schließt, sobald er "
    "geantwortet hat (höchstens 60 s).";
inline constexpr std::string_view kCloseWaitsForPage =
    "Notiere die Wiederherstellungsphrase und bestätige sie; danach schließt sich das Fenster.";
inline constexpr std::string_view kCloseNow = "Sofort beenden";

// The store is asked this often whether the change has been answered, and the page this often whether
// it lets go.
inline constexpr std::chrono::milliseconds kStorePoll{200};
inline constexpr std::chrono::milliseconds kPagePoll{500};
// The change's own bound and a margin for its answer to arrive; the notice names the bound.
inline constexpr auto kStoreWaitLimit = platform::kSecretStoreChangeDeadline + std::chrono::seconds(5);
static_assert(platform::kSecretStoreChangeDeadline == std::chrono::seconds(60), "the notice says 60 s");

// The main window's close, kept on the main thread only.
struct CloseWait {
  enum class Phase { Open, WaitingForStore, WaitingForPage };
  Phase phase = Phase::Open;
  std::chrono::steady_clock::time_point since;
  bool asking = false;      // a question to the page is unanswered
  bool page_holds = false;  // the notice says what the page waits for
  std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
};

// The close request of the main window: kept while a keystore change is in flight (the first time).
void on_close_requested(const shell::App& app, const shell::Window& window, const shell::WindowEvent& event);
// The main window is gone: nothing waits any more.
void on_close_done(const shell::App& app);

}  // namespace qor::host
