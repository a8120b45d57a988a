/*
 * Checks and sorts folder names and paths as plain strings, without asking a server or keeping
 * state. The functions fit together around a prefix: topLevelPrefix() finds where top-level
 * folders live, siblings() lists the names directly under such a prefix, and problem() tests a
 * typed name against that list. An absent delimiter and an empty one mean the same throughout: the
 * account has no hierarchy.
 */
#include "Engine/FolderNaming.h"

#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"

#include <algorithm>

namespace zarodido::FolderNaming {

namespace {

constexpr std::string_view inboxName = "INBOX";

// Takes one user-perceived character and looks only at its first scalar. That is enough for CR LF,
// which forms a single character beginning with CR.
bool isLineBreakOrNul(std::string_view character) {
  const char32_t first = text::decodeScalar(character, 0).scalar;
  return first == 0 || (first >= 0x0A && first <= 0x0D) || first == 0x85 || first == 0x2028 ||
         first == 0x2029;
}

std::string curlyQuoted(std::string_view text) { return "\u201C" + std::string(text) + "\u201D"; }

} // namespace

std::optional<std::string> problem(std::string_view name, const std::optional<std::string>& delimiter,
                                   const std::vector<std::string>& siblings) {
  // Line breaks at the ends vanish here and are no error: "Work\n" passes as "Work", while
  // "Wo\nrk" is refused below. The trimmed text is not returned to the caller.
  const std::string trimmed = text::trimmingWhiteSpaceAndLineBreaks(name);
  if (trimmed.empty()) return "Enter a folder name.";
  // An empty delimiter must be skipped, because find("") matches in every string and would refuse
  // every name.
  if (delimiter && !delimiter->empty() && trimmed.find(*delimiter) != std::string::npos)
    return "Folder names can't contain " + curlyQuoted(*delimiter) + " on this account.";
  for (std::string_view character : text::characters(trimmed)) {
    if (isLineBreakOrNul(character)) return "Folder names can't contain line breaks.";
  }
  if (text::equalsIgnoringCase(trimmed, inboxName)) return curlyQuoted(inboxName) + " is reserved.";
  for (const std::string& sibling : siblings) {
    if (text::equalsIgnoringCase(trimmed, sibling))
      return "A folder named " + curlyQuoted(trimmed) + " already exists here.";
  }
  return std::nullopt;
}

// With "." as delimiter, {"INBOX", "Inbox.Work", "INBOX.Home"} gives "Inbox."; adding "Archive" to
// the list gives "".
std::string topLevelPrefix(const std::vector<std::string>& paths,
                           const std::optional<std::string>& delimiter) {
  if (!delimiter || delimiter->empty()) return "";
  const std::string prefix = std::string(inboxName) + *delimiter;
  const std::string upperPrefix = text::uppercased(prefix);
  std::optional<std::string> first;
  for (const std::string& path : paths) {
    // INBOX itself lacks the delimiter, so without this skip its presence would turn the answer
    // into "".
    if (text::equalsIgnoringCase(path, inboxName)) continue;
    if (!text::uppercased(path).starts_with(upperPrefix)) return "";
    if (!first) first = path;
  }
  // The list was empty or held nothing but INBOX, so there is no evidence of a prefix.
  if (!first) return "";
  // Keep the server's own spelling of INBOX.
  return std::string(text::prefixCharacters(*first, text::characterCount(prefix)));
}

// Longest first puts each folder ahead of its parents, whose paths are shorter: "a/b/c", "a/b",
// "a". The path itself is in the result only if paths lists it.
std::vector<std::string> subtree(const std::string& path, const std::optional<std::string>& delimiter,
                                 const std::vector<std::string>& paths) {
  std::vector<std::string> found;
  const bool nested = delimiter && !delimiter->empty();
  // The delimiter is part of the match, so that "Work" takes in "Work/Old" but not "Workshop".
  const std::string below = nested ? path + *delimiter : std::string();
  for (const std::string& candidate : paths) {
    if (candidate == path || (nested && candidate.starts_with(below))) found.push_back(candidate);
  }
  std::stable_sort(found.begin(), found.end(), [](const std::string& a, const std::string& b) {
    return text::characterCount(a) > text::characterCount(b);
  });
  return found;
}

bool isProtected(FolderRole role, std::string_view path) {
  return role != FolderRole::custom || text::equalsIgnoringCase(path, inboxName);
}

std::vector<std::string> siblings(const std::vector<std::string>& paths, std::string_view prefix,
                                  const std::optional<std::string>& delimiter) {
  std::vector<std::string> names;
  const bool nested = delimiter && !delimiter->empty();
  for (const std::string& path : paths) {
    // Drops the prefix itself, which would leave an empty name. The comparison is byte for byte,
    // case included.
    if (path.size() <= prefix.size() || !path.starts_with(prefix)) continue;
    std::string rest = path.substr(prefix.size());
    // For prefix "INBOX." and delimiter ".", "INBOX.Work" yields "Work", while "INBOX.Work.Old"
    // leaves "Work.Old" and is dropped as a deeper level.
    if (!nested || rest.find(*delimiter) == std::string::npos) names.push_back(std::move(rest));
  }
  return names;
}

} // namespace zarodido::FolderNaming
