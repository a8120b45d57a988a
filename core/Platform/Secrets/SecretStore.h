#pragma once

// Where the system keeps its secrets: generic items named by a service and an account, each
// holding one byte string. Two stores exist: the desktop keyring reached over the Secret Service
// (LibsecretSecretStore) and a sealed file (SealedFileSecretStore) for desktops without one.
// Which one a data directory uses is decided once and recorded there (SecretStoreSelection.h),
// so the app and the helper always read and write the same store.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zarodido {

enum class SecretStoreKind {
  /// The desktop keyring, through the Secret Service.
  keyring,
  /// The sealed file store.
  sealedFile,
};

/// "keyring" or "file": the word recorded in the data directory and shown by the status output.
std::string_view toString(SecretStoreKind kind);
/// The kind for "keyring" or "file" (compared exactly); none for any other text.
std::optional<SecretStoreKind> secretStoreKindFromString(std::string_view text);

/// Holds the store's cross-process write lock until destroyed.
class SecretStoreLock {
public:
  virtual ~SecretStoreLock() = default;
};

/// Every operation blocks and throws MailError (storage): a store that is locked, unreachable,
/// unreadable or tampered with is an error, never "not found". Secrets never appear in an error.
/// Implementations are safe to call from several threads at once.
class SecretStore {
public:
  virtual ~SecretStore() = default;

  virtual SecretStoreKind kind() const = 0;
  /// Tells this store apart from every other store object of the process that reaches different
  /// items (for example two sealed files); equal for two objects over the same items.
  virtual std::string identity() const = 0;

  /// The bytes of the item (service, account); none when there is no such item.
  virtual std::optional<std::string> find(const std::string& service,
                                          const std::string& account) = 0;
  /// Creates or replaces the item (service, account) with bytes; label is the name a keyring
  /// manager shows for it.
  virtual void save(const std::string& service, const std::string& account,
                    const std::string& label, const std::string& bytes) = 0;
  /// Removes the item; true when there was one.
  virtual bool remove(const std::string& service, const std::string& account) = 0;

  /// Asks the user to unlock the store (the desktop keyring shows its own unlock prompt); true
  /// when it is unlocked afterwards (also when it was not locked). Blocks until the prompt is
  /// answered or the current stop token fires. A store that cannot be locked answers true; a
  /// store that cannot be asked answers false. Never throws.
  virtual bool requestUnlock() { return true; }

  /// Takes the lock that every process writing this store's items holds around a
  /// read-modify-write, so that two programs changing one item never lose each other's changes.
  /// Blocks until the lock is free. Not recursive: take it once per thread.
  virtual std::unique_ptr<SecretStoreLock> lockForUpdate() = 0;
};

class MailError;

/// The detail of the storage error a locked store throws ("the desktop keyring is locked").
inline constexpr std::string_view secretStoreLockedDetail = "the desktop keyring is locked";
/// Whether the error says that the secret store is locked (and so could be unlocked by the user).
bool isSecretStoreLocked(const MailError& error);

} // namespace zarodido
