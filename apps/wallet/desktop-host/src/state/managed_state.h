// The host's managed objects besides the shared `MiningManager`: the keystore `Vault` and `Updates`.
// Each mutex carries a broken mark (see MarkedMutex).
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

#include "qor/base/marked_mutex.h"

namespace qor::host {

inline constexpr std::string_view kKeystoreStateUnavailable = "Keystore state unavailable";
inline constexpr std::string_view kUpdateOperationUnavailable = "Update operation is unavailable";
inline constexpr std::string_view kUpdateSelectionUnavailable = "Update selection is unavailable";

// Held for the whole of each credential-store operation, so that load, save and clear never overlap.
struct Vault {
  MarkedMutex<> lock;
  // Saves and clears handed to the pool and not yet answered by the store. While one is on its way no
  // read can tell what will be stored, and the window waits for it before it closes.
  std::atomic<int> changes_in_flight{0};
  bool change_in_flight() const { return changes_in_flight.load(std::memory_order_acquire) > 0; }
};

// The update chosen by an update check. No command of this build stores one, so it stays empty.
struct UpdateSelection {
  std::string version;
};

struct Updates {
  MarkedMutex<std::optional<UpdateSelection>> selection;  // taken only while operation_lock is held
  MarkedMutex<> operation_lock;                           // every update command but the status query
};

}  // namespace qor::host
