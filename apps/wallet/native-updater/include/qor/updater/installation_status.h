// What the updater knows about the installation (versions in use and at most, an unfinished transaction,
// the version a recovery could return to, after its package was checked byte for byte), and the check
// of one update package file against its signed size and SHA-256, streamed through one 64 KiB buffer.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "qor/updater/journal.h"

namespace qor::updater {

inline constexpr std::string_view kSystemClockInvalid = "System clock is invalid";
inline constexpr std::string_view kInvalidRetainedRecord = "Invalid retained installation record";
inline constexpr std::string_view kRetainedVersionDiffers = "Retained installation version differs from its signature";
inline constexpr std::string_view kPackageUnavailable = "Update package is unavailable";
inline constexpr std::string_view kPackageSizeOrType = "Update package has an unexpected size or file type";
inline constexpr std::string_view kPackageNotOpened = "Update package could not be opened";
inline constexpr std::string_view kPackageReadFailed = "Update package could not be read";
inline constexpr std::string_view kPackageGrew = "Update package grew during verification";
inline constexpr std::string_view kPackageHashDiffers = "Update package differs from its signed hash";

inline constexpr std::size_t kPackageReadChunk = 65536;

struct InstallationStatus {
  std::optional<std::string> active_version;
  std::optional<std::string> highest_version;
  bool pending = false;
  std::optional<std::string> recovery_version;
  bool operator==(const InstallationStatus&) const = default;
};

// The four members as the page reads them; absent texts are null.
nlohmann::json installation_status_json(const InstallationStatus& status);

TextResult<InstallationStatus> installation_status(const UpdaterContext& context);

TextResult<void> verify_package_file(platform::ReadOnlyFiles& files, const std::filesystem::path& path,
                                     const Artifact& artifact);

}  // namespace qor::updater
