/*
 * Keeps all secrets in one encrypted file, with the key in a separate file outside the data
 * folder. open() checks the locations, makes a key for a new store and loads it into the object.
 * From then on, each find reads, decrypts and decodes the whole file, and save and remove do the
 * same, change the map and write everything back. Those two hold the writers' lock from the read
 * to the write, while readers take none. File and crypto failures leave here as MailError.
 */
#include "Platform/Secrets/SealedFileSecretStore.h"

#include "Contracts/MailError.h"
#include "Platform/Crypto/ChaChaPoly.h"
#include "Platform/Crypto/CryptoError.h"
#include "Platform/Secrets/SecretFileLock.h"
#include "Support/Files/Files.h"
#include "Support/JSON/Coding.h"
#include "Support/Text/Base64.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <string>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

namespace zarodido {

namespace {

// The sealed file is this tag followed by the combined box (nonce, ciphertext, tag). The tag is
// also the box's associated data, so a box made for another purpose under the same key does not
// open here.
constexpr std::string_view sealedFileMagic = "ZuzeDiz sealed secrets 1\n";
// 16 MiB, or 16777216 bytes: the limit passed when the sealed file is read.
constexpr std::size_t sealedFileMaxBytes = 16 * 1024 * 1024;

struct SealedItem {
  std::string label;
  std::string bytes;
};
using SealedItems = std::map<std::pair<std::string, std::string>, SealedItem>;

MailError sealedStoreError(StorageFailureKind kind, std::string detail) {
  return MailError::storage(kind, std::move(detail));
}

MailError sealedFileIOError(const files::FileError& error) {
  return sealedStoreError(StorageFailureKind::ioError,
                          "sealed secret store: cannot " + error.operation() + " " +
                              error.path().string() + ": " + error.code().message());
}

// Appends to the file name, so "secrets" gives "secrets.lock" in the same folder. The lock needs a
// file of its own because each write replaces the sealed file, and a lock on the replaced file
// would no longer exclude anyone opening the new one.
std::filesystem::path sealedWritersLock(const std::filesystem::path& sealedFile) {
  std::filesystem::path lock = sealedFile;
  lock += ".lock";
  return lock;
}

// Compares resolved paths, so symbolic links and ".." in existing parts cannot hide the real
// place. Against the folder /a/data, the path /a/data/k becomes "k" and is inside, while /a/keys/k
// becomes "../keys/k" and is outside.
bool sealedPathIsInside(const std::filesystem::path& path, const std::filesystem::path& folder) {
  std::error_code error;
  const auto canonicalPath = std::filesystem::weakly_canonical(path, error);
  if (error)
    return false;
  const auto canonicalFolder = std::filesystem::weakly_canonical(folder, error);
  if (error)
    return false;
  const auto relative = canonicalPath.lexically_relative(canonicalFolder);
  return !relative.empty() && *relative.begin() != "..";
}

// lstat does not follow links, so a dangling symbolic link counts as existing. For the key file
// this means that no new key is made over it; readSealedKey then refuses it.
bool sealedFileExists(const std::filesystem::path& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0;
}

crypto::SymmetricKey readSealedKey(const std::filesystem::path& keyFile) {
  struct stat status {};
  if (::lstat(keyFile.c_str(), &status) != 0)
    throw sealedFileIOError(files::FileError("stat", keyFile, errno));
  // The mask 077 covers all group and other permissions: 0600 leaves 0 and passes, while 0640
  // leaves 040 and is refused.
  if (!S_ISREG(status.st_mode) || (status.st_mode & 077) != 0 || status.st_uid != ::geteuid())
    throw sealedStoreError(StorageFailureKind::corrupted,
                           "sealed secret store: the key file " + keyFile.string() +
                               " is not a regular file readable only by its owner");
  std::string text;
  try {
    // Links are refused again here because the path could have changed since the lstat above.
    text = files::readFile(keyFile, {.maxBytes = 1024, .refuseSymlink = true});
  } catch (const files::FileError& error) {
    throw sealedFileIOError(error);
  }
  // The length must match exactly, as the file holds raw key bytes and no text. Even a newline
  // added by an editor makes it invalid.
  if (text.size() != crypto::chachapoly::keySize)
    throw sealedStoreError(StorageFailureKind::corrupted, "sealed secret store: the key file " +
                                                              keyFile.string() +
                                                              " does not hold a key");
  crypto::SymmetricKey key(crypto::bytesOf(text));
  std::fill(text.begin(), text.end(), '\0');
  return key;
}

// Called by open() with the writers' lock held and only when no key file exists, since writing
// here would replace an existing key and make the sealed file unreadable.
void makeSealedKey(const std::filesystem::path& keyFile) {
  crypto::SymmetricKey key;
  try {
    key = crypto::SymmetricKey::random(crypto::chachapoly::keySize);
  } catch (const crypto::CryptoError&) {
    throw sealedStoreError(StorageFailureKind::ioError,
                           "sealed secret store: the secure random source failed");
  }
  try {
    files::ensurePrivateDirectory(keyFile.parent_path());
    const auto bytes = key.bytes();
    // Mode 0600 is what readSealedKey demands; a wider mode would make the next step of open()
    // fail. The atomic write keeps a half-written key from being seen.
    files::writeFileAtomically(
        keyFile, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), 0600);
  } catch (const files::FileError& error) {
    throw sealedFileIOError(error);
  }
}

// Any parsing, type, missing-field or Base64 problem rejects the whole document. Returning the
// entries read so far would be dangerous, because the next save would write back only those. If a
// service and account pair occurs twice, the later entry wins.
SealedItems decodeSealedDocument(const std::string& plaintext) {
  SealedItems items;
  try {
    const json::Value document = json::parse(plaintext);
    const json::Value& list = document.at("items");
    for (const json::Value& entry : list) {
      auto bytes = base64::decode(entry.at("secret").get<std::string>());
      if (!bytes)
        throw json::DecodeError("secret is not Base64");
      items[{entry.at("service").get<std::string>(), entry.at("account").get<std::string>()}] =
          SealedItem{entry.at("label").get<std::string>(),
                     std::string(bytes->begin(), bytes->end())};
    }
  } catch (const std::exception&) {
    throw sealedStoreError(StorageFailureKind::corrupted,
                           "sealed secret store: the sealed file holds a malformed document");
  }
  return items;
}

// Must stay in step with decodeSealedDocument, which requires all four fields. Base64 is needed
// because a secret may be arbitrary bytes, which a JSON string cannot carry. The map's order makes
// the entries come out sorted by service, then account.
std::string encodeSealedDocument(const SealedItems& items) {
  json::Value list = json::Value::array();
  for (const auto& [name, item] : items) {
    list.push_back(json::Value{{"service", name.first},
                               {"account", name.second},
                               {"label", item.label},
                               {"secret", base64::encode(item.bytes)}});
  }
  return json::write(json::Value{{"items", std::move(list)}});
}

SealedItems readSealedItems(const std::filesystem::path& sealedFile,
                            const crypto::SymmetricKey& key) {
  std::string content;
  try {
    content = files::readFile(sealedFile, {.maxBytes = sealedFileMaxBytes, .refuseSymlink = true});
  } catch (const files::FileError& error) {
    // A missing file is an empty store, which is the state between open() and the first save.
    // Every other read error is thrown, so that an unreadable file is not taken for an empty one
    // and overwritten.
    if (error.isNotFound())
      return {};
    throw sealedFileIOError(error);
  }
  // Tested before decryption so that a foreign file gets its own message, distinct from that for a
  // wrong key.
  if (content.size() < sealedFileMagic.size() ||
      std::string_view(content).substr(0, sealedFileMagic.size()) != sealedFileMagic)
    throw sealedStoreError(StorageFailureKind::corrupted,
                           "sealed secret store: " + sealedFile.string() +
                               " is not a sealed secret file");
  crypto::Bytes plaintext;
  try {
    // The associated data must equal what writeSealedItems passes to seal; changing the tag on one
    // side makes every existing file fail to open.
    plaintext = crypto::chachapoly::open(
        key, crypto::bytesOf(std::string_view(content).substr(sealedFileMagic.size())),
        crypto::bytesOf(sealedFileMagic));
  } catch (const crypto::CryptoError&) {
    throw sealedStoreError(StorageFailureKind::corrupted,
                           "sealed secret store: " + sealedFile.string() +
                               " does not open under its key (wrong key or altered file)");
  }
  std::string text(plaintext.begin(), plaintext.end());
  std::fill(plaintext.begin(), plaintext.end(), 0);
  auto items = decodeSealedDocument(text);
  std::fill(text.begin(), text.end(), '\0');
  return items;
}

void writeSealedItems(const std::filesystem::path& sealedFile, const crypto::SymmetricKey& key,
                      const SealedItems& items) {
  std::string document = encodeSealedDocument(items);
  crypto::Bytes box;
  try {
    // Encrypting comes before any file access, so a failure here leaves the old sealed file as it
    // was.
    box =
        crypto::chachapoly::seal(key, crypto::bytesOf(document), crypto::bytesOf(sealedFileMagic));
  } catch (const crypto::CryptoError&) {
    std::fill(document.begin(), document.end(), '\0');
    throw sealedStoreError(StorageFailureKind::ioError,
                           "sealed secret store: the secure random source failed");
  }
  std::fill(document.begin(), document.end(), '\0');
  std::string content(sealedFileMagic);
  content.append(box.begin(), box.end());
  try {
    // Replaces the file in one step: a reader without a lock sees either the old content or the
    // new, never a mixture.
    files::writeFileAtomically(sealedFile, content, 0600);
  } catch (const files::FileError& error) {
    throw sealedFileIOError(error);
  }
}

} // namespace

