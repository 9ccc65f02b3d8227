// Against the real gnome-keyring of scripts/with-services; skipped outside it so that a test run never
// touches the user's own keyring.
#include <fcntl.h>
#include <gtest/gtest.h>
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>

#include "qor/platform/libsecret_store.h"
#include "qor/platform/testing/keyring_unlock.h"

namespace qor::platform {
namespace {

class LibsecretStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("QOR_WITH_SERVICES") == nullptr) GTEST_SKIP() << "needs scripts/with-services";
    std::random_device rd;
    entry_ = {"network.qor.wallet.platform-test." + std::to_string(rd()) + std::to_string(rd()),
              "encrypted-keystore-v1.platform-test"};
  }
  void TearDown() override {
    if (store_) (void)store_->remove(entry_);
  }
  Entry entry_;
  std::unique_ptr<SecretStore> store_ = make_libsecret_store();
};

TEST_F(LibsecretStoreTest, KeepsExactBytesAndReplacesInPlace) {
  auto missing = store_->get(entry_);
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing.value().has_value());

  const Bytes binary = {0xff, 0x00, 0xc3, 0x28, '{', '}', 0x80};
  ASSERT_TRUE(store_->set(entry_, binary).ok());
  auto got = store_->get(entry_);
  ASSERT_TRUE(got.ok());
  ASSERT_TRUE(got.value().has_value());
  EXPECT_EQ(*got.value(), binary);

  const Bytes second = {'x'};
  ASSERT_TRUE(store_->set(entry_, second).ok());
  EXPECT_EQ(*store_->get(entry_).value(), second);

  ASSERT_TRUE(store_->remove(entry_).ok());
  EXPECT_FALSE(store_->get(entry_).value().has_value());
  EXPECT_TRUE(store_->remove(entry_).ok()) << "removing nothing is no failure";
}

TEST_F(LibsecretStoreTest, EntriesDifferingInOneNameAreSeparate) {
  Entry other = entry_;
  other.account += ".other";
  const Bytes a = {'a'};
  ASSERT_TRUE(store_->set(entry_, a).ok());
  EXPECT_FALSE(store_->get(other).value().has_value());
  ASSERT_TRUE(store_->remove(other).ok());
  EXPECT_EQ(*store_->get(entry_).value(), a);
}

