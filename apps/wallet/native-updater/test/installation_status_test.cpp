// installation_status over a real install directory (the journal read twice, the retained record's
// package checked byte for byte) and verify_package_file against growing, shrinking and changed files.
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <fstream>

#include "journal_fixture.h"
#include "qor/updater/installation_status.h"

namespace qor::updater {
namespace {

using namespace testing;
using nlohmann::json;

const std::string kPackage = "qor-wallet-setup.exe";
const std::string kContent(100'000, 'q');  // longer than one read of 64 KiB

// Computes the expected digest with OpenSSL, independently of the updater's own code, in the
// lower-case form that artifact rules require.
std::string sha_hex(const std::string& data) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), d);
  std::string out;
  for (unsigned char c : d) {
    out += "0123456789abcdef"[c >> 4];
    out += "0123456789abcdef"[c & 15];
  }
  return out;
}

// Gives each test its own temporary directory and a context whose files and clock the test
// controls. Journals are written as real files, so status() runs the full path from disk to JSON.
class InstallationStatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name into this buffer, so it has to be a modifiable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/qor-install-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    context_.install_dir = dir_;
    context_.files = files_;
    // Reads clock_ at each call, so a later change to the member takes effect without replacing
    // the function.
    context_.clock = [this] { return static_cast<std::int64_t>(clock_); };
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // A record whose package lies in its own folder of the install directory.
  json stored(const std::string& version, bool with_package = true) {
    const auto folder = dir_ / version;
    std::filesystem::create_directories(folder);
    // Without the package the record is still validly signed, which separates a missing file from
    // a bad journal.
    if (with_package) std::ofstream(folder / kPackage, std::ios::binary) << kContent;
    const auto e = envelope_of(
        release(version, json::array({artifact(kPackage, "windows-x86_64", kContent.size(), sha_hex(kContent))})));
    return {{"version", version},
            {"directory", folder.string()},
            {"verifiedAt", kNow},
            {"envelope", {{"schema", e.schema}, {"payload", e.payload}, {"signature", e.signature}}}};
  }
  void write_journal(const json& j) { std::ofstream(dir_ / "installation.json") << j.dump(); }
  // Folds success and failure into one string, so a test can compare either with a single
  // expectation.
  std::string status() {
    auto s = installation_status(context_);
    return s ? installation_status_json(s.value()).dump() : s.error();
  }
  // A null pointer stands for a JSON null, the way an absent version is reported.
  static std::string answer(const char* active, const char* highest, bool pending, const char* recovery) {
    auto text = [](const char* t) { return t ? json(t) : json(nullptr); };
    return json{{"activeVersion", text(active)}, {"highestVersion", text(highest)}, {"pending", pending},
                {"recoveryVersion", text(recovery)}}
        .dump();
  }

  std::filesystem::path dir_;
  std::shared_ptr<ChangingFiles> files_ = std::make_shared<ChangingFiles>();
  // Ten past kNow, so that records verified at kNow already lie in the past.
  std::uint64_t clock_ = kNow + 10;
  UpdaterContext context_ = context_for();
};

// Walks from no journal at all to each kind of pending transaction. The recovery version is the
// predecessor, except during a pending update, where it is the version still active.
TEST_F(InstallationStatusTest, EachJournalShapeAndItsRecoveryVersion) {
  EXPECT_EQ(status(), answer(nullptr, nullptr, false, nullptr));
  const auto v1 = stored("1.0.0");
  const auto v2 = stored("1.1.0");
  write_journal(journal(v2));
  EXPECT_EQ(status(), answer("1.1.0", "1.1.0", false, nullptr));
  write_journal(journal(v2, v2, v1));
  EXPECT_EQ(status(), answer("1.1.0", "1.1.0", false, "1.0.0"));
  // Version 1.1.0 is recorded as highest but not yet active, the only state in which a pending
  // update is valid.
  write_journal(journal(v1, v2, nullptr, pending("update", v2)));
  EXPECT_EQ(status(), answer("1.0.0", "1.1.0", true, "1.0.0"));  // the active record is retained
  write_journal(journal(v2, v2, v1, pending("recovery", v1)));
  EXPECT_EQ(status(), answer("1.1.0", "1.1.0", true, "1.0.0"));
  // The key in the output is sorted and compact, as the page reads it.
  EXPECT_EQ(status(), R"({"activeVersion":"1.1.0","highestVersion":"1.1.0","pending":true,"recoveryVersion":"1.0.0"})");
}

TEST_F(InstallationStatusTest, AJournalRemovedBetweenTheReadingsLeavesNoRecoveryVersion) {
  const auto v1 = stored("1.0.0");
  const auto v2 = stored("1.1.0");
  write_journal(journal(v2, v2, v1));
  // Counting clock readings is how the test finds the gap between the two journal readings.
  int clock_reads = 0;
  // The second clock reading comes right before the second journal reading.
  context_.clock = [&] {
    if (++clock_reads == 2) std::filesystem::remove(dir_ / "installation.json");
    return static_cast<std::int64_t>(clock_);
  };
  EXPECT_EQ(status(), answer("1.1.0", "1.1.0", false, nullptr));
  // A third reading would belong to checking a retained record, and here none is left to check.
  EXPECT_EQ(clock_reads, 2);
}

