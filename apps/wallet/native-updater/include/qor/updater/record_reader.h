// Reads a record given in either of its two forms: an object with exactly its members (any order) or an
// array with one element per member in declared order. The reasons name the record as "struct Name".
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "qor/updater/text_result.h"

namespace qor::updater {

std::string describe_json(const nlohmann::json& value);

template <std::size_t N>
TextResult<std::array<const nlohmann::json*, N>> record_members(const nlohmann::json& value, std::string_view name,
                                                               const std::array<std::string_view, N>& members) {
  std::array<const nlohmann::json*, N> out{};
  const std::string struct_name = "struct " + std::string(name);
  if (value.is_array()) {
    if (value.size() != N) {
      return fail("invalid length " + std::to_string(value.size()) + ", expected " + struct_name + " with " +
                  std::to_string(N) + " elements");
    }
    for (std::size_t i = 0; i < N; ++i) out[i] = &value[i];
    return out;
  }
  if (!value.is_object()) return fail("invalid type: " + describe_json(value) + ", expected " + struct_name);
  for (const auto& [key, member] : value.items()) {
    std::size_t i = 0;
    while (i < N && members[i] != key) ++i;
    if (i == N) return fail("unknown field `" + key + "` in " + struct_name);
    out[i] = &member;  // repeated members never reach here: the reader refuses them
  }
  for (std::size_t i = 0; i < N; ++i) {
    if (out[i] == nullptr) return fail("missing field `" + std::string(members[i]) + "` in " + struct_name);
  }
  return out;
}

TextResult<std::string> text_member(const nlohmann::json& value);
TextResult<std::uint64_t> u64_member(const nlohmann::json& value);

}  // namespace qor::updater
