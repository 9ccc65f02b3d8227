// What a window does when its web process ends (a crash, the memory limit, the system ending it): it
// loads its start page again, and when the last end was only moments ago, the shell's own page that
// says the display stopped, so that a page that ends its process at once does not loop. When even that
// page's process ends at once, the window says it with its own widgets: the retry is always offered.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace qor::shell {

// Served by the shell itself on the local origin, ahead of the asset table: no script, no bridge.
inline constexpr std::string_view kDisplayStoppedPath = "/qor-shell/display-stopped.html";

// The start page has had time to load and read its keystore well within this; an end sooner after the
// last one comes from what the page does at start (or the system keeps ending it), so loading it again
// would only repeat it.
inline constexpr std::chrono::seconds kQuickRepeat{10};

enum class AfterWebProcessEnd {
  kLoadStartPage,
  kShowDisplayStopped,
  // Even the shell's own page did not stay up: loading more would only start process after process, so
  // the notice and its button are shown without web content.
  kShowNativeNotice,
};

AfterWebProcessEnd after_web_process_end(std::optional<std::chrono::steady_clock::time_point> previous_end,
                                         std::chrono::steady_clock::time_point now, bool display_stopped_shown);

// The page, whose button loads `start_key` ("/index.html") again, and its own policy, which allows
// its one inline style and nothing else but the button's form.
std::string display_stopped_page(std::string_view start_key);
std::string_view display_stopped_policy();

// The notice's words, shared by the page and the window's own notice.
inline constexpr std::string_view kDisplayStoppedTitle = "Die Anzeige der Wallet wurde beendet";
inline constexpr std::string_view kDisplayStoppedText =
    "Die Anzeige ist kurz nacheinander zweimal ausgefallen. Deine gespeicherte Wallet bleibt im "
    "Schlüsselbund des Systems erhalten.";
inline constexpr std::string_view kDisplayStoppedAgainText =
    "Die Anzeige ist kurz nacheinander mehrmals ausgefallen. Deine gespeicherte Wallet bleibt im "
    "Schlüsselbund des Systems erhalten.";
inline constexpr std::string_view kDisplayRetry = "Erneut versuchen";

// The line written on stderr, by the engine's reason ("crashed", "exceeded its memory limit", "was ended").
std::string web_process_end_line(std::string_view product, std::string_view reason, AfterWebProcessEnd step);

}  // namespace qor::shell
