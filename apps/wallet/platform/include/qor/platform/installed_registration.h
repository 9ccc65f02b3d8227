// What the installed-registration check asks of the operating system: one string value of the current
// user's uninstall entry of the wallet (raw UTF-16LE data with its final NUL, as the registry gives it),
// the running executable's path, and the canonical form of a path (links resolved).
//
// On this platform the entry is a per-user record: one file per value, holding the value's raw data, in
// ${XDG_DATA_HOME:-$HOME/.local/share}/network.qor.wallet/registration/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "qor/base/result.h"

namespace qor::platform {

enum class RegistrationFailure { failed };

class InstalledRegistration {
 public:
  virtual ~InstalledRegistration() = default;
  // Copies the value's data into `buffer` and gives the number of bytes written. Fails when the entry or
  // the value is missing, is no plain value, or does not fit the buffer.
  virtual Result<std::size_t, RegistrationFailure> read_value(std::string_view name, std::span<std::uint8_t> buffer) = 0;
  // Exactly as the system reports it.
  virtual std::optional<std::filesystem::path> running_executable() = 0;
  // The path opened (directories too) and asked for its final name; nothing when it cannot be opened.
  virtual std::optional<std::filesystem::path> canonical_path(const std::filesystem::path&) = 0;
};

// The record folder of the current user, from XDG_DATA_HOME or HOME at the time of the call.
std::optional<std::filesystem::path> user_registration_folder();

// The current user's record (nothing can be read when neither variable is set).
std::unique_ptr<InstalledRegistration> make_user_registration();
// The record kept in `folder`.
std::unique_ptr<InstalledRegistration> make_user_registration(std::filesystem::path folder);

}  // namespace qor::platform
