#pragma once

// The Workflows card of the Agent access screen: every workflow agent clients set up, grouped into
// those waiting for the user's approval and those set up, each with its trigger icon, name, when
// it runs, who set it up and its state; the five newest runs; and the promise that nothing runs
// until the user approves it and that workflows never send, forward or delete mail. A switch pauses
// or resumes an approved workflow in place; a row, its "Review" button or its details button opens
// the review sheet. The card owns no workflow data: it reads the model on every change and changes
// workflows only through the model's operations. Main thread only.

// The library headers are more than moc can read; moc needs none of them.
#ifndef Q_MOC_RUN
#include "Support/Time/Date.h"
#include "Workflows/Workflow.h"
#endif

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

namespace brisvane {

class WorkflowReviewSheet;
class WorkflowsModel;

/// The note after a workflow's author: "· " and the blocked reason (error colour), "· Paused",
/// "· Paused: rate limit", or none.
struct WorkflowStateNote {
  std::string text;
  bool error = false;
  std::string tooltip;
};
std::optional<WorkflowStateNote> workflowStateNote(const WorkflowsModel& model, const zarodido::Workflow& workflow,
                                                   zarodido::Date now);

class WorkflowsCard final : public QWidget {
  Q_OBJECT
public:
  static constexpr std::size_t listedRuns = 5;

  /// `showPhotos` tells the review sheet whether avatars may show sender pictures; `now` gives the
  /// current date for the run times (the system clock when null).
  WorkflowsCard(WorkflowsModel& model, std::function<bool()> showPhotos, QWidget* parent = nullptr,
                std::function<zarodido::Date()> now = nullptr);
  /// Redraws from the model.
  void rebuild();
  /// Opens the review sheet for the workflow (what a click on its row does).
  void openSheet(const zarodido::Workflow& workflow);
  /// The open review sheet, if any.
  WorkflowReviewSheet* sheet() const;

private:
  QWidget* row(const zarodido::Workflow& workflow, QWidget* parent);

  QPointer<WorkflowsModel> model_;
  std::function<bool()> showPhotos_;
  std::function<zarodido::Date()> now_;
  QWidget* content_ = nullptr;
  QPointer<WorkflowReviewSheet> sheet_;
};

} // namespace brisvane
