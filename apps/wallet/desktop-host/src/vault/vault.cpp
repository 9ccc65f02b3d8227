#include "vault/vault.h"

#include <algorithm>
#include <cstdlib>

#include "qor/platform/libsecret_store.h"
#include "vault/keystore_rules.h"
#include "vault/utf8.h"

namespace qor::vault {
namespace {

bool is_nonce(std::string_view s) {
  return s.size() == 64 &&
         std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string text(std::string_view s) { return std::string(s); }

}  // namespace

Result<platform::Entry> credential_entry_names(std::optional<std::string_view> nonce) {
  if (!nonce) return platform::Entry{text(kDefaultService), text(kDefaultAccount)};
  if (!is_nonce(*nonce)) return fail(text(kInvalidNonce));
  return platform::Entry{text(kAcceptanceServicePrefix) + std::string(*nonce),
                         text(kAcceptanceAccountPrefix) + std::string(*nonce)};
}

CredentialStore::CredentialStore(StoreFactory make_store) : make_store_(std::move(make_store)) {}

Result<CredentialStore::OpenEntry> CredentialStore::open_credential_entry() {
  const char* nonce = std::getenv(kAcceptanceNonceVariable);
  auto names = nonce == nullptr ? credential_entry_names(std::nullopt) : credential_entry_names(nonce);
  if (!names) return fail(names.error());
  std::call_once(once_, [&] { store_ = make_store_(); });
  if (!store_) return fail(text(kStoreUnavailable));
  return OpenEntry{*store_, std::move(names).value()};
}

CredentialStore& default_credential_store() {
  static CredentialStore store([] { return platform::make_libsecret_store(); });
  return store;
}

Result<std::optional<std::string>> load_keystore(CredentialStore& credentials) {
  auto opened = credentials.open_credential_entry();
  if (!opened) return fail(opened.error());
  auto read = opened.value().store.get(opened.value().entry);
  if (!read) {
    return fail(text(read.error() == platform::StoreFailure::unavailable ? kStoreUnavailable : kStoreReadFailed));
  }
  if (!read.value()) return std::optional<std::string>();
  const platform::Bytes& bytes = *read.value();
  if (!is_valid_utf8(bytes)) return fail(text(kStoreCorrupt));
  std::string keystore(bytes.begin(), bytes.end());
  if (auto valid = validate_keystore(keystore); !valid) return fail(valid.error());
  return std::optional<std::string>(std::move(keystore));
}

Result<void> save_keystore(CredentialStore& credentials, std::string_view json) {
  if (auto valid = validate_keystore(json); !valid) return valid;
  auto opened = credentials.open_credential_entry();
  if (!opened) return fail(opened.error());
  const auto* data = reinterpret_cast<const std::uint8_t*>(json.data());
  auto written = opened.value().store.set(opened.value().entry, {data, json.size()});
  if (!written) {
    return fail(text(written.error() == platform::StoreFailure::unavailable ? kStoreUnavailable : kStoreWriteFailed));
  }
  return {};
}

Result<void> clear_keystore(CredentialStore& credentials) {
  auto opened = credentials.open_credential_entry();
  if (!opened) return fail(opened.error());
  auto removed = opened.value().store.remove(opened.value().entry);
  if (!removed) {
    return fail(text(removed.error() == platform::StoreFailure::unavailable ? kStoreUnavailable : kStoreDeleteFailed));
  }
  return {};
}

}  // namespace qor::vault
