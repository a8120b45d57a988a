// libFuzzer target: the sealed secret file, read through SealedFileSecretStore. The first byte
// chooses how the rest is used: odd, as the whole file; even, as the document inside it, sealed
// under the store's key so that the document reader is reached. Checks that a file either reads
// or fails as corrupted, and that a file that reads can be written back with one more item and
// read again.

#include "Contracts/MailError.h"
#include "Platform/Crypto/ChaChaPoly.h"
#include "Platform/Secrets/SealedFileSecretStore.h"

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

namespace {

namespace fs = std::filesystem;

// The sealed file's format: this tag line, then the box (nonce, ciphertext, tag) sealed with the
// tag line as associated data. Checked against a file the store writes itself, at start.
constexpr std::string_view kSealedTag = "ZuzeDiz sealed secrets 1\n";

struct SealedFuzzStore {
  fs::path folder;
  zarodido::crypto::SymmetricKey key;
  std::unique_ptr<zarodido::SealedFileSecretStore> store;

  SealedFuzzStore() {
    // A memory-backed folder when there is one: every write of the store syncs its file.
    const fs::path base =
        fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string pattern = (base / "sealed-secrets-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
      std::abort();
    folder = pattern;
    key = zarodido::crypto::SymmetricKey(zarodido::crypto::Bytes(32, 0x5a));
    store = std::make_unique<zarodido::SealedFileSecretStore>(
        zarodido::SealedFileSecretStore::Location{folder / "secrets.sealed", folder / "unused.key",
                                                  folder / "update.lock"},
        key);
    store->save("fuzz", "probe", "probe", "x");
    std::ifstream in(folder / "secrets.sealed", std::ios::binary);
    std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (written.rfind(kSealedTag, 0) != 0)
      std::abort();
  }
  ~SealedFuzzStore() {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }

  void writeFile(std::string_view bytes) const {
    std::ofstream out(folder / "secrets.sealed", std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zarodido;
  if (size == 0)
    return 0;
  static SealedFuzzStore fixture;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if ((data[0] & 1) != 0) {
    fixture.writeFile(rest);
  } else {
    const crypto::Bytes box =
        crypto::chachapoly::seal(fixture.key, crypto::bytesOf(rest), crypto::bytesOf(kSealedTag));
    std::string file(kSealedTag);
    file.append(box.begin(), box.end());
    fixture.writeFile(file);
  }

  try {
    (void)fixture.store->find("fuzz", "item");
  } catch (const MailError& error) {
    const auto* storage = error.as<MailError::Storage>();
    if (!storage || storage->kind != StorageFailureKind::corrupted)
      std::abort();
    return 0;
  }
  try {
    fixture.store->save("fuzz", "item", "label", "value");
    if (fixture.store->find("fuzz", "item") != std::string("value"))
      std::abort();
  } catch (const MailError&) {
    std::abort();
  }
  return 0;
}
