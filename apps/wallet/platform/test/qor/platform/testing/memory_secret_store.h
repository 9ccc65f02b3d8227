// Test double: a secret store in memory that can be told to fail or throw on the next calls.
#pragma once

#include <map>
#include <stdexcept>
#include <utility>

#include "qor/platform/secret_store.h"

namespace qor::platform::testing {

class MemorySecretStore final : public SecretStore {
 public:
  std::map<std::pair<std::string, std::string>, Bytes> items;
  std::optional<StoreFailure> fail_with;  // every call fails so while set
  bool throw_next = false;
  int calls = 0;

  StoreResult<std::optional<Bytes>> get(const Entry& e) override {
    if (auto f = step()) return fail(*f);
    const auto it = items.find({e.service, e.account});
    if (it == items.end()) return std::optional<Bytes>();
    return std::optional<Bytes>(it->second);
  }
  StoreResult<void> set(const Entry& e, std::span<const std::uint8_t> secret) override {
    if (auto f = step()) return fail(*f);
    items[{e.service, e.account}] = Bytes(secret.begin(), secret.end());
    return {};
  }
  StoreResult<void> remove(const Entry& e) override {
    if (auto f = step()) return fail(*f);
    items.erase({e.service, e.account});
    return {};
  }

 private:
  std::optional<StoreFailure> step() {
    ++calls;
    if (throw_next) {
      throw_next = false;
      throw std::runtime_error("store blew up");
    }
    return fail_with;
  }
};

}  // namespace qor::platform::testing
