#include "updates/update_works.h"

#include "qor/updater/installation_status.h"
#include "updates/installed_registration.h"

namespace qor::host {
namespace {

// A copy of the selection, taken under the selection lock, which is released before the copy is used.
Result<std::optional<UpdateSelection>> copy_selection(Updates& updates) {
  auto selection = updates.selection.lock();
  if (!selection) return fail(kUpdateSelectionUnavailable);
  return std::optional<UpdateSelection>(**selection);
}

Result<nlohmann::json> selected_update_step(Updates& updates, std::string_view without_selection) {
  auto operation = updates.operation_lock.lock();
  if (!operation) return fail(kUpdateOperationUnavailable);
  auto selected = copy_selection(updates);
  if (!selected) return fail(selected.error());
  if (!selected.value()) return fail(without_selection);
  // With a source configured the copy would be downloaded or saved here; the stored one stays as it was.
  return fail(kUpdatesNotConfigured);
}

}  // namespace

Result<nlohmann::json> update_status_blocking(const UpdateEnvironment& environment) {
  const bool install_supported =
      verify_installed_registration(environment.registration, environment.running_version).ok();
  nlohmann::json journal = nullptr;
  if (environment.context != nullptr) {
    auto status = updater::installation_status(*environment.context);
    if (!status) return fail(status.error());
    journal = updater::installation_status_json(status.value());
  }
  // An object's members are kept sorted by name, which is the order the answer is written in.
  return nlohmann::json{{"enabled", environment.context != nullptr},
                        {"installSupported", install_supported},
                        {"journal", std::move(journal)},
                        {"target", kUpdateTarget}};
}

Result<nlohmann::json> update_check_blocking(Updates& updates) {
  auto operation = updates.operation_lock.lock();
  if (!operation) return fail(kUpdateOperationUnavailable);
  {
    auto selection = updates.selection.lock();
    if (!selection) return fail(kUpdateSelectionUnavailable);
    (*selection)->reset();
  }
  return fail(kUpdatesNotConfigured);
}

Result<nlohmann::json> update_download_blocking(Updates& updates) { return selected_update_step(updates, kSelectUpdateFirst); }

Result<nlohmann::json> update_save_blocking(Updates& updates) { return selected_update_step(updates, kDownloadUpdateFirst); }

Result<nlohmann::json> update_install_blocking(Updates& updates, const UpdateEnvironment& environment) {
  auto operation = updates.operation_lock.lock();
  if (!operation) return fail(kUpdateOperationUnavailable);
  auto installed = verify_installed_registration(environment.registration, environment.running_version);
  if (!installed) return fail(installed.error());
  return fail(kUpdatesNotConfigured);
}

Result<nlohmann::json> update_health_blocking(Updates& updates, const UpdateEnvironment& environment) {
  auto operation = updates.operation_lock.lock();
  if (!operation) return fail(kUpdateOperationUnavailable);
  (void)verify_installed_registration(environment.registration, environment.running_version);
  return nlohmann::json(false);
}

}  // namespace qor::host
