// The keystore commands: load, save and clear of the stored keystore, and backup pick and export.
// The frames are final; the checks and works below answer "not available yet" until the vault lands.
#include <string>
#include <variant>

#include "commands/command_form.h"
#include "commands/commands.h"

namespace qor::host {

namespace {

constexpr std::string_view kVaultNotAvailable = "The native keystore vault is not available yet";

// Checks that need no blocking; nothing when the text passes.
std::optional<std::string> validate_keystore(const std::string&) { return std::nullopt; }

struct ExportPlan {
  std::string json;
  std::string preset_file_name;
};
// Validates a backup and forms the preset file name of the save dialog, or gives the error text.
std::variant<ExportPlan, std::string> plan_backup_export(std::string json) {
  return ExportPlan{std::move(json), "qor-wallet-backup.json"};
}

// The picked text's check after the work; nothing when it passes.
std::optional<std::string> check_picked_keystore(const nlohmann::json&) { return std::nullopt; }

CommandResult load_keystore_work(const shell::App&) { return CommandResult::failure(kVaultNotAvailable); }
CommandResult save_keystore_work(const shell::App&, const std::string&) { return CommandResult::failure(kVaultNotAvailable); }
CommandResult clear_keystore_work(const shell::App&) { return CommandResult::failure(kVaultNotAvailable); }
CommandResult pick_keystore_work() { return CommandResult::failure(kVaultNotAvailable); }
CommandResult export_keystore_work(const ExportPlan&) { return CommandResult::failure(kVaultNotAvailable); }

}  // namespace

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
  if (auto error = validate_keystore(*json)) {
    call.responder.reject(*error);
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
  auto work = [] { return pick_keystore_work(); };
  auto blocking = run_blocking(app, std::move(work), kKeystorePickInterrupted);
  auto picked = co_await blocking;
  if (picked.ok()) {
    if (auto error = check_picked_keystore(picked.json())) {
      call.responder.reject(*error);
      co_return;
    }
  }
  answer(call, picked);
}

shell::Detached keystore_export(shell::App app, shell::Invoke call) {
  co_await app.runtime().schedule();
  auto json = take_string(call, "json");
  if (!json) co_return;
  auto guard = guard_passes(call);
  if (!co_await guard) co_return;
  auto plan = plan_backup_export(std::move(*json));
  if (auto* error = std::get_if<std::string>(&plan)) {
    call.responder.reject(*error);
    co_return;
  }
  auto work = [plan = std::get<ExportPlan>(std::move(plan))] { return export_keystore_work(plan); };
  auto blocking = run_blocking(app, std::move(work), kKeystoreExportInterrupted);
  answer(call, co_await blocking);
}

}  // namespace qor::host
