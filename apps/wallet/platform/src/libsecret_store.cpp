// The secret store over the Secret Service. Every D-Bus round trip is made asynchronously on a private
// main context and abandoned at the deadline, because libsecret's own calls wait up to 25 s per call
// and a missing or locked keyring must never freeze a command. The calls that change the store are
// the exception: the service carries them out whether or not we still wait, so they are never
// cancelled and wait for its answer up to a bound of their own. One connection (service, session and
// default collection) serves every call, since opening it costs more than the call itself.
#define SECRET_API_SUBJECT_TO_CHANGE  // the collection by its D-Bus path
#include <libsecret/secret.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "qor/platform/libsecret_store.h"

namespace qor::platform {
namespace {

const SecretSchema* keystore_schema() {
  static const SecretSchema schema = [] {
    SecretSchema s;
    std::memset(&s, 0, sizeof s);
    s.name = kSecretSchemaName;
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {kServiceAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {kAccountAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

template <class T>
struct GObjectRef {
  T* ptr = nullptr;
  GObjectRef() = default;
  explicit GObjectRef(T* p) : ptr(p) {}
  GObjectRef(const GObjectRef&) = delete;
  GObjectRef& operator=(const GObjectRef&) = delete;
  ~GObjectRef() {
    if (ptr != nullptr) g_object_unref(ptr);
  }
  T* get() const { return ptr; }
  explicit operator bool() const { return ptr != nullptr; }
};

struct ItemList {
  GList* items = nullptr;
  ItemList() = default;
  ItemList(const ItemList&) = delete;
  ItemList& operator=(const ItemList&) = delete;
  ~ItemList() { g_list_free_full(items, g_object_unref); }
};

// The error text of the store is never shown or logged, only whether there was one.
bool failed(GError*& error) {
  const bool had = error != nullptr;
  g_clear_error(&error);
  return had;
}

// Errors that come from the bus or our end of it, not from the service: the service may have carried
// out the change before it went away or the link broke.
bool leaves_change_open(const GError* error) {
  return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_DISCONNECTED) ||
         g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CLOSED) ||
         g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
         g_error_matches(error, G_IO_ERROR, G_IO_ERROR_BROKEN_PIPE) ||
         g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CONNECTION_CLOSED);
}

// The completion of one call, filled in by its callback whenever that comes.
struct CallSlot {
  GAsyncResult* result = nullptr;
  CallSlot() = default;
  CallSlot(const CallSlot&) = delete;
  CallSlot& operator=(const CallSlot&) = delete;
  ~CallSlot() {
    if (result != nullptr) g_object_unref(result);
  }
};

void on_call_ready(GObject*, GAsyncResult* result, gpointer data) {
  static_cast<CallSlot*>(data)->result = G_ASYNC_RESULT(g_object_ref(result));
}

// Runs the async calls of one store operation on the store's private main context with one deadline
// for them all. At the deadline the calls are cancelled; a call that does not even answer its
// cancellation within a grace period is abandoned (its completion slot is left behind on purpose).
class BoundedCalls {
 public:
  BoundedCalls(GMainContext* context, std::chrono::milliseconds deadline)
      : context_(context), cancellable_(g_cancellable_new()) {
    g_main_context_push_thread_default(context_);
    cancel_timer_ = attach_timer(deadline, &BoundedCalls::on_deadline);
    give_up_timer_ = attach_timer(deadline + kGrace, &BoundedCalls::on_give_up);
  }

  ~BoundedCalls() {
    g_source_destroy(cancel_timer_);
    g_source_unref(cancel_timer_);
    g_source_destroy(give_up_timer_);
    g_source_unref(give_up_timer_);
    g_main_context_pop_thread_default(context_);
    g_object_unref(cancellable_);
  }

  BoundedCalls(const BoundedCalls&) = delete;
  BoundedCalls& operator=(const BoundedCalls&) = delete;

  GCancellable* cancellable() const { return cancellable_; }
  bool timed_out() const { return g_cancellable_is_cancelled(cancellable_) || gave_up_; }

  // Handles what arrived since the last operation: the bus's word that the service's owner changed,
  // completions of calls abandoned earlier.
  void dispatch_pending() {
    while (g_main_context_iteration(context_, FALSE)) {
    }
  }

  // Starts one call through `start(callback, user_data)` and waits for its result; nullptr when the
  // call was abandoned. The caller owns the returned reference.
  template <class Start>
  GAsyncResult* await(Start&& start) {
    if (gave_up_) return nullptr;
    auto* slot = new CallSlot{};
    start(&on_call_ready, slot);
    while (!slot->result && !gave_up_) g_main_context_iteration(context_, TRUE);
    if (!slot->result) return nullptr;  // the slot stays for a completion that may still come
    GAsyncResult* result = std::exchange(slot->result, nullptr);
    delete slot;
    return result;
  }

  // Starts a call that changes the store and waits for the service's answer up to `bound` from now,
  // past this operation's deadline. Gives its slot, answered or still open.
  template <class Start>
  std::unique_ptr<CallSlot> await_change(Start&& start, std::chrono::milliseconds bound) {
    auto slot = std::make_unique<CallSlot>();
    start(&on_call_ready, slot.get());
    bool passed = false;
    GSource* timer = g_timeout_source_new(static_cast<guint>(bound.count()));
    g_source_set_callback(
        timer, [](gpointer flag) -> gboolean { return *static_cast<bool*>(flag) = true, G_SOURCE_REMOVE; }, &passed,
        nullptr);
    g_source_attach(timer, context_);
    while (!slot->result && !passed) g_main_context_iteration(context_, TRUE);
    g_source_destroy(timer);
    g_source_unref(timer);
    return slot;
  }

  // Waits within this operation's deadline for the answer to a change sent earlier; false while none came.
  bool await_earlier(const CallSlot& slot) {
    while (!slot.result && !g_cancellable_is_cancelled(cancellable_)) g_main_context_iteration(context_, TRUE);
    return slot.result != nullptr;
  }

 private:
  static constexpr std::chrono::milliseconds kGrace{1500};

  GSource* attach_timer(std::chrono::milliseconds after, GSourceFunc fn) {
    GSource* source = g_timeout_source_new(static_cast<guint>(after.count()));
    g_source_set_callback(source, fn, this, nullptr);
    g_source_attach(source, context_);
    return source;
  }

  static gboolean on_deadline(gpointer self) {
    g_cancellable_cancel(static_cast<BoundedCalls*>(self)->cancellable_);
    return G_SOURCE_REMOVE;
  }
  static gboolean on_give_up(gpointer self) {
    static_cast<BoundedCalls*>(self)->gave_up_ = true;
    return G_SOURCE_REMOVE;
  }

  GMainContext* context_;
  GCancellable* cancellable_;
  GSource* cancel_timer_ = nullptr;
  GSource* give_up_timer_ = nullptr;
  bool gave_up_ = false;
};

class Attributes {
 public:
  explicit Attributes(const Entry& entry) : table_(g_hash_table_new(g_str_hash, g_str_equal)) {
    g_hash_table_insert(table_, const_cast<char*>(kServiceAttribute), const_cast<char*>(entry.service.c_str()));
    g_hash_table_insert(table_, const_cast<char*>(kAccountAttribute), const_cast<char*>(entry.account.c_str()));
  }
  ~Attributes() { g_hash_table_unref(table_); }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
  GHashTable* get() const { return table_; }

 private:
  GHashTable* table_;
};

// The opened service with its session, the unique bus name that owned it then, and its default
// collection (none when the service has none).
struct Connection {
  GObjectRef<SecretService> service;
  std::string owner;
  GObjectRef<SecretCollection> collection;
};

class LibsecretStore final : public SecretStore {
 public:
  LibsecretStore(std::chrono::milliseconds deadline, std::chrono::milliseconds change_deadline)
      : deadline_(deadline), change_deadline_(change_deadline), context_(g_main_context_new()) {}

  ~LibsecretStore() override {
    // An unanswered change's callback may still come and fill its slot.
    if (unresolved_change_ && unresolved_change_->result == nullptr) (void)unresolved_change_.release();
    {
      // The proxies' signal subscriptions belong to the context; they go before it does.
      std::lock_guard lock(mutex_);
      g_main_context_push_thread_default(context_);
      connection_.reset();
      g_main_context_pop_thread_default(context_);
    }
    g_main_context_unref(context_);
  }

  LibsecretStore(const LibsecretStore&) = delete;
  LibsecretStore& operator=(const LibsecretStore&) = delete;

  // Read, write and delete all work on the default collection, so a stale item of ours in another
  // collection can never shadow what was written.
  StoreResult<std::optional<Bytes>> get(const Entry& entry) override {
    return with_connection<std::optional<Bytes>>([&](BoundedCalls& calls, Connection& c) { return get(calls, c, entry); });
  }

  StoreResult<void> set(const Entry& entry, std::span<const std::uint8_t> secret) override {
    return with_connection<void>([&](BoundedCalls& calls, Connection& c) { return set(calls, c, entry, secret); });
  }

  StoreResult<void> remove(const Entry& entry) override {
    return with_connection<void>([&](BoundedCalls& calls, Connection& c) { return remove(calls, c, entry); });
  }

 private:
  // Runs one operation on the kept connection, opened first when there is none or the service's owner
  // has changed (the keyring restarted). An operation that fails on a kept connection is tried once
  // more on a fresh one within the same deadline: the service may have dropped it unnoticed.
  // A change sent earlier and not answered yet comes first: until its answer no read tells what is
  // stored, and no new change may overtake it.
  template <class T, class Op>
  StoreResult<T> with_connection(Op&& op) {
    std::lock_guard lock(mutex_);
    BoundedCalls calls(context_, deadline_);
    calls.dispatch_pending();
    if (unresolved_change_) {
      if (!calls.await_earlier(*unresolved_change_)) return fail(StoreFailure::unknown);
      unresolved_change_.reset();
    }
    const bool kept = connection_ && still_owned(*connection_);
    if (!kept) {
      connection_.reset();
      if (!open_connection(calls)) return fail(StoreFailure::unavailable);
    }
    StoreResult<T> result = op(calls, *connection_);
    // A change whose outcome is open is never sent again: the next call learns how it ended.
    if (!result && result.error() == StoreFailure::unknown) return result;
    // Without a default collection nothing is kept: one may be made before the next call.
    if (result && connection_->collection) return result;
    connection_.reset();
    if (result) return result;
    // No answer in time is an unavailable service, whichever call it was that hung.
    if (calls.timed_out()) return fail(StoreFailure::unavailable);
    if (!kept) return result;
    if (!open_connection(calls)) return fail(StoreFailure::unavailable);
    result = op(calls, *connection_);
    if (result || result.error() == StoreFailure::unknown) return result;
    connection_.reset();
    return calls.timed_out() ? fail(StoreFailure::unavailable) : result;
  }

  static bool still_owned(const Connection& c) {
    gchar* owner = g_dbus_proxy_get_name_owner(G_DBUS_PROXY(c.service.get()));
    const bool same = owner != nullptr && c.owner == owner;
    g_free(owner);
    return same;
  }

  bool open_connection(BoundedCalls& calls) {
    SecretService* service = open_service(calls);
    if (service == nullptr) return false;
    auto c = std::make_unique<Connection>();
    c->service.ptr = service;
    gchar* owner = g_dbus_proxy_get_name_owner(G_DBUS_PROXY(service));
    if (owner == nullptr) return false;
    c->owner = owner;
    g_free(owner);
    if (!default_collection(calls, *c)) return false;
    connection_ = std::move(c);
    return true;
  }

  StoreResult<std::optional<Bytes>> get(BoundedCalls& calls, Connection& c, const Entry& entry) {
    SecretCollection* collection = c.collection.get();
    // Without a default collection no save can ever succeed: the store is not usable, not empty.
    if (collection == nullptr) return fail(StoreFailure::unavailable);
    // By path first: the usual one match needs no item proxy, only its secret.
    Attributes attributes(entry);
    GAsyncResult* searched = calls.await([&](GAsyncReadyCallback cb, gpointer data) {
      secret_collection_search_for_dbus_paths(collection, keystore_schema(), attributes.get(), calls.cancellable(), cb,
                                              data);
    });
    if (searched == nullptr) return fail(StoreFailure::failed);
    GError* error = nullptr;
    gchar** paths = secret_collection_search_for_dbus_paths_finish(collection, searched, &error);
    g_object_unref(searched);
    if (failed(error)) {
      g_strfreev(paths);
      return fail(StoreFailure::failed);
    }
    const guint matches = paths == nullptr ? 0 : g_strv_length(paths);
    if (matches == 0) {
      g_strfreev(paths);
      // A locked collection need not show its items (a keyring started again locked shows none): no
      // match there is not an empty entry.
      return nothing_if_unlocked<std::optional<Bytes>>(calls, collection, std::optional<Bytes>());
    }
    if (matches > 1) {
      g_strfreev(paths);
      return get_latest(calls, collection, entry);
    }
    GAsyncResult* loaded = calls.await([&](GAsyncReadyCallback cb, gpointer data) {
      secret_service_get_secret_for_dbus_path(c.service.get(), paths[0], calls.cancellable(), cb, data);
    });
    g_strfreev(paths);
    if (loaded == nullptr) return fail(StoreFailure::failed);
    SecretValue* value = secret_service_get_secret_for_dbus_path_finish(c.service.get(), loaded, &error);
    g_object_unref(loaded);
    if (failed(error) || value == nullptr) {
      if (value != nullptr) secret_value_unref(value);
      // A locked item cannot give its secret; unlocking would ask the user through a prompt.
      auto locked = collection_locked(calls, collection);
      return fail(!locked || locked.value() ? StoreFailure::unavailable : StoreFailure::failed);
    }
    return std::optional<Bytes>(value_bytes(value));
  }

  static Bytes value_bytes(SecretValue* value) {
    gsize length = 0;
    const auto* data = reinterpret_cast<const std::uint8_t*>(secret_value_get(value, &length));
    Bytes bytes(data, data + length);
    secret_value_unref(value);
    return bytes;
  }

  // Should there be more than one match, the one written last is the entry.
  StoreResult<std::optional<Bytes>> get_latest(BoundedCalls& calls, SecretCollection* collection, const Entry& entry) {
    ItemList found;
    if (!search(calls, collection, entry, found)) return fail(StoreFailure::failed);
    SecretItem* item = nullptr;
    for (GList* it = found.items; it != nullptr; it = it->next) {
      auto* candidate = SECRET_ITEM(it->data);
      if (item == nullptr || secret_item_get_modified(candidate) > secret_item_get_modified(item)) item = candidate;
    }
    if (item == nullptr) return std::optional<Bytes>();
    // Unlocking would ask the user through a prompt that this process cannot show or bound.
    if (secret_item_get_locked(item)) return fail(StoreFailure::unavailable);

    GAsyncResult* loaded = calls.await([&](GAsyncReadyCallback cb, gpointer data) {
      secret_item_load_secret(item, calls.cancellable(), cb, data);
    });
    if (loaded == nullptr) return fail(StoreFailure::failed);
    GError* error = nullptr;
    const gboolean ok = secret_item_load_secret_finish(item, loaded, &error);
    g_object_unref(loaded);
    if (failed(error) || !ok) return fail(StoreFailure::failed);
    SecretValue* value = secret_item_get_secret(item);
    if (value == nullptr) return fail(StoreFailure::failed);
    return std::optional<Bytes>(value_bytes(value));
  }

  StoreResult<void> set(BoundedCalls& calls, Connection& c, const Entry& entry, std::span<const std::uint8_t> secret) {
    SecretCollection* collection = c.collection.get();
    if (collection == nullptr) return fail(StoreFailure::unavailable);
    auto locked = collection_locked(calls, collection);
    if (!locked || locked.value()) return fail(StoreFailure::unavailable);

    // Binary content, so that what comes back is exactly these bytes, UTF-8 or not.
    SecretValue* value = secret_value_new(reinterpret_cast<const gchar*>(secret.data()),
                                          static_cast<gssize>(secret.size()), "application/octet-stream");
    GVariant* encoded = secret_service_encode_dbus_secret(c.service.get(), value);
    secret_value_unref(value);
    if (encoded == nullptr) return fail(StoreFailure::failed);
    // CreateItem by hand, with the properties libsecret's own create sends (label, the attributes
    // with the schema's name), so the stored form is the same; libsecret's call would give up at the
    // bus's 25 s while the service goes on with it.
    const std::string label = entry.account + "." + entry.service;
    GVariantBuilder attributes;
    g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
    g_variant_builder_add(&attributes, "{ss}", kServiceAttribute, entry.service.c_str());
    g_variant_builder_add(&attributes, "{ss}", kAccountAttribute, entry.account.c_str());
    g_variant_builder_add(&attributes, "{ss}", "xdg:schema", kSecretSchemaName);
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Item.Label", g_variant_new_string(label.c_str()));
    g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Item.Attributes",
                          g_variant_builder_end(&attributes));
    GVariant* args = g_variant_new("(@a{sv}@(oayays)b)", g_variant_builder_end(&properties), encoded, TRUE);
    return change(calls, G_DBUS_PROXY(collection), "CreateItem", args, "(oo)");
  }

  StoreResult<void> remove(BoundedCalls& calls, Connection& c, const Entry& entry) {
    SecretCollection* collection = c.collection.get();
    if (collection == nullptr) return fail(StoreFailure::unavailable);
    ItemList found;
    if (!search(calls, collection, entry, found)) return fail(StoreFailure::failed);
    if (found.items == nullptr) return nothing_if_unlocked<void>(calls, collection, {});
    for (GList* it = found.items; it != nullptr; it = it->next) {
      if (secret_item_get_locked(SECRET_ITEM(it->data))) return fail(StoreFailure::unavailable);
    }
    for (GList* it = found.items; it != nullptr; it = it->next) {
      auto deleted = change(calls, G_DBUS_PROXY(it->data), "Delete", nullptr, "(o)");
      if (!deleted) return deleted;
    }
    return {};
  }

  // Sends one change (CreateItem or Delete), never cancelled, and waits for the service's answer up to
  // the change deadline. Without an answer by then the outcome is unknown and the slot stays for the
  // next operation. The reply's first or only member is a prompt: one the service asks for means the
  // change waits for a user this process cannot show it to, so it is dismissed and nothing changed.
  StoreResult<void> change(BoundedCalls& calls, GDBusProxy* target, const char* method, GVariant* args,
                           const char* reply_type) {
    auto slot = calls.await_change(
        [&](GAsyncReadyCallback cb, gpointer data) {
          g_dbus_proxy_call(target, method, args, G_DBUS_CALL_FLAGS_NONE, G_MAXINT, nullptr, cb, data);
        },
        change_deadline_);
    if (slot->result == nullptr) {
      unresolved_change_ = std::move(slot);
      return fail(StoreFailure::unknown);
    }
    GError* error = nullptr;
    GVariant* reply = g_dbus_proxy_call_finish(target, slot->result, &error);
    if (error != nullptr) {
      const bool open = leaves_change_open(error);
      g_clear_error(&error);
      return fail(open ? StoreFailure::unknown : StoreFailure::failed);
    }
    if (reply == nullptr || !g_variant_is_of_type(reply, G_VARIANT_TYPE(reply_type))) {
      if (reply != nullptr) g_variant_unref(reply);
      return fail(StoreFailure::failed);
    }
    const gchar* prompt = nullptr;
    g_variant_get_child(reply, g_variant_n_children(reply) - 1, "&o", &prompt);
    const bool needs_prompt = std::strcmp(prompt, "/") != 0;
    if (needs_prompt) {
      g_dbus_connection_call(g_dbus_proxy_get_connection(target), g_dbus_proxy_get_name(target), prompt,
                             "org.freedesktop.Secret.Prompt", "Dismiss", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                             nullptr, nullptr, nullptr);
    }
    g_variant_unref(reply);
    if (needs_prompt) return fail(StoreFailure::failed);
    return {};
  }

  static SecretService* open_service(BoundedCalls& calls) {
    GAsyncResult* opened = calls.await([&](GAsyncReadyCallback cb, gpointer data) {
      secret_service_open(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, calls.cancellable(), cb, data);
    });
    if (opened == nullptr) return nullptr;
    GError* error = nullptr;
    SecretService* service = secret_service_open_finish(opened, &error);
    g_object_unref(opened);
    if (failed(error)) {
      if (service != nullptr) g_object_unref(service);
      return nullptr;
    }
    return service;
  }

  // The collection behind the default alias, looked up when the connection is opened; none (no error)
  // when the service has none.
  static bool default_collection(BoundedCalls& calls, Connection& c) {
    GAsyncResult* aliased = calls.await([&](GAsyncReadyCallback cb, gpointer data) {
      secret_collection_for_alias(c.service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE,
                                  calls.cancellable(), cb, data);
    });
    if (aliased == nullptr) return false;
    GError* error = nullptr;
    SecretCollection* collection = secret_collection_for_alias_finish(aliased, &error);
    g_object_unref(aliased);
    if (failed(error)) {
      if (collection != nullptr) g_object_unref(collection);
      return false;
    }
    c.collection.ptr = collection;
    return true;
  }

  // Asked afresh, not read from the kept proxy: the collection may have been locked since it was opened.
  static StoreResult<bool> collection_locked(BoundedCalls& calls, SecretCollection* collection) {
    GAsyncResult* answered = calls.await([&](GAsyncReadyCallback cb, gpointer data) {
      g_dbus_proxy_call(G_DBUS_PROXY(collection), "org.freedesktop.DBus.Properties.Get",
                        g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"), G_DBUS_CALL_FLAGS_NONE,
                        -1, calls.cancellable(), cb, data);
    });
    if (answered == nullptr) return fail(StoreFailure::unavailable);
    GError* error = nullptr;
    GVariant* reply = g_dbus_proxy_call_finish(G_DBUS_PROXY(collection), answered, &error);
    g_object_unref(answered);
    if (failed(error) || reply == nullptr) {
      if (reply != nullptr) g_variant_unref(reply);
      return fail(StoreFailure::unavailable);
    }
    GVariant* boxed = nullptr;
    g_variant_get(reply, "(v)", &boxed);
    const bool locked = !g_variant_is_of_type(boxed, G_VARIANT_TYPE_BOOLEAN) || g_variant_get_boolean(boxed);
    g_variant_unref(boxed);
    g_variant_unref(reply);
    return locked;
  }

  // What a search without a match gives, once the collection is known to be unlocked.
  template <class T>
  static StoreResult<T> nothing_if_unlocked(BoundedCalls& calls, SecretCollection* collection, StoreResult<T> nothing) {
    auto locked = collection_locked(calls, collection);
    if (!locked || locked.value()) return fail(StoreFailure::unavailable);
    return nothing;
  }

  // Every item of the collection with our schema and the entry's attributes.
  static bool search(BoundedCalls& calls, SecretCollection* collection, const Entry& entry, ItemList& out) {
    Attributes attributes(entry);
    GAsyncResult* searched = calls.await([&](GAsyncReadyCallback cb, gpointer data) {
      secret_collection_search(collection, keystore_schema(), attributes.get(), SECRET_SEARCH_ALL, calls.cancellable(),
                               cb, data);
    });
    if (searched == nullptr) return false;
    GError* error = nullptr;
    out.items = secret_collection_search_finish(collection, searched, &error);
    g_object_unref(searched);
    return !failed(error);
  }

  const std::chrono::milliseconds deadline_;
  const std::chrono::milliseconds change_deadline_;
  // Signals of the kept proxies (the owner's changes among them) queue here between calls.
  GMainContext* const context_;
  std::mutex mutex_;  // one operation at a time: the context, the connection and libsecret's proxies
  std::unique_ptr<Connection> connection_;
  std::unique_ptr<CallSlot> unresolved_change_;  // a change sent and not answered within its bound
};

}  // namespace

std::unique_ptr<SecretStore> make_libsecret_store(std::chrono::milliseconds deadline,
                                                  std::chrono::milliseconds change_deadline) {
  return std::make_unique<LibsecretStore>(deadline, change_deadline);
}

}  // namespace qor::platform
