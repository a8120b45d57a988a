#pragma once

// Agent access as the agent peer tests turn it on: the app's runtime over a store, its socket and
// home in the test's folder, on for one registered client ("custom") with every permission.

#include "AgentAccess/MCPRuntime.h"
#include "Bridge/LaunchOptions.h"
#include "MCPKit/MCPTools.h"
#include "app/support/AppTestSupport.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace brisvane::testsupport {

struct AgentAccess {
  std::unique_ptr<MCPRuntime> runtime;
  /// The registered client's token.
  std::string token;
};

/// Starts agent access for the app whose data lies in folder/data (home folder/home, attachments
/// folder/attachments), with `workflows` behind the workflow tools (or none) and the app's launch
/// options when the runtime should know them.
inline AgentAccess startAgentAccess(const std::filesystem::path& folder, AppStore& store, ManualMainClock& clock,
                                    AgentWorkflows* workflows, const std::optional<LaunchOptions>& app = std::nullopt) {
  MCPLaunchOptions launch;
  launch.dataDir = folder / "data";
  launch.socketPath = (folder / "run" / "agent.sock").string();
  launch.homeOverride = folder / "home";
  MCPRuntime::Environment environment;
  environment.home = folder / "home";
  if (app) environment.app = *app;
  environment.helperPath = BRISVANE_MCP_PROGRAM;
  environment.extractorPath = BRISVANE_MCP_EXTRACT;
  environment.attachmentBase = folder / "attachments";
  environment.clock = &clock;
  environment.processEnvironment = {{"HOME", (folder / "home").string()}};
  AgentAccess access;
  access.runtime = std::make_unique<MCPRuntime>(launch, environment);
  access.runtime->start(store, workflows);
  access.runtime->prepareSnippet("custom");
  access.token = *access.runtime->storage().policy->tokens()->token("custom");
  access.runtime->setMaster(true);
  for (const std::string& permission : mcpkit::MCPTools::permissionIDs()) access.runtime->setPermission(permission, true);
  return access;
}

} // namespace brisvane::testsupport
