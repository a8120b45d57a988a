#pragma once

#include "Contracts/MessageFlags.h"

namespace zarodido::APIFlags {

/// The flags of a message after a flag store: add gives the union of bits and of keywords, remove
/// clears the requested bits and drops the requested keywords (compared exactly), replace gives
/// the requested flags. Pure.
MessageFlags apply(FlagOperation operation, const MessageFlags& requested,
                   const MessageFlags& current);

} // namespace zarodido::APIFlags
