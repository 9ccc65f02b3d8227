// Backup files of the encrypted keystore: the backup rule, and the work of the import (open dialog,
// bounded read) and of the export (save dialog, new file, write, flush, read back, compare).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "qor/platform/durable_files.h"
#include "qor/platform/file_dialogs.h"
#include "qor/base/result.h"

namespace qor::vault {

inline constexpr std::size_t kMaxBackupBytes = 262'144;
inline constexpr std::size_t kBackupReadLimit = kMaxBackupBytes + 1;  // one more, to see a longer file

inline constexpr std::string_view kBackupTooLarge = "Encrypted backup must be at most 256 KiB";
inline constexpr std::string_view kBackupInvalidJson = "Invalid encrypted backup JSON";

inline constexpr std::string_view kOpenDialogTitle = "Verschlüsselte Wallet-Sicherung öffnen";
inline constexpr std::string_view kOpenFilterLabel = "Ethereum Keystore";
inline constexpr std::string_view kOpenFilterExtension = "json";
inline constexpr std::string_view kSaveDialogTitle = "Verschlüsselte Wallet-Sicherung speichern";

inline constexpr std::string_view kPickOpenFailed = "Sicherung konnte nicht geöffnet werden";
inline constexpr std::string_view kPickReadFailed = "Sicherung konnte nicht gelesen werden";
inline constexpr std::string_view kPickInterrupted = "Dateiauswahl wurde unterbrochen";
inline constexpr std::string_view kExportCreateFailed =
    "Backup konnte nicht erstellt werden. Bitte einen neuen Dateinamen wählen.";
inline constexpr std::string_view kExportWriteFailed = "Backup konnte nicht vollständig geschrieben werden";
inline constexpr std::string_view kExportFlushFailed = "Backup konnte nicht dauerhaft gespeichert werden";
inline constexpr std::string_view kExportVerifyFailed = "Backup konnte nicht geprüft werden";
inline constexpr std::string_view kExportMismatch = "Gespeichertes Backup stimmt nicht mit der Wallet-Sicherung überein";
inline constexpr std::string_view kExportInterrupted = "Backup-Export wurde unterbrochen";

// The keystore's address without a leading "0x", or the first rule the backup text breaks. The
// keystore rule applies to the compact form (no whitespace, members in byte order).
Result<std::string> validate_encrypted_backup(std::string_view text);

// The compact form of a backup text, as checked by validate_encrypted_backup.
Result<std::string> compact_backup(std::string_view text);

// "qor-keystore-0x" + address + ".json"; the address keeps its letter case.
std::string export_file_name(std::string_view address);

// Import, work part (blocking pool): the chosen file's text, or nothing when no file was chosen.
Result<std::optional<std::string>> keystore_pick_work(platform::FileDialogs&, platform::DurableFiles&);
// Import, after the work: the picked text checked; itself when it fits the keystore limit, else its
// compact form.
Result<std::optional<std::string>> keystore_pick_reply(std::optional<std::string> picked);

struct ExportPlan {
  std::string json;
  std::string file_name;
};
// Export, before any dialog: the backup rule on the text, and the preset file name.
Result<ExportPlan> keystore_export_check(std::string_view json);
// Export, work part (blocking pool): true once written and read back unchanged, false when no name
// was chosen. After a failure past creation the new file is deleted again.
Result<bool> keystore_export_work(platform::FileDialogs&, platform::DurableFiles&, const ExportPlan&);

}  // namespace qor::vault
