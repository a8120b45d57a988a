/*
 * Builds the card's widgets from the model and replaces them all whenever the model reports a
 * change, so no row is ever updated in place. Data flows one way: rebuild() reads the registry and
 * the run log, row() turns a workflow into widgets, and a switch or button calls back into the
 * model or opens the sheet. A model operation emits its change signal, which brings control back
 * to rebuild(). The review sheet hangs on the card itself and not on the replaced content, so it
 * stays open while the rows behind it are renewed.
 */
#include "Workflows/WorkflowsCard.h"

#include "Kit/Retire.h"
#include "AgentAccess/AgentAccessWidgets.h"
#include "Kit/AX.h"
#include "Kit/Buttons.h"
#include "Kit/Theme.h"
#include "Onboarding/OnboardingWidgets.h"
#include "Workflows/WorkflowReviewSheet.h"
#include "Workflows/WorkflowViews.h"
#include "Workflows/WorkflowsModel.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <span>

namespace brisvane {
using namespace zarodido;

// The checks run in order of weight and the first hit wins: a workflow that is both blocked and
// paused shows the blocked reason. With the reason "Stopped: needs changes" the note reads "·
// Stopped: needs changes" in the error colour.
std::optional<WorkflowStateNote> workflowStateNote(const WorkflowsModel& model, const Workflow& workflow, Date now) {
  if (const auto reason = model.blockedReason(workflow)) return WorkflowStateNote{"\u00b7 " + *reason, true, ""};
  if (workflow.status == WorkflowStatus::paused) return WorkflowStateNote{"\u00b7 Paused", false, ""};
  // Asked of active workflows only, with the same hourly limit the model's engine holds.
  if (workflow.status == WorkflowStatus::active &&
      model.state().isAIPaused(workflow.id, now, model.engine().limits.aiCallsPerHour))
    return WorkflowStateNote{"\u00b7 Paused: rate limit", false,
                             "This workflow used its AI checks for this hour. It carries on when the hour has room."};
  return std::nullopt;
}

namespace {

/// A row that answers a click anywhere on it, its empty areas included.
class ClickableRow final : public QWidget {
public:
  // The callback may be empty; the release handler tests it before calling.
  ClickableRow(std::function<void()> clicked, QWidget* parent) : QWidget(parent), clicked_(std::move(clicked)) {
    setCursor(Qt::PointingHandCursor);
  }

protected:
  void mouseReleaseEvent(QMouseEvent* event) override {
    // Qt sends the release to the widget that took the press even when the pointer has left it, so
    // the position is tested: dragging off the row before letting go cancels the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && clicked_) clicked_();
  }

private:
  std::function<void()> clicked_;
};

/// The footer: the raised hand and the promise, on DS.tintSoft.
class Footer final : public QWidget {
public:
  explicit Footer(QWidget* parent) : QWidget(parent) {
    setObjectName("agents.workflows.footer");
    // The symbol is drawn in the left margin: 20 points in, 12 wide, 8 before the text.
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(40, 12, 20, 12);
    row->addWidget(tokenLabel("Workflows can label, remind, show a notice and save drafts. They never send, forward or "
                              "delete mail.",
                              12.5, DSFontWeight::regular, DS::text2, this, true),
                   1);
    // The colours are looked up while painting, so a theme change needs no more than a repaint.
    // qOverload<>() picks the update() that takes no arguments.
    connect(&Theme::shared(), &Theme::changed, this, qOverload<>(&QWidget::update));
  }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto& theme = Theme::shared();
    painter.fillRect(rect(), theme.color(DS::tintSoft));
    // Centred vertically: in a footer 40 high the symbol starts at (40 - 12) / 2 = 14. Its x and
    // width go with the text's left margin of 40, so change them together.
    paintWorkflowSymbol(painter, "hand.raised", theme.color(DS::text3), QRectF(20, (height() - 12) / 2.0, 12, 12));
  }
};

} // namespace

