// Test helper: one vault operation in a process of its own, so that each case gets its own session
// bus (GLib keeps one bus connection per process). Prints "null", "text:<keystore>" or "error:<text>".
//   qor_vault_probe load | save <json> | clear | lock | wait-ready | save-lock-all <json>
// "save-lock-all" saves, locks the collection and then loads, saves and clears, all in this one process,
// so the store's kept connection sees the lock; it prints the five answers joined by "|".
// "save-stop-all" does the same but stops the keyring daemon (SIGSTOP, by the pid the bus names).
// "put" stores the bytes of stdin as the entry's item past every rule, and "get" prints "null" or
// "bytes:" and the item's exact bytes, so tests can plant and inspect what no save would write.
#include <libsecret/secret.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include "qor/platform/libsecret_store.h"
#include "vault/vault.h"

namespace {

// Locks the default collection, as a screen lock would: 0, or the exit code that says what failed.
int lock_collection() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  if (service == nullptr) return 2;
  SecretCollection* collection =
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  if (collection == nullptr) return 3;
  GList* objects = g_list_append(nullptr, collection);
  const gint locked = secret_service_lock_sync(service, objects, nullptr, nullptr, &error);
  g_list_free(objects);
  g_object_unref(collection);
  g_object_unref(service);
  if (error != nullptr || locked != 1) return 4;
  return 0;
}

int lock_default_collection() {
  const int code = lock_collection();
  if (code == 0) std::puts("locked");
  return code;
}

// Stops the process that owns the Secret Service's name: it hangs from now on.
int stop_secret_service() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return 2;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                                g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(u)"),
                                                G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  g_object_unref(bus);
  if (reply == nullptr) return 3;
  guint32 pid = 0;
  g_variant_get(reply, "(u)", &pid);
  g_variant_unref(reply);
  return pid > 0 && ::kill(static_cast<pid_t>(pid), SIGSTOP) == 0 ? 0 : 4;
}

int wait_ready() {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until) {
    GError* error = nullptr;
    SecretService* service = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION,
                                                      nullptr, &error);
    if (service != nullptr) {
      g_object_unref(service);
      std::puts("ready");
      return 0;
    }
    g_clear_error(&error);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return 5;
}

void print(const qor::Result<void>& done) {
  if (done) std::printf("null");
  else std::printf("error:%s", done.error().c_str());
}

void print(const qor::Result<std::optional<std::string>>& loaded) {
  if (!loaded) std::printf("error:%s", loaded.error().c_str());
  else if (!loaded.value()) std::printf("null");
  else std::printf("text:%s", loaded.value()->c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 64;
  const std::string op = argv[1];
  if (op == "lock") return lock_default_collection();
  if (op == "wait-ready") return wait_ready();

  if (op == "put" || op == "get") {
    const char* nonce = std::getenv(qor::vault::kAcceptanceNonceVariable);
    auto entry = qor::vault::credential_entry_names(nonce ? std::optional<std::string_view>(nonce) : std::nullopt);
    auto raw = qor::platform::make_libsecret_store();
    if (!entry) return 65;
    if (op == "put") {
      const std::string input{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
      const qor::platform::Bytes item(input.begin(), input.end());
      if (!raw->set(entry.value(), item)) return 66;
      std::printf("null");
      return 0;
    }
    auto item = raw->get(entry.value());
    if (!item) return 66;
    if (!item.value()) {
      std::printf("null");
    } else {
      std::printf("bytes:");
      std::fwrite(item.value()->data(), 1, item.value()->size(), stdout);
    }
    return 0;
  }

  auto& store = qor::vault::default_credential_store();
  if (op == "load") {
    print(qor::vault::load_keystore(store));
  } else if ((op == "save-lock-all" || op == "save-stop-all") && argc == 3) {
    print(qor::vault::save_keystore(store, argv[2]));
    if (op == "save-lock-all") std::printf(lock_collection() == 0 ? "|locked|" : "|not-locked|");
    else std::printf(stop_secret_service() == 0 ? "|stopped|" : "|not-stopped|");
    print(qor::vault::load_keystore(store));
    std::printf("|");
    print(qor::vault::save_keystore(store, argv[2]));
    std::printf("|");
    print(qor::vault::clear_keystore(store));
  } else if (op == "save" && argc == 3) {
    print(qor::vault::save_keystore(store, argv[2]));
  } else if (op == "clear") {
    print(qor::vault::clear_keystore(store));
  } else {
    return 64;
  }
  return 0;
}
