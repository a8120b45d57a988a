/*
 * Lays out and paints one toast: a wrapping label beside a button, on a rounded background with a
 * shadow. display() stores the text, title and callback, then has fit() size the toast; a resize
 * of the parent, seen through an event filter, runs fit() again. The held callback decides whether
 * the button shows and what the queries answer.
 */
#include "Kit/ToastView.h"

#include "Kit/AX.h"
#include "Kit/Theme.h"

#include <QEvent>
#include <QFontMetrics>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

#include <algorithm>

namespace brisvane {
using namespace zarodido;

ToastView::ToastView(QWidget* parent) : QFrame(parent) {
  axContainer(this, "toast.message", "");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(14, 9, 14, 9);
  row->setSpacing(14);
  label_ = new QLabel(this);
  label_->setTextFormat(Qt::PlainText);
  label_->setFont(Theme::font(12.5));
  label_->setWordWrap(true);
  button_ = new QPushButton("Undo", this);
  ax(button_, "toast.undo", "Undo");
  button_->setFlat(true);
  button_->setCursor(Qt::PointingHandCursor);
  button_->setFont(Theme::font(12.5, DSFontWeight::semibold));
  row->addWidget(label_);
  row->addWidget(button_);
  connect(button_, &QPushButton::clicked, this, [this] {
    // Runs a copy, since the callback may call display() and so replace onClick_ while it is still
    // running.
    if (auto run = onClick_) run();
  });
  auto* shadow = new QGraphicsDropShadowEffect(this);
  shadow->setColor(QColor(0, 0, 0, 64));
  shadow->setBlurRadius(24);
  shadow->setOffset(0, 8);
  setGraphicsEffect(shadow);
  connect(&Theme::shared(), &Theme::changed, this, &ToastView::restyle);
  restyle();
  if (parent) parent->installEventFilter(this);
}

bool ToastView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize && !label_->text().isEmpty()) fit();
  return QFrame::eventFilter(watched, event);
}

void ToastView::fit() {
  const QMargins margins = contentsMargins() + layout()->contentsMargins();
  int chrome = margins.left() + margins.right();
  // isHidden() tells whether the button itself was hidden; isVisible() would also be false while
  // the toast is not yet on screen.
  if (!button_->isHidden()) chrome += layout()->spacing() + button_->sizeHint().width();
  const int room = parentWidget() ? parentWidget()->width() - 2 * sideRoom : maxWidth;
  // In a parent 1024 wide the room is 976, capped at 640; with layout margins of 28, spacing of 14
  // and a button 60 wide, the text gets 538. The floor of 80 wins over the side room in a very
  // narrow parent.
  const int widest = std::max(std::min(room, maxWidth) - chrome, 80);
  const QFontMetrics metrics(label_->font());
  int natural = 0;
  for (const QString& line : label_->text().split('\n')) natural = std::max(natural, metrics.horizontalAdvance(line));
  const int width = std::min(natural + 2, widest);
  label_->setFixedWidth(width);
  // Needs the width settled first, as the height depends on where the text wraps.
  label_->setFixedHeight(label_->heightForWidth(width));
  adjustSize();
}

void ToastView::restyle() {
  label_->setStyleSheet("color: " + Theme::shared().color(DS::onAccent).name() + "; background: transparent;");
  button_->setStyleSheet("QPushButton { color: " + Theme::shared().color(DS::toastAction).name() +
                       "; background: transparent; border: none; padding: 0; }");
  update();
}

void ToastView::display(const QString& text, std::function<void()> onUndo) {
  display(text, "Undo", std::move(onUndo));
}

void ToastView::display(const QString& text, const QString& title, std::function<void()> onClick) {
  label_->setText(text);
  setAccessibleName(text);
  onClick_ = std::move(onClick);
  // The identifier follows the title, so both change together; the constructor has already set
  // them for "Undo".
  if (button_->text() != title) {
    button_->setText(title);
    ax(button_, "toast." + AX::slug(title), title);
  }
  // Must come before fit(), which counts the button's width only when it is shown.
  button_->setVisible(static_cast<bool>(onClick_));
  fit();
}

QString ToastView::text() const { return label_->text(); }
bool ToastView::hasUndo() const { return static_cast<bool>(onClick_) && button_->text() == "Undo"; }
// A hidden button still holds its last title, so the callback is what tells whether one is shown.
QString ToastView::buttonTitle() const { return onClick_ ? button_->text() : QString(); }

void ToastView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), 9, 9);
  painter.fillPath(shape, Theme::shared().color(DS::toastBg));
}

} // namespace brisvane
