/*
 * Treats the signature entries in the user defaults as one map, collected by key prefix and
 * replaced by difference. A replacement reads the stored set, backs it up if an entry would be
 * lost or altered, then removes absent addresses and writes changed ones. The backup must come
 * before the first removal, because the defaults are edited in place from there on.
 */
#include "Settings/AccountSignatureSet.h"

#include "Bridge/LaunchOptions.h"
#include "Operations/AliasStore.h"
#include "Support/Files/Files.h"
#include "Support/Text/Unicode.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <ctime>
#include <vector>

namespace brisvane {
namespace fs = std::filesystem;

namespace {
constexpr std::string_view prefix = "settings.accounts.signature.";
constexpr std::string_view backupPrefix = "account-signatures-";
} // namespace

AccountSignatureSet::Signatures AccountSignatureSet::accountSignatures(const Defaults& defaults) {
  Signatures out;
  for (const auto& key : defaults.keys()) {
    if (key.rfind(prefix, 0) != 0) continue;
    auto value = defaults.string(key);
    if (value && !value->empty()) out[key.substr(prefix.size())] = *value;
  }
  return out;
}

void AccountSignatureSet::setAccountSignatures(Defaults& defaults, const Signatures& replacement,
                                               const std::optional<fs::path>& folder, double now) {
  const Signatures current = accountSignatures(defaults);
  Signatures wanted;
  for (const auto& [address, html] : replacement) wanted[zarodido::text::lowercased(address)] = html;
  // Walks the stored entries only, so a replacement that merely adds addresses makes no backup.
  const bool losesSomething = std::any_of(current.begin(), current.end(), [&](const auto& entry) {
    auto found = wanted.find(entry.first);
    return found == wanted.end() || found->second != entry.second;
  });
  if (losesSomething) backUpAccountSignatures(current, folder.value_or(signatureBackupDirectory()), now);
  for (const auto& [address, html] : current) {
    if (wanted.count(address) == 0) defaults.remove(std::string(prefix) + address);
  }
  for (const auto& [address, html] : wanted) {
    auto found = current.find(address);
    // Unchanged entries are skipped, which spares a write of the defaults for each.
    if (found != current.end() && found->second == html) continue;
    AliasStore::setAccountSignature(defaults, address, html);
  }
}

std::string AccountSignatureSet::backupName(double now) {
  const double seconds = std::floor(now);
  const auto whole = static_cast<std::time_t>(seconds);
  // A fraction such as .9996 rounds to 1000, which would need four digits; the clamp keeps it at
  // 999, so the names stay equally wide.
  const int millis = std::clamp(static_cast<int>(std::lround((now - seconds) * 1000)), 0, 999);
  std::tm utc{};
  gmtime_r(&whole, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%S", &utc);
  char tail[8];
  std::snprintf(tail, sizeof tail, ".%03dZ", millis);
  return std::string(backupPrefix) + stamp + tail + ".json";
}

void AccountSignatureSet::backUpAccountSignatures(const Signatures& signatures, const fs::path& folder, double now) {
  if (signatures.empty()) return;
  try {
    zarodido::files::ensurePrivateDirectory(folder);
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [address, html] : signatures) object[address] = html;
    // Invalid UTF-8 in a signature becomes a replacement character here; the default handler would
    // throw and lose the whole backup.
    const std::string text = object.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    zarodido::files::writeFileAtomically(folder / backupName(now), text, 0600);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind(backupPrefix, 0) == 0) names.push_back(name);
    }
    // The fixed-width UTC stamps make name order time order, so descending puts the newest first.
    // With 23 backups, indexes 20 to 22 are deleted.
    std::sort(names.begin(), names.end(), std::greater<>());
    for (std::size_t i = keptBackups; i < names.size(); ++i) {
      // With an error code, one file that can't be removed doesn't end the pruning.
      std::error_code ignored;
      fs::remove(folder / names[i], ignored);
    }
  } catch (const std::exception&) {
    // A backup that cannot be written does not hold up the replacement.
  }
}

fs::path AccountSignatureSet::signatureBackupDirectory() { return LaunchOptions::current().dataDir / "SignatureBackups"; }

} // namespace brisvane
