/*
 * Computes the flags a message ends up with, working on a copy of the current set so that neither
 * argument changes.
 */
#include "Providers/APIFlags.h"

namespace zarodido::APIFlags {

MessageFlags apply(FlagOperation operation, const MessageFlags& requested,
                   const MessageFlags& current) {
  switch (operation) {
  case FlagOperation::add: {
    MessageFlags result = current;
    result.system = current.system | requested.system;
    result.keywords.insert(requested.keywords.begin(), requested.keywords.end());
    return result;
  }
  case FlagOperation::remove: {
    MessageFlags result = current;
    result.system = current.system - requested.system;
    // Erasing an absent keyword does nothing: removing b and c from a and b leaves a.
    for (const std::string& keyword : requested.keywords)
      result.keywords.erase(keyword);
    return result;
  }
  case FlagOperation::replace:
    return requested;
  }
  return requested;
}

} // namespace zarodido::APIFlags
