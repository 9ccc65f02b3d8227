// Read-only files against the real file system: what the metadata reports for each kind of name, and
// that an open never follows a link nor waits on a FIFO.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "qor/platform/read_only_files.h"

namespace qor::platform {
namespace {

class ReadOnlyFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qor-ro-files-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    std::ofstream(dir_ / "file") << "12345";
    std::filesystem::create_directory(dir_ / "dir");
    std::filesystem::create_symlink(dir_ / "file", dir_ / "link");
    ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
  std::shared_ptr<ReadOnlyFiles> files_ = make_posix_read_only_files();
};

TEST_F(ReadOnlyFilesTest, MetadataDescribesThePathItself) {
  struct Case {
    const char* name;
    PathKind kind;
  };
  for (const auto& c : {Case{"file", PathKind::regular}, Case{"dir", PathKind::directory},
                        Case{"link", PathKind::symlink}, Case{"fifo", PathKind::other}}) {
    auto meta = files_->metadata(dir_ / c.name);
    ASSERT_TRUE(meta.ok()) << c.name;
    EXPECT_EQ(meta.value().kind, c.kind) << c.name;
  }
  EXPECT_EQ(files_->metadata(dir_ / "file").value().size, 5u);
  for (const char* missing : {"none", "none/deeper", "file/below-a-file"}) {
    auto meta = files_->metadata(dir_ / missing);
    ASSERT_FALSE(meta.ok()) << missing;
    EXPECT_EQ(meta.error(), MetadataFailure::not_found) << missing;
  }
}

TEST_F(ReadOnlyFilesTest, OnlyARegularFileOpensAndAFifoNeverBlocks) {
  auto opened = files_->open_for_reading(dir_ / "file");
  ASSERT_TRUE(opened.ok());
  std::uint8_t buf[16];
  auto n = opened.value()->read(buf);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(n.value(), 5u);
  EXPECT_EQ(opened.value()->read(buf).value(), 0u);
  // No writer holds the FIFO: a blocking open would wait here for ever.
  for (const char* refused : {"link", "fifo", "dir", "none"}) {
    EXPECT_FALSE(files_->open_for_reading(dir_ / refused).ok()) << refused;
  }
}

}  // namespace
}  // namespace qor::platform
