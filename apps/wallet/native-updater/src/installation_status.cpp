/*
 * Reports the installation's versions from its journal and names a recovery version only after
 * that version's signed envelope and package file have both passed. The journal is read twice: the
 * first reading fills the reported versions and the pending flag, the second supplies the record
 * to check. Each failing step returns its error text at once instead of a partial status, whereas
 * a missing journal or retained record is no error. Package files are hashed as they are read, so
 * memory use does not grow with their size.
 */
#include "qor/updater/installation_status.h"

#include <openssl/evp.h>

#include <memory>
#include <vector>

namespace qor::updater {
namespace {

nlohmann::json optional_text(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

// A clock before 1970 is refused here, since casting a negative value to unsigned would turn it
// into a huge future time.
TextResult<std::uint64_t> present_time(const UpdaterContext& context) {
  const std::int64_t ms = context.clock();
  if (ms < 0) return fail(kSystemClockInvalid);
  return static_cast<std::uint64_t>(ms);
}

TextResult<std::optional<State>> read_at_present(const UpdaterContext& context) {
  auto path = journal_path(context.install_dir / kJournalFileName, context);
  if (!path) return fail(path.error());
  auto now = present_time(context);
  if (!now) return fail(now.error());
  return read_journal(path.value(), now.value());
}

// Picks the version a recovery would return to. During a pending update that is still the active
// record, during a pending recovery its candidate, and otherwise the previous record, or null if
// there is none. The pointer refers into the given state, which must stay alive while it is used.
const Record* retained_record(const State& s) {
  if (!s.pending) return s.previous ? &*s.previous : nullptr;
  return s.pending->kind == PendingKind::update ? &s.active : &s.pending->candidate;
}

std::string hex(const unsigned char* bytes, std::size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

}  // namespace

nlohmann::json installation_status_json(const InstallationStatus& s) {
  return {{"activeVersion", optional_text(s.active_version)},
          {"highestVersion", optional_text(s.highest_version)},
          {"pending", s.pending},
          {"recoveryVersion", optional_text(s.recovery_version)}};
}

TextResult<InstallationStatus> installation_status(const UpdaterContext& context) {
  auto first = read_at_present(context);
  if (!first) return fail(first.error());
  // No journal is a valid answer: no versions and nothing pending.
  if (!first.value()) return InstallationStatus{};
  const State& reported = *first.value();
  InstallationStatus status{reported.active.version, reported.highest_version, reported.pending.has_value(), std::nullopt};

  // The second reading supplies only the retained record; it may come from a journal written since.
  auto second = read_at_present(context);
  if (!second) return fail(second.error());
  if (!second.value()) return status;
  const Record* record = retained_record(*second.value());
  if (record == nullptr) return status;
  auto now = present_time(context);
  if (!now) return fail(now.error());
  // The time is taken again after the second reading; a record verified later than this present
  // time is refused.
  if (record->verified_at > now.value() || !is_absolute_path(context.path_style, record->directory)) {
    return fail(kInvalidRetainedRecord);
  }
  // Verified at the recorded instant rather than now, so a release that has expired since can
  // still serve for recovery.
  auto verified = verify_signed_release(context, record->envelope, record->verified_at);
  if (!verified) return fail(verified.error());
  if (verified.value().version != record->version) return fail(kRetainedVersionDiffers);
  const auto package = std::filesystem::path(record->directory) / verified.value().artifact.name;
  if (auto intact = verify_package_file(*context.files, package, verified.value().artifact); !intact) {
    return fail(intact.error());
  }
  // Set last, so a recovery version appears only when its package matched.
  status.recovery_version = record->version;
  return status;
}

TextResult<void> verify_package_file(platform::ReadOnlyFiles& files, const std::filesystem::path& path,
                                     const Artifact& artifact) {
  auto meta = files.metadata(path);
  if (!meta) return fail(kPackageUnavailable);
  const auto size = meta.value().size;
  // Only a regular file: a FIFO or device is refused before it could be opened.
  if (meta.value().kind != platform::PathKind::regular || size != artifact.size || artifact.size > kMaxPackageBytes) {
    return fail(kPackageSizeOrType);
  }
  auto opened = files.open_for_reading(path);
  if (!opened) return fail(kPackageNotOpened);
  auto file = std::move(opened.value());
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> sha(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!sha || EVP_DigestInit_ex(sha.get(), EVP_sha256(), nullptr) != 1) return fail(kPackageReadFailed);
  std::vector<std::uint8_t> buffer(kPackageReadChunk);
  std::uint64_t count = 0;
  for (;;) {
    auto n = file->read(buffer);
    if (!n) {
      // A broken pipe counts as the end of the data; if it came early, the count comparison at the
      // end still refuses the file.
      if (n.error() == platform::ReadFailure::broken_pipe) break;
      return fail(kPackageReadFailed);
    }
    if (n.value() == 0) break;
    count += n.value();
    // Stops a file that grows while being read. With a size of 100000, chunks of 65536 and 34464
    // bytes fit, and one further byte makes 100001 and fails.
    if (count > size) return fail(kPackageGrew);
    EVP_DigestUpdate(sha.get(), buffer.data(), n.value());
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_len = 0;
  EVP_DigestFinal_ex(sha.get(), digest, &digest_len);
  // A file that became shorter fails on the count and gets the same text as a hash mismatch. The
  // signed hash must be in lower case to match.
  if (count != size || hex(digest, digest_len) != artifact.sha256) return fail(kPackageHashDiffers);
  return {};
}

}  // namespace qor::updater
