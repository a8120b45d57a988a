/*
 * Builds each placeholder on the same top-aligned column of styled labels; only the fetching view
 * changes after it is built. Its animation moves a phase between 0 and 1, the mark's scale and
 * opacity are computed from that phase, and apply() writes both to the mark. showEvent starts the
 * animation and its finished handler starts the next leg, so a hidden view stops by itself at the
 * end of the leg under way. Reduced motion is asked for at each use and replaces the phase with
 * fixed values.
 */
#include "MainWindow/ListStates.h"

#include "Kit/AX.h"
#include "Kit/BrandMark.h"
#include "Kit/Icons.h"
#include "Kit/Theme.h"
#include "Onboarding/OnboardingWidgets.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace brisvane {
using namespace zarodido;

namespace {
bool reduceMotionFlag() { return Theme::shared().reduceMotion(); }

// The layout installs itself on `owner`, which must not have one yet. The top alignment and the 80
// px margin keep the texts at the same height however tall the list is.
QVBoxLayout* placeholderColumn(QWidget* owner, int spacing) {
  auto* column = new QVBoxLayout(owner);
  column->setContentsMargins(20, 80, 20, 80);
  column->setSpacing(spacing);
  column->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  return column;
}
} // namespace

FetchingMailView::FetchingMailView(QWidget* parent) : QWidget(parent) {
  auto* column = placeholderColumn(this, 12);
  // The holder keeps a fixed 52 px square in the column while the mark inside it changes size, so
  // the labels below don't move with each tick. The mark is in no layout, which leaves its
  // geometry to apply().
  auto* holder = new QWidget(this);
  holder->setFixedSize(52, 52);
  mark_ = new BrandMark(Theme::shared().color(DS::teal), holder);
  column->addWidget(holder, 0, Qt::AlignHCenter);
  auto* title = tokenLabel("Fetching your mail\u2026", 14, DSFontWeight::semibold, DS::text, this);
  title->setAlignment(Qt::AlignCenter);
  column->addWidget(title);
  auto* line = tokenLabel("Your newest messages will appear here in a moment.", 12.5, DSFontWeight::regular, DS::text3, this, true);
  line->setAlignment(Qt::AlignCenter);
  column->addWidget(line);
  ax(this, "list.fetching", "Fetching your mail");
  breathe_ = new QVariantAnimation(this);
  breathe_->setStartValue(0.0);
  breathe_->setEndValue(1.0);
  breathe_->setDuration(1300);
  breathe_->setEasingCurve(QEasingCurve::InOutQuad);
  connect(breathe_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    phase_ = v.toDouble();
    apply();
  });
  // With the default loop count of 1 each 1300 ms leg ends in finished, so a full swell and shrink
  // takes 2600 ms. A backward start begins at the end value, where the forward leg stopped, so
  // there is no jump.
  connect(breathe_, &QVariantAnimation::finished, this, [this] {
    // Reverses on every repetition: 0.94/0.55 -> 1.08/1.0 -> back, for as long as it shows.
    breathe_->setDirection(breathe_->direction() == QAbstractAnimation::Forward ? QAbstractAnimation::Backward
                                                                                : QAbstractAnimation::Forward);
    // The direction is already turned when a hidden view stops here, so the next showEvent goes on
    // from the size last drawn.
    if (isVisible() && !reduceMotionFlag()) breathe_->start();
  });
  // Gives the mark its geometry and colour before any tick: phase 0, scale 0.94, opacity 0.55 (0.9
  // with reduced motion).
  apply();
}

// Phase 0.5 gives 0.94 + 0.14 * 0.5 = 1.01.
double FetchingMailView::markScale() const { return reduceMotionFlag() ? 0.94 : 0.94 + (1.08 - 0.94) * phase_; }
double FetchingMailView::markOpacity() const { return reduceMotionFlag() ? 0.9 : 0.55 + (1.0 - 0.55) * phase_; }
bool FetchingMailView::breathing() const { return breathe_->state() == QAbstractAnimation::Running; }

