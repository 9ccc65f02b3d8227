// Windows and POSIX path rules of installation records.
#include <gtest/gtest.h>

#include "qor/updater/install_path.h"

namespace qor::updater {
namespace {

// Absolute on Windows means a drive with a separator after it, or a path starting with two
// separators and a name. "C:Apps" depends on the drive's current directory and "\Apps" on the
// current drive, so both count as relative.
TEST(InstallPath, AbsoluteInTheSenseOfEachStyle) {
  for (std::string_view yes : {"C:\\Apps", "c:/Apps", "\\\\server\\share\\x", "//server/share", "\\\\?\\C:\\x",
                               "\\\\.\\pipe\\x"}) {
    EXPECT_TRUE(is_absolute_path(PathStyle::windows, yes)) << yes;
  }
  for (std::string_view no : {"C:Apps", "C:", "\\Apps", "/Apps", "Apps", ".\\Apps", "", "\\\\\\x"}) {
    EXPECT_FALSE(is_absolute_path(PathStyle::windows, no)) << no;
  }
  EXPECT_TRUE(is_absolute_path(PathStyle::posix, "/opt/qor"));
  // A Windows drive path has no leading "/" and is therefore relative under POSIX rules.
  for (std::string_view no : {"opt/qor", "./qor", "", "C:\\Apps"}) EXPECT_FALSE(is_absolute_path(PathStyle::posix, no)) << no;
}

// journal_path relies on this rule to refuse paths that cannot name a file.
TEST(InstallPath, TheLastComponentMustBeAName) {
  // A trailing separator is ignored, so the name before it still counts.
  for (std::string_view yes : {"C:\\Apps\\installation.json", "C:\\Apps\\", "\\\\server\\share\\x"}) {
    EXPECT_TRUE(ends_in_name(PathStyle::windows, yes)) << yes;
  }
  // A drive, or a server with its share, is a root and not a name, with or without the separator
  // after it; ".." is not a name either.
  for (std::string_view no : {"C:\\", "C:", "C:\\Apps\\..", "\\\\server\\share\\", "\\\\?\\C:\\"}) {
    EXPECT_FALSE(ends_in_name(PathStyle::windows, no)) << no;
  }
  // "." is dropped, so "/opt/." ends in "opt", while "/opt/.." has no usable last name.
  for (std::string_view yes : {"/opt/installation.json", "/opt/", "/opt/."}) EXPECT_TRUE(ends_in_name(PathStyle::posix, yes)) << yes;
  for (std::string_view no : {"/", "/opt/..", "//", ""}) EXPECT_FALSE(ends_in_name(PathStyle::posix, no)) << no;
}

TEST(InstallPath, SamePathComparesComponents) {
  struct Case {
    PathStyle style;
    std::string_view a, b;
    bool same;
  };
  const std::vector<Case> cases = {
      {PathStyle::windows, "c:/Apps/w/", "C:\\Apps\\w", true},
      {PathStyle::windows, "C:\\apps\\w", "C:\\Apps\\w", false},
      {PathStyle::windows, "C:\\Apps\\.\\w", "C:\\Apps\\\\w", true},
      {PathStyle::windows, "C:\\Apps", "C:Apps", false},
      {PathStyle::windows, "\\\\Srv\\Share\\w", "//Srv/Share/w", true},
      {PathStyle::windows, "\\\\srv\\Share\\w", "\\\\Srv\\Share\\w", false},
      {PathStyle::windows, "\\\\?\\C:\\a\\.\\b", "\\\\?\\C:\\a\\b", false},  // "." counts there
      {PathStyle::windows, "\\\\?\\C:\\a/b", "\\\\?\\C:\\a\\b", false},      // "/" does not separate there
      {PathStyle::windows, "\\\\?\\c:\\a", "\\\\?\\C:\\a", true},
      {PathStyle::windows, "D:\\Apps", "C:\\Apps", false},
      {PathStyle::posix, "/opt//qor/./w/", "/opt/qor/w", true},
      {PathStyle::posix, "/opt/Qor", "/opt/qor", false},
      {PathStyle::posix, "opt/qor", "/opt/qor", false},
      {PathStyle::posix, "/opt/qor/../w", "/opt/w", false},
  };
  // Each pair is tried in both orders, so a comparison that treats its sides differently is
  // caught.
  for (const auto& c : cases) {
    EXPECT_EQ(same_path(c.style, c.a, c.b), c.same) << c.a << " vs " << c.b;
    EXPECT_EQ(same_path(c.style, c.b, c.a), c.same) << c.b << " vs " << c.a;
  }
}

}  // namespace
}  // namespace qor::updater