WorkflowsCard::WorkflowsCard(WorkflowsModel& model, std::function<bool()> showPhotos, QWidget* parent,
                             std::function<Date()> now)
    : QWidget(parent), model_(&model), showPhotos_(std::move(showPhotos)), now_(std::move(now)) {
  // Must come before rebuild(), which calls now_ for the state notes and the run times; calling an
  // empty std::function throws.
  if (!now_) now_ = [] { return Date::now(); };
  setObjectName("agents.workflows.card");
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  connect(&model, &WorkflowsModel::changed, this, &WorkflowsCard::rebuild);
  rebuild();
}

void WorkflowsCard::rebuild() {
  if (content_) {
    // Replaced, not edited: the old widgets go after the click that asked for this has ended.
    retireWidget(content_);
    // Cleared at once, because the return below would otherwise leave a pointer to a retired
    // widget for the next rebuild to retire again.
    content_ = nullptr;
  }
  if (!model_) return;
  QVBoxLayout* body = nullptr;
  content_ = panelCard(this, &body);
  body->addWidget(cardHeader("Workflows", "Automations that connected apps set up. Nothing runs until you approve it.",
                             content_));
  // This branch also leaves out the run log: records of removed workflows are not listed once the
  // registry is empty.
  if (model_->registry().workflows.empty()) {
    auto* empty = new QWidget(content_);
    empty->setObjectName("agents.workflows.empty");
    auto* column = new QVBoxLayout(empty);
    column->setContentsMargins(40, 24, 40, 24);
    column->setSpacing(6);
    auto* title = tokenLabel("No workflows yet.", 13.5, DSFontWeight::medium, DS::text, empty);
    title->setAlignment(Qt::AlignCenter);
    column->addWidget(title);
    auto* hint = tokenLabel(QString::fromUtf8("Ask a connected app, for example \u201cLabel receipts from my bank as "
                                              "Finance.\u201d Only connected apps can set up workflows."),
                            12.5, DSFontWeight::regular, DS::text3, empty, true);
    hint->setAlignment(Qt::AlignCenter);
    column->addWidget(hint);
    body->addWidget(empty);
  } else {
    const auto pending = model_->pending();
    if (!pending.empty()) {
      body->addWidget(groupLabel("Waiting for your approval", content_));
      for (const Workflow& workflow : pending) body->addWidget(row(workflow, content_));
    }
    const auto settled = model_->settled();
    if (!settled.empty()) {
      body->addWidget(groupLabel("Set up", content_));
      for (const Workflow& workflow : settled) body->addWidget(row(workflow, content_));
    }
    const auto& runs = model_->runs();
    if (!runs.empty()) {
      body->addWidget(rowDivider(content_));
      body->addWidget(groupLabel("Recent runs", content_));
      // One reading of the clock serves both the column width and every row. With two readings a
      // time could change its wording in between and no longer fit the measured width.
      const Date now = now_();
      // The log is newest first, so its front is what to list. The min is needed because
      // span::first() must not ask for more than there is: 3 runs give 3, 12 give 5.
      const auto listed = std::span(runs).first(std::min(runs.size(), listedRuns));
      const int timeWidth = RunRow::timeColumnWidth(listed, now);
      for (const auto& run : listed) {
        body->addWidget(rowDivider(content_));
        body->addWidget(new RunRow(run, true, 20, now, content_, timeWidth));
      }
    }
  }
  body->addWidget(rowDivider(content_));
  body->addWidget(new Footer(content_));
  layout()->addWidget(content_);
}

