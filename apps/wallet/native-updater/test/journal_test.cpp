// The installation journal: the file checks and bounded read on a real directory, the strict decoder's
// hostile cases, and the consistency rules with their order.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "journal_fixture.h"
#include "qor/updater/journal.h"

namespace qor::updater {
namespace {

using namespace testing;
using nlohmann::json;

// Drives the journal code in three stages: locating and reading the file, decoding its bytes, and
// checking the decoded state against the context and the clock. Small helpers turn each outcome
// into a string, so a table can compare success and every refusal in the same way. The file tests
// work in a fresh temporary directory through ChangingFiles, while the decoder and rule tests stay
// in memory. The clock here is kNow + 10, five past the default updatedAt, which leaves room for
// times between the two.
constexpr std::uint64_t kJournalNow = kNow + 10;

class JournalFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qor-journal-XXXXXX";
    // mkdtemp writes the generated name over the X characters in place, so the pattern has to be a
    // writable array and not a pointer to a literal.
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    context_.install_dir = dir_;
    // The context and the fixture share one ChangingFiles object, so a hook or failure set later
    // through files_ takes effect on the next read().
    context_.files = files_;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path path() const { return dir_ / "installation.json"; }
  void write(const std::string& text) { std::ofstream(path(), std::ios::binary) << text; }
  // Folds path check and read into one string: the error of whichever step failed first, or the
  // active version, or "no journal" when the read succeeds with an empty optional.
  std::string read() {
    auto p = journal_path(path(), context_);
    if (!p) return p.error();
    auto r = read_journal(p.value(), kJournalNow);
    if (!r) return r.error();
    return r.value() ? "journal " + r.value()->active.version : "no journal";
  }
  std::filesystem::path dir_;
  std::shared_ptr<ChangingFiles> files_ = std::make_shared<ChangingFiles>();
  UpdaterContext context_ = context_for();
};

TEST_F(JournalFile, FileKindsSizesAndReadFailures) {
  EXPECT_EQ(read(), "no journal");
  // A missing directory counts as no journal, just like a missing file. The calls are spelled out
  // because read() takes its path from dir_, which still exists.
  context_.install_dir = dir_ / "missing";
  EXPECT_EQ(read_journal(journal_path(context_.install_dir / "installation.json", context_).value(), kJournalNow)
                .value()
                .has_value(),
            false);
  context_.install_dir = dir_;

  const std::string valid = journal().dump();
  write(valid);
  EXPECT_EQ(read(), "journal 1.0.0");
  // Trailing spaces are legal after the JSON value, so padding changes the size alone. This file
  // has exactly kMaxJournalBytes bytes and passes; the next has one more and is refused for its
  // size.
  write(valid + std::string(kMaxJournalBytes - valid.size(), ' '));
  EXPECT_EQ(read(), "journal 1.0.0");  // exactly 128 KiB
  write(valid + std::string(kMaxJournalBytes - valid.size() + 1, ' '));
  EXPECT_EQ(read(), kJournalFileOrSize);
  // An empty file is corrupt, not absent: only a file that does not exist gives "no journal".
  write("");
  EXPECT_EQ(read(), kJournalCorrupt);
  write(valid + "\n x");
  EXPECT_EQ(read(), kJournalCorrupt);
  write(valid + std::string(1, '\0'));
  EXPECT_EQ(read(), kJournalCorrupt);

  std::filesystem::remove(path());
  std::ofstream(dir_ / "real.json") << valid;
  std::filesystem::create_symlink(dir_ / "real.json", path());
  EXPECT_EQ(read(), kJournalFileOrSize);  // even to a valid journal
  std::filesystem::remove(path());
  std::filesystem::create_directory(path());
  EXPECT_EQ(read(), kJournalFileOrSize);
  std::filesystem::remove(path());
  ASSERT_EQ(::mkfifo(path().c_str(), 0600), 0);
  EXPECT_EQ(read(), kJournalFileOrSize);  // would block for ever on a plain open
  std::filesystem::remove(path());

  write(valid);
  // The metadata still reports the small valid size, so the first size check passes. The file has
  // grown beyond the limit by the time it is read, and the bound on the read itself answers with
  // kJournalTooLong instead of kJournalFileOrSize.
  files_->after_metadata = [&](const std::filesystem::path& p) {
    std::ofstream(p, std::ios::app) << std::string(kMaxJournalBytes, ' ');
  };
  EXPECT_EQ(read(), kJournalTooLong);
  write(valid);
  // The link points at real.json, which still holds a valid journal, so following it would give
  // "journal 1.0.0" and not an error.
  files_->after_metadata = [&](const std::filesystem::path& p) {
    std::filesystem::remove(p);
    std::filesystem::create_symlink(dir_ / "real.json", p);
  };
  EXPECT_EQ(read(), kJournalNotOpened);  // swapped for a link after the check: never followed
  // The hook goes first, or the next query would plant the link again. The link goes before the
  // write, because an ofstream follows links and would write into real.json.
  files_->after_metadata = nullptr;
  std::filesystem::remove(path());
  write(valid);
  files_->read_failure = platform::ReadFailure::failed;
  EXPECT_EQ(read(), kJournalReadFailed);
  // A broken pipe is taken as the end of the data and not as a failed read, so the result matches
  // that of the empty file above.
  files_->read_failure = platform::ReadFailure::broken_pipe;
  EXPECT_EQ(read(), kJournalCorrupt);  // the end of the file before any byte
  files_->read_failure.reset();
  files_->open_fails = true;
  EXPECT_EQ(read(), kJournalNotOpened);
  files_->open_fails = false;
  files_->metadata_failure = platform::MetadataFailure::failed;
  EXPECT_EQ(read(), kJournalUnavailable);
}

TEST(JournalPath, NeedsAnAbsolutePathEndingInAName) {
  auto windows = context_for();
  windows.path_style = PathStyle::windows;
  EXPECT_TRUE(journal_path("C:\\Apps\\installation.json", windows).ok());
  // The first two are relative in part: one has a drive but no root, the other a root but no
  // drive. "C:\" is absolute but names no file, and ".." does not count as a name.
  for (const char* bad : {"C:installation.json", "\\Apps\\installation.json", "installation.json", "C:\\",
                          "C:\\Apps\\.."}) {
    EXPECT_EQ(journal_path(bad, windows).error(), kJournalPathNotAbsolute) << bad;
  }
  const auto posix = context_for();
  EXPECT_TRUE(journal_path("/opt/qor/installation.json", posix).ok());
  for (const char* bad : {"opt/installation.json", "/", "/opt/.."}) {
    EXPECT_EQ(journal_path(bad, posix).error(), kJournalPathNotAbsolute) << bad;
  }
}

std::string decode_reason(const std::string& text) {
  // The span carries the length of the string, so NUL bytes inside or after the JSON reach the
  // decoder instead of ending the input.
  auto s = decode_state(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  return s.ok() ? "decoded" : s.error();
}

TEST(JournalDecoder, HostileForms) {
  // Every optional part is filled in, so the edits below can reach into previous and pending.
  const json base = journal(record("1.1.0"), record("1.1.0"), record("1.0.0"), pending("recovery", record("1.0.0")));
  // Works on a copy, so cases do not affect one another. It suits changes of structure; a JSON
  // object cannot hold a repeated key or remember how a number was spelled, and those cases go
  // through replaced().
  auto edit = [&](const std::function<void(json&)>& change) {
    json j = base;
    change(j);
    return j.dump();
  };
  const std::string text = base.dump();
  // Edits the first match in the text. If the fragment is missing, find gives npos and replace
  // throws std::out_of_range, so a case cannot silently test the unchanged journal.
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string t = text;
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  const std::string updated = "\"updatedAt\":" + std::to_string(kNow + 5);
  struct Case {
    std::string text;
    bool decodes;
  };
  const std::vector<Case> cases = {
      {text, true},
      {text + " \n\t\r", true},
      {edit([](json& j) { j.erase("previous"); }), false},
      {edit([](json& j) { j["previous"] = nullptr; j["pending"] = nullptr; }), true},
      {edit([](json& j) { j["extra"] = 1; }), false},
      {edit([](json& j) { j["active"]["extra"] = 1; }), false},
      {edit([](json& j) { j["active"]["envelope"]["extra"] = 1; }), false},
      {edit([](json& j) { j["pending"]["extra"] = 1; }), false},
      {edit([](json& j) { j["pending"]["kind"] = "Update"; }), false},
      {edit([](json& j) { j["pending"]["kind"] = {{"recovery", nullptr}}; }), true},
      {edit([](json& j) { j["pending"]["kind"] = {{"recovery", 1}}; }), false},
      {edit([](json& j) { j["pending"]["kind"] = {{"recovery", nullptr}, {"update", nullptr}}; }), false},
      {edit([](json& j) { j["active"] = nullptr; }), false},
      {edit([](json& j) { j["target"] = nullptr; }), false},
      {edit([](json& j) { j["active"]["directory"] = 5; }), false},
      {edit([](json& j) { j["highest"] = json::array({"1.1.0", "/opt/x", kNow}); }), false},
      {replaced(updated, updated + ".0"), false},
      {replaced(updated, "\"updatedAt\":\"" + std::to_string(kNow + 5) + "\""), false},
      {replaced(updated, "\"updatedAt\":-0"), false},
      {replaced(updated, "\"updatedAt\":1e3"), false},
      {replaced(updated, "\"updatedAt\":18446744073709551616"), false},
      {replaced(updated, "\"updatedAt\":18446744073709551615"), true},
      {replaced(updated, updated + "," + updated), false},
      {replaced("\"schema\":\"qor-update-state/v1\"", "\"schema\":\"qor-update-state/\\u0076\\u0031\""), true},
      {"\xEF\xBB\xBF" + text, false},
      {text.substr(0, text.size() - 1), false},  // cut short by a crash mid-write
      {text.substr(0, text.size() / 2), false},
      {replaced("\"schema\":\"qor-update-state/v1\"", "\"schema\":\"qor-update-state/v1\xFF\""), false},
      {replaced("\"schema\":\"qor-update-state/v1\"", "\"schema\":\"\\ud800\""), false},
      {std::string(4096, '\0'), false},
      {text + std::string(1, '\0'), false},
      {text + std::string("\n\0{\"extra\":1}", 13), false},
      {"", false},
      {"null", false},
  };
  for (const auto& c : cases) {
    const auto reason = decode_reason(c.text);
    // Only the verdict is compared. The decoder's own wording appears in the failure message but
    // is not pinned down.
    EXPECT_EQ(reason == "decoded", c.decodes) << reason << "\n" << c.text.substr(0, 120);
  }
}

// The same journal written with arrays instead of objects: nine, four and three elements.
TEST(JournalDecoder, TheAllArrayFormIsTheSameJournal) {
  // Array form carries no names, so the order here has to be the field order of the record and of
  // its envelope.
  auto as_array = [](const json& rec) {
    const auto& e = rec["envelope"];
    return json::array({rec["version"], rec["directory"], rec["verifiedAt"],
                        json::array({e["schema"], e["payload"], e["signature"]})});
  };
  const json a = record("1.1.0");
  const json p = record("1.0.0");
  const json arrays = json::array({"qor-update-state/v1", "sha256:release-key", "windows-x86_64", "1.1.0", as_array(a),
                                   as_array(a), as_array(p),
                                   json::array({"0b8e6a47-1f60-4a55-9d2a-8a51a2b3c4d5", "recovery", as_array(p)}), kNow + 5});
  const std::string text = arrays.dump();
  auto state = decode_state(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  ASSERT_TRUE(state.ok()) << state.error();
  // Verification also passes, so the values landed in their proper fields and the signatures
  // survived the other form.
  EXPECT_TRUE(verify_journal_state(context_for(), state.value(), kJournalNow).ok());
  EXPECT_EQ(state.value().pending->kind, PendingKind::recovery);
  EXPECT_EQ(state.value().previous->version, "1.0.0");
  json short_record = arrays;
  // Index 4 is the highest record and its element 3 the envelope, so three of four elements
  // remain. The error has to name the struct and the number expected.
  short_record[4].erase(3);
  EXPECT_NE(decode_reason(short_record.dump()).find("struct Record with 4 elements"), std::string::npos);
}

std::string verify(const json& j, const UpdaterContext& context = context_for(), std::uint64_t now = kJournalNow) {
  const std::string text = j.dump();
  auto state = decode_state(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  // The prefix separates decoder errors from rule errors. A table entry that expects a rule's
  // message therefore also shows that the journal decoded.
  if (!state) return "corrupt: " + state.error();
  auto ok = verify_journal_state(context, state.value(), now);
  return ok ? "valid" : ok.error();
}

TEST(JournalState, ConsistencyRulesInOrder) {
  const auto r100 = record("1.0.0");
  const auto r110 = record("1.1.0");
  const auto uuid_upper = "0B8E6A47-1F60-4A55-9D2A-8A51A2B3C4D5";
  // The fourth group starts with c, while a version 4 UUID needs 8, 9, a or b there. The other
  // digits are those of the valid default id.
  const auto uuid_c = "0b8e6a47-1f60-4a55-cd2a-8a51a2b3c4d5";
  struct Case {
    std::string name;
    json journal;
    std::string_view answer;
  };
  auto with = [](json j, const std::string& key, json value) {
    j[key] = std::move(value);
    return j;
  };
  // Mostly one departure from a valid journal per case. highestVersion must match its record by
  // text, so "2.0.0" fails against "2.0.0+b1", but records are ranked by precedence, where +a and
  // +b are equal. A pending update must be the highest record itself, directory included, and rank
  // above the active one. A record verified at kNow + 6 is before the clock, kNow + 10, but after
  // updatedAt, kNow + 5, so only the comparison with the journal's own time can refuse it.
  const std::vector<Case> cases = {
      {"steady", journal(r110, r110, r100), "valid"},
      {"update pending", journal(r100, r110, nullptr, pending("update", r110)), "valid"},
      {"recovery pending", journal(r110, r110, r100, pending("recovery", r100)), "valid"},
      {"other schema", with(journal(), "schema", "qor-update-state/v2"), kJournalOtherIdentity},
      {"other key", with(journal(), "keySha256", "sha256:other"), kJournalOtherIdentity},
      {"other target", with(journal(), "target", "linux-x86_64"), kJournalOtherIdentity},
      {"written in the future", journal(r100, r100, nullptr, nullptr, kJournalNow + 1), kJournalClockOrMaximum},
      {"written now", journal(r100, r100, nullptr, nullptr, kJournalNow), "valid"},
      {"maximum by bytes", with(journal(record("2.0.0+b1")), "highestVersion", "2.0.0"), kJournalClockOrMaximum},
      {"maximum below active", journal(r110, r100), kJournalClockOrMaximum},
      {"equal in precedence", journal(record("1.0.0+b"), record("1.0.0+a")), "valid"},
      {"pending update without a higher maximum",
       journal(record("1.0.0+b"), record("1.0.0+a"), nullptr, pending("update", record("1.0.0+a"))), kPendingDiffersFromMaximum},
      {"pending update of another record", journal(r100, r110, nullptr, pending("update", record("1.1.0", "/opt/other"))),
       kPendingDiffersFromMaximum},
      {"release candidate below release", journal(record("1.0.0-rc.1"), record("1.0.0")), "valid"},
      {"alpha.10 above alpha.9", journal(record("1.0.0-alpha.9"), record("1.0.0-alpha.10")), "valid"},
      {"alpha.9 not above alpha.10", journal(record("1.0.0-alpha.10"), record("1.0.0-alpha.9")), kJournalClockOrMaximum},
      {"predecessor as new as active", journal(r100, r100, record("1.0.0+old")), kPredecessorNotOlder},
      {"leading zero", journal(record("01.0.0")), kInvalidJournalVersion},
      {"upper-case transaction id", journal(r110, r110, r100, pending("recovery", r100, uuid_upper)), kInvalidTransactionId},
      {"variant c", journal(r110, r110, r100, pending("recovery", r100, uuid_c)), kInvalidTransactionId},
      {"recovery without predecessor", journal(r110, r110, nullptr, pending("recovery", r100)), kRecoveryNeedsPredecessor},
      {"recovery of another record", journal(r110, r110, r100, pending("recovery", record("1.0.0", "/opt/else"))),
       kRecoveryNeedsPredecessor},
      {"verified after the journal was written", journal(record("1.0.0", "/opt/a", kNow + 6)), kRecordNewerThanJournal},
      {"relative directory", journal(record("1.0.0", "opt/a")), kInvalidRecordPathOrClock},
      {"record version not the signed one",
       [&] {
         // All three places change together, so the journal agrees with itself, and only the
         // signed document, which still says 1.0.0, contradicts it.
         json j = journal();
         j["active"]["version"] = "1.0.1";
         j["highest"]["version"] = "1.0.1";
         j["highestVersion"] = "1.0.1";
         return j;
       }(),
       kRecordDiffersFromSignature},
      {"record signed by another key",
       [&] {
         json j = journal();
         // The same document signed with another seed: the payload stays as it was and the
         // signature is well formed, but it does not match the key in the context.
         const auto e = envelope_of(release("1.0.0"), ReleaseKey(9));
         j["active"]["envelope"]["signature"] = e.signature;
         return j;
       }(),
       kInvalidUpdateSignature},
  };
  for (const auto& c : cases) EXPECT_EQ(verify(c.journal), c.answer) << c.name;
}

TEST(JournalState, WindowsDirectoriesCompareByWindowsRules) {
  auto windows = context_for();
  windows.path_style = PathStyle::windows;
  const auto previous = record("1.0.0", "C:\\Apps\\w");
  // "c:/Apps/w/" and "C:\Apps\w" are the same directory: the case of the drive letter, the kind of
  // separator and a trailing separator do not count.
  EXPECT_EQ(verify(journal(record("1.1.0", "C:\\Apps\\v"), nullptr, previous, pending("recovery", record("1.0.0", "c:/Apps/w/"))),
                   windows),
            "valid");
  // The case of a directory name does count, so "apps" and "Apps" differ and the candidate no
  // longer matches the predecessor.
  EXPECT_EQ(verify(journal(record("1.1.0", "C:\\Apps\\v"), nullptr, previous, pending("recovery", record("1.0.0", "C:\\apps\\w"))),
                   windows),
            kRecoveryNeedsPredecessor);
  // Rooted but without a drive, so this is not absolute under Windows rules, though the same
  // directory would be under POSIX rules.
  EXPECT_EQ(verify(journal(record("1.1.0", "/opt/v")), windows), kInvalidRecordPathOrClock);
}

TEST(JournalState, ARecordIsVerifiedAtItsOwnInstant) {
  // Installed while valid, long expired by now: still verifies.
  const auto long_after = kExpires + 1'000'000;
  // Journal time and clock both lie past the expiry, but verifiedAt is still kNow, and the release
  // is judged at that instant.
  EXPECT_EQ(verify(journal(record("1.0.0"), nullptr, nullptr, nullptr, long_after), context_for(), long_after), "valid");
  // But never verified in the future.
  Record future{"1.0.0", "/opt/a", kJournalNow + 1, envelope_of(release("1.0.0"))};
  EXPECT_EQ(verify_installation_record(context_for(), future, kJournalNow).error(), kInvalidRecordPathOrClock);
  // The bound is inclusive: a record verified at the very instant of the clock passes, one unit
  // later does not.
  future.verified_at = kJournalNow;
  EXPECT_EQ(verify_installation_record(context_for(), future, kJournalNow).value().version, "1.0.0");
}

TEST(JournalHelpers, UuidAndVersionComparison) {
  EXPECT_TRUE(is_uuid_v4("0b8e6a47-1f60-4a55-9d2a-8a51a2b3c4d5"));
  // In order: version digit 3, variant digit 7, one character short, the right length with a
  // hyphen missing, a letter that is not hexadecimal, and nothing at all.
  for (const char* bad : {"0b8e6a47-1f60-3a55-9d2a-8a51a2b3c4d5", "0b8e6a47-1f60-4a55-7d2a-8a51a2b3c4d5",
                          "0b8e6a47-1f60-4a55-9d2a-8a51a2b3c4d", "0b8e6a471f60-4a55-9d2a-8a51a2b3c4d5x",
                          "0b8e6a47-1f60-4a55-9d2a-8a51a2b3c4g5", ""}) {
    EXPECT_FALSE(is_uuid_v4(bad)) << bad;
  }
  EXPECT_EQ(compare_journal_versions("1.2.3+a", "1.2.3+b").value(), VersionOrder::equal);
  EXPECT_EQ(compare_journal_versions("1.0.0-alpha.10", "1.0.0-alpha.9").value(), VersionOrder::greater);
  // Either side can fail the comparison; here the first version is valid and the second has a
  // leading zero.
  EXPECT_EQ(compare_journal_versions("1.0.0", "01.0.0").error(), kInvalidJournalVersion);
}

}  // namespace
}  // namespace qor::updater
