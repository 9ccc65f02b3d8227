// An asset table of a few in-memory files, for window tests that serve pages of their own.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "qor/shell/context.h"

namespace qor::shell::testing {

class FakeAssets final : public AssetSource {
 public:
  std::map<std::string, std::string, std::less<>> files;
  std::vector<std::string> digests;

  std::optional<std::vector<std::uint8_t>> read(std::string_view key) const override {
    auto found = files.find(key);
    if (found == files.end()) return std::nullopt;
    return std::vector<std::uint8_t>(found->second.begin(), found->second.end());
  }
  std::vector<std::string_view> page_digests(std::string_view key) const override {
    if (key.size() < 5 || key.substr(key.size() - 5) != ".html") return {};
    return {digests.begin(), digests.end()};
  }
  std::vector<std::string_view> keys() const override {
    std::vector<std::string_view> out;
    for (const auto& [key, value] : files) out.push_back(key);
    return out;
  }
};

}  // namespace qor::shell::testing