// Returns a holder with the divider above the clickable row. Both the row and its buttons open the
// sheet through one shared closure.
QWidget* WorkflowsCard::row(const Workflow& w, QWidget* parent) {
  auto* holder = new QWidget(parent);
  auto* column = new QVBoxLayout(holder);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(rowDivider(holder));
  // The closure keeps its own copy of the workflow, so the sheet is given what this row displayed
  // even if the registry has changed since. The guarded pointer makes a late call do nothing once
  // the card is gone.
  QPointer<WorkflowsCard> self(this);
  const auto open = [self, w] {
    if (self) self->openSheet(w);
  };
  auto* clickable = new ClickableRow(open, holder);
  clickable->setObjectName(QString::fromStdString("agents.workflow." + w.id));
  column->addWidget(clickable);
  auto* row = new QHBoxLayout(clickable);
  row->setContentsMargins(20, 10, 20, 10);
  row->setSpacing(12);
  row->addWidget(new WorkflowIcon(w.spec.trigger.kind, 30, clickable));

  auto* texts = new QVBoxLayout();
  texts->setSpacing(2);
  auto* name = elidedTokenLabel(QString::fromStdString(w.spec.name), 13.5, DSFontWeight::medium, DS::text, clickable);
  name->setObjectName("agents.workflow.name");
  texts->addWidget(name);
  auto* when = elidedTokenLabel(QString::fromStdString(model_->describe(w.spec).when), 12, DSFontWeight::regular,
                                DS::text3, clickable);
  when->setObjectName("agents.workflow.when");
  texts->addWidget(when);
  auto* byLine = new QHBoxLayout();
  byLine->setSpacing(6);
  // An agent's name may be long: the line ends in "…", whole in its tooltip.
  auto* by = elidedTokenLabel(QString::fromStdString("By " + w.author.harnessName), 11.5, DSFontWeight::regular,
                              DS::text3, clickable);
  by->setObjectName("agents.workflow.author");
  byLine->addWidget(by);
  if (const auto note = workflowStateNote(*model_, w, now_())) {
    auto* label = elidedTokenLabel(QString::fromStdString(note->text), 11.5, DSFontWeight::medium,
                                   note->error ? DS::error : DS::text3, clickable);
    label->setObjectName("agents.workflow.state");
    if (!note->tooltip.empty()) label->setToolTip(QString::fromStdString(note->tooltip));
    byLine->addWidget(label, 1);
  } else {
    // Takes the width the note would have filled, which keeps the author's name at the left.
    byLine->addStretch(1);
  }
  texts->addLayout(byLine);
  row->addLayout(texts, 1);
  row->addSpacing(8);

  const QString prefix = QString::fromStdString("agents.workflow." + w.id);
  // A pending workflow has no switch, only the way to the sheet. An approvedSpec means an earlier
  // definition was approved, hence "Review changes".
  if (w.status == WorkflowStatus::pendingApproval) {
    auto* review = new PillButton(w.approvedSpec ? "Review changes" : "Review", true, {}, clickable);
    ax(review, prefix + ".review", "Review workflow");
    connect(review, &QAbstractButton::clicked, this, open);
    row->addWidget(review);
  } else {
    const bool active = w.status == WorkflowStatus::active;
    ToggleSwitch* toggle = smallSwitch(active, clickable);
    ax(toggle, prefix + ".toggle", QString::fromStdString("Workflow " + w.spec.name));
    toggle->setToolTip(active ? "On" : "Paused");
    const std::string id = w.id;
    // Only the id is captured, as the model looks the workflow up itself. The switch says "on"
    // where the model asks "paused", hence the negation. setPaused() emits a change even when it
    // is refused, so the rebuild puts the switch back to the real state.
    connect(toggle, &QAbstractButton::toggled, this, [self, id](bool on) {
      if (self && self->model_) self->model_->setPaused(id, !on);
    });
    row->addWidget(toggle);
    auto* details = new IconButton("chevron.right", "Details", 24, 11, DS::text3, DS::rowDivider, prefix + ".details",
                                   clickable);
    connect(details, &QAbstractButton::clicked, this, open);
    row->addWidget(details);
  }
  return holder;
}

// Null again after the sheet is closed, because it deletes itself on closing and sheet_ is a
// guarded pointer.
WorkflowReviewSheet* WorkflowsCard::sheet() const { return sheet_; }

void WorkflowsCard::openSheet(const Workflow& workflow) {
  if (!model_) return;
  // One sheet at a time: the former one disappears now and is deleted from the event loop, not in
  // the middle of an event it may still be handling.
  if (sheet_) {
    sheet_->hide();
    sheet_->deleteLater();
  }
  // Whether pictures may show is asked at each opening, and the answer is no without a callback.
  sheet_ = new WorkflowReviewSheet(workflow.id, workflow, *model_, showPhotos_ ? showPhotos_() : false, now_, this);
  sheet_->setAttribute(Qt::WA_DeleteOnClose);
  sheet_->open();
}

} // namespace brisvane
