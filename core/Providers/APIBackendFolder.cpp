#include "Providers/APIBackendFolder.h"

#include "Support/Text/Unicode.h"

#include <algorithm>
#include <utility>

namespace zarodido {

std::ostream& operator<<(std::ostream& out, const APIBackendFolder& folder) {
  out << "APIBackendFolder(path: " << folder.path << ", providerID: " << folder.providerID
      << ", role: " << folder.role << ", attributes: [";
  bool first = true;
  for (const std::string& attribute : folder.attributes) {
    out << (first ? "" : ", ") << attribute;
    first = false;
  }
  return out << "])";
}

void sortInboxFirst(std::vector<APIBackendFolder>& folders) {
  std::vector<std::pair<std::string, APIBackendFolder>> keyed;
  keyed.reserve(folders.size());
  for (APIBackendFolder& folder : folders) {
    std::string key = text::nfc(folder.path);
    keyed.emplace_back(std::move(key), std::move(folder));
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    const bool aInbox = a.second.path == "INBOX";
    const bool bInbox = b.second.path == "INBOX";
    if (aInbox || bInbox)
      return aInbox && !bInbox;
    return a.first < b.first;
  });
  folders.clear();
  for (auto& [key, folder] : keyed)
    folders.push_back(std::move(folder));
}

} // namespace zarodido
