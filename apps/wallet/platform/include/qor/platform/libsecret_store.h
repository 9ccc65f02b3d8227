// The Secret Service (gnome-keyring, KeePassXC, ...) through libsecret, with every call bounded in time:
// a missing bus, a missing or hanging provider and a locked collection fail within seconds, never hang.
#pragma once

#include <chrono>
#include <memory>

#include "qor/platform/secret_store.h"

namespace qor::platform {

// Stored items carry this schema name and the attributes "service" and "account". They bind every
// stored wallet: never change them.
inline constexpr const char* kSecretSchemaName = "network.qor.wallet.Credential";
inline constexpr const char* kServiceAttribute = "service";
inline constexpr const char* kAccountAttribute = "account";

// How long one get, set or remove may take in all, before it gives up as unavailable or failed.
inline constexpr std::chrono::milliseconds kSecretStoreDeadline{5000};
// How long a set or remove waits for the service's own answer once its change is sent. A cancelled
// D-Bus call only ends the wait, not the change, so this is well past a slow disk; past it the outcome
// is unknown, and every later call first waits (within its own deadline) for that change's answer.
inline constexpr std::chrono::milliseconds kSecretStoreChangeDeadline{60000};

std::unique_ptr<SecretStore> make_libsecret_store(std::chrono::milliseconds deadline = kSecretStoreDeadline,
                                                  std::chrono::milliseconds change_deadline = kSecretStoreChangeDeadline);

}  // namespace qor::platform
