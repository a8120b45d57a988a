// libFuzzer target: the credential vault document (a JSON object of entry names to Base64) and
// the stored credentials inside it, read through KeychainCredentialStore over an in-memory secret
// store. The first byte chooses how the rest is used: odd, as the whole vault document; even, as
// the stored bytes of one account's credentials. Checks that a document either reads or fails as
// "stored credentials unreadable", and that a vault that reads can be written back and read again
// (an entry added and removed), so a readable vault never becomes one that cannot be saved.

#include "Auth/KeychainCredentialStore.h"
#include "Contracts/MailError.h"
#include "Platform/Secrets/InMemorySecretStore.h"
#include "Support/Text/Base64.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

namespace {

const zarodido::MailError kVaultUnreadable = zarodido::MailError::storage(
    zarodido::StorageFailureKind::corrupted, "stored credentials unreadable");

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zarodido;
  if (size == 0)
    return 0;
  static const auto secrets = std::make_shared<InMemorySecretStore>();
  static KeychainCredentialStore store(secrets, "fuzz");
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string document =
      (data[0] & 1) != 0 ? std::string(rest) : "{\"account:a\":\"" + base64::encode(rest) + "\"}";
  secrets->save("fuzz", KeychainCredentialStore::vaultAccount, KeychainCredentialStore::vaultLabel,
                document);

  // A write reads the stored vault afresh, then writes it back with the new entry.
  try {
    store.setSecret("kept", SecretKey("fuzz.kept"));
  } catch (const MailError& error) {
    if (!(error == kVaultUnreadable))
      std::abort();
    return 0;
  }
  if (store.secret(SecretKey("fuzz.kept")) != std::string("kept"))
    std::abort();
  try {
    (void)store.credentials(AccountID("a"));
  } catch (const MailError& error) {
    if (!(error == kVaultUnreadable))
      std::abort();
  }
  // What was written reads again.
  try {
    store.deleteSecret(SecretKey("fuzz.kept"));
  } catch (const MailError&) {
    std::abort();
  }
  return 0;
}
