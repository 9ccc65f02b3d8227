// The update commands. No update source is configured in this build: the status reports updates as
// disabled; the other works answer "not available yet" until the updater lands.
#include "commands/command_form.h"
#include "commands/commands.h"
#include "state/managed_state.h"

namespace qor::host {

namespace {

constexpr std::string_view kUpdaterNotAvailable = "The native updater is not available yet";

// Compact, members sorted by name; without an updater context the journal is null.
CommandResult update_status_work(const shell::App& app) {
  (void)app.state<Updates>();
  return CommandResult(nlohmann::json{
      {"enabled", false}, {"installSupported", false}, {"journal", nullptr}, {"target", "windows-x86_64"}});
}

CommandResult updater_not_available(const shell::App& app) {
  (void)app.state<Updates>();
  return fail(kUpdaterNotAvailable);
}

// Every update command has the same frame: the guard, then its work on the blocking pool.
template <typename Work>
shell::Detached update_command(shell::App app, shell::Invoke call, Work work, std::string_view fixed_text) {
  co_await app.runtime().schedule();
  auto guard = guard_passes(call);
  if (!co_await guard) co_return;
  auto bound = [app, work] { return work(app); };
  auto blocking = run_blocking(app, std::move(bound), fixed_text);
  answer(call, co_await blocking);
}

}  // namespace

shell::Detached update_status(shell::App app, shell::Invoke call) {
  return update_command(std::move(app), std::move(call), update_status_work, kUpdateStatusFailed);
}
shell::Detached update_check(shell::App app, shell::Invoke call) {
  return update_command(std::move(app), std::move(call), updater_not_available, kUpdateCheckFailed);
}
shell::Detached update_download(shell::App app, shell::Invoke call) {
  return update_command(std::move(app), std::move(call), updater_not_available, kUpdateDownloadFailed);
}
shell::Detached update_save(shell::App app, shell::Invoke call) {
  return update_command(std::move(app), std::move(call), updater_not_available, kUpdateSaveFailed);
}
shell::Detached update_install(shell::App app, shell::Invoke call) {
  return update_command(std::move(app), std::move(call), updater_not_available, kUpdateInstallFailed);
}
shell::Detached update_recover(shell::App app, shell::Invoke call) {
  return update_command(std::move(app), std::move(call), updater_not_available, kUpdateRecoverFailed);
}
shell::Detached update_health(shell::App app, shell::Invoke call) {
  return update_command(std::move(app), std::move(call), updater_not_available, kUpdateHealthFailed);
}

}  // namespace qor::host
