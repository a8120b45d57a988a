#pragma once

// The workflows of the running app: the one WorkflowsModel (its file in the app's "Mail" folder,
// its engine without an assistant, so the model's runs never call an AI provider), attached to
// the app state, reachable by agent access through its adapter, and read by the message rows for
// their label pills. Made once at launch, after the main window; lives until the app quits (after
// agent access has stopped). Main thread.

#include <memory>

namespace brisvane {

class AgentWorkflows;
class AppStore;
class MainClock;
class WorkflowsModel;

class WorkflowsServices {
public:
  WorkflowsServices(AppStore& store, MainClock& clock);
  ~WorkflowsServices();
  WorkflowsServices(const WorkflowsServices&) = delete;
  WorkflowsServices& operator=(const WorkflowsServices&) = delete;

  WorkflowsModel& model() { return *model_; }
  /// Points the message rows' label pills and the sidebar's card of workflows waiting for
  /// approval at the model, and redraws them when it changes; disconnectHooks() undoes it.
  static void connectHooks(WorkflowsModel& model);
  static void disconnectHooks();
  /// What agent access hands workflow tool calls and agents' labels to.
  AgentWorkflows* agents() { return agents_.get(); }

private:
  std::unique_ptr<WorkflowsModel> model_;
  std::unique_ptr<AgentWorkflows> agents_;
};

} // namespace brisvane
