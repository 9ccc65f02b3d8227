/*
 * Checks the import and export of encrypted keystore backups, from the bare text rules up to
 * dialogs and files. A pick runs in two halves: keystore_pick_work asks for a file and reads it,
 * then keystore_pick_reply judges the text and answers it as it stands or compacted. An export
 * first turns the keystore into a plan with keystore_export_check, then keystore_export_work asks
 * for a place and writes the plan. Scripted dialogs supply the user's choice, and faulty files
 * break one chosen step while working in a temporary directory. Failures are compared by their
 * exact error text.
 */
#include "vault/backup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "qor/platform/testing/faulty_files.h"
#include "qor/platform/testing/scripted_dialogs.h"
#include "vault/keystore_rules.h"

namespace qor::vault {
namespace {

using platform::testing::FaultyFiles;
using platform::testing::FileStep;
using platform::testing::ScriptedDialogs;

// kKeystore is built from this string and the next, so both must stay defined above it: within one
// file such constants are initialised in order of definition. The keystore rule wants exactly 64
// hex digits for ciphertext and for mac.
const std::string kHex64 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// Forty digits in mixed case, so a test that gets the address back also sees that its case was
// kept.
const std::string kAddress = "00A1b2C3d4E5f60718293a4B5c6D7e8F90a1B2c3";

// Members deliberately out of byte order, with line breaks: the file as a person might keep it.
const std::string kKeystore = "{\n  \"version\": 3,\n  \"id\": \"a\",\n  \"address\": \"" + kAddress +
                              "\",\n  \"crypto\": {\"mac\": \"" + kHex64 +
                              "\", \"kdfparams\": {\"salt\": \"00\", \"n\": 8192}, \"kdf\": \"scrypt\", "
                              "\"cipherparams\": {\"iv\": \"00112233445566778899aabbccddeeff\"}, "
                              "\"ciphertext\": \"" + kHex64 + "\", \"cipher\": \"aes-128-ctr\"}\n}\n";

// The same keystore indented deeply enough to pass 2048 bytes while its compact form stays small.
std::string indented_keystore(std::size_t bytes) {
  std::string text = kKeystore;
  const std::string indent(100, ' ');
  std::string out;
  for (char c : text) {
    out += c;
    // Each of the six line breaks, the last one included, gets 100 spaces while the result stays
    // under the target. At a target of 3000 that adds 600 bytes.
    if (c == '\n' && out.size() + indent.size() < bytes) out += indent;
  }
  // Fills up to exactly the asked size by inserting before the last character. The subtraction is
  // unsigned, so the asked size must not be below what out already holds.
  out.insert(out.size() - 1, bytes - out.size(), ' ');
  return out;
}

// A new fixture object is built for each test, so scripted answers, recorded dialogs and the
// failing step start afresh and cannot leak from one test into another.
class BackupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the generated name over the X characters, so this must be a writable array
    // and not a pointer to a literal.
    char pattern[] = "/tmp/qor-backup-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path write_file(const std::string& name, const std::string& content) {
    const auto path = dir_ / name;
    // The unnamed stream is closed at the end of this statement, so the content is written out
    // before the path is handed on.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  // A file that cannot be opened reads as an empty string, so a match with non-empty text also
  // proves that the file exists.
  static std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::filesystem::path dir_;
  ScriptedDialogs dialogs_;
  FaultyFiles files_;
};

TEST(BackupRule, SizeBoundsApplyToTheFileAndTheKeystoreRuleToItsCompactForm) {
  // An empty text shares the error of an oversized one.
  EXPECT_EQ(validate_encrypted_backup("").error(), kBackupTooLarge);

  // Trailing spaces set the file size without touching the JSON value. Exactly kMaxBackupBytes
  // passes, although that is far over the 2048 bytes of the keystore rule, and one more space
  // fails.
  std::string at_limit = kKeystore;
  at_limit.append(kMaxBackupBytes - at_limit.size(), ' ');
  auto ok = validate_encrypted_backup(at_limit);
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(ok.value(), kAddress);
  EXPECT_EQ(validate_encrypted_backup(at_limit + " ").error(), kBackupTooLarge);

  const auto indented = indented_keystore(3000);
  ASSERT_EQ(indented.size(), 3000u);
  auto compact = compact_backup(indented);
  ASSERT_TRUE(compact.ok()) << compact.error();
  EXPECT_LT(compact.value().size(), kMaxKeystoreBytes);
  // No string value in this keystore holds a space, so one left over would be formatting. The
  // fixture writes ciphertext before cipher and the compact form turns them round; the closing
  // quote in the search keeps cipher from matching inside ciphertext.
  EXPECT_EQ(compact.value().find(' '), std::string::npos);
  EXPECT_LT(compact.value().find("\"address\""), compact.value().find("\"crypto\""));
  EXPECT_LT(compact.value().find("\"cipher\""), compact.value().find("\"ciphertext\""));

  std::string long_id = kKeystore;
  // The three characters replaced are the letter a and its quotes. The new id alone takes 2100
  // bytes, so compacting cannot bring the text under 2048: it passes the file limit and fails the
  // keystore rule.
  long_id.replace(long_id.find("\"a\""), 3, "\"" + std::string(2100, 'i') + "\"");
  EXPECT_EQ(validate_encrypted_backup(long_id).error(), kKeystoreTooLarge);
}

TEST(BackupRule, RefusesWhatIsNotOneJsonValueAndPassesKeystoreTextsOn) {
  EXPECT_EQ(validate_encrypted_backup("\xEF\xBB\xBF" + kKeystore).error(), kBackupInvalidJson);
  EXPECT_EQ(validate_encrypted_backup(kKeystore + "x").error(), kBackupInvalidJson);
  // The explicit length keeps the NUL and the brace in the string. Without it the text would end
  // at the line break and be accepted.
  EXPECT_EQ(validate_encrypted_backup(kKeystore + std::string("\n\0{", 3)).error(), kBackupInvalidJson);
  // At 128 levels the text already fails as JSON. At 127 it parses, and the answer comes from the
  // keystore rule, which wants an object.
  EXPECT_EQ(validate_encrypted_backup(std::string(128, '[') + std::string(128, ']')).error(), kBackupInvalidJson);
  EXPECT_EQ(validate_encrypted_backup(std::string(127, '[') + std::string(127, ']')).error(), kKeystoreNotObject);
  EXPECT_EQ(validate_encrypted_backup(R"({"version":3,"privateKey":"00"})").error(), kKeystoreNotV3);

  std::string prefixed = kKeystore;
  prefixed.replace(prefixed.find(kAddress), kAddress.size(), "0x" + kAddress);
  // The answered address has lost its 0x prefix.
  EXPECT_EQ(validate_encrypted_backup(prefixed).value(), kAddress);
  // The later of two equal names wins before the keystore rule sees the compact form.
  std::string twice = kKeystore;
  twice.replace(twice.find("\"version\": 3"), 12, "\"version\": 2, \"version\": 3");
  EXPECT_TRUE(validate_encrypted_backup(twice).ok());
}

TEST_F(BackupTest, PickAsksOnceWithTheTitleAndFilterAndACancelReadsNothing) {
  // No answer is scripted, which counts as a cancelled dialog: a success with no text inside, not
  // an error.
  auto picked = keystore_pick_work(dialogs_, files_);
  ASSERT_TRUE(picked.ok());
  EXPECT_FALSE(picked.value().has_value());
  EXPECT_EQ(files_.reads, 0);
  ASSERT_EQ(dialogs_.opened.size(), 1u);
  EXPECT_EQ(dialogs_.opened[0].title, "Verschlüsselte Wallet-Sicherung öffnen");
  EXPECT_EQ(dialogs_.opened[0].filter_label, "Ethereum Keystore");
  EXPECT_EQ(dialogs_.opened[0].filter_extension, "json");
  EXPECT_FALSE(keystore_pick_reply(std::nullopt).value().has_value());
}

TEST_F(BackupTest, PickAnswersASmallFileByteForByteAndALargerOneInCompactForm) {
  dialogs_.open_answer = write_file("small.json", kKeystore);
  auto small = keystore_pick_work(dialogs_, files_);
  ASSERT_TRUE(small.ok());
  auto reply = keystore_pick_reply(small.value());
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(*reply.value(), kKeystore);

  dialogs_.open_answer = write_file("indented.json", indented_keystore(3000));
  auto large = keystore_pick_work(dialogs_, files_);
  ASSERT_TRUE(large.ok());
  auto compact = keystore_pick_reply(large.value());
  ASSERT_TRUE(compact.ok()) << compact.error();
  // The two files differ in whitespace alone, so their compact forms must be equal.
  EXPECT_EQ(*compact.value(), compact_backup(kKeystore).value());
  EXPECT_TRUE(validate_keystore(*compact.value()).ok());
}

TEST_F(BackupTest, PickReadsAtMostOneByteOverTheLimit) {
  std::string at_limit = kKeystore;
  at_limit.append(kMaxBackupBytes - at_limit.size(), ' ');
  dialogs_.open_answer = write_file("limit.json", at_limit);
  auto limit = keystore_pick_work(dialogs_, files_);
  ASSERT_TRUE(limit.ok());
  EXPECT_TRUE(keystore_pick_reply(limit.value()).ok());

  // The file holds 362,144 bytes, yet the work answers 262,145 of them: one byte past the limit is
  // enough for the reply to refuse it.
  dialogs_.open_answer = write_file("over.json", at_limit + std::string(100'000, ' '));
  auto over = keystore_pick_work(dialogs_, files_);
  ASSERT_TRUE(over.ok());
  EXPECT_EQ(over.value()->size(), kBackupReadLimit);
  EXPECT_EQ(keystore_pick_reply(over.value()).error(), kBackupTooLarge);

  // The 262,145th byte is the first of a two-byte character: the cut text is not UTF-8.
  dialogs_.open_answer = write_file("cut.json", at_limit + "\xC3\xA4");
  EXPECT_EQ(keystore_pick_work(dialogs_, files_).error(), kPickReadFailed);

  dialogs_.open_answer = write_file("empty.json", "");
  // An empty file yields an empty text, unlike the absent text of a cancel, so the reply judges it
  // and answers the size error.
  EXPECT_EQ(keystore_pick_reply(keystore_pick_work(dialogs_, files_).value()).error(), kBackupTooLarge);
}

TEST_F(BackupTest, PickAnswersTheTextOfTheStepThatFailed) {
  dialogs_.open_answer = dir_ / "missing.json";
  EXPECT_EQ(keystore_pick_work(dialogs_, files_).error(), kPickOpenFailed);

  // A lone E4 byte is not UTF-8, so the work itself refuses it. The byte-order mark further down
  // is valid UTF-8 and gets as far as the reply.
  dialogs_.open_answer = write_file("latin1.json", "{\"id\":\"\xE4\"}");
  EXPECT_EQ(keystore_pick_work(dialogs_, files_).error(), kPickReadFailed);

  dialogs_.open_answer = write_file("fine.json", kKeystore);
  files_.failing = FileStep::read;
  EXPECT_EQ(keystore_pick_work(dialogs_, files_).error(), kPickReadFailed);

  dialogs_.open_answer = write_file("bom.json", "\xEF\xBB\xBF" + kKeystore);
  // The failing step set above has to be cleared, or this case could end at the read instead of at
  // the mark.
  files_.failing = FileStep::none;
  EXPECT_EQ(keystore_pick_reply(keystore_pick_work(dialogs_, files_).value()).error(), kBackupInvalidJson);
}

TEST_F(BackupTest, ExportChecksBeforeAnyDialogAndPresetsTheNameFromTheAddress) {
  // The check takes neither dialogs nor files, so an unusable keystore is refused before the user
  // is asked anything.
  EXPECT_EQ(keystore_export_check(R"({"version":3})").error(), kKeystoreAddressMissing);
  auto plan = keystore_export_check(kKeystore);
  ASSERT_TRUE(plan.ok());
  EXPECT_EQ(plan.value().file_name, "qor-keystore-0x" + kAddress + ".json");
  EXPECT_EQ(plan.value().json, kKeystore);

  auto cancelled = keystore_export_work(dialogs_, files_, plan.value());
  ASSERT_TRUE(cancelled.ok());
  // A cancelled save is a success holding false; true means that the file was written.
  EXPECT_FALSE(cancelled.value());
  ASSERT_EQ(dialogs_.saved.size(), 1u);
  EXPECT_EQ(dialogs_.saved[0].title, "Verschlüsselte Wallet-Sicherung speichern");
  EXPECT_EQ(dialogs_.saved[0].preset_name, plan.value().file_name);
  EXPECT_TRUE(std::filesystem::is_empty(dir_));
}

TEST_F(BackupTest, ExportWritesExactlyTheGivenTextOwnerOnly) {
  const auto path = dir_ / "backup.json";
  dialogs_.save_answer = path;
  auto saved = keystore_export_work(dialogs_, files_, keystore_export_check(kKeystore).value());
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_TRUE(saved.value());
  EXPECT_EQ(read_file(path), kKeystore);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file-type bits and leaves the permissions: read and write for the owner,
  // nothing for group and others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(BackupTest, ExportNeverOverwritesAnExistingFile) {
  const auto path = write_file("taken.json", "someone else's file");
  dialogs_.save_answer = path;
  EXPECT_EQ(keystore_export_work(dialogs_, files_, keystore_export_check(kKeystore).value()).error(),
            kExportCreateFailed);
  EXPECT_EQ(read_file(path), "someone else's file");
}

TEST_F(BackupTest, ExportFailuresAfterCreationLeaveNoFileBehind) {
  // Each row breaks one step. Rewinding and reading back share an error, while alter_read_back has
  // the read succeed with other content, which shows that the export compares what it reads with
  // what it wrote.
  const struct {
    FileStep step;
    std::string_view expected;
  } cases[] = {
      {FileStep::write, kExportWriteFailed},     {FileStep::flush, kExportFlushFailed},
      {FileStep::rewind, kExportVerifyFailed},   {FileStep::read, kExportVerifyFailed},
      {FileStep::alter_read_back, kExportMismatch},
  };
  const auto plan = keystore_export_check(kKeystore).value();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    const auto path = dir_ / "backup.json";
    dialogs_.save_answer = path;
    files_.failing = c.step;
    EXPECT_EQ(keystore_export_work(dialogs_, files_, plan).error(), c.expected);
    EXPECT_TRUE(std::filesystem::is_empty(dir_)) << "no partial file, under its name or any other";
  }
}

// A file put under the chosen name while the export runs is someone else's: it is never removed, and
// the export does not take its place.
TEST_F(BackupTest, ExportNeverRemovesOrReplacesAFileThatTookItsNameMeanwhile) {
  // The last row breaks no step: with the name taken meanwhile, even an otherwise faultless run
  // must end in kExportCreateFailed.
  const struct {
    FileStep step;
    std::string_view expected;
  } cases[] = {
      {FileStep::write, kExportWriteFailed},   {FileStep::flush, kExportFlushFailed},
      {FileStep::rewind, kExportVerifyFailed}, {FileStep::read, kExportVerifyFailed},
      {FileStep::alter_read_back, kExportMismatch}, {FileStep::none, kExportCreateFailed},
  };
  const auto plan = keystore_export_check(kKeystore).value();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    const auto path = dir_ / "backup.json";
    // The file left by the previous round would hold the name from the start and hide the case of
    // one appearing midway. In the first round there is nothing to remove, which is no error.
    std::filesystem::remove(path);
    dialogs_.save_answer = path;
    files_.failing = c.step;
    files_.intruder = "someone else's file";
    EXPECT_EQ(keystore_export_work(dialogs_, files_, plan).error(), c.expected);
    EXPECT_EQ(read_file(path), "someone else's file");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1) << "nothing else is left";
  }
}

}  // namespace
}  // namespace qor::vault
