// The OS secret store as the host sees it: one binary secret per (service, account) entry.
// The Linux implementation talks to the Secret Service; tests use doubles of the same interface.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qor/base/result.h"

namespace qor::platform {

using Bytes = std::vector<std::uint8_t>;

// Why a store call failed. The caller turns it into its own text; store error details never leave it.
enum class StoreFailure {
  unavailable,  // no session bus, no provider, no default collection, a locked one, or no answer in time
  failed,       // the provider answered the call with an error
  unknown,      // a change was sent, and whether it was carried out is not known yet: no answer in time
                // (the service may still carry it out), or the service went away before it answered
};

template <class T>
using StoreResult = Result<T, StoreFailure>;

struct Entry {
  std::string service;
  std::string account;
};

class SecretStore {  // one item per (service, account)
 public:
  virtual ~SecretStore() = default;
  virtual StoreResult<std::optional<Bytes>> get(const Entry&) = 0;
  virtual StoreResult<void> set(const Entry&, std::span<const std::uint8_t>) = 0;
  virtual StoreResult<void> remove(const Entry&) = 0;  // a missing item is no failure
};

}  // namespace qor::platform
