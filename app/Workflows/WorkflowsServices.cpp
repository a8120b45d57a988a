#include "Workflows/WorkflowsServices.h"

#include "AgentAccess/WorkflowToolAdapter.h"
#include "Bridge/LaunchOptions.h"
#include "MainWindow/RowChips.h"
#include "MainWindow/SidebarView.h"
#include "Shell/WindowHooks.h"
#include "Workflows/WorkflowsModel.h"

#include <QApplication>
#include <QPointer>
#include <QWidget>

#include <memory>

namespace brisvane {

WorkflowsServices::WorkflowsServices(AppStore& store, MainClock& clock) {
  WorkflowsModel::Environment environment;
  environment.mailFolder = LaunchOptions::current().appSupport() / "Mail";
  environment.clock = &clock;
  model_ = std::make_unique<WorkflowsModel>(std::move(environment));
  agents_ = std::make_unique<ModelAgentWorkflows>(*model_);
  WorkflowsModel::current() = model_.get();
  model_->attach(store);
  connectHooks(*model_);
}

void WorkflowsServices::connectHooks(WorkflowsModel& workflows) {
  QPointer<WorkflowsModel> model(&workflows);
  RowChips::shared().workflowLabels = [model](int64_t id) {
    return model ? model->labels(id) : std::vector<std::string>{};
  };
  // The sidebar's card of workflows waiting for approval.
  WindowHooks::shared().pendingWorkflows = [model] { return model ? static_cast<int>(model->pending().size()) : 0; };
  // The rows draw their pills from the model: a change of its labels redraws the windows. The
  // sidebar reads the number waiting when it refreshes, so a change in it refreshes the sidebar.
  auto shown = std::make_shared<std::size_t>(workflows.pending().size());
  QObject::connect(&workflows, &WorkflowsModel::changed, &workflows, [model, shown] {
    if (!model) return;
    const std::size_t waiting = model->pending().size();
    const bool recount = waiting != *shown;
    *shown = waiting;
    for (QWidget* window : QApplication::topLevelWidgets()) {
      if (recount) {
        if (auto* sidebar = qobject_cast<SidebarView*>(window)) sidebar->refresh();
        for (SidebarView* sidebar : window->findChildren<SidebarView*>()) sidebar->refresh();
      }
      if (window->isVisible()) window->update();
    }
  });
}

void WorkflowsServices::disconnectHooks() {
  RowChips::shared().workflowLabels = nullptr;
  WindowHooks::shared().pendingWorkflows = nullptr;
}

WorkflowsServices::~WorkflowsServices() {
  disconnectHooks();
  agents_.reset();
  model_.reset();
}

} // namespace brisvane
