// The blocking works of the seven update commands over the managed `Updates`: the operation lock first,
// the selection lock inside it, their broken marks, the status answer and the refusals of a build that
// names no update source.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "qor/base/result.h"
#include "qor/platform/installed_registration.h"
#include "qor/updater/signed_release.h"
#include "state/managed_state.h"

namespace qor::host {

inline constexpr std::string_view kUpdatesNotConfigured = "Updates are not configured in this build";
inline constexpr std::string_view kSelectUpdateFirst = "Check and select an update first";
inline constexpr std::string_view kDownloadUpdateFirst = "Check and download an update first";
inline constexpr std::string_view kUpdateTarget = "windows-x86_64";

// What the works read besides `Updates`: the running version, the OS's registration services, and the
// updater context when one is configured (never in this build).
struct UpdateEnvironment {
  std::string_view running_version;
  platform::InstalledRegistration& registration;
  const updater::UpdaterContext* context = nullptr;
};

// Takes neither lock, so it never waits for a running update operation.
Result<nlohmann::json> update_status_blocking(const UpdateEnvironment& environment);
Result<nlohmann::json> update_check_blocking(Updates& updates);
Result<nlohmann::json> update_download_blocking(Updates& updates);
Result<nlohmann::json> update_save_blocking(Updates& updates);
// The same work for `update_install` and `update_recover`.
Result<nlohmann::json> update_install_blocking(Updates& updates, const UpdateEnvironment& environment);
Result<nlohmann::json> update_health_blocking(Updates& updates, const UpdateEnvironment& environment);

}  // namespace qor::host
