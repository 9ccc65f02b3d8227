// Path rules of installation records as pure functions, for Windows paths (drive letters, UNC,
// extended-length and device prefixes, "\" and "/") and for the POSIX paths of this platform. The
// updater context names which rules its install paths follow.
#pragma once

#include <string_view>

namespace qor::updater {

enum class PathStyle { windows, posix };

#if defined(_WIN32)
inline constexpr PathStyle kNativePathStyle = PathStyle::windows;
#else
inline constexpr PathStyle kNativePathStyle = PathStyle::posix;
#endif

// Windows: a drive letter, a colon and a separator, or a UNC, extended-length or device prefix ("C:x",
// "\x" and relative paths are not absolute). POSIX: a leading "/".
bool is_absolute_path(PathStyle style, std::string_view path);

// The last component is a name: the path is not a root alone and does not end in "..".
bool ends_in_name(PathStyle style, std::string_view path);

// Component by component: repeated and trailing separators and "." components make no difference (in an
// extended-length Windows path only "\" separates and "." counts); a drive letter matches in either
// case; every other component must match byte for byte.
bool same_path(PathStyle style, std::string_view a, std::string_view b);

}  // namespace qor::updater
