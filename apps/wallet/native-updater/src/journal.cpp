/*
 * Loads the installation journal and returns it only when its shape, its clocks, its version order
 * and the signature of each record it holds agree. The call starts with journal_path, whose result
 * read_journal needs; the bytes then go through decode_state and verify_journal_state, which sends
 * the records on to verify_installation_record. Failures travel as text in TextResult, and the
 * first one ends the work. The context is shared by pointer, so it must outlive the JournalPath
 * made from it.
 */
#include "qor/updater/journal.h"

#include <vector>

#include "qor/updater/record_reader.h"
#include "qor/updater/semver.h"
#include "qor/updater/strict_json.h"

namespace qor::updater {
namespace {

// The order is part of the contract with decode_state, which picks members by position: index 4 is
// "highest", index 7 is "pending". Moving a name here without moving its index there mixes up
// fields.
constexpr std::array<std::string_view, 9> kStateMembers = {"schema",  "keySha256", "target",  "highestVersion", "highest",
                                                           "active",  "previous",  "pending", "updatedAt"};
constexpr std::array<std::string_view, 4> kRecordMembers = {"version", "directory", "verifiedAt", "envelope"};
constexpr std::array<std::string_view, 3> kPendingMembers = {"id", "kind", "candidate"};

TextResult<Record> decode_record(const nlohmann::json& value) {
  auto m = record_members(value, "Record", kRecordMembers);
  if (!m) return fail(m.error());
  auto version = text_member(*m.value()[0]);
  if (!version) return fail(version.error());
  auto directory = text_member(*m.value()[1]);
  if (!directory) return fail(directory.error());
  auto verified = u64_member(*m.value()[2]);
  if (!verified) return fail(verified.error());
  auto envelope = decode_envelope(*m.value()[3]);
  if (!envelope) return fail(envelope.error());
  return Record{std::move(version.value()), std::move(directory.value()), verified.value(), std::move(envelope.value())};
}

// Takes the variant as a plain string or as an object with exactly one member whose value is null.
// With {"update": 1} or two members it fails on the type before any name is compared.
TextResult<PendingKind> decode_kind(const nlohmann::json& value) {
  std::string name;
  if (value.is_string()) {
    name = value.get<std::string>();
  } else if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
    name = value.begin().key();  // the enumeration's object form: {"update": null}
  } else {
    return fail("invalid type: " + describe_json(value) + ", expected enum PendingKind");
  }
  if (name == "update") return PendingKind::update;
  if (name == "recovery") return PendingKind::recovery;
  return fail("unknown variant `" + name + "`, expected `update` or `recovery`");
}

TextResult<Pending> decode_pending(const nlohmann::json& value) {
  auto m = record_members(value, "Pending", kPendingMembers);
  if (!m) return fail(m.error());
  auto id = text_member(*m.value()[0]);
  if (!id) return fail(id.error());
  auto kind = decode_kind(*m.value()[1]);
  if (!kind) return fail(kind.error());
  auto candidate = decode_record(*m.value()[2]);
  if (!candidate) return fail(candidate.error());
  return Pending{std::move(id.value()), kind.value(), std::move(candidate.value())};
}

// A null gives a successful result holding an empty optional, so callers can tell "no record" from
// a record that failed to decode.
TextResult<std::optional<Record>> decode_optional_record(const nlohmann::json& value) {
  if (value.is_null()) return std::optional<Record>();
  auto r = decode_record(value);
  if (!r) return fail(r.error());
  return std::optional<Record>(std::move(r.value()));
}

bool is_hex_lower(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

// Checks the path by the context's path style rather than the host's, so Windows rules can be
// applied on another platform. The returned value keeps the context's address, not a copy.
TextResult<JournalPath> journal_path(const std::filesystem::path& path, const UpdaterContext& context) {
  const auto& text = path.native();
  if (!is_absolute_path(context.path_style, text) || !ends_in_name(context.path_style, text)) {
    return fail(kJournalPathNotAbsolute);
  }
  return JournalPath{path, &context};
}

TextResult<State> decode_state(std::span<const std::uint8_t> bytes) {
  auto value = read_strict_json(bytes);
  if (!value) return fail(value.error());
  auto m = record_members(value.value(), "State", kStateMembers);
  if (!m) return fail(m.error());
  const auto& f = m.value();
  State s;
  // These targets follow the first four names of kStateMembers, which lets one loop decode them;
  // both lists have to change together.
  std::string* texts[] = {&s.schema, &s.key_sha256, &s.target, &s.highest_version};
  for (std::size_t i = 0; i < 4; ++i) {
    auto t = text_member(*f[i]);
    if (!t) return fail(t.error());
    *texts[i] = std::move(t.value());
  }
  auto highest = decode_record(*f[4]);
  if (!highest) return fail(highest.error());
  s.highest = std::move(highest.value());
  auto active = decode_record(*f[5]);
  if (!active) return fail(active.error());
  s.active = std::move(active.value());
  auto previous = decode_optional_record(*f[6]);
  if (!previous) return fail(previous.error());
  s.previous = std::move(previous.value());
  // A null leaves s.pending empty, and that is how a journal without an open transaction is told
  // apart later.
  if (!f[7]->is_null()) {
    auto pending = decode_pending(*f[7]);
    if (!pending) return fail(pending.error());
    s.pending = std::move(pending.value());
  }
  auto updated = u64_member(*f[8]);
  if (!updated) return fail(updated.error());
  s.updated_at = updated.value();
  return s;
}

TextResult<std::optional<State>> read_journal(const JournalPath& journal, std::uint64_t now) {
  auto& files = *journal.context->files;
  auto meta = files.metadata(journal.path);
  if (!meta) {
    // A missing file is a valid answer, an empty optional, because nothing has been recorded yet.
    // Other metadata failures are errors, so an unreadable journal is not mistaken for an absent
    // one.
    if (meta.error() == platform::MetadataFailure::not_found) return std::optional<State>();
    return fail(kJournalUnavailable);
  }
  // Only a regular file: a FIFO or device here would pass the size check and then never answer a read.
  if (meta.value().kind != platform::PathKind::regular || meta.value().size > kMaxJournalBytes) {
    return fail(kJournalFileOrSize);
  }
  auto opened = files.open_for_reading(journal.path);
  if (!opened) return fail(kJournalNotOpened);
  // One byte more than the limit, so that a file which grew after the metadata check shows itself:
  // if the buffer fills, got is kMaxJournalBytes + 1 and the length test below refuses it. A
  // buffer of exactly the limit would cut such a file silently.
  std::vector<std::uint8_t> bytes(kMaxJournalBytes + 1);
  std::size_t got = 0;
  {
    // The block ends the local handle's life before decoding begins.
    auto file = std::move(opened.value());
    while (got < bytes.size()) {
      // A read may return fewer bytes than asked for, so the loop goes on behind what it already
      // has until the end or a full buffer.
      auto n = file->read(std::span(bytes).subspan(got));
      if (!n) {
        // A broken pipe counts as the end of the data, like a read of zero bytes; what was read so
        // far still goes to the decoder.
        if (n.error() == platform::ReadFailure::broken_pipe) break;
        return fail(kJournalReadFailed);
      }
      if (n.value() == 0) break;
      got += n.value();
    }
  }
  if (got > kMaxJournalBytes) return fail(kJournalTooLong);
  bytes.resize(got);
  auto state = decode_state(bytes);
  // The decoder's detailed message is dropped here: callers see one fixed text for each kind of
  // malformed content.
  if (!state) return fail(kJournalCorrupt);
  if (auto verified = verify_journal_state(*journal.context, state.value(), now); !verified) {
    return fail(verified.error());
  }
  return std::optional<State>(std::move(state.value()));
}

// Cheap comparisons of fields come first and signature checks last. With the tests here and in the
// final loop, each record satisfies verified_at <= updated_at <= now.
TextResult<void> verify_journal_state(const UpdaterContext& context, const State& s, std::uint64_t now) {
  if (s.schema != kJournalSchema || s.key_sha256 != context.key_sha256 || s.target != context.target) {
    return fail(kJournalOtherIdentity);
  }
  // highest_version repeats the version inside the highest record, and the two must match as text,
  // not just in precedence: "1.1.0" and "1.1.0+a" are refused.
  if (s.updated_at > now || s.highest_version != s.highest.version) return fail(kJournalClockOrMaximum);
  auto top = compare_journal_versions(s.highest_version, s.active.version);
  if (!top) return fail(top.error());
  // The active version may equal the highest but not exceed it.
  if (top.value() == VersionOrder::less) return fail(kJournalClockOrMaximum);
  std::vector<const Record*> to_check = {&s.active, &s.highest};
  if (s.previous) {
    auto order = compare_journal_versions(s.previous->version, s.active.version);
    if (!order) return fail(order.error());
    // The predecessor must be strictly older. Equal precedence is refused too, so "1.0.0+a" cannot
    // precede "1.0.0+b".
    if (order.value() != VersionOrder::less) return fail(kPredecessorNotOlder);
    to_check.push_back(&*s.previous);
  }
  if (s.pending) {
    const auto& p = *s.pending;
    if (!is_uuid_v4(p.id)) return fail(kInvalidTransactionId);
    if (p.kind == PendingKind::recovery) {
      // A recovery may only return to the recorded predecessor, so the candidate must be that very
      // record, envelope and verification time included.
      if (!s.previous || !same_installation_record(*s.previous, p.candidate, context.path_style)) {
        return fail(kRecoveryNeedsPredecessor);
      }
    } else {
      // An update's candidate must be the highest record and also newer than the active one. With
      // active 1.0.0 and highest 1.1.0, only the 1.1.0 record passes; once 1.1.0 is active, the
      // same pending update is refused.
      if (!same_installation_record(p.candidate, s.highest, context.path_style)) {
        return fail(kPendingDiffersFromMaximum);
      }
      auto order = compare_journal_versions(p.candidate.version, s.active.version);
      if (!order) return fail(order.error());
      if (order.value() != VersionOrder::greater) return fail(kPendingDiffersFromMaximum);
    }
    to_check.push_back(&p.candidate);
  }
  // The pointers refer into s, so nothing is copied. The first record that fails decides the error
  // text.
  for (const Record* r : to_check) {
    if (r->verified_at > s.updated_at) return fail(kRecordNewerThanJournal);
    if (auto verified = verify_installation_record(context, *r, now); !verified) return fail(verified.error());
  }
  return {};
}

TextResult<VerifiedRelease> verify_installation_record(const UpdaterContext& context, const Record& record,
                                                       std::uint64_t now) {
  // verify_journal_state has already bounded verified_at by now, but this function can also be
  // called on a single record, so it tests the clock itself.
  if (!is_absolute_path(context.path_style, record.directory) || record.verified_at > now) {
    return fail(kInvalidRecordPathOrClock);
  }
  // At the instant it was first verified: a release that has expired since still holds.
  auto verified = verify_signed_release(context, record.envelope, record.verified_at);
  if (!verified) return fail(verified.error());
  // Ties the version written in the journal to the one in the signed payload; the comparison is
  // textual, so build metadata must match as well.
  if (verified.value().version != record.version) return fail(kRecordDiffersFromSignature);
  return verified;
}

// Orders by precedence, so "equal" does not mean the same text: build metadata is ignored. Either
// side failing to parse is an error, not an order.
TextResult<VersionOrder> compare_journal_versions(std::string_view a, std::string_view b) {
  const auto x = parse_semantic_version(a);
  if (!x) return fail(kInvalidJournalVersion);
  const auto y = parse_semantic_version(b);
  if (!y) return fail(kInvalidJournalVersion);
  const int c = compare_precedence(*x, *y);
  return c < 0 ? VersionOrder::less : (c == 0 ? VersionOrder::equal : VersionOrder::greater);
}

// Accepts just the lower-case form with dashes. Position 14 holds the version digit and position
// 19 the variant, which must be 8, 9, a or b; the length test first keeps both indexes in range.
bool is_uuid_v4(std::string_view t) {
  if (t.size() != 36) return false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (t[i] != '-') return false;
    } else if (!is_hex_lower(t[i])) {
      return false;
    }
  }
  return t[14] == '4' && (t[19] == '8' || t[19] == '9' || t[19] == 'a' || t[19] == 'b');
}

// Directories are compared by the rules of the path style, so "c:/Apps/w/" matches "C:\Apps\w" on
// Windows, while the other fields must be identical.
bool same_installation_record(const Record& a, const Record& b, PathStyle style) {
  return a.verified_at == b.verified_at && a.version == b.version && same_path(style, a.directory, b.directory) &&
         a.envelope == b.envelope;
}

}  // namespace qor::updater
