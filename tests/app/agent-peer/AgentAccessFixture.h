#pragma once

// The app as the agent peer tests run it — over the engine of one Dovecot user, in a private
// folder of its own — and agent access as they turn it on: the app's runtime over the store, its
// socket and home in that folder, on for one registered client ("custom") with every permission.

#include "AgentAccess/MCPConfirmationSheet.h"
#include "AgentAccess/MCPRuntime.h"
#include "AgentAccess/WorkflowToolAdapter.h"
#include "Bridge/EngineCache.h"
#include "Bridge/LaunchOptions.h"
#include "MCPKit/MCPTools.h"
#include "Shell/AppStore.h"
#include "Workflows/WorkflowsModel.h"
#include "app/peer/BridgeOverHarness.h"
#include "app/support/AppTestSupport.h"
#include "support/EngineOutboxPeer.h"

#include <QPushButton>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <unistd.h>

namespace brisvane::testsupport {

struct AgentAccess {
  std::unique_ptr<MCPRuntime> runtime;
  /// The registered client's token.
  std::string token;
};

/// Starts agent access for the app whose data lies in folder/data (home folder/home, attachments
/// folder/attachments), with `workflows` behind the workflow tools (or none) and the app's launch
/// options when the runtime should know them. The socket is folder/run/agent.sock, or with
/// `defaultSocket` the app's own choice (in the runtime folder of the process's environment).
inline AgentAccess startAgentAccess(const std::filesystem::path& folder, AppStore& store, ManualMainClock& clock,
                                    AgentWorkflows* workflows, const std::optional<LaunchOptions>& app = std::nullopt,
                                    bool defaultSocket = false) {
  MCPLaunchOptions launch;
  launch.dataDir = folder / "data";
  if (!defaultSocket) launch.socketPath = (folder / "run" / "agent.sock").string();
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

/// Waits for the confirmation sheet of a waiting send or write and presses one of its buttons.
inline bool pressOnSheet(MCPConfirmationModifier& sheets, const QString& button) {
  if (!spinUntil([&] { return sheets.sheet() != nullptr && sheets.sheet()->isVisible(); })) return false;
  for (QPushButton* candidate : sheets.sheet()->findChildren<QPushButton*>())
    if (candidate->text() == button) {
      candidate->click();
      return true;
    }
  return false;
}

/// The app for one user over the engine, its data and home in a fresh folder named after `name`,
/// the user and the process; `beforeLaunch` changes settings before the app starts.
struct EngineApp {
  EngineApp(zarodido::testsupport::EngineServers& servers, const std::string& user, const std::string& name,
            const std::function<void(StoreFixture&)>& beforeLaunch = {})
      : user(user), peer(servers, user),
        folder(std::filesystem::temp_directory_path() / (name + "-" + user + "-" + std::to_string(::getpid()))) {
    peer.start();
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(home());
    options.dataDir = folder / "data";
    options.isolated = true;
    fixture = std::make_unique<StoreFixture>(options);
    if (beforeLaunch) beforeLaunch(*fixture);
    auto bridge = bridgeOver(peer.harness);
    fixture->environment.makeBridge = [bridge](const LaunchOptions&) { return bridge; };
    store = fixture->make();
  }
  EngineApp(const EngineApp&) = delete;
  EngineApp& operator=(const EngineApp&) = delete;
  /// What a derived app added over the store goes first (its members are destroyed before these).
  ~EngineApp() {
    store.reset();
    peer.harness.engine->stop();
    std::filesystem::remove_all(folder);
  }
  std::filesystem::path home() const { return folder / "home"; }

  std::string user;
  zarodido::testsupport::OutboxPeer peer;
  std::filesystem::path folder;
  LaunchOptions options;
  std::unique_ptr<StoreFixture> fixture;
  std::unique_ptr<AppStore> store;
};

/// The app over the engine for one user with its workflows model attached as at launch, and agent
/// access on for one registered client ("custom", every permission) with the model behind it.
struct WorkflowsApp : EngineApp {
  WorkflowsApp(zarodido::testsupport::EngineServers& servers, const std::string& user, const std::string& name)
      : EngineApp(servers, user, name) {
    WorkflowsModel::Environment workflowsEnvironment;
    workflowsEnvironment.mailFolder = options.dataDir / "Mail";
    workflowsEnvironment.clock = &fixture->clock;
    model = std::make_unique<WorkflowsModel>(workflowsEnvironment);
    model->attach(*store);
    agents = std::make_unique<ModelAgentWorkflows>(*model);
    AgentAccess access = startAgentAccess(folder, *store, fixture->clock, agents.get(), options);
    runtime = std::move(access.runtime);
    token = access.token;
  }
  ~WorkflowsApp() {
    runtime.reset();
    agents.reset();
    model.reset();
  }

  std::unique_ptr<WorkflowsModel> model;
  std::unique_ptr<ModelAgentWorkflows> agents;
  std::unique_ptr<MCPRuntime> runtime;
  std::string token;
};

/// Deliveries the SMTP server took whose text holds `marker`.
inline std::size_t deliveredWith(zarodido::testsupport::EngineServers& servers, const std::string& marker) {
  std::size_t found = 0;
  for (const auto& message : servers.smtp().receivedMessages())
    if (message.find(marker) != std::string::npos) ++found;
  return found;
}

} // namespace brisvane::testsupport
