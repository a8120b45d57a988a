#pragma once

// Safety rules for attachment files written to disk: a safe leaf name from a sender-chosen one,
// the account folder of the attachment cache (only for an account id of the engine's own form),
// and the mark a saved file gets. Static functions; safe on any thread.

#include "Contracts/Identifiers.h"
#include "Support/Time/Date.h"

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace zarodido::AttachmentSafety {

/// The 23 lower-case file stems that name devices on some systems: "com1"..."com9",
/// "lpt1"..."lpt9", "con", "prn", "aux", "nul", "clock$".
const std::set<std::string>& reservedStems();

/// A leaf name safe to create in a folder, never empty: control, invisible and direction-format
/// characters dropped, "/", "\" and ":" turned into "_", white space, line breaks and "." trimmed
/// from both ends; the cleaned fallback, then "attachment", when nothing is left; a name over 120
/// UTF-8 bytes rebuilt from the first 80 characters of its stem plus its extension (when it has at
/// most 12 characters); a reserved stem gets a leading "_".
std::string leafName(std::string_view name, std::string_view fallback);

/// The quarantine text of a file saved at now by agent: "0083;", the whole seconds since 1970 in
/// lower-case hexadecimal (0 before 1970), ";", agent, ";", uuid.
std::string quarantineValue(std::string_view agent, Date now, std::string_view uuid);

/// Marks a saved file as downloaded: removes every execute bit from its mode (the protection
/// that matters on this system, which has no quarantine flag) and records quarantineValue with a
/// new random UUID in the extended attribute "user.quarantine" when the file system keeps
/// extended attributes. Returns true when the file is left without execute bits; false when the
/// path is not a regular file (a symbolic link is not followed) or its mode cannot be changed.
bool markQuarantined(const std::filesystem::path& file, std::string_view agent, Date now);

/// True when raw is an account id of the engine's own form: a UUID in canonical upper-case text
/// (36 characters). Only such ids are joined into file paths.
bool isAccountIDForm(std::string_view raw);

/// root / the account id, or none when the id is not of the engine's own form.
std::optional<std::filesystem::path> accountFolder(const std::filesystem::path& root,
                                                   const AccountID& accountID);

/// Removes path with everything below it without following symbolic links (a link is removed,
/// never what it points to). Never throws; a missing path is not an error. Returns false when
/// something could not be removed.
bool removeTree(const std::filesystem::path& path) noexcept;

} // namespace zarodido::AttachmentSafety
