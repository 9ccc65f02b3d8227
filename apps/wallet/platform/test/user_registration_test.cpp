// The per-user registration record: values are read raw and whole up to the buffer, anything but a
// regular file is no value, and canonical paths resolve links.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <vector>

#include "qor/platform/installed_registration.h"

namespace qor::platform {
namespace {

class UserRegistrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qor-registration-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // Replaces what the name held before; the stream closes on return, so the bytes are in the file
  // before the next read.
  void write(const std::string& name, std::size_t bytes) {
    std::ofstream out(dir_ / name, std::ios::binary);
    out << std::string(bytes, 'a');
  }
  std::filesystem::path dir_;
};

TEST_F(UserRegistrationTest, ReadsAValueThatFillsTheBufferAndRefusesOneByteMore) {
  auto registration = make_user_registration(dir_);
  std::vector<std::uint8_t> buffer(65536);
  write("DisplayVersion", 65536);
  auto read = registration->read_value("DisplayVersion", buffer);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read.value(), 65536u);
  write("DisplayVersion", 65537);
  // 65537 bytes do not fit the 65536 of the buffer: the read fails instead of giving a shortened
  // value.
  EXPECT_FALSE(registration->read_value("DisplayVersion", buffer).ok());
  write("Empty", 0);
  // An empty value is a success of length 0, distinct from a missing one, which fails.
  EXPECT_EQ(registration->read_value("Empty", buffer).value(), 0u);
}

TEST_F(UserRegistrationTest, MissingLinkedFifoAndOddNamesAreNoValue) {
  auto registration = make_user_registration(dir_);
  std::vector<std::uint8_t> buffer(64);
  write("Target", 4);
  std::filesystem::create_symlink(dir_ / "Target", dir_ / "Linked");
  // The FIFO has no writer, so a read that opened it blocking would hang the test here.
  ASSERT_EQ(::mkfifo((dir_ / "Fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(dir_ / "Folder");
  // Target is a plain file of 4 bytes, well within the buffer of 64, so Linked can fail only for
  // being a link, not for what it leads to.
  for (const char* name : {"Missing", "Linked", "Fifo", "Folder", "../Target", "", "Tar.get"}) {
    EXPECT_FALSE(registration->read_value(name, buffer).ok()) << name;
  }
}

TEST_F(UserRegistrationTest, CanonicalPathsResolveLinksAndTheExecutableIsKnown) {
  auto registration = make_user_registration(dir_);
  std::filesystem::create_directory(dir_ / "real");
  std::filesystem::create_directory_symlink(dir_ / "real", dir_ / "via");
  const auto real = registration->canonical_path(dir_ / "real");
  ASSERT_TRUE(real);
  EXPECT_EQ(registration->canonical_path(dir_ / "via"), real);
  // The link and the trailing dot both vanish, giving the same path as the folder named directly.
  EXPECT_EQ(registration->canonical_path(dir_ / "via" / "."), real);
  EXPECT_FALSE(registration->canonical_path(dir_ / "gone"));
  const auto exe = registration->running_executable();
  ASSERT_TRUE(exe);
  // The name of the test program itself; renaming that program means changing it here too.
  EXPECT_EQ(exe->filename(), "qor_platform_updates_test");
}

// The environment belongs to the whole process, so both variables are put back at the end. The
// checks are EXPECT, not ASSERT, so that a failed one still reaches the restoring lines.
TEST(UserRegistrationFolder, FollowsXdgDataHomeThenHome) {
  const char* saved_data = std::getenv("XDG_DATA_HOME");
  // Copied before the first setenv, which may invalidate the pointer getenv gave. The pointer is
  // later only compared with null, to tell an unset variable from an empty one.
  const std::string data = saved_data ? saved_data : "";
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "/";
  ::setenv("XDG_DATA_HOME", "/x/data", 1);
  EXPECT_EQ(user_registration_folder(), std::filesystem::path("/x/data/network.qor.wallet/registration"));
  ::setenv("XDG_DATA_HOME", "relative", 1);  // not absolute: ignored, as the base directory rules say
  ::setenv("HOME", "/x/home", 1);
  // With the relative value ignored, the folder is built from HOME with .local/share added.
  EXPECT_EQ(user_registration_folder(), std::filesystem::path("/x/home/.local/share/network.qor.wallet/registration"));
  ::setenv("HOME", home.c_str(), 1);
  if (saved_data) ::setenv("XDG_DATA_HOME", data.c_str(), 1); else ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace qor::platform
