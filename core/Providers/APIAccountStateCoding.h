#pragma once

// The api-state file: one compact UTF-8 JSON object per account holding its APIAccountState.
// Members are the field names; optional fields are left out when empty (never null); integers are
// exact; dates are seconds since 2001-01-01 UTC with fraction; a map keyed by text is an object,
// a map keyed by a UID a flat array of alternating keys and values (key first, later pairs win);
// flags are {"system": integer, "keywords": [texts]}.

#include "Providers/APIAccountState.h"

#include <optional>
#include <string>
#include <string_view>

namespace zarodido {

/// The file's bytes for state. Never fails: text that is not UTF-8 is written with U+FFFD in its
/// place, and a date that is not a finite number is left out. Linear in the state's size. With a
/// mailbox key, the file names its owner in an extra "mailbox" member, so that two accounts whose
/// keys map to one file name never take each other's state.
std::string encodeAPIAccountState(const APIAccountState& state,
                                  const std::optional<std::string>& mailboxKey = std::nullopt);

/// The state in bytes, or nothing when they are unreadable: not JSON, a required member missing
/// or of the wrong kind or range, an odd-length pair array, or contents that break the state's
/// invariants (an entry missing from or disagreeing with the identifier index, a UID at or above
/// the folder's uidNext, a UIDVALIDITY of 0, a modification sequence above the folder's or the
/// account's counter), so that a damaged file can never make a UID be handed out twice or a
/// change be stamped below one already reported. The version is returned as stored; the caller
/// decides whether it is usable. The "mailbox" member, when present and a string, goes to
/// *mailboxKey (which is reset otherwise).
std::optional<APIAccountState> decodeAPIAccountState(std::string_view bytes,
                                                     std::optional<std::string>* mailboxKey = nullptr);

} // namespace zarodido