// The active version is intact throughout the first half, yet the status still fails, because the
// retained record must be usable too.
TEST_F(InstallationStatusTest, FailuresOfTheRetainedRecordFailTheWholeStatus) {
  const auto v1 = stored("1.0.0", false);
  const auto v2 = stored("1.1.0");
  write_journal(journal(v2, v2, v1));
  EXPECT_EQ(status(), kPackageUnavailable);
  // One byte too long, so the size alone refuses it and no hash is needed.
  std::ofstream(dir_ / "1.0.0" / kPackage, std::ios::binary) << kContent << "x";
  EXPECT_EQ(status(), kPackageSizeOrType);

  context_.clock = [] { return std::int64_t{-1}; };  // before 1970: before any journal is read
  // Written while the clock is invalid: getting the clock error rather than the corrupt one proves
  // that the clock is tested first. Restoring the clock then brings out the journal's own error.
  std::ofstream(dir_ / "installation.json") << "not a journal";
  EXPECT_EQ(status(), kSystemClockInvalid);
  context_.clock = [this] { return static_cast<std::int64_t>(clock_); };
  EXPECT_EQ(status(), kJournalCorrupt);

  context_.install_dir = "relative/dir";
  EXPECT_EQ(status(), kJournalPathNotAbsolute);
}

TEST_F(InstallationStatusTest, ARetainedRecordVerifiedAfterThePresentIsRefused) {
  const auto v1 = stored("1.0.0");
  const auto v2 = stored("1.1.0");
  write_journal(journal(v2, v2, v1));
  // The third reading is the one the retained record is judged by. The journal itself passes at
  // the first two, so the error has to come from that later check.
  int clock_reads = 0;
  // Two readings at kNow + 10, then the clock steps back before the records' verification instant.
  context_.clock = [&] { return static_cast<std::int64_t>(++clock_reads <= 2 ? kNow + 10 : kNow - 1); };
  EXPECT_EQ(status(), kInvalidRetainedRecord);
}

// Reuses the temporary directory and file layer, but calls verify_package_file directly, without a
// journal.
class PackageFileTest : public InstallationStatusTest {
 protected:
  std::string check(const Artifact& a) {
    auto r = verify_package_file(*files_, dir_ / "pkg", a);
    return r ? "intact" : r.error();
  }
  void write(const std::string& content) { std::ofstream(dir_ / "pkg", std::ios::binary) << content; }
  // Describes exactly the given content, so a mismatch in a test comes from what was done to the
  // file.
  Artifact artifact_of(const std::string& content) { return {"pkg", "windows-x86_64", content.size(), sha_hex(content)}; }
};

// The steps share one file and one set of switches, so each step has to restore the content and
// clear its switch before the next.
TEST_F(PackageFileTest, SizeTypeGrowthShrinkageAndContent) {
  const auto a = artifact_of(kContent);
  EXPECT_EQ(check(a), kPackageUnavailable);
  write(kContent);
  EXPECT_EQ(check(a), "intact");
  write(kContent + "x");
  EXPECT_EQ(check(a), kPackageSizeOrType);
  write(kContent.substr(1));
  EXPECT_EQ(check(a), kPackageSizeOrType);
  std::string changed = kContent;
  // Index 70,000 lies beyond the first 65,536 bytes, so the change is noticed only if the second
  // read is hashed as well. The size stays the same.
  changed[70'000] = 'Q';
  write(changed);
  EXPECT_EQ(check(a), kPackageHashDiffers);

  write(kContent);
  // The hook alters the file once its metadata has been taken, so the size check passes and only
  // the reading can notice the growth.
  files_->after_metadata = [&](const std::filesystem::path& p) { std::ofstream(p, std::ios::app) << "more"; };
  EXPECT_EQ(check(a), kPackageGrew);
  write(kContent);
  // Shrinking is reported as a differing hash: the data ends early and the digest covers only ten
  // bytes.
  files_->after_metadata = [&](const std::filesystem::path& p) { std::filesystem::resize_file(p, 10); };
  EXPECT_EQ(check(a), kPackageHashDiffers);
  files_->after_metadata = nullptr;

  write(kContent);
  // A failed read is an error of its own, while the broken pipe below counts as the end of the
  // file and so surfaces as a wrong hash.
  files_->read_failure = platform::ReadFailure::failed;
  EXPECT_EQ(check(a), kPackageReadFailed);
  files_->read_failure = platform::ReadFailure::broken_pipe;
  EXPECT_EQ(check(a), kPackageHashDiffers);  // the end before any byte
  files_->read_failure.reset();
  files_->open_fails = true;
  EXPECT_EQ(check(a), kPackageNotOpened);
  files_->open_fails = false;

  std::filesystem::remove(dir_ / "pkg");
  std::ofstream(dir_ / "real", std::ios::binary) << kContent;
  // The link leads to the right content, so the refusal shows that the link itself is judged and
  // not its target.
  std::filesystem::create_symlink(dir_ / "real", dir_ / "pkg");
  EXPECT_EQ(check(a), kPackageSizeOrType);
  std::filesystem::remove(dir_ / "pkg");
  std::filesystem::create_directory(dir_ / "pkg");
  EXPECT_EQ(check(a), kPackageSizeOrType);
  std::filesystem::remove(dir_ / "pkg");
  // A FIFO has no stored size, so the empty artifact leaves the type as the reason for refusal.
  // Opening one for reading could block with no writer present.
  ASSERT_EQ(::mkfifo((dir_ / "pkg").c_str(), 0600), 0);
  EXPECT_EQ(check(artifact_of("")), kPackageSizeOrType);  // even a size that would match

  auto too_big = a;
  // The file is made exactly as long as the artifact claims, so the two sizes agree and only the
  // upper limit can refuse it.
  too_big.size = kMaxPackageBytes + 1;
  std::filesystem::remove(dir_ / "pkg");
  write("");
  // Extending the file leaves a hole, so the test does not have to write that many bytes.
  std::filesystem::resize_file(dir_ / "pkg", too_big.size);  // sparse
  EXPECT_EQ(check(too_big), kPackageSizeOrType);
}

}  // namespace
}  // namespace qor::updater
