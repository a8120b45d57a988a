#pragma once

// The special use of a folder (inbox, sent, drafts, ...). Which role a server folder gets is
// decided by the IMAP client and the engine; this is only the value.

#include "Support/JSON/JSON.h"

#include <array>
#include <optional>
#include <ostream>
#include <string_view>

namespace zarodido {

template <class E> std::optional<E> fromString(std::string_view text);

enum class FolderRole { inbox, sent, drafts, trash, archive, junk, all, flagged, custom };

/// Every role in declaration order.
inline constexpr std::array<FolderRole, 9> allFolderRoles = {
    FolderRole::inbox, FolderRole::sent,    FolderRole::drafts,
    FolderRole::trash, FolderRole::archive, FolderRole::junk,
    FolderRole::all,   FolderRole::flagged, FolderRole::custom};

/// The case name ("inbox", ...).
std::string_view toString(FolderRole role);
/// Exact match of a case name; "Inbox" gives no value.
template <> std::optional<FolderRole> fromString<FolderRole>(std::string_view text);
std::ostream& operator<<(std::ostream& out, FolderRole role);
/// JSON: the text; any other text throws json::DecodeError.
void to_json(json::Value& value, FolderRole role);
void from_json(const json::Value& value, FolderRole& role);

} // namespace zarodido
