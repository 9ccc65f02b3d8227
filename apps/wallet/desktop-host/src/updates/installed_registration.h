// The installed-registration check: native installation features are offered only when the running
// program is the current user's registered installation (same version, same executable name, and the
// registered install location is the very directory the program runs from).
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "qor/base/result.h"
#include "qor/platform/installed_registration.h"

namespace qor::host {

inline constexpr std::string_view kNotRegistered = "Start updates from a registered current-user Windows installation";
inline constexpr std::string_view kRegistrationInvalid = "Installed wallet registration is invalid";
inline constexpr std::string_view kRegistrationDiffers = "Installed wallet registration differs from the running wallet";
inline constexpr std::string_view kRunningPathUnavailable = "Running wallet path is unavailable";
inline constexpr std::string_view kRunningDirectoryUnavailable = "Running wallet directory is unavailable";
inline constexpr std::string_view kInstalledDirectoryUnavailable = "Installed wallet directory is unavailable";
inline constexpr std::string_view kStartFromInstalled = "Start updates from the registered installed wallet";

// The program's file name on this platform (the Windows build's is "qor-wallet.exe").
inline constexpr std::string_view kMainBinaryName = "qor-wallet";
inline constexpr std::size_t kRegistryValueBuffer = 65536;  // 32,768 UTF-16 code units

// The text of a string value from the `written` bytes of a read into the 65,536-byte buffer: 2 to
// 65,536 bytes, an even count, UTF-16LE with its final NUL and no NUL inside.
Result<std::string> decode_uninstall_value(std::span<const std::uint8_t> written);

Result<std::string> read_uninstall_value(platform::InstalledRegistration& registration, std::string_view name);

// Without every double quote at its start and at its end; quotes inside remain.
std::string trim_quotes(std::string_view text);

// NUL, LF, CR or a double quote anywhere in the path.
bool has_registry_breaking_char(std::string_view path);

// The install directory (the running executable's parent as the system reports it), or the text of the
// first condition that failed.
Result<std::filesystem::path> verify_installed_registration(platform::InstalledRegistration& registration,
                                                            std::string_view running_version);

}  // namespace qor::host
