#pragma once

// The sheet in which the user reviews one workflow an agent client set up: in plain language when
// it runs, what it checks and what it does, the agent's note (marked as the agent's own words),
// any policy problems, a dry run over recent mail and the workflow's recent runs; and the user's
// answer: approve exactly the version shown, decline, or put off a pending workflow; pause, resume
// or remove an approved one. Every change goes through the workflows model's operations; the sheet
// stores nothing of its own beyond its view state, which starts afresh at each opening.
//
// The sheet follows the model: an agent's edit redraws it and restarts the dry run; a workflow that
// leaves the registry keeps showing as it was opened, and the buttons still act on its id. Every
// text that came from the agent (name, note, conditions, actions, senders and subjects of the
// preview) is plain text. The dry run is the model's (previewStored), the same agents get: off the
// main thread, without AI, and a result for a spec no longer shown is dropped. Main thread only.

// The library headers are more than moc can read; moc needs none of them.
#ifndef Q_MOC_RUN
#include "Support/Time/Date.h"
#include "Workflows/Workflow.h"
#include "Workflows/WorkflowPreview.h"
#endif

#include <QDialog>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class QMessageBox;
class QVBoxLayout;

namespace brisvane {

class WorkflowsModel;

/// "If", "If all of these are true" or "If any of these are true"; none without conditions.
std::optional<std::string> conditionsHeading(std::size_t conditions, bool matchAll);

class WorkflowReviewSheet final : public QDialog {
  Q_OBJECT
public:
  static constexpr std::size_t listedRuns = 6;

  WorkflowReviewSheet(std::string id, zarodido::Workflow fallback, WorkflowsModel& model, bool showPhotos,
                      std::function<zarodido::Date()> now, QWidget* parent);
  ~WorkflowReviewSheet() override;

  const std::string& id() const { return id_; }
  /// The workflow shown: the model's entry for the id, else the one the sheet was opened with.
  zarodido::Workflow shown() const;
  bool pending() const;
  const std::optional<zarodido::WorkflowPreview>& preview() const { return preview_; }
  const std::optional<zarodido::WorkflowSpec>& shownSpec() const { return shownSpec_; }
  bool applyNow() const { return applyNow_; }
  void setApplyNow(bool on);
  /// The open remove confirmation, if any.
  QMessageBox* removeConfirmation() const;

  // ---- the footer's actions ----
  /// Approves the version shown (with the preview's matches when the switch is on), closes.
  void approve();
  /// Removes the pending workflow at once, closes.
  void decline();
  /// Pauses an active workflow, resumes a paused one; the sheet stays open.
  void togglePause();
  /// Asks before removing an approved workflow.
  void askRemove();

  void done(int result) override;

private:
  void modelChanged();
  void rebuild();
  void startDryRun();
  QWidget* header(const zarodido::Workflow& w);
  QWidget* sections(const zarodido::Workflow& w);
  QWidget* footer(const zarodido::Workflow& w);

  std::string id_;
  zarodido::Workflow fallback_;
  QPointer<WorkflowsModel> model_;
  bool showPhotos_;
  std::function<zarodido::Date()> now_;
  std::optional<zarodido::WorkflowPreview> preview_;
  std::optional<zarodido::WorkflowSpec> shownSpec_;
  bool applyNow_ = false;
  /// Raised by every new dry run and by closing; a result of an older one is dropped.
  uint64_t generation_ = 0;
  QPointer<QMessageBox> confirm_;
  QVBoxLayout* column_ = nullptr;
  QWidget* content_ = nullptr;
  int scrollOffset_ = 0;
};

} // namespace brisvane
