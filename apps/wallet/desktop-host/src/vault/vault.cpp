/*
 * Keeps the keystore in one secret-store entry whose names depend on an environment variable read
 * at each operation. An operation opens the entry, which sets up the store at the first valid use,
 * and then makes one store call; the text is checked against the keystore rules before a write and
 * after a read. A failed store call goes through store_failed, which picks the text for the page
 * and asks failure_line_due whether stderr gets a line.
 */
#include "vault/vault.h"

#include <algorithm>
#include <cstdio>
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

// The page shows the operation's text; stderr gets one line on why, without the store's own words.
std::string store_failed(CredentialStore& credentials, const char* operation, platform::StoreFailure failure,
                         std::string_view failed_text) {
  const char* why = "the Secret Service refused the call";
  std::string_view answer = failed_text;
  if (failure == platform::StoreFailure::unknown) {
    why = "a change sent to the Secret Service is not answered yet (it may still be carried out), so what is stored "
          "is not known";
    answer = kStoreOutcomeUnknown;
  } else if (failure == platform::StoreFailure::unavailable) {
    why = "the Secret Service is unavailable (no session bus, no provider, no default collection, a locked one, or no "
          "answer in time)";
    answer = kStoreUnavailable;
  }
  // The key joins operation and reason, so a read and a write failing for the same cause count as
  // different failures.
  const auto held_back = credentials.failure_line_due(std::string(operation) + why);
  // Empty means stay silent; a present 0 means write the line without a count.
  if (!held_back) return text(answer);
  if (*held_back == 0) {
    std::fprintf(stderr, "qor-wallet: the keystore could not be %s: %s\n", operation, why);
  } else {
    std::fprintf(stderr, "qor-wallet: the keystore could not be %s: %s (%zu more times since the last line)\n",
                 operation, why, *held_back);
  }
  return text(answer);
}

}  // namespace

Result<platform::Entry> credential_entry_names(std::optional<std::string_view> nonce) {
  if (!nonce) return platform::Entry{text(kDefaultService), text(kDefaultAccount)};
  if (!is_nonce(*nonce)) return fail(text(kInvalidNonce));
  return platform::Entry{text(kAcceptanceServicePrefix) + std::string(*nonce),
                         text(kAcceptanceAccountPrefix) + std::string(*nonce)};
}

CredentialStore::CredentialStore(StoreFactory make_store) : make_store_(std::move(make_store)) {}

std::optional<std::size_t> CredentialStore::failure_line_due(std::string_view what) {
  constexpr std::chrono::minutes kQuiet{1};
  std::lock_guard lock(log_mutex_);
  const auto now = std::chrono::steady_clock::now();
  const bool same = what == last_logged_;
  // A held-back failure leaves last_logged_at_ alone, so the minute runs from the last written
  // line. With one failure a second, those at 1 to 59 s are counted and the one at 60 s is written
  // with 59.
  if (same && now - last_logged_at_ < kQuiet) {
    ++held_back_;
    return std::nullopt;
  }
  const std::size_t held_back = same ? held_back_ : 0;
  last_logged_ = std::string(what);
  last_logged_at_ = now;
  held_back_ = 0;
  return held_back;
}

Result<CredentialStore::OpenEntry> CredentialStore::open_credential_entry() {
  const char* nonce = std::getenv(kAcceptanceNonceVariable);
  // A variable that is set but empty is passed on as a nonce and refused; only an unset one
  // selects the default names.
  auto names = nonce == nullptr ? credential_entry_names(std::nullopt) : credential_entry_names(nonce);
  if (!names) return fail(names.error());
  // Comes after the name check, so a bad nonce never runs the factory. A factory that returns null
  // still uses up once_, and later calls end in the branch below; one that throws is run again by
  // the next call.
  std::call_once(once_, [&] { store_ = make_store_(); });
  if (!store_) {
    std::fprintf(stderr, "qor-wallet: the Secret Service could not be reached; the keystore is unavailable\n");
    return fail(text(kStoreUnavailable));
  }
  return OpenEntry{*store_, std::move(names).value()};
}

CredentialStore& default_credential_store() {
  // Built on the first call, which the language makes thread-safe; libsecret itself is not set up
  // until an entry is opened.
  static CredentialStore store([] { return platform::make_libsecret_store(); });
  return store;
}

Result<std::optional<std::string>> load_keystore(CredentialStore& credentials) {
  auto opened = credentials.open_credential_entry();
  if (!opened) return fail(opened.error());
  auto read = opened.value().store.get(opened.value().entry);
  if (!read) return fail(store_failed(credentials, "read", read.error(), kStoreReadFailed));
  // No entry is a success with an empty optional, so callers can tell it from a failed read.
  if (!read.value()) return std::optional<std::string>();
  const platform::Bytes& bytes = *read.value();
  if (!is_valid_utf8(bytes)) return fail(text(kStoreCorrupt));
  std::string keystore(bytes.begin(), bytes.end());
  if (auto valid = validate_keystore(keystore); !valid) return fail(valid.error());
  return std::optional<std::string>(std::move(keystore));
}

Result<void> save_keystore(CredentialStore& credentials, std::string_view json) {
  // Checked before the entry is opened, so a refused text causes no store call and leaves what is
  // stored as it was.
  if (auto valid = validate_keystore(json); !valid) return valid;
  auto opened = credentials.open_credential_entry();
  if (!opened) return fail(opened.error());
  const auto* data = reinterpret_cast<const std::uint8_t*>(json.data());
  auto written = opened.value().store.set(opened.value().entry, {data, json.size()});
  if (!written) return fail(store_failed(credentials, "written", written.error(), kStoreWriteFailed));
  return {};
}

Result<void> clear_keystore(CredentialStore& credentials) {
  auto opened = credentials.open_credential_entry();
  if (!opened) return fail(opened.error());
  auto removed = opened.value().store.remove(opened.value().entry);
  if (!removed) return fail(store_failed(credentials, "deleted", removed.error(), kStoreDeleteFailed));
  return {};
}

}  // namespace qor::vault
