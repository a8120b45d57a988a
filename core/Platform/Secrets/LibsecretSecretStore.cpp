/*
 * Stores secrets in the desktop keyring through libsecret's blocking calls. Each operation opens
 * its own service session, finds the collection or the matching items, and turns a GLib error into
 * a MailError. The work of find, save and remove runs under mutex_, one at a time per object,
 * while requestUnlock stays outside it because it can wait for the user. Small owner types release
 * the GLib references on every path, including when an exception is thrown. A locked keyring is
 * reported separately from a missing item throughout.
 */
#include "Platform/Secrets/LibsecretSecretStore.h"

#include "Contracts/MailError.h"
#include "Platform/Secrets/SecretFileLock.h"
#include "Support/Concurrency/Cancellation.h"

#include <libsecret/secret.h>

#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace zarodido {

namespace {

// Items carry the service and account as attributes; the schema name keeps them apart from other
// programs' items with the same attribute names.
const SecretSchema* keyringItemSchema() {
  static const SecretSchema schema = {"org.zuzediz.GenericPassword",
                                      SECRET_SCHEMA_NONE,
                                      {
                                          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      },
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

// Deleters for the library's reference-counted types. unique_ptr calls them only for a non-null
// pointer, so a null result from the library needs no special care.
struct KeyringObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T> using KeyringObject = std::unique_ptr<T, KeyringObjectUnref>;

struct KeyringTableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct KeyringValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
// Frees the list nodes and also drops the reference that the list holds on each element.
struct KeyringListFree {
  void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};

// Owns the GError that a GLib call may set. GLib expects the pointer to be null when a call
// starts, so each call gets a fresh holder; reusing one after a failure would break that rule and
// could leak the first error.
class KeyringErrorHolder {
public:
  KeyringErrorHolder() = default;
  ~KeyringErrorHolder() {
    if (error_ != nullptr)
      g_error_free(error_);
  }
  KeyringErrorHolder(const KeyringErrorHolder&) = delete;
  KeyringErrorHolder& operator=(const KeyringErrorHolder&) = delete;
  GError** out() { return &error_; }
  bool failed() const { return error_ != nullptr; }
  std::string message() const {
    // The fallback covers a call that reported failure by its return value without setting an
    // error.
    return error_ != nullptr && error_->message != nullptr ? error_->message : "unknown error";
  }

private:
  GError* error_ = nullptr;
};

MailError keyringFailure(const std::string& what, const KeyringErrorHolder& error) {
  return MailError::storage(StorageFailureKind::ioError,
                            "desktop keyring: " + what + ": " + error.message());
}

// Uses the shared detail text, so callers get the same wording wherever a lock is met.
MailError keyringLocked() {
  return MailError::storage(StorageFailureKind::ioError, std::string(secretStoreLockedDetail));
}

KeyringObject<SecretService> openKeyringService() {
  KeyringErrorHolder error;
  // A service object of our own (not the process-wide shared one), with a fresh session, so
  // that a keyring daemon that restarted since the last call is met afresh.
  SecretService* service = secret_service_open_sync(
      SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, error.out());
  // Either sign counts as failure. The reference is dropped by hand here because no owner has
  // taken it yet.
  if (service == nullptr || error.failed()) {
    if (service != nullptr)
      g_object_unref(service);
    throw MailError::storage(StorageFailureKind::ioError,
                             "the desktop keyring (Secret Service) is not available: " +
                                 error.message());
  }
  return KeyringObject<SecretService>(service);
}

std::unique_ptr<GHashTable, KeyringTableUnref> keyringAttributes(const std::string& service,
                                                                 const std::string& account) {
  // The variable argument list has to end with nullptr. The attribute names must match those in
  // the schema, and the same table shape serves both searching and saving, so that saved items are
  // found again.
  return std::unique_ptr<GHashTable, KeyringTableUnref>(secret_attributes_build(
      keyringItemSchema(), "service", service.c_str(), "account", account.c_str(), nullptr));
}

// The default collection, or none when the keyring has no default alias.
KeyringObject<SecretCollection> defaultKeyringCollection(SecretService* service) {
  KeyringErrorHolder error;
  SecretCollection* collection = secret_collection_for_alias_sync(
      service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, error.out());
  if (error.failed()) {
    if (collection != nullptr)
      g_object_unref(collection);
    throw keyringFailure("cannot find the default collection", error);
  }
  // A null collection without an error is a valid answer, so callers must test for it before use.
  return KeyringObject<SecretCollection>(collection);
}

// A keyring without a default collection counts as not locked, so find then answers "no such item"
// and not an error.
bool defaultKeyringCollectionLocked(SecretService* service) {
  auto collection = defaultKeyringCollection(service);
  return collection != nullptr && secret_collection_get_locked(collection.get());
}

// The unlocked pointers are borrowed: they stay valid only as long as list, which holds the
// references. Keep the whole struct alive while using an item.
struct KeyringMatches {
  std::unique_ptr<GList, KeyringListFree> list;
  std::vector<SecretItem*> unlocked;
  bool anyLocked = false;
};

// Every item with these attributes, locked or not. A plain lookup would skip locked items and
// so make a locked keyring look empty.
KeyringMatches searchKeyring(SecretService* service, const std::string& serviceName,
                             const std::string& account) {
  auto attributes = keyringAttributes(serviceName, account);
  KeyringErrorHolder error;
  // SECRET_SEARCH_ALL asks for every match and not just one, which find needs to pick the newest
  // and remove needs to delete them all.
  GList* found = secret_service_search_sync(service, keyringItemSchema(), attributes.get(),
                                            SECRET_SEARCH_ALL, nullptr, error.out());
  KeyringMatches matches;
  // Taken over before the error check, so that the throw below still frees whatever was returned.
  matches.list.reset(found);
  if (error.failed())
    throw keyringFailure("search failed", error);
  for (GList* node = found; node != nullptr; node = node->next) {
    auto* item = static_cast<SecretItem*>(node->data);
    if (secret_item_get_locked(item))
      matches.anyLocked = true;
    else
      matches.unlocked.push_back(item);
  }
  return matches;
}

} // namespace

LibsecretSecretStore::LibsecretSecretStore(std::filesystem::path updateLockFile)
    : updateLockFile_(std::move(updateLockFile)) {}

std::shared_ptr<LibsecretSecretStore>
LibsecretSecretStore::connect(std::filesystem::path updateLockFile) {
  // Serves only as a probe: the session is dropped at once, and a failure throws before any store
  // is made. Later calls open their own, so a keyring that goes away afterwards shows up as an
  // error in those calls.
  openKeyringService();
  return std::make_shared<LibsecretSecretStore>(std::move(updateLockFile));
}

std::optional<std::string> LibsecretSecretStore::find(const std::string& service,
                                                      const std::string& account) {
  std::lock_guard lock(mutex_);
  auto keyring = openKeyringService();
  auto matches = searchKeyring(keyring.get(), service, account);
  // One readable match is enough, even if others are locked. With none, absence can be claimed
  // only when no match is locked and the default collection is open.
  if (matches.unlocked.empty()) {
    if (matches.anyLocked || defaultKeyringCollectionLocked(keyring.get()))
      throw keyringLocked();
    return std::nullopt;
  }
  SecretItem* newest = matches.unlocked.front();
  for (SecretItem* item : matches.unlocked) {
    // The strict comparison keeps the earlier item on a tie: with times 100, 200, 200 the second
    // item is chosen.
    if (secret_item_get_modified(item) > secret_item_get_modified(newest))
      newest = item;
  }
  KeyringErrorHolder error;
  // The search did not ask for secrets to be loaded, so the chosen item's value has to be fetched
  // here before it can be read.
  if (!secret_item_load_secret_sync(newest, nullptr, error.out()) || error.failed())
    throw keyringFailure("cannot read an item", error);
  std::unique_ptr<SecretValue, KeyringValueUnref> value(secret_item_get_secret(newest));
  if (value == nullptr) {
    // The item became locked between the search and the read.
    throw keyringLocked();
  }
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  // Built from pointer and length, so zero bytes inside the secret survive. The copy is made while
  // value still owns the buffer.
  return std::string(bytes, length);
}

void LibsecretSecretStore::save(const std::string& service, const std::string& account,
                                const std::string& label, const std::string& bytes) {
  std::lock_guard lock(mutex_);
  auto keyring = openKeyringService();
  auto collection = defaultKeyringCollection(keyring.get());
  if (collection == nullptr)
    throw MailError::storage(StorageFailureKind::ioError,
                             "the desktop keyring has no default collection");
  // Checked here because creating an item in a locked collection may make the service ask the
  // user to unlock it; unlocking is never started from here.
  if (secret_collection_get_locked(collection.get()))
    throw keyringLocked();
  auto attributes = keyringAttributes(service, account);
  // The explicit length lets a secret contain zero bytes; without it the library would have to
  // treat the data as a terminated string.
  std::unique_ptr<SecretValue, KeyringValueUnref> value(secret_value_new(
      bytes.data(), static_cast<gssize>(bytes.size()), "application/octet-stream"));
  KeyringErrorHolder error;
  // With SECRET_ITEM_CREATE_REPLACE an item with the same attributes is overwritten, so saving
  // twice under one service and account does not pile up items in this collection.
  SecretItem* item = secret_item_create_sync(collection.get(), keyringItemSchema(),
                                             attributes.get(), label.c_str(), value.get(),
                                             SECRET_ITEM_CREATE_REPLACE, nullptr, error.out());
  // Only the outcome matters, so the returned reference is dropped before the error check. The
  // pointer is compared with null afterwards but not dereferenced.
  if (item != nullptr)
    g_object_unref(item);
  if (item == nullptr || error.failed())
    throw keyringFailure("cannot store an item", error);
}

bool LibsecretSecretStore::remove(const std::string& service, const std::string& account) {
  std::lock_guard lock(mutex_);
  auto keyring = openKeyringService();
  auto matches = searchKeyring(keyring.get(), service, account);
  // Refused before the first deletion. Deleting just the unlocked matches and returning true would
  // claim a removal while a locked copy remained to reappear after unlocking.
  if (matches.anyLocked)
    throw keyringLocked();
  if (matches.unlocked.empty()) {
    if (defaultKeyringCollectionLocked(keyring.get()))
      throw keyringLocked();
    return false;
  }
  for (SecretItem* item : matches.unlocked) {
    // A new holder for each item. A failure part way throws, and the items deleted before it stay
    // deleted.
    KeyringErrorHolder error;
    if (!secret_item_delete_sync(item, nullptr, error.out()) || error.failed())
      throw keyringFailure("cannot delete an item", error);
  }
  return true;
}

bool LibsecretSecretStore::requestUnlock() {
  // Not under mutex_: the prompt waits for the user, and the other calls answer "locked" at once
  // meanwhile.
  try {
    auto keyring = openKeyringService();
    auto collection = defaultKeyringCollection(keyring.get());
    if (collection == nullptr)
      return false;
    if (!secret_collection_get_locked(collection.get()))
      return true;
    // The service shows the desktop's unlock prompt; a stop of the current task dismisses it.
    KeyringObject<GCancellable> cancellable(g_cancellable_new());
    // Declared after cancellable, so it is destroyed first. Its destructor waits for a callback
    // running on another thread, which keeps the raw pointer valid for as long as the callback can
    // use it. If a stop was already requested, the callback runs right here.
    std::stop_callback stop(currentStopToken(), [c = cancellable.get()] { g_cancellable_cancel(c); });
    GList* objects = g_list_append(nullptr, collection.get());
    GList* unlocked = nullptr;
    KeyringErrorHolder error;
    const gint count =
        secret_service_unlock_sync(keyring.get(), objects, cancellable.get(), &unlocked, error.out());
    // The two lists are freed differently: objects merely borrows the collection, so only its node
    // goes, while unlocked owns a reference to each element.
    g_list_free(objects);
    g_list_free_full(unlocked, g_object_unref);
    if (error.failed())
      return false;
    // The count is the number of objects unlocked. One was asked for, so success gives 1 and a
    // dismissed prompt gives 0.
    return count > 0;
  } catch (const MailError&) {
    return false;
  }
}

std::unique_ptr<SecretStoreLock> LibsecretSecretStore::lockForUpdate() {
  // A lock on a file also holds off other programs that share the keyring, which mutex_ cannot do.
  return lockSecretFile(updateLockFile_);
}

} // namespace zarodido
