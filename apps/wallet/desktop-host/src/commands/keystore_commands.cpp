// The keystore commands: load, save and clear of the stored keystore (under the Vault lock), and
// backup pick and export through the native dialogs (no lock). The rules and the work live in vault/.
#include <string>

#include "commands/command_form.h"
#include "commands/commands.h"
#include "qor/platform/durable_files.h"
#include "qor/shell/file_dialogs.h"
#include "state/managed_state.h"
#include "vault/backup.h"
#include "vault/keystore_rules.h"
#include "vault/vault.h"

namespace qor::host {

namespace {

CommandResult to_command(const Result<void>& done) {
  if (!done) return fail(done.error());
  return CommandResult(nullptr);
}

CommandResult to_command(const Result<std::optional<std::string>>& text) {
  if (!text) return fail(text.error());
  return CommandResult(text.value() ? nlohmann::json(*text.value()) : nlohmann::json(nullptr));
}

// Takes the Vault lock for the whole operation. An exception that leaves the store operation marks
// the lock broken for good and reaches run_blocking, which answers the command's fixed text.
template <typename Operation>
CommandResult under_vault_lock(const shell::App& app, Operation operation) {
  auto guard = app.state<Vault>().lock.lock();
  if (!guard) return fail(kKeystoreStateUnavailable);
  return to_command(operation(vault::default_credential_store()));
}

// Counts a change from before it waits for the lock until the store has answered it.
class ChangeInFlight {
 public:
  explicit ChangeInFlight(Vault& vault) : vault_(vault) { vault_.changes_in_flight.fetch_add(1, std::memory_order_acq_rel); }
  ~ChangeInFlight() { vault_.changes_in_flight.fetch_sub(1, std::memory_order_acq_rel); }
  ChangeInFlight(const ChangeInFlight&) = delete;
  ChangeInFlight& operator=(const ChangeInFlight&) = delete;

 private:
  Vault& vault_;
};

// A read while a change is on its way is answered at once: behind the lock it would wait up to the
// change's whole bound and then still tell only what was stored before. The page reads again.
CommandResult load_keystore_work(const shell::App& app) {
  if (app.state<Vault>().change_in_flight()) return fail(std::string(vault::kStoreChangePending));
  return under_vault_lock(app, [](vault::CredentialStore& store) { return vault::load_keystore(store); });
}
CommandResult save_keystore_work(const shell::App& app, const std::string& json) {
  ChangeInFlight counted(app.state<Vault>());
  return under_vault_lock(app, [&](vault::CredentialStore& store) { return vault::save_keystore(store, json); });
}
CommandResult clear_keystore_work(const shell::App& app) {
  ChangeInFlight counted(app.state<Vault>());
  return under_vault_lock(app, [](vault::CredentialStore& store) { return vault::clear_keystore(store); });
}

// The dialogs go with the calling page: once it is gone they close as if cancelled, so a page that left
// leaves no dialog behind, and no choice of one reaches the next page.
shell::DialogPage calling_page(const shell::Invoke& call) { return {call.window, call.document}; }

CommandResult pick_keystore_work(const shell::DialogPage& page) {
  auto dialogs = shell::make_gtk_file_dialogs(page);
  auto files = platform::make_posix_files();
  return to_command(vault::keystore_pick_work(*dialogs, *files));
}

CommandResult export_keystore_work(const shell::DialogPage& page, const vault::ExportPlan& plan) {
  auto dialogs = shell::make_gtk_file_dialogs(page);
  auto files = platform::make_posix_files();
  auto saved = vault::keystore_export_work(*dialogs, *files, plan);
  if (!saved) return fail(saved.error());
  return CommandResult(saved.value());
}

}  // namespace

// Every awaited task is a named local: GCC 12 destroys temporaries of a full-expression that holds a
// co_await twice, which would release the application handle once too often.

shell::Detached keystore_load(shell::App app, shell::Invoke call) {
  co_await app.runtime().schedule();
  auto guard = guard_passes(call);
  if (!co_await guard) co_return;
  auto work = [app] { return load_keystore_work(app); };
  auto blocking = run_blocking(app, std::move(work), kKeystoreReadFailed);
  answer(call, co_await blocking);
}

shell::Detached keystore_save(shell::App app, shell::Invoke call) {
  co_await app.runtime().schedule();
  auto json = take_string(call, "json");
  if (!json) co_return;
  auto guard = guard_passes(call);
  if (!co_await guard) co_return;
  // Before the pool and the lock: a text that breaks the rules never reaches either.
  if (auto valid = vault::validate_keystore(*json); !valid) {
    call.responder.reject(valid.error());
    co_return;
  }
  auto work = [app, json = std::move(*json)] { return save_keystore_work(app, json); };
  auto blocking = run_blocking(app, std::move(work), kKeystoreWriteFailed);
  answer(call, co_await blocking);
}

shell::Detached keystore_clear(shell::App app, shell::Invoke call) {
  co_await app.runtime().schedule();
  auto guard = guard_passes(call);
  if (!co_await guard) co_return;
  auto work = [app] { return clear_keystore_work(app); };
  auto blocking = run_blocking(app, std::move(work), kKeystoreDeletionFailed);
  answer(call, co_await blocking);
}

shell::Detached keystore_pick(shell::App app, shell::Invoke call) {
  co_await app.runtime().schedule();
  auto guard = guard_passes(call);
  if (!co_await guard) co_return;
  auto work = [page = calling_page(call)] { return pick_keystore_work(page); };
  auto blocking = run_blocking(app, std::move(work), kKeystorePickInterrupted);
  auto picked = co_await blocking;
  if (!picked.ok() || picked.value().is_null()) {
    answer(call, picked);
    co_return;
  }
  // The picked text is checked on the task; a long file is answered in its compact form.
  answer(call, to_command(vault::keystore_pick_reply(picked.value().get<std::string>())));
}

shell::Detached keystore_export(shell::App app, shell::Invoke call) {
  co_await app.runtime().schedule();
  auto json = take_string(call, "json");
  if (!json) co_return;
  auto guard = guard_passes(call);
  if (!co_await guard) co_return;
  auto plan = vault::keystore_export_check(*json);  // before any dialog
  if (!plan) {
    call.responder.reject(plan.error());
    co_return;
  }
  auto work = [page = calling_page(call), plan = std::move(plan).value()] { return export_keystore_work(page, plan); };
  auto blocking = run_blocking(app, std::move(work), kKeystoreExportInterrupted);
  answer(call, co_await blocking);
}

}  // namespace qor::host
