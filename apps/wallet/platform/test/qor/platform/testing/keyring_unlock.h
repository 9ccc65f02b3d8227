// Test helper: unlocks gnome-keyring's default collection as the user would at its prompt, through its
// own interface with the password (a prompt-free unlock that only gnome-keyring offers).
#pragma once

#ifndef SECRET_API_SUBJECT_TO_CHANGE
#define SECRET_API_SUBJECT_TO_CHANGE  // the encoded secret of the unlock call
#endif
#include <libsecret/secret.h>

#include <optional>
#include <string>

namespace qor::platform::testing {

// Whether the collection had been locked; nothing when the service, the collection or the unlock failed.
inline std::optional<bool> unlock_default_collection(const std::string& password) {
  GError* error = nullptr;
  SecretService* service =
      secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (service == nullptr) {
    g_clear_error(&error);
    return std::nullopt;
  }
  SecretCollection* collection =
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  if (collection == nullptr) {
    g_clear_error(&error);
    g_object_unref(service);
    return std::nullopt;
  }
  const bool was_locked = secret_collection_get_locked(collection);
  SecretValue* value = secret_value_new(password.data(), static_cast<gssize>(password.size()), "text/plain");
  GVariant* master = secret_service_encode_dbus_secret(service, value);
  secret_value_unref(value);
  GVariant* reply = g_dbus_proxy_call_sync(
      G_DBUS_PROXY(service), "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface.UnlockWithMasterPassword",
      g_variant_new("(o@(oayays))", g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection)), master),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  g_clear_error(&error);
  g_object_unref(collection);
  g_object_unref(service);
  if (reply == nullptr) return std::nullopt;
  g_variant_unref(reply);
  return was_locked;
}

}  // namespace qor::platform::testing
