// The seven update commands: the origin guard, then their work on the blocking pool with the command's
// fixed text. This build names no update source, release key or install directory, so no updater
// context exists: the status reports updates as not enabled and the acting commands refuse.
#include "commands/command_form.h"
#include "commands/commands.h"
#include "qor/base/app_version.h"
#include "state/managed_state.h"
#include "updates/update_works.h"

namespace qor::host {

namespace {

// Where a configured update source would provide its context.
const updater::UpdaterContext* configured_updater_context() { return nullptr; }

// The registration is read anew on every call, from the current user's record.
template <typename Work>
CommandResult with_environment(Work work) {
  auto registration = platform::make_user_registration();
  const UpdateEnvironment environment{kAppVersion, *registration, configured_updater_context()};
  return work(environment);
}

CommandResult status_work(const shell::App&) {
  return with_environment([](const UpdateEnvironment& e) { return update_status_blocking(e); });
}
CommandResult check_work(const shell::App& app) { return update_check_blocking(app.state<Updates>()); }
CommandResult download_work(const shell::App& app) { return update_download_blocking(app.state<Updates>()); }
CommandResult save_work(const shell::App& app) { return update_save_blocking(app.state<Updates>()); }
CommandResult install_work(const shell::App& app) {
  return with_environment([&](const UpdateEnvironment& e) { return update_install_blocking(app.state<Updates>(), e); });
}
CommandResult health_work(const shell::App& app) {
  return with_environment([&](const UpdateEnvironment& e) { return update_health_blocking(app.state<Updates>(), e); });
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
  return update_command(std::move(app), std::move(call), status_work, kUpdateStatusFailed);
}
shell::Detached update_check(shell::App app, shell::Invoke call) {
  return update_command(std::move(app), std::move(call), check_work, kUpdateCheckFailed);
}
shell::Detached update_download(shell::App app, shell::Invoke call) {
  return update_command(std::move(app), std::move(call), download_work, kUpdateDownloadFailed);
}
shell::Detached update_save(shell::App app, shell::Invoke call) {
  return update_command(std::move(app), std::move(call), save_work, kUpdateSaveFailed);
}
shell::Detached update_install(shell::App app, shell::Invoke call) {
  return update_command(std::move(app), std::move(call), install_work, kUpdateInstallFailed);
}
shell::Detached update_recover(shell::App app, shell::Invoke call) {
  return update_command(std::move(app), std::move(call), install_work, kUpdateRecoverFailed);
}
shell::Detached update_health(shell::App app, shell::Invoke call) {
  return update_command(std::move(app), std::move(call), health_work, kUpdateHealthFailed);
}

}  // namespace qor::host
