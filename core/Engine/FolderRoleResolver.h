#pragma once

// A folder's role guessed from its name, for servers that mark no special use.

#include "Contracts/FolderRole.h"

#include <optional>
#include <string>
#include <string_view>

namespace zarodido::FolderRoleResolver {

/// The last component of path: the text after the last occurrence of delimiter. The whole path
/// when the delimiter is absent or empty, does not occur, or ends the path.
std::string lastComponent(std::string_view path, const std::optional<std::string>& delimiter);

/// The role a folder name suggests, trimmed of white space (not line breaks) and lower-cased:
/// sent ("sent", "sent items", "sent messages", "sent mail"), drafts ("drafts", "draft"), trash
/// ("trash", "deleted items", "deleted messages", "deleted"), junk ("junk", "spam", "junk e-mail",
/// "junk email", "junk mail"), archive ("archive", "archives"), all ("all mail"); custom for every
/// other name. Never inbox or flagged.
FolderRole role(std::string_view name);

} // namespace zarodido::FolderRoleResolver
