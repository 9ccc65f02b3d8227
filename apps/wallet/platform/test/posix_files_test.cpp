/*
 * Runs the DurableFiles of make_posix_files() against the real file system, in a temporary folder
 * made for each test and removed after it. A new file passes through create_new, write_all, flush,
 * rewind, read_up_to, commit and close, and has no name in the folder before the commit; an
 * existing one is opened and read up to a limit. What the calls report is also checked from
 * outside, by stat, streams and directory listings.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>

#include "qor/platform/durable_files.h"

namespace qor::platform {
namespace {

class PosixFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qor-files-XXXXXX";
    // mkdtemp writes the name it chose over the X's, so the pattern has to be a writable array and
    // dir_ can be set only after the call.
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
  std::unique_ptr<DurableFiles> files_ = make_posix_files();
};

Bytes bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

TEST_F(PosixFilesTest, NewFileIsOwnerOnlyAndReadsBackWhatWasWritten) {
  const auto path = dir_ / "backup.json";
  auto created = files_->create_new(path);
  ASSERT_TRUE(created.ok());
  auto& file = *created.value();
  const Bytes text = bytes_of("{\n  \"a\": 1\n}\n");
  ASSERT_TRUE(file.write_all(text).ok());
  ASSERT_TRUE(file.flush().ok());
  // The write leaves the position at the end; without going back the read would find nothing. The
  // 13 bytes written lie well below the limit of 1000, so the whole text returns.
  ASSERT_TRUE(file.rewind().ok());
  auto back = file.read_up_to(1000);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back.value(), text);
  ASSERT_TRUE(file.commit().ok());
  file.close();

  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file-type bits and keeps the permissions: 0600 leaves group and others
  // nothing.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(PosixFilesTest, CreateNewRefusesAnExistingNameAndLeavesItAlone) {
  const auto path = dir_ / "taken.json";
  { std::ofstream(path) << "keep me"; }
  EXPECT_FALSE(files_->create_new(path).ok());
  std::ifstream in(path);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "keep me");
}

TEST_F(PosixFilesTest, CreateNewRefusesADanglingSymlink) {
  const auto target = dir_ / "elsewhere.json";
  const auto link = dir_ / "link.json";
  std::filesystem::create_symlink(target, link);
  EXPECT_FALSE(files_->create_new(link).ok());
  // A create that followed the link would have made the target, so its absence matters as much as
  // the refusal.
  EXPECT_FALSE(std::filesystem::exists(target));
}

TEST_F(PosixFilesTest, ReadStopsAtTheLimitAndOpenNeedsAnExistingFile) {
  const auto path = dir_ / "long.json";
  { std::ofstream(path) << std::string(5000, 'x'); }
  auto opened = files_->open_existing(path);
  ASSERT_TRUE(opened.ok());
  auto read = opened.value()->read_up_to(4097);
  ASSERT_TRUE(read.ok());
  // With 5000 bytes in the file and 4097 asked for, the read succeeds and is cut at 4097; a longer
  // file is no failure here.
  EXPECT_EQ(read.value().size(), 4097u);

  EXPECT_FALSE(files_->open_existing(dir_ / "missing.json").ok());
}

// A FIFO, a device or a folder opens at once (nothing blocks the thread) and then refuses to be read;
// a link is not followed.
TEST_F(PosixFilesTest, OnlyARegularFileIsReadAndNothingBlocksOrFollowsALink) {
  const auto fifo = dir_ / "backup.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto target = dir_ / "real.json";
  { std::ofstream(target) << "{}"; }
  const auto link = dir_ / "link.json";
  std::filesystem::create_symlink(target, link);

  // Opened on a second thread, since a blocking open of a FIFO without a writer would hang the
  // whole test.
  auto opening = std::async(std::launch::async, [&] { return files_->open_existing(fifo); });
  if (opening.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    // Release the blocked opener so the test can end, then fail.
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    opening.wait();
    if (writer >= 0) ::close(writer);
    FAIL() << "opening a FIFO blocked the thread";
  }
  auto opened = opening.get();
  ASSERT_TRUE(opened.ok());
  EXPECT_FALSE(opened.value()->read_up_to(16).ok());
  for (const auto& special : {std::filesystem::path("/dev/zero"), dir_}) {
    auto other = files_->open_existing(special);
    // Refusing at the open is accepted as well; only an open that succeeds must then fail to read.
    if (other) {
      EXPECT_FALSE(other.value()->read_up_to(16).ok()) << special;
    }
  }
  EXPECT_FALSE(files_->open_existing(link).ok());
  EXPECT_TRUE(files_->open_existing(target).ok());
}

TEST_F(PosixFilesTest, ANewFileHasNoNameUntilCommittedAndNeverTakesAnExistingOne) {
  const auto path = dir_ / "new.json";
  {
    auto created = files_->create_new(path);
    ASSERT_TRUE(created.ok());
    const std::uint8_t bytes[] = {'{', '}'};
    ASSERT_TRUE(created.value()->write_all(bytes).ok());
    EXPECT_TRUE(std::filesystem::is_empty(dir_));
    created.value()->close();
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir_)) << "closed uncommitted, nothing is left";

  auto created = files_->create_new(path);
  ASSERT_TRUE(created.ok());
  { std::ofstream(path) << "theirs"; }
  // The name was free at create_new and taken since, so the commit itself has to refuse to replace
  // it.
  EXPECT_FALSE(created.value()->commit().ok());
  created.value()->close();
  std::ifstream in(path);
  std::string kept((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(kept, "theirs");
  // One entry, the other writer's file: the failed commit left nothing under another name.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);
}

}  // namespace
}  // namespace qor::platform