SealedFileSecretStore::SealedFileSecretStore(Location location, crypto::SymmetricKey key)
    : location_(std::move(location)), key_(std::move(key)) {}

std::shared_ptr<SealedFileSecretStore> SealedFileSecretStore::open(const Location& location) {
  // Checked first, so a refused location leaves no folder, lock file or key behind.
  if (sealedPathIsInside(location.keyFile, location.sealedFile.parent_path()))
    throw sealedStoreError(StorageFailureKind::other,
                           "sealed secret store: the key file must not be in the data folder");
  try {
    // Has to precede the locking, because the lock file lives in this folder.
    files::ensurePrivateDirectory(location.sealedFile.parent_path());
  } catch (const files::FileError& error) {
    throw sealedFileIOError(error);
  }
  // Two programs opening a new store at once must end up with one key, so the check and the
  // making of the key happen under the writers' lock.
  auto lock = lockSecretFile(sealedWritersLock(location.sealedFile));
  if (!sealedFileExists(location.keyFile)) {
    // A sealed file without its key must not get a new one: the new key could not open it, and the
    // missing key would look like a damaged file. Only when both files are absent is this a new
    // store.
    if (sealedFileExists(location.sealedFile))
      throw sealedStoreError(StorageFailureKind::ioError,
                             "sealed secret store: the key file " + location.keyFile.string() +
                                 " is missing, so the sealed secrets cannot be opened");
    makeSealedKey(location.keyFile);
  }
  // A key made just above is read back from disk as well, so new and existing keys pass the same
  // checks. The lock is held until the store has been built.
  return std::make_shared<SealedFileSecretStore>(location, readSealedKey(location.keyFile));
}

