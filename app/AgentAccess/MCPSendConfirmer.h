#pragma once

// The app's confirmer of agent sends and writes (the tool service's MCPSendConfirming): each
// request becomes an item of the confirmation queue on the GUI thread, and the calling connection
// thread waits (only it) for the item's outcome.
//
// The wait never outlives the request: the time-out is clamped to the link's limit
// (MCP::maxConfirmTimeoutSeconds, so the answer reaches the helper before its link gives up), and
// when the request's stop token fires — the agent's connection went away, its client gave up on
// the call, or the server stops — the item leaves the queue at once as timed out, so a user who
// confirms later can no longer make anything happen for a request nobody waits for.

#include "MCPKit/MCPConfirmationDisplay.h"
#include "MCPKit/MCPSendConfirming.h"

#include <QPointer>

namespace brisvane {

class MCPConfirmationCenter;

class MCPSendConfirmer final : public mcpkit::MCPSendConfirming {
public:
  explicit MCPSendConfirmer(MCPConfirmationCenter& center);

  /// Both block the calling thread until the outcome; never fail. Must not run on the GUI thread.
  mcpkit::MCPConfirmOutcome confirmSend(const mcpkit::MCPSendRequest& request,
                                        double timeout) override;
  mcpkit::MCPConfirmOutcome confirmWrite(const mcpkit::MCPWriteRequest& request,
                                         double timeout) override;

private:
  mcpkit::MCPConfirmOutcome ask(mcpkit::MCPConfirmationDisplay display, double timeout);
  QPointer<MCPConfirmationCenter> center_;
};

} // namespace brisvane
