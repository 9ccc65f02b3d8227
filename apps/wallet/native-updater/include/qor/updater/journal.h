// The installation journal "installation.json": where it lies, its bounded read (a regular file of at
// most 128 KiB, never followed through a link, never waited on), its strict decoder and the consistency
// rules every journal must pass before anything relies on it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "qor/updater/signed_release.h"

namespace qor::updater {

inline constexpr std::string_view kJournalFileName = "installation.json";
inline constexpr std::string_view kJournalSchema = "qor-update-state/v1";
inline constexpr std::uint64_t kMaxJournalBytes = 131072;

inline constexpr std::string_view kJournalPathNotAbsolute = "Installation journal requires an absolute file path";
inline constexpr std::string_view kJournalUnavailable = "Installation journal is unavailable";
inline constexpr std::string_view kJournalFileOrSize = "Invalid installation journal file or size";
inline constexpr std::string_view kJournalNotOpened = "Installation journal could not be opened";
inline constexpr std::string_view kJournalReadFailed = "Update response could not be read";
inline constexpr std::string_view kJournalTooLong = "Update response exceeds its limit";
inline constexpr std::string_view kJournalCorrupt = "Installation journal is corrupt";
inline constexpr std::string_view kJournalOtherIdentity = "Installation journal belongs to another release identity or platform";
inline constexpr std::string_view kJournalClockOrMaximum = "Installation journal clock or version maximum is invalid";
inline constexpr std::string_view kInvalidJournalVersion = "Invalid journal version";
inline constexpr std::string_view kPredecessorNotOlder = "Confirmed predecessor must be older than the active version";
inline constexpr std::string_view kInvalidTransactionId = "Invalid installation transaction ID";
inline constexpr std::string_view kRecoveryNeedsPredecessor = "Recovery requires the confirmed predecessor";
inline constexpr std::string_view kPendingDiffersFromMaximum = "Pending update differs from the recorded version maximum";
inline constexpr std::string_view kRecordNewerThanJournal = "Installation record is newer than its journal";
inline constexpr std::string_view kInvalidRecordPathOrClock = "Invalid installation package path or verification clock";
inline constexpr std::string_view kRecordDiffersFromSignature = "Installation record differs from its signed version";

struct Record {
  std::string version;
  std::string directory;  // a path of the context's path style
  std::uint64_t verified_at = 0;
  Envelope envelope;
};

enum class PendingKind { update, recovery };

struct Pending {
  std::string id;
  PendingKind kind = PendingKind::update;
  Record candidate;
};

struct State {
  std::string schema;
  std::string key_sha256;
  std::string target;
  std::string highest_version;
  Record highest;
  Record active;
  std::optional<Record> previous;
  std::optional<Pending> pending;
  std::uint64_t updated_at = 0;
};

// A journal path that passed `journal_path`, bound to its context.
struct JournalPath {
  std::filesystem::path path;
  const UpdaterContext* context;
};

TextResult<JournalPath> journal_path(const std::filesystem::path& path, const UpdaterContext& context);

// An error text; no journal (nothing); or a state that passed `verify_journal_state` at `now`.
TextResult<std::optional<State>> read_journal(const JournalPath& journal, std::uint64_t now);

// The decoder alone; the reason is the reader's (callers answer "Installation journal is corrupt").
TextResult<State> decode_state(std::span<const std::uint8_t> bytes);

TextResult<void> verify_journal_state(const UpdaterContext& context, const State& state, std::uint64_t now);
TextResult<VerifiedRelease> verify_installation_record(const UpdaterContext& context, const Record& record,
                                                       std::uint64_t now);

enum class VersionOrder { less, equal, greater };
TextResult<VersionOrder> compare_journal_versions(std::string_view a, std::string_view b);

bool is_uuid_v4(std::string_view text);
bool same_installation_record(const Record& a, const Record& b, PathStyle style);

}  // namespace qor::updater
