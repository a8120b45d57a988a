#include "Kit/ToastView.h"

#include "Kit/AX.h"
#include "Kit/Theme.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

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
  undo_ = new QPushButton("Undo", this);
  ax(undo_, "toast.undo", "Undo");
  undo_->setFlat(true);
  undo_->setCursor(Qt::PointingHandCursor);
  undo_->setFont(Theme::font(12.5, DSFontWeight::semibold));
  row->addWidget(label_);
  row->addWidget(undo_);
  connect(undo_, &QPushButton::clicked, this, [this] {
    if (onUndo_) onUndo_();
  });
  auto* shadow = new QGraphicsDropShadowEffect(this);
  shadow->setColor(QColor(0, 0, 0, 64));
  shadow->setBlurRadius(24);
  shadow->setOffset(0, 8);
  setGraphicsEffect(shadow);
  connect(&Theme::shared(), &Theme::changed, this, &ToastView::restyle);
  restyle();
}

void ToastView::restyle() {
  label_->setStyleSheet("color: " + Theme::shared().color(DS::onAccent).name() + "; background: transparent;");
  undo_->setStyleSheet("QPushButton { color: " + Theme::shared().color(DS::toastAction).name() +
                       "; background: transparent; border: none; padding: 0; }");
  update();
}

void ToastView::display(const QString& text, std::function<void()> onUndo) {
  label_->setText(text);
  setAccessibleName(text);
  onUndo_ = std::move(onUndo);
  undo_->setVisible(static_cast<bool>(onUndo_));
  adjustSize();
}

QString ToastView::text() const { return label_->text(); }
bool ToastView::hasUndo() const { return static_cast<bool>(onUndo_); }

void ToastView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), 9, 9);
  painter.fillPath(shape, Theme::shared().color(DS::toastBg));
}

} // namespace brisvane
