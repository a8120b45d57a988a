// The hooks through which the rest of the app reads the workflows model: the sidebar's card of
// workflows waiting for approval follows the model as agents propose and the user decides.

#include "MainWindow/SidebarView.h"
#include "Workflows/WorkflowsServices.h"
#include "app/Workflows/WorkflowsViewFixture.h"

#include <QPushButton>

#include <gtest/gtest.h>

namespace brisvane {
namespace {
using namespace zarodido;
using testsupport::WorkflowsViewFixture;

TEST(WorkflowsServicesTest, TheSidebarsPendingCardFollowsTheModel) {
  WorkflowsViewFixture fx;
  auto store = fx.store.make();
  WorkflowsServices::connectHooks(*fx.model);
  SidebarView sidebar(*store, *fx.store.settings);
  // The card of the sidebar's current content (a rebuild hides the old content before it goes).
  const auto card = [&]() -> QString {
    for (QPushButton* button : sidebar.findChildren<QPushButton*>("sidebar.workflowsPending")) {
      bool retired = false;
      for (QWidget* up = button; up != nullptr && up != &sidebar; up = up->parentWidget())
        retired = retired || (up->isHidden() && up->testAttribute(Qt::WA_WState_ExplicitShowHide));
      if (!retired) return button->accessibleName();
    }
    return "<none>";
  };
  EXPECT_EQ(card(), "1 workflow needs your approval") << "the example waiting for approval";

  // An agent proposes a second one: the card counts it without anything else changing.
  const auto created = fx.propose({{"name", "Star receipts"},
                                   {"trigger", {{"type", "new_message"}}},
                                   {"conditions", {{{"type", "subject"}, {"values", {"receipt"}}}}},
                                   {"actions", {{{"type", "star"}}}}});
  ASSERT_FALSE(created.isError) << created.json;
  EXPECT_EQ(card(), "2 workflows need your approval");

  // The user approves one and declines the other: the card goes.
  const Workflow receipts = fx.named("Star receipts");
  fx.model->approve(receipts.id, receipts.spec, {});
  EXPECT_EQ(card(), "1 workflow needs your approval");
  fx.model->remove(fx.named("Draft replies to scheduling requests").id);
  EXPECT_EQ(card(), "<none>");
  WorkflowsServices::disconnectHooks();
}

} // namespace
} // namespace brisvane