void FetchingMailView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A leg begun before the view was hidden may still be running at the next show; it is left to
  // run on.
  if (!reduceMotionFlag() && breathe_->state() != QAbstractAnimation::Running) breathe_->start();
  // With reduced motion no tick follows, so the fixed scale and opacity are drawn from here.
  apply();
}

void FetchingMailView::apply() {
  // Centres the mark in the holder, cut to whole pixels: phase 0 gives a side of 41 at offset 5,
  // phase 1 a side of 47 at offset 2.
  const double side = 44 * markScale();
  mark_->setGeometry(static_cast<int>((52 - side) / 2), static_cast<int>((52 - side) / 2), static_cast<int>(side),
                     static_cast<int>(side));
  QColor color = Theme::shared().color(DS::teal);
  color.setAlphaF(static_cast<float>(markOpacity()));
  mark_->setColor(color);
}

SyncFailedView::SyncFailedView(std::function<void()> retry, QWidget* parent) : QWidget(parent) {
  auto* column = placeholderColumn(this, 6);
  auto* mark = new BrandMark(Theme::shared().color(DS::tintBorder), this);
  mark->setFixedSize(40, 40);
  column->addWidget(mark, 0, Qt::AlignHCenter);
  column->addSpacing(8);
  auto* title = tokenLabel("Couldn't fetch your mail", 14, DSFontWeight::semibold, DS::text, this);
  title->setAlignment(Qt::AlignCenter);
  column->addWidget(title);
  auto* line = tokenLabel("Check your connection and try again.", 12.5, DSFontWeight::regular, DS::text3, this);
  line->setAlignment(Qt::AlignCenter);
  column->addWidget(line);
  column->addSpacing(4);
  auto* again = new LinkButton("Try again", 12.5, DSFontWeight::medium, DS::teal, this);
  ax(again, "list.syncFailed.retry", "Try again");
  // The handler holds its own copy of `retry`; an empty one makes the click do nothing.
  connect(again, &QAbstractButton::clicked, this, [retry] {
    if (retry) retry();
  });
  column->addWidget(again, 0, Qt::AlignHCenter);
  axContainer(this, "list.syncFailed", "Couldn't fetch your mail");
}

// `spinner` goes first and draws only the title beside it; `mark` goes before `symbol`, and an
// empty symbol leaves no gap above the heading. The box belongs to `parent`.
QWidget* listPlaceholder(const QString& axID, const QString& title, const QString& line, const std::string& symbol,
                         bool mark, bool spinner, QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* column = placeholderColumn(box, 4);
  if (spinner) {
    auto* row = new QHBoxLayout();
    row->setSpacing(7);
    row->addStretch();
    row->addWidget(new SmallSpinner(13, box));
    row->addWidget(tokenLabel(title, 12.5, DSFontWeight::regular, DS::text3, box));
    row->addStretch();
    column->addLayout(row);
  } else {
    if (mark) {
      auto* brand = new BrandMark(Theme::shared().color(DS::tintBorder), box);
      brand->setFixedSize(40, 40);
      column->addWidget(brand, 0, Qt::AlignHCenter);
      column->addSpacing(10);
    } else if (!symbol.empty()) {
      auto* icon = new QLabel(box);
      icon->setPixmap(Icons::pixmap(symbol, Theme::shared().color(DS::text3), 26, 2));
      column->addWidget(icon, 0, Qt::AlignHCenter);
      column->addSpacing(10);
    }
    auto* heading = tokenLabel(title, 14, DSFontWeight::semibold, DS::text, box);
    heading->setAlignment(Qt::AlignCenter);
    column->addWidget(heading);
    auto* text = tokenLabel(line, 12.5, DSFontWeight::regular, DS::text3, box, true);
    text->setAlignment(Qt::AlignCenter);
    column->addWidget(text);
  }
  // The line is spoken even when the spinner form doesn't draw it: "Searching" with the line "One
  // moment" reads "Searching. One moment".
  ax(box, axID, line.isEmpty() ? title : title + ". " + line);
  return box;
}

} // namespace brisvane