std::string SealedFileSecretStore::identity() const {
  return "file:" + location_.sealedFile.string();
}

std::optional<std::string> SealedFileSecretStore::find(const std::string& service,
                                                       const std::string& account) {
  // The file is only ever replaced whole, by rename, so a reader needs no lock.
  auto items = readSealedItems(location_.sealedFile, key_);
  auto found = items.find({service, account});
  if (found == items.end())
    return std::nullopt;
  // items is a local copy of the whole store, so its string can be moved out.
  return std::move(found->second.bytes);
}

void SealedFileSecretStore::save(const std::string& service, const std::string& account,
                                 const std::string& label, const std::string& bytes) {
  // Held across both the read and the write. Without it, two programs could start from the same
  // items, one adding A and the other B, and the later write would drop the earlier addition.
  auto lock = lockSecretFile(sealedWritersLock(location_.sealedFile));
  auto items = readSealedItems(location_.sealedFile, key_);
  items[{service, account}] = SealedItem{label, bytes};
  writeSealedItems(location_.sealedFile, key_, items);
}

bool SealedFileSecretStore::remove(const std::string& service, const std::string& account) {
  auto lock = lockSecretFile(sealedWritersLock(location_.sealedFile));
  auto items = readSealedItems(location_.sealedFile, key_);
  // Nothing matched, so the file is left untouched and not encrypted again.
  if (items.erase({service, account}) == 0)
    return false;
  writeSealedItems(location_.sealedFile, key_, items);
  return true;
}

std::unique_ptr<SecretStoreLock> SealedFileSecretStore::lockForUpdate() {
  // Uses a different file from the writers' lock, which save and remove take for themselves. A
  // caller can thus hold this lock around a find and a following save, provided that location_
  // names two distinct paths.
  return lockSecretFile(location_.updateLockFile);
}

} // namespace zarodido