// The stored form binds every wallet ever saved: found by the literal schema and attribute names,
// labelled like the Windows target name, the bytes as they were given.
TEST_F(LibsecretStoreTest, StoredItemKeepsItsSchemaAttributesAndLabel) {
  const Bytes text = {'{', '}'};
  ASSERT_TRUE(store_->set(entry_, text).ok());
  const SecretSchema schema = {"network.qor.wallet.Credential",
                               SECRET_SCHEMA_NONE,
                               {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                               0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  GHashTable* attributes = secret_attributes_build(&schema, "service", entry_.service.c_str(), "account",
                                                   entry_.account.c_str(), nullptr);
  GError* error = nullptr;
  GList* items = secret_service_search_sync(nullptr, &schema, attributes,
                                            static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS),
                                            nullptr, &error);
  g_hash_table_unref(attributes);
  ASSERT_EQ(error, nullptr);
  ASSERT_EQ(g_list_length(items), 1u) << "one item per (service, account)";
  auto* item = SECRET_ITEM(items->data);
  gchar* label = secret_item_get_label(item);
  EXPECT_EQ(std::string(label), entry_.account + "." + entry_.service);
  g_free(label);
  SecretValue* value = secret_item_get_secret(item);
  ASSERT_NE(value, nullptr);
  gsize length = 0;
  const gchar* data = secret_value_get(value, &length);
  EXPECT_EQ(std::string(data, length), "{}");
  secret_value_unref(value);
  g_list_free_full(items, g_object_unref);
}

// A second, unlocked collection in the test keyring. gnome-keyring creates one without a prompt only
// through its own interface with the password given.
SecretCollection* create_other_collection(const std::string& label) {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (service == nullptr) return nullptr;
  SecretValue* password = secret_value_new("qor-test-other", -1, "text/plain");
  GVariant* master = secret_service_encode_dbus_secret(service, password);
  secret_value_unref(password);
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Collection.Label", g_variant_new_string(label.c_str()));
  GVariant* created = g_dbus_proxy_call_sync(
      G_DBUS_PROXY(service), "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface.CreateWithMasterPassword",
      g_variant_new("(a{sv}@(oayays))", &properties, master), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (created == nullptr) {
    g_clear_error(&error);
    g_object_unref(service);
    return nullptr;
  }
  const gchar* path = nullptr;
  g_variant_get(created, "(&o)", &path);
  SecretCollection* collection =
      secret_collection_new_for_dbus_path_sync(service, path, SECRET_COLLECTION_LOAD_ITEMS, nullptr, &error);
  g_variant_unref(created);
  g_clear_error(&error);
  g_object_unref(service);
  return collection;
}

// A stale item of ours in another collection must not shadow the default collection's: load, save and
// clear all see the same one item.
TEST_F(LibsecretStoreTest, ReadWriteAndDeleteWorkOnTheSameItemWithASecondCollectionPresent) {
  SecretCollection* other = create_other_collection("qor-other-" + entry_.service);
  ASSERT_NE(other, nullptr) << "could not create a second collection";
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(entry_.service.c_str()));
  g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(entry_.account.c_str()));
  const SecretSchema schema = {"network.qor.wallet.Credential",
                               SECRET_SCHEMA_NONE,
                               {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                               0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  SecretValue* stale = secret_value_new("stale", -1, "application/octet-stream");
  GError* error = nullptr;
  SecretItem* planted = secret_item_create_sync(other, &schema, attributes, "stale", stale, SECRET_ITEM_CREATE_NONE,
                                                nullptr, &error);
  secret_value_unref(stale);
  g_hash_table_unref(attributes);
  ASSERT_NE(planted, nullptr);

  EXPECT_FALSE(store_->get(entry_).value().has_value()) << "the other collection's item is not the entry";
  for (const Bytes& text : {Bytes{'f', 'i', 'r', 's', 't'}, Bytes{'s', 'e', 'c', 'o', 'n', 'd'}}) {
    ASSERT_TRUE(store_->set(entry_, text).ok());
    auto got = store_->get(entry_);
    ASSERT_TRUE(got.ok());
    ASSERT_TRUE(got.value().has_value());
    EXPECT_EQ(*got.value(), text) << "the read-back after a save sees the saved item";
  }
  ASSERT_TRUE(store_->remove(entry_).ok());
  EXPECT_FALSE(store_->get(entry_).value().has_value());

  secret_item_delete_sync(planted, nullptr, nullptr);
  g_object_unref(planted);
  secret_collection_delete_sync(other, nullptr, nullptr);
  g_object_unref(other);
}

// ---- The keyring restarted while the store keeps its connection.

GDBusConnection* session_bus() { return g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr); }

// The process that owns the Secret Service's name now; 0 when none does.
pid_t secret_service_pid(GDBusConnection* bus) {
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                "GetConnectionUnixProcessID", g_variant_new("(s)", "org.freedesktop.secrets"),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (reply == nullptr) return 0;
  guint32 pid = 0;
  g_variant_get(reply, "(u)", &pid);
  g_variant_unref(reply);
  return static_cast<pid_t>(pid);
}

template <class Done>
bool wait_until(Done done) {
  for (int i = 0; i < 200; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// As scripts/with-services starts it: the daemon forks off and stays for the rest of the run, serving
// the tests after this one as the first one did; it ends with the bus.
bool start_keyring_daemon(const std::string& password) {
  int in[2];
  if (::pipe(in) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_addclose(&actions, in[1]);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  char* argv[] = {const_cast<char*>("gnome-keyring-daemon"), const_cast<char*>("--unlock"),
                  const_cast<char*>("--components=secrets"), nullptr};
  pid_t launcher = -1;
  const int rc = ::posix_spawnp(&launcher, argv[0], &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  if (rc == 0) (void)!::write(in[1], password.data(), password.size());
  ::close(in[1]);
  if (rc != 0) return false;
  int status = 0;
  ::waitpid(launcher, &status, 0);  // the launcher ends once the daemon it forked is running
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(LibsecretStoreTest, AKeyringRestartedBetweenTwoCallsIsFoundAgain) {
  const char* password_file = std::getenv("QOR_TEST_KEYRING_PASSWORD_FILE");
  ASSERT_NE(password_file, nullptr) << "scripts/with-services names the keyring's password file";
  std::ifstream in(password_file);
  const std::string password{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ASSERT_FALSE(password.empty());

  const Bytes first = {'o', 'n', 'e'};
  ASSERT_TRUE(store_->set(entry_, first).ok());
  ASSERT_EQ(*store_->get(entry_).value(), first);

  GDBusConnection* bus = session_bus();
  ASSERT_NE(bus, nullptr);
  const pid_t old_daemon = secret_service_pid(bus);
  ASSERT_GT(old_daemon, 0);
  ASSERT_EQ(::kill(old_daemon, SIGTERM), 0);
  ASSERT_TRUE(wait_until([&] { return secret_service_pid(bus) == 0; })) << "the keyring did not stop";
  ASSERT_TRUE(start_keyring_daemon(password));
  ASSERT_TRUE(wait_until([&] { return secret_service_pid(bus) > 0; })) << "the new keyring did not start";
  EXPECT_NE(secret_service_pid(bus), old_daemon);
  g_object_unref(bus);

  // The next call on the same store finds the new daemon, with the item the old one wrote to disk.
  auto got = store_->get(entry_);
  ASSERT_TRUE(got.ok());
  ASSERT_TRUE(got.value().has_value());
  EXPECT_EQ(*got.value(), first);
  const Bytes second = {'t', 'w', 'o'};
  ASSERT_TRUE(store_->set(entry_, second).ok());
  EXPECT_EQ(*store_->get(entry_).value(), second);
}

// The test keyring's password, from the file scripts/with-services keeps it in; empty without one.
std::string keyring_password() {
  const char* password_file = std::getenv("QOR_TEST_KEYRING_PASSWORD_FILE");
  if (password_file == nullptr) return "";
  std::ifstream in(password_file);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Ends the keyring daemon by the pid the bus names for it; gives that pid, 0 when it did not end.
pid_t stop_keyring_daemon(GDBusConnection* bus) {
  const pid_t daemon = secret_service_pid(bus);
  if (daemon <= 0 || ::kill(daemon, SIGTERM) != 0) return 0;
  return wait_until([&] { return secret_service_pid(bus) == 0; }) ? daemon : 0;
}

// After the keyring ends, the session bus starts it again on the next call with its login keyring
// locked, and its search then finds nothing although the item is on disk. Neither a read nor a removal
// may take that for "nothing stored"; once unlocked, the same store reads the item again.
TEST_F(LibsecretStoreTest, AKeyringStartedAgainLockedIsUnavailableUntilUnlocked) {
  const std::string password = keyring_password();
  ASSERT_FALSE(password.empty()) << "scripts/with-services names the keyring's password file";
  const Bytes stored = {0xff, 0x00, 'k', 'e', 'p', 't'};
  ASSERT_TRUE(store_->set(entry_, stored).ok());

  GDBusConnection* bus = session_bus();
  ASSERT_NE(bus, nullptr);
  const pid_t old_daemon = stop_keyring_daemon(bus);
  ASSERT_GT(old_daemon, 0) << "the keyring did not stop";

  // The next call makes the bus start the keyring again. Checked without stopping, so that the
  // keyring is unlocked again for the tests after this one whatever happens.
  auto locked_get = store_->get(entry_);
  auto locked_remove = store_->remove(entry_);
  const pid_t new_daemon = secret_service_pid(bus);
  const bool was_locked = testing::unlock_default_collection(password).value_or(false);
  g_object_unref(bus);
  EXPECT_TRUE(!locked_get.ok() && locked_get.error() == StoreFailure::unavailable) << "a locked keyring read as no entry";
  EXPECT_TRUE(!locked_remove.ok() && locked_remove.error() == StoreFailure::unavailable)
      << "a removal in a locked keyring told done";
  EXPECT_GT(new_daemon, 0) << "the bus started no keyring";
  EXPECT_NE(new_daemon, old_daemon);
  // The fixture's own check: the keyring the bus started had its login keyring locked.
  EXPECT_TRUE(was_locked);

  auto got = store_->get(entry_);
  ASSERT_TRUE(got.ok());
  ASSERT_TRUE(got.value().has_value()) << "the item is gone after the lock";
  EXPECT_EQ(*got.value(), stored);
}

}  // namespace
}  // namespace qor::platform
