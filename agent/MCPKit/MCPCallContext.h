#pragma once

// The working record of one tool call, from its start to its audit record. Only the service's own
// source files include this header (it pulls in the JSON library).

#include "MCPKit/MCPResult.h"
#include "MCPKit/MCPService.h"
#include "MCPKit/MCPState.h"
#include "MCPKit/MCPTaintTracker.h"

#include <nlohmann/json.hpp>

#include <string>

namespace mcpkit {

struct MCPService::CallContext {
  /// The registered agent client.
  MCPHarnessRecord harness;
  /// The policy settings read for this frame.
  MCPSettings settings;
  /// What the agent passed; an object.
  json::Value args;
  /// The account the call acted on, for the audit record.
  std::string account = "none";
  /// The audit summary; tools fill it.
  std::string summary;
  /// The audit result; tools set declined, timedOut and the like.
  MCPResult result = MCPResult::ok;
  /// The key of the agent client's mail-influence session: the harness id and "|all".
  std::string sessionKey;
  /// The key of the connection's private attachment folder.
  std::string filesKey;
  /// The session as it was when the call began.
  MCPTaintTracker::Snapshot mail;
};

} // namespace mcpkit
