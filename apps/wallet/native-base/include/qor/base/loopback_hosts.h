// The loopback hosts, as a parsed URL serializes them: the only hosts plain HTTP may name.
#pragma once

#include <algorithm>
#include <array>
#include <string_view>

namespace qor {

inline constexpr std::array<std::string_view, 3> kLoopbackHosts = {"127.0.0.1", "localhost", "[::1]"};

inline bool is_loopback_host(std::string_view serialized_host) {
  return std::find(kLoopbackHosts.begin(), kLoopbackHosts.end(), serialized_host) != kLoopbackHosts.end();
}

}  // namespace qor
