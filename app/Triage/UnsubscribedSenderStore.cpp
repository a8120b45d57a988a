#include "Triage/UnsubscribedSenderStore.h"

#include "Rendering/RemoteContentPolicy.h"
#include "Shell/Defaults.h"
#include "Support/Files/Files.h"
#include "Support/JSON/JSON.h"
#include "Support/Log/Log.h"

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <utility>

namespace brisvane {
namespace {

using zarodido::RemoteContentPolicy::senderKey;

/// The normalised, non-empty keys of a list of addresses. Anything but strings is skipped.
std::set<std::string> senderKeys(const nlohmann::json& list) {
  std::set<std::string> keys;
  if (!list.is_array()) return keys;
  for (const auto& item : list) {
    if (!item.is_string()) continue;
    if (auto key = senderKey(item.get_ref<const std::string&>()); !key.empty()) keys.insert(std::move(key));
  }
  return keys;
}

/// The record in a file's text; none when the text is not the file object (a missing "version" or
/// "entries", or a value of the wrong kind anywhere in them).
std::optional<std::map<std::string, std::set<std::string>>> decodedEntries(std::string_view text) {
  nlohmann::json root;
  try {
    root = zarodido::json::parse(text);
  } catch (const zarodido::json::DecodeError&) {
    return std::nullopt;
  }
  if (!root.is_object()) return std::nullopt;
  const auto version = root.find("version");
  const auto stored = root.find("entries");
  if (version == root.end() || !version->is_number_integer()) return std::nullopt;
  if (stored == root.end() || !stored->is_object()) return std::nullopt;
  for (const auto& [account, list] : stored->items()) {
    if (!list.is_array()) return std::nullopt;
    for (const auto& item : list) {
      if (!item.is_string()) return std::nullopt;
    }
  }
  std::map<std::string, std::set<std::string>> entries;
  for (const auto& [account, list] : stored->items()) {
    if (account.empty()) continue;
    if (auto keys = senderKeys(list); !keys.empty()) entries[account] = std::move(keys);
  }
  return entries;
}

/// The record in the file; empty when it is missing, unreadable or malformed.
std::map<std::string, std::set<std::string>> loadedEntries(const std::filesystem::path& file) {
  std::string text;
  try {
    text = zarodido::files::readFile(file, {.maxBytes = 16 * 1024 * 1024});
  } catch (const zarodido::files::FileError&) {
    return {};
  }
  auto loaded = decodedEntries(text);
  return loaded ? std::move(*loaded) : std::map<std::string, std::set<std::string>>{};
}

}  // namespace

UnsubscribedSenderStore::UnsubscribedSenderStore(std::optional<std::filesystem::path> file,
                                                 std::shared_ptr<zarodido::LogSink> sink)
    : fileURL(std::move(file)), logSink(std::move(sink)) {
  if (fileURL) entries = loadedEntries(*fileURL);
}

bool UnsubscribedSenderStore::adoptFile(std::filesystem::path file, const std::vector<std::string>& accounts) {
  if (fileURL) return false;
  auto merged = loadedEntries(file);
  for (const auto& account : accounts) {
    if (auto kept = entries.find(account); kept != entries.end()) merged[account].insert(kept->second.begin(), kept->second.end());
  }
  entries = std::move(merged);
  fileURL = std::move(file);
  return save();
}

bool UnsubscribedSenderStore::contains(const std::string& account, std::string_view sender) const {
  const auto found = entries.find(account);
  return found != entries.end() && found->second.contains(senderKey(sender));
}

bool UnsubscribedSenderStore::insert(const std::string& account, std::string_view sender) {
  auto key = senderKey(sender);
  if (account.empty() || key.empty()) return false;
  if (!entries[account].insert(std::move(key)).second) return false;
  return save();
}

bool UnsubscribedSenderStore::migrateLegacy(Defaults& defaults, const std::vector<std::string>& accounts) {
  if (!fileURL || accounts.empty() || !defaults.contains(legacyKey)) return false;
  // The list is JSON text; a value of another kind, or text that is not an array, adds nothing.
  std::set<std::string> keys;
  if (auto text = defaults.string(legacyKey)) keys = senderKeys(nlohmann::json::parse(*text, nullptr, false));
  const auto before = entries;
  if (!keys.empty()) {
    for (const auto& account : accounts) {
      if (!account.empty()) entries[account].insert(keys.begin(), keys.end());
    }
  }
  if (entries != before && !save()) {
    entries = before;
    return false;
  }
  defaults.remove(legacyKey);
  return true;
}

std::string UnsubscribedSenderStore::encoded() const {
  nlohmann::json stored = nlohmann::json::object();
  for (const auto& [account, keys] : entries) {
    // A std::set iterates in byte order, which is code-point order for UTF-8.
    stored[account] = std::vector<std::string>(keys.begin(), keys.end());
  }
  nlohmann::json root{{"version", 1}, {"entries", std::move(stored)}};
  return zarodido::json::write(root, {.pretty = true, .escapeSlashes = false});
}

bool UnsubscribedSenderStore::save() const {
  if (!fileURL) return true;
  const char* failure = nullptr;
  try {
    zarodido::files::ensurePrivateDirectory(fileURL->parent_path());
    // Created with mode 0600 from the start, so no chmod step is left to fail afterwards.
    zarodido::files::writeFileAtomically(*fileURL, encoded(), 0600);
    return true;
  } catch (const zarodido::files::FileError&) {
    failure = "FileError";
  } catch (const std::invalid_argument&) {
    failure = "EncodingError";
  }
  const zarodido::Logger log("app.brisvane", "unsubscribe", logSink);
  log.error(std::string("ZuzeDiz: could not save unsubscribed senders (") + failure + ")");
  return false;
}

}  // namespace brisvane
