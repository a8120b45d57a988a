/*
 * Builds the row that reports a failed request and wraps it for the prompt pane. The row's
 * constructor creates the buttons and then calls update(), which sets the retry button's title and
 * state and reschedules itself until the wait is over. AIDraftStatus reads the job once, when
 * constructed, and does not follow its later changes.
 */
#include "AI/AIStatusViews.h"

#include "AI/AIJob.h"
#include "AI/AIViewParts.h"
#include "Body/ViewText.h"
#include "Kit/AX.h"
#include "Kit/Icons.h"
#include "Kit/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace brisvane {
using namespace zarodido;

long long AIFailureRow::remaining(std::optional<double> retryAt, double now) {
  if (!retryAt) return 0;
  // Rounding up keeps the button disabled until the wait has fully passed: 2.4 seconds left shows
  // 3, and a time already past gives 0.
  const double left = std::ceil(*retryAt - now);
  return left < 1 ? 0 : static_cast<long long>(left);
}

AIFailureRow::AIFailureRow(const AIFailure& failure, std::optional<double> retryAt, MainClock& clock,
                           std::function<void()> retry, std::function<void()> dismiss, QWidget* parent)
    : QWidget(parent), clock_(clock), retryAt_(retryAt) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  auto* mark = new QLabel(this);
  mark->setTextFormat(Qt::PlainText);
  mark->setPixmap(Icons::icon("exclamationmark.triangle", Theme::shared().color(DS::error), 12).pixmap(14, 14));
  mark->setContentsMargins(0, 2, 0, 0);
  row->addWidget(mark, 0, Qt::AlignTop);
  auto* message = textLabel(QString::fromStdString(failure.message), this, 12.5, DSFontWeight::regular, DS::errorBody, true);
  ax(message, "ai-error", QString::fromStdString(failure.message));
  row->addWidget(message, 1, Qt::AlignTop);
  row->addSpacing(8);
  if (failure.retryable) {
    retry_ = aiPlainButton("Retry", 12.5, true, DS::teal, this);
    ax(retry_, "ai-retry", "Retry");
    // Queued, so the callback runs after the button has finished handling the click and may delete
    // this row. If the row goes first, the pending call is dropped.
    connect(retry_, &QPushButton::clicked, this, [retry] {
      if (retry) retry();
    }, Qt::QueuedConnection);
    row->addWidget(retry_, 0, Qt::AlignTop);
  }
  if (dismiss) {
    auto* button = aiPlainButton("Dismiss", 12.5, false, DS::text3, this);
    ax(button, "ai-dismiss", "Dismiss");
    connect(button, &QPushButton::clicked, this, [dismiss] { dismiss(); }, Qt::QueuedConnection);
    row->addWidget(button, 0, Qt::AlignTop);
  }
  update();
}

AIFailureRow::~AIFailureRow() {
  // The scheduled callback captures this, so it must not fire after destruction. The clock is held
  // by reference and has to outlive the row.
  if (timer_ != 0) clock_.cancel(timer_);
}

void AIFailureRow::update() {
  // The timer that led here is spent; clearing its id leaves the destructor only a pending one to
  // cancel.
  timer_ = 0;
  // A failure that cannot be retried has no button, hence no countdown to run.
  if (retry_ == nullptr) return;
  const long long left = remaining(retryAt_, clock_.now());
  const QString title = left == 0 ? QString("Retry") : QString("Retry in %1s").arg(left);
  retry_->setText(title);
  retry_->setEnabled(left == 0);
  retry_->setStyleSheet("QPushButton { color: " + css(left == 0 ? DS::teal : DS::text3) +
                        "; border: none; background: transparent; padding: 0; }");
  // The countdown is redrawn every half second while it runs.
  if (left > 0) timer_ = clock_.schedule(tick, [this] { update(); });
}

AIDraftStatus::AIDraftStatus(AIJob& job, std::function<void()> retry, QWidget* parent) : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  if (job.phase() != AIJob::Phase::failed || !job.failure()) return;
  // The job may be destroyed while the row is still on screen; Dismiss then does nothing.
  QPointer<AIJob> guard(&job);
  auto* row = new AIFailureRow(*job.failure(), job.retryAt(), job.clock(), std::move(retry), [guard] {
    if (guard) guard->reset();
  }, this);
  row->setMaximumWidth(480);
  row->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  auto* centred = new QHBoxLayout();
  centred->addStretch(1);
  // The stretch of 100 against 1 on either side gives the row nearly all the width up to its 480
  // limit; beyond that the sides share the rest equally.
  centred->addWidget(row, 100);
  centred->addStretch(1);
  column->addLayout(centred);
}

} // namespace brisvane
