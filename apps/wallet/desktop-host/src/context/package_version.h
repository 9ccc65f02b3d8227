// The application's package version: the identity's version and the running version that the
// installed-registration check compares with the registered one.
#pragma once

#include <string_view>

namespace qor::host {

inline constexpr std::string_view kPackageVersion = "0.2.20";

}  // namespace qor::host
