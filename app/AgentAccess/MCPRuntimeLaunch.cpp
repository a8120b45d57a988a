#include "AgentAccess/MCPRuntimeLaunch.h"

#include "AgentAccess/AgentAccessView.h"
#include "AgentAccess/MCPConfirmationSheet.h"
#include "AgentAccess/MCPRuntime.h"
#include "AgentAccess/SnippetSheet.h"
#include "Bridge/LaunchOptions.h"
#include "Shell/WindowHooks.h"
#include "Shell/AppStore.h"
#include "Shell/ComposeRequest.h"

namespace brisvane {

std::unique_ptr<MCPRuntime> launchMCPRuntime(AppStore& store, MainClock& clock, const std::vector<std::string>& arguments,
                                             QWidget& window, std::shared_ptr<DesktopNotifications> notifications,
                                             AgentWorkflows* workflows) {
  MCPLaunchOptions options = MCPLaunchOptions::parse(arguments);
  // The same "--data-dir" as the app's own, resolved the same way ("~" and relative paths), so
  // the agent-access files sit in the data folder the app uses.
  const LaunchOptions& app = LaunchOptions::current();
  if (options.dataDir && app.isolated) options.dataDir = app.dataDir;
  auto runtime = std::make_unique<MCPRuntime>(std::move(options), MCPRuntime::Environment::current(clock));
  runtime->start(store, workflows);
  auto* sheets = new MCPConfirmationModifier(runtime->confirmations(), &window, std::move(notifications));
  sheets->openMainWindow = WindowOpeners::mainWindow();
  // The sheets go with the queue they show.
  QObject::connect(runtime.get(), &QObject::destroyed, sheets, [sheets] { delete sheets; });
  // The Agent access screen is made over this runtime each time it is shown, and never after it.
  WindowHooks::shared().makeAgentAccess = [runtime = runtime.get(), &store](QWidget* parent) -> QWidget* {
    return new AgentAccessView(*runtime, store, parent);
  };
  QObject::connect(runtime.get(), &QObject::destroyed, [] { WindowHooks::shared().makeAgentAccess = nullptr; });
  return runtime;
}

} // namespace brisvane
