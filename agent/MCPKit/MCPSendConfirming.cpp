/*
 * Prints a confirmation outcome as its enumerator name; a value outside the enum prints nothing
 * and leaves the stream unchanged.
 */
#include "MCPKit/MCPSendConfirming.h"

namespace mcpkit {

std::ostream& operator<<(std::ostream& out, MCPConfirmOutcome outcome) {
  switch (outcome) {
  case MCPConfirmOutcome::confirmed:
    return out << "confirmed";
  case MCPConfirmOutcome::declined:
    return out << "declined";
  case MCPConfirmOutcome::timedOut:
    return out << "timedOut";
  }
  return out;
}

} // namespace mcpkit
