#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "qor/platform/durable_files.h"

namespace qor::platform {
namespace {

class PosixFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qor-files-XXXXXX";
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
  ASSERT_TRUE(file.rewind().ok());
  auto back = file.read_up_to(1000);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back.value(), text);
  file.close();

  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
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
  EXPECT_FALSE(std::filesystem::exists(target));
}

TEST_F(PosixFilesTest, ReadStopsAtTheLimitAndOpenNeedsAnExistingFile) {
  const auto path = dir_ / "long.json";
  { std::ofstream(path) << std::string(5000, 'x'); }
  auto opened = files_->open_existing(path);
  ASSERT_TRUE(opened.ok());
  auto read = opened.value()->read_up_to(4097);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read.value().size(), 4097u);

  EXPECT_FALSE(files_->open_existing(dir_ / "missing.json").ok());
  files_->remove(path);
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace qor::platform
