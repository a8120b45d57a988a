#pragma once

// How the tool service asks the user to approve an agent's send or write: the app's confirmation
// sheet implements it (building its text with MCPConfirmationDisplay).

#include "MCPKit/MCPMailRecords.h"
#include "MCPKit/MCPWriteRequest.h"

#include <ostream>

namespace mcpkit {

enum class MCPConfirmOutcome { confirmed, declined, timedOut };

std::ostream& operator<<(std::ostream& out, MCPConfirmOutcome outcome);

/// Both operations block the calling call (only it) until the user answers or `timeout` seconds
/// pass, and never fail. They must also end early, answering timedOut, when the current stop token
/// (zarodido::currentStopToken()) fires: the agent's connection is gone, so its answer could no
/// longer reach it, and nothing may be sent or changed on its behalf.
class MCPSendConfirming {
public:
  virtual ~MCPSendConfirming() = default;

  virtual MCPConfirmOutcome confirmSend(const MCPSendRequest& request, double timeout) = 0;

  /// A confirmer that cannot show write approvals declines every write at once.
  virtual MCPConfirmOutcome confirmWrite(const MCPWriteRequest& request, double timeout) {
    (void)request;
    (void)timeout;
    return MCPConfirmOutcome::declined;
  }
};

} // namespace mcpkit
