#pragma once

// Agent access in the running app: the runtime made from the process's command line and started
// over the app's state, the confirmation queue and the app's mail backend.

#include <memory>

class QWidget;
#include <string>
#include <vector>

namespace brisvane {

class AgentWorkflows;
class AppStore;
class DesktopNotifications;
class MainClock;
class MCPRuntime;

/// `arguments` is the process's whole argument list (program path included); confirmations show as
/// sheets over `window`, with a desktop notification. The runtime lives until the app quits;
/// destroying it stops the agent socket first. Never fails: a socket that cannot be served is the
/// runtime's serverError(). Workflow tool calls and agents' labels go to `workflows` (may be null).
std::unique_ptr<MCPRuntime> launchMCPRuntime(AppStore& store, MainClock& clock, const std::vector<std::string>& arguments,
                                             QWidget& window, std::shared_ptr<DesktopNotifications> notifications,
                                             AgentWorkflows* workflows);

} // namespace brisvane
