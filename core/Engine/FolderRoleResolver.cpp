/*
 * Guesses what a folder is for from its name, by exact lookup in a fixed table of English names.
 * role() expects a single name, so a nested path goes through lastComponent() first: "INBOX/Sent"
 * matches nothing, "Sent" does.
 */
#include "Engine/FolderRoleResolver.h"

#include "Support/Text/Unicode.h"

#include <map>

namespace zarodido::FolderRoleResolver {

std::string lastComponent(std::string_view path, const std::optional<std::string>& delimiter) {
  if (!delimiter || delimiter->empty()) return std::string(path);
  const std::size_t at = path.rfind(*delimiter);
  if (at == std::string_view::npos) return std::string(path);
  // Skips the whole delimiter, however many bytes it has. "Work/" leaves nothing after it, so the
  // full path is returned.
  std::string_view rest = path.substr(at + delimiter->size());
  return rest.empty() ? std::string(path) : std::string(rest);
}

FolderRole role(std::string_view name) {
  // Keys must be in lower case, because the name is lower-cased before the lookup; a key with a
  // capital would never match.
  static const std::map<std::string, FolderRole, std::less<>> byName = {
      {"sent", FolderRole::sent},
      {"sent items", FolderRole::sent},
      {"sent messages", FolderRole::sent},
      {"sent mail", FolderRole::sent},
      {"drafts", FolderRole::drafts},
      {"draft", FolderRole::drafts},
      {"trash", FolderRole::trash},
      {"deleted items", FolderRole::trash},
      {"deleted messages", FolderRole::trash},
      {"deleted", FolderRole::trash},
      {"junk", FolderRole::junk},
      {"spam", FolderRole::junk},
      {"junk e-mail", FolderRole::junk},
      {"junk email", FolderRole::junk},
      {"junk mail", FolderRole::junk},
      {"archive", FolderRole::archive},
      {"archives", FolderRole::archive},
      {"all mail", FolderRole::all},
  };
  const std::string key = text::lowercased(text::trimmingWhiteSpace(name));
  auto found = byName.find(key);
  return found == byName.end() ? FolderRole::custom : found->second;
}

} // namespace zarodido::FolderRoleResolver
