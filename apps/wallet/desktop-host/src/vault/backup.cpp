#include "vault/backup.h"

#include "vault/keystore_json.h"
#include "vault/keystore_rules.h"
#include "vault/utf8.h"

namespace qor::vault {
namespace {

using json = nlohmann::json;

std::string text(std::string_view s) { return std::string(s); }

// Members sorted by byte order of their names at every depth: the library's object map does that.
std::optional<std::string> compact_form(const json& value) {
  try {
    return value.dump();
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

struct CheckedBackup {
  std::string compact;
  std::string address;
};

Result<CheckedBackup> check_backup(std::string_view backup) {
  if (backup.empty() || backup.size() > kMaxBackupBytes) return fail(text(kBackupTooLarge));
  const auto parsed = read_keystore_json(backup);
  if (!parsed) return fail(text(kBackupInvalidJson));
  auto compact = compact_form(*parsed);
  if (!compact) return fail(text(kBackupInvalidJson));
  if (auto valid = validate_keystore(*compact); !valid) return fail(valid.error());
  std::string_view address = (*parsed)["address"].get_ref<const std::string&>();
  if (address.starts_with("0x")) address.remove_prefix(2);
  return CheckedBackup{std::move(*compact), std::string(address)};
}

std::string as_text(const platform::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace

Result<std::string> validate_encrypted_backup(std::string_view backup) {
  auto checked = check_backup(backup);
  if (!checked) return fail(checked.error());
  return std::move(checked.value().address);
}

Result<std::string> compact_backup(std::string_view backup) {
  auto checked = check_backup(backup);
  if (!checked) return fail(checked.error());
  return std::move(checked.value().compact);
}

std::string export_file_name(std::string_view address) {
  return "qor-keystore-0x" + std::string(address) + ".json";
}

Result<std::optional<std::string>> keystore_pick_work(platform::FileDialogs& dialogs,
                                                          platform::DurableFiles& files) {
  const auto path = dialogs.choose_open(
      {text(kOpenDialogTitle), text(kOpenFilterLabel), text(kOpenFilterExtension)});
  if (!path) return std::optional<std::string>();
  auto opened = files.open_existing(*path);
  if (!opened) return fail(text(kPickOpenFailed));
  auto read = opened.value()->read_up_to(kBackupReadLimit);
  opened.value()->close();
  if (!read || !is_valid_utf8(read.value())) return fail(text(kPickReadFailed));
  return std::optional<std::string>(as_text(read.value()));
}

Result<std::optional<std::string>> keystore_pick_reply(std::optional<std::string> picked) {
  if (!picked) return std::optional<std::string>();
  auto checked = check_backup(*picked);
  if (!checked) return fail(checked.error());
  if (picked->size() <= kMaxKeystoreBytes) return picked;
  return std::optional<std::string>(std::move(checked.value().compact));
}

Result<ExportPlan> keystore_export_check(std::string_view backup) {
  auto address = validate_encrypted_backup(backup);
  if (!address) return fail(address.error());
  return ExportPlan{std::string(backup), export_file_name(address.value())};
}

Result<bool> keystore_export_work(platform::FileDialogs& dialogs, platform::DurableFiles& files,
                                      const ExportPlan& plan) {
  const auto path = dialogs.choose_save({text(kSaveDialogTitle), plan.file_name});
  if (!path) return false;
  auto created = files.create_new(*path);
  if (!created) return fail(text(kExportCreateFailed));  // whatever has that name is not ours to delete
  auto& file = *created.value();

  // The file has no name until it is committed: a failure only closes it, and nothing is left behind
  // or removed by name.
  auto abandon = [&](std::string_view why) -> Result<bool> {
    file.close();
    return fail(text(why));
  };
  const auto* data = reinterpret_cast<const std::uint8_t*>(plan.json.data());
  if (!file.write_all({data, plan.json.size()})) return abandon(kExportWriteFailed);
  if (!file.flush()) return abandon(kExportFlushFailed);
  if (!file.rewind()) return abandon(kExportVerifyFailed);
  auto back = file.read_up_to(kBackupReadLimit);
  if (!back || !is_valid_utf8(back.value())) return abandon(kExportVerifyFailed);
  if (as_text(back.value()) != plan.json) return abandon(kExportMismatch);
  // A name taken meanwhile is refused like one taken before the dialog closed.
  if (!file.commit()) return abandon(kExportCreateFailed);
  file.close();
  return true;
}

}  // namespace qor::vault
