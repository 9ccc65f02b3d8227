// Test helper: one vault operation in a process of its own, so that each case gets its own session
// bus (GLib keeps one bus connection per process). Prints "null", "text:<keystore>" or "error:<text>".
//   qor_vault_probe load | save <json> | clear | lock | wait-ready | save-lock-all <json>
// "save-lock-all" saves, locks the collection and then loads, saves and clears, all in this one process,
// so the store's kept connection sees the lock; it prints the five answers joined by "|".
// "save-stop-all" does the same but stops the keyring daemon (SIGSTOP, by the pid the bus names).
// "ops BOUND OP..." runs the operations in this one process on a store whose changes wait at most BOUND
// ms for the service's answer, and prints each answer with "@" and the ms it took, joined by "|":
// save:<json>, load, clear, load-until-known (loads until the answer is no longer the unknown-outcome
// text, 90 s at most), stop and cont (SIGSTOP and SIGCONT to the keyring daemon), sleep:<ms>.
// "owner-pid" prints the pid of the process that owns the Secret Service's name.
// "unlock" unlocks the default collection with the password on stdin, as the user would at a prompt:
// prints "unlocked" when it was locked, "not-locked" when it was not.
// "put" stores the bytes of stdin as the entry's item past every rule, and "get" prints "null" or
// "bytes:" and the item's exact bytes, so tests can plant and inspect what no save would write.
#define SECRET_API_SUBJECT_TO_CHANGE  // the encoded secret of gnome-keyring's unlock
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
#include "qor/platform/testing/keyring_unlock.h"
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

int unlock_default_collection() {
  const std::string password{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
  const auto was_locked = qor::platform::testing::unlock_default_collection(password);
  if (!was_locked) return 2;
  std::puts(*was_locked ? "unlocked" : "not-locked");
  return 0;
}

// The process that owns the Secret Service's name; 0 when none does.
pid_t secret_service_pid() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return 0;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                                g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(u)"),
                                                G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  g_object_unref(bus);
  if (reply == nullptr) return 0;
  guint32 pid = 0;
  g_variant_get(reply, "(u)", &pid);
  g_variant_unref(reply);
  return static_cast<pid_t>(pid);
}

// Sends the keyring daemon a signal: SIGSTOP makes it hang from now on, SIGCONT lets it go on.
int signal_secret_service(int sig) {
  const pid_t pid = secret_service_pid();
  return pid > 0 && ::kill(pid, sig) == 0 ? 0 : 4;
}
int stop_secret_service() { return signal_secret_service(SIGSTOP); }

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

std::string answer_of(const qor::Result<void>& done) {
  return done ? "null" : "error:" + done.error();
}

std::string answer_of(const qor::Result<std::optional<std::string>>& loaded) {
  if (!loaded) return "error:" + loaded.error();
  return loaded.value() ? "text:" + *loaded.value() : "null";
}

void print(const qor::Result<void>& done) { std::printf("%s", answer_of(done).c_str()); }
void print(const qor::Result<std::optional<std::string>>& loaded) { std::printf("%s", answer_of(loaded).c_str()); }

int run_ops(int argc, char** argv) {
  if (argc < 3) return 64;
  const std::chrono::milliseconds bound{std::stol(argv[2])};
  qor::vault::CredentialStore store(
      [bound] { return qor::platform::make_libsecret_store(qor::platform::kSecretStoreDeadline, bound); });
  const std::string unknown = "error:" + std::string(qor::vault::kStoreOutcomeUnknown);
  for (int i = 3; i < argc; ++i) {
    const std::string op = argv[i];
    const auto started = std::chrono::steady_clock::now();
    std::string answer;
    if (op.starts_with("save:")) {
      answer = answer_of(qor::vault::save_keystore(store, op.substr(5)));
    } else if (op == "load") {
      answer = answer_of(qor::vault::load_keystore(store));
    } else if (op == "clear") {
      answer = answer_of(qor::vault::clear_keystore(store));
    } else if (op == "load-until-known") {
      do answer = answer_of(qor::vault::load_keystore(store));
      while (answer == unknown && std::chrono::steady_clock::now() - started < std::chrono::seconds(90));
    } else if (op == "stop" || op == "cont") {
      answer = signal_secret_service(op == "stop" ? SIGSTOP : SIGCONT) == 0 ? op : "no-" + op;
    } else if (op.starts_with("sleep:")) {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(op.substr(6))));
      answer = "slept";
    } else {
      return 64;
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    std::printf("%s%s@%lld", i > 3 ? "|" : "", answer.c_str(), static_cast<long long>(took.count()));
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 64;
  const std::string op = argv[1];
  if (op == "lock") return lock_default_collection();
  if (op == "unlock") return unlock_default_collection();
  if (op == "wait-ready") return wait_ready();
  if (op == "ops") return run_ops(argc, argv);
  if (op == "owner-pid") {
    std::printf("%d", static_cast<int>(secret_service_pid()));
    return 0;
  }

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
