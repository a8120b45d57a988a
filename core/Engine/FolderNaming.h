#pragma once

// The folder-name rules shared by the engine and the app: validating a new name, where new
// top-level folders go, a folder with everything below it, and which folders are protected.
// Pure functions; "ignoring case" means a full Unicode case-insensitive comparison.

#include "Contracts/FolderRole.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarodido::FolderNaming {

/// The first problem of a name the user typed, as the sentence to show, or none. The name is
/// trimmed of white space and line breaks first; the checks, in order: empty ("Enter a folder
/// name."), contains a non-empty delimiter ("Folder names can't contain “/” on this account."),
/// holds a line break or NUL ("Folder names can't contain line breaks."), is INBOX ignoring case
/// ("“INBOX” is reserved."), equals a sibling ignoring case ("A folder named “x” already exists
/// here.").
std::optional<std::string> problem(std::string_view name, const std::optional<std::string>& delimiter,
                                   const std::vector<std::string>& siblings);

/// Where new top-level folders go: "" without a (non-empty) delimiter or other folders; when every
/// path other than INBOX begins with INBOX + delimiter (ignoring case), that prefix as the first
/// such path spells it; "" otherwise.
std::string topLevelPrefix(const std::vector<std::string>& paths,
                           const std::optional<std::string>& delimiter);

/// path and every path below it (those that begin with path + a non-empty delimiter), longest in
/// characters first; equally long paths keep their given order.
std::vector<std::string> subtree(const std::string& path, const std::optional<std::string>& delimiter,
                                 const std::vector<std::string>& paths);

/// True for every role but custom, and for a custom folder whose path is INBOX ignoring case.
bool isProtected(FolderRole role, std::string_view path);

/// The names directly below prefix among paths: for each path that begins with prefix and is
/// longer, the rest, kept when the delimiter is absent or empty or the rest does not contain it.
std::vector<std::string> siblings(const std::vector<std::string>& paths, std::string_view prefix,
                                  const std::optional<std::string>& delimiter);

} // namespace zarodido::FolderNaming
