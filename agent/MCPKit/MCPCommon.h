#pragma once

// Names the agent-access library takes from the mail library's Support area, so that its headers
// can say `json::Value` and `Date` like the rest of the code.

#include "Support/JSON/JSON.h"
#include "Support/Time/Date.h"

namespace mcpkit {

namespace json = zarodido::json;
using zarodido::Date;

} // namespace mcpkit
