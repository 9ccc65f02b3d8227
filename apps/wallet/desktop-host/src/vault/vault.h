// The keystore vault: the one encrypted keystore as the secret of one secret-store entry, the entry
// names, and load, save and clear. The managed Vault's lock (host state) is held around each.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "qor/platform/secret_store.h"
#include "qor/base/result.h"

namespace qor::vault {

inline constexpr std::string_view kDefaultService = "network.qor.wallet";
inline constexpr std::string_view kDefaultAccount = "encrypted-keystore-v1";
inline constexpr std::string_view kAcceptanceServicePrefix = "network.qor.wallet.acceptance.v1.";
inline constexpr std::string_view kAcceptanceAccountPrefix = "encrypted-keystore-v1.acceptance.";
inline constexpr const char* kAcceptanceNonceVariable = "QOR_NATIVE_VAULT_ACCEPTANCE_NONCE";

inline constexpr std::string_view kInvalidNonce = "Invalid native vault acceptance nonce";
inline constexpr std::string_view kStoreUnavailable =
    "Betriebssystem-Schlüsselspeicher nicht verfügbar. Unter Linux einen entsperrten Secret Service bereitstellen.";
inline constexpr std::string_view kStoreReadFailed = "Betriebssystem-Schlüsselspeicher konnte nicht gelesen werden";
inline constexpr std::string_view kStoreCorrupt = "Keystore im Schlüsselspeicher ist beschädigt";
inline constexpr std::string_view kStoreWriteFailed = "Betriebssystem-Schlüsselspeicher konnte nicht geschrieben werden";
inline constexpr std::string_view kStoreDeleteFailed = "Betriebssystem-Schlüsselspeicher konnte nicht gelöscht werden";
// A save or clear was sent and the service has not answered it: it may still be carried out. Loads
// answer it too until that answer comes, since no read can tell what is stored before.
inline constexpr std::string_view kStoreOutcomeUnknown =
    "Der Betriebssystem-Schlüsselspeicher hat eine Änderung nicht rechtzeitig bestätigt; ob sie gespeichert wurde, "
    "ist noch unbekannt";

// A load that comes while a save or clear of this process is still on its way to the store.
inline constexpr std::string_view kStoreChangePending =
    "Eine Änderung am Betriebssystem-Schlüsselspeicher ist noch nicht bestätigt; was gespeichert ist, ist noch "
    "unbekannt";

// Default names without a nonce; the acceptance names for exactly 64 of 0-9 a-f; else the error.
Result<platform::Entry> credential_entry_names(std::optional<std::string_view> nonce);

// The process's secret store, set up once, on the first operation whose entry names are valid.
class CredentialStore {
 public:
  using StoreFactory = std::function<std::unique_ptr<platform::SecretStore>()>;
  explicit CredentialStore(StoreFactory make_store);

  struct OpenEntry {
    platform::SecretStore& store;
    platform::Entry entry;
  };
  // Reads the nonce variable anew (never cached), then gives the store and the entry names.
  Result<OpenEntry> open_credential_entry();

  // Whether a failure line is written now, and then how many of the same were held back since its last
  // line: the same failure again within a minute is only counted, as a page reading back while the store
  // is gone would write a line for every read.
  std::optional<std::size_t> failure_line_due(std::string_view what);

 private:
  std::mutex log_mutex_;
  std::string last_logged_;
  std::chrono::steady_clock::time_point last_logged_at_{};
  std::size_t held_back_ = 0;

  StoreFactory make_store_;
  std::once_flag once_;
  std::unique_ptr<platform::SecretStore> store_;
};

// The store of this process: the Secret Service through libsecret.
CredentialStore& default_credential_store();

// The three store operations; the caller holds the vault lock around each.
Result<std::optional<std::string>> load_keystore(CredentialStore&);
Result<void> save_keystore(CredentialStore&, std::string_view json);
Result<void> clear_keystore(CredentialStore&);

}  // namespace qor::vault
