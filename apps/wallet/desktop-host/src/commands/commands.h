// The fourteen native command tasks. Each one takes the whole call, runs the common command form and
// answers the call exactly once; the dispatcher starts them and does not wait.
#pragma once

#include <string_view>

#include "qor/shell/app.h"
#include "qor/shell/task.h"

namespace qor::host {

// The fixed texts stand in for the result only when the blocking work throws or cannot start. An
// error that the work returns itself reaches the page with its own text.
inline constexpr std::string_view kKeystoreReadFailed = "Keystore read failed";
inline constexpr std::string_view kKeystoreWriteFailed = "Keystore write failed";
inline constexpr std::string_view kKeystoreDeletionFailed = "Keystore deletion failed";
inline constexpr std::string_view kKeystorePickInterrupted = "Dateiauswahl wurde unterbrochen";
inline constexpr std::string_view kKeystoreExportInterrupted = "Backup-Export wurde unterbrochen";
inline constexpr std::string_view kMiningTaskFailed = "Native mining task failed";
inline constexpr std::string_view kMiningShutdownFailed = "Native mining shutdown failed";
inline constexpr std::string_view kUpdateStatusFailed = "Update status failed";
inline constexpr std::string_view kUpdateCheckFailed = "Update check failed";
inline constexpr std::string_view kUpdateDownloadFailed = "Update download failed";
inline constexpr std::string_view kUpdateSaveFailed = "Update save failed";
inline constexpr std::string_view kUpdateInstallFailed = "Update installation failed";
inline constexpr std::string_view kUpdateRecoverFailed = "Installation recovery failed";
inline constexpr std::string_view kUpdateHealthFailed = "Installation health check failed";

using CommandTask = shell::Detached (*)(shell::App, shell::Invoke);

// App and call are taken by value because the coroutine goes on after its caller has returned;
// references would dangle after the first suspension.
shell::Detached keystore_load(shell::App app, shell::Invoke call);
// The argument is read first, then the guard runs, then the keystore rules are checked, so the
// first failure in that order decides the text.
shell::Detached keystore_save(shell::App app, shell::Invoke call);
shell::Detached keystore_clear(shell::App app, shell::Invoke call);
// A cancelled choice is answered with null, not with an error.
shell::Detached keystore_pick(shell::App app, shell::Invoke call);
shell::Detached keystore_export(shell::App app, shell::Invoke call);
// Answers null once the session is accepted; progress comes later as events.
shell::Detached mining_start(shell::App app, shell::Invoke call);
// Works on a hidden or minimized window too, unlike the start.
shell::Detached mining_stop(shell::App app, shell::Invoke call);
shell::Detached update_status(shell::App app, shell::Invoke call);
shell::Detached update_check(shell::App app, shell::Invoke call);
shell::Detached update_download(shell::App app, shell::Invoke call);
shell::Detached update_save(shell::App app, shell::Invoke call);
shell::Detached update_install(shell::App app, shell::Invoke call);
shell::Detached update_recover(shell::App app, shell::Invoke call);
shell::Detached update_health(shell::App app, shell::Invoke call);

}  // namespace qor::host
