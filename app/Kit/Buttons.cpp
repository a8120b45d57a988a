/*
 * Paints the buttons by hand from a few state flags. Events and callers set the flags (styled as
 * enabled, hovered, busy), each change asks for a repaint, and the paint code turns the flags into
 * theme colours. Every constructor ties Theme::changed to update(), so a new palette reaches the
 * screen by repainting alone. The round button also owns an animation that writes the angle its
 * paintEvent reads.
 */
#include "Kit/Buttons.h"

#include "Kit/AX.h"
#include "Kit/Icons.h"
#include "Kit/MailText.h"
#include "Kit/Theme.h"

#include <QEnterEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

namespace brisvane {

// QString::replace works in place, so the copy leaves the caller's string as it was. Apply this
// once per text: "A & B" gives "A && B", and a second pass would give "A &&&& B".
QString literalButtonText(const QString& text) {
  QString out = text;
  return out.replace('&', QStringLiteral("&&"));
}
using namespace zarodido;

namespace {

// The widget must be a QAbstractButton, since its text is read through an unchecked cast. A null
// border means no outline.
void paintCapsule(QWidget* widget, const QColor& fill, const QColor& text, const QColor* border) {
  QPainter painter(widget);
  painter.setRenderHint(QPainter::Antialiasing);
  // A 1-wide pen straddles its path, so the half-unit inset keeps the outline inside the widget.
  // At 44 high the capsule is 43 high, with an end radius of 21.5.
  const QRectF r = QRectF(widget->rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath capsule;
  capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
  painter.fillPath(capsule, fill);
  if (border != nullptr) {
    painter.setPen(QPen(*border, 1));
    painter.drawPath(capsule);
  }
  painter.setPen(text);
  painter.setFont(widget->font());
  painter.drawText(widget->rect(), Qt::AlignCenter, ownDirection(static_cast<QAbstractButton*>(widget)->text()));
}
} // namespace

PrimaryButton::PrimaryButton(const QString& text, QWidget* parent) : QAbstractButton(parent) {
  setText(text);
  setCursor(Qt::PointingHandCursor);
  setFixedHeight(44);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  connect(&Theme::shared(), &Theme::changed, this, qOverload<>(&QWidget::update));
}

void PrimaryButton::setStyleEnabled(bool enabled) {
  styleEnabled_ = enabled;
  update();
}

QColor PrimaryButton::currentFill() const {
  if (!styleEnabled_) return Theme::shared().color(DS::disabledBg);
  return Theme::shared().color(isDown() ? DS::tealFillPressed : DS::tealFill);
}

QColor PrimaryButton::currentTextColor() const {
  return Theme::shared().color(styleEnabled_ ? DS::onAccent : DS::text4);
}

// The 48 leaves 24 on each side of the centred text: a text 100 wide asks for 148 by 44.
QSize PrimaryButton::sizeHint() const { return {fontMetrics().horizontalAdvance(text()) + 48, 44}; }

void PrimaryButton::paintEvent(QPaintEvent*) { paintCapsule(this, currentFill(), currentTextColor(), nullptr); }

SecondaryButton::SecondaryButton(const QString& text, QWidget* parent) : QAbstractButton(parent) {
  setText(text);
  setCursor(Qt::PointingHandCursor);
  setFixedHeight(44);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  connect(&Theme::shared(), &Theme::changed, this, qOverload<>(&QWidget::update));
}

QColor SecondaryButton::currentFill() const { return Theme::shared().color(isDown() ? DS::hoverSoft : DS::card); }

QSize SecondaryButton::sizeHint() const { return {fontMetrics().horizontalAdvance(text()) + 48, 44}; }

void SecondaryButton::paintEvent(QPaintEvent*) {
  const QColor border = Theme::shared().color(DS::fieldBorder);
  paintCapsule(this, currentFill(), Theme::shared().color(DS::text), &border);
}

IconButton::IconButton(std::string systemImage, const QString& title, double size, double iconSize, DSColor tint,
                       DSColor hoverFill, const QString& axID, QWidget* parent)
    : QAbstractButton(parent), systemImage_(std::move(systemImage)), size_(size), iconSize_(iconSize),
      tint_(tint), hoverFill_(hoverFill) {
  setToolTip(title);
  // Without an axID the identifier follows the title, so buttons with the same title share one
  // unless they are given their own.
  ax(this, axID.isEmpty() ? "icon." + AX::slug(title) : axID, title);
  setFixedSize(static_cast<int>(size), static_cast<int>(size));
  setCursor(Qt::PointingHandCursor);
  connect(&Theme::shared(), &Theme::changed, this, qOverload<>(&QWidget::update));
}

QSize IconButton::sizeHint() const { return {static_cast<int>(size_), static_cast<int>(size_)}; }

void IconButton::enterEvent(QEnterEvent*) {
  hovering_ = true;
  update();
}

void IconButton::leaveEvent(QEvent*) {
  hovering_ = false;
  update();
}

void IconButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  if (hovering_) {
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 7, 7);
    painter.fillPath(shape, Theme::shared().color(hoverFill_));
  }
  // Centres the symbol: a size of 28 with a symbol of 16 gives an inset of 6.
  const double inset = (size_ - iconSize_) / 2;
  Icons::paint(painter, systemImage_, Theme::shared().color(tint_), QRectF(inset, inset, iconSize_, iconSize_));
}

CircleIconButton::CircleIconButton(std::string systemImage, const QString& title, const QString& axID,
                                   QWidget* parent)
    : QAbstractButton(parent), systemImage_(std::move(systemImage)) {
  setToolTip(title);
  ax(this, axID.isEmpty() ? "icon." + AX::slug(title) : axID, title);
  setFixedSize(30, 30);
  setCursor(Qt::PointingHandCursor);
  spin_ = new QVariantAnimation(this);
  spin_->setStartValue(0.0);
  spin_->setEndValue(360.0);
  spin_->setDuration(900);
  // Repeats until stopped. 360 degrees looks the same as 0, so one turn runs into the next without
  // a jump.
  spin_->setLoopCount(-1);
  connect(spin_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    angle_ = v.toDouble();
    update();
  });
  connect(&Theme::shared(), &Theme::changed, this, qOverload<>(&QWidget::update));
  // A changed motion setting also acts in the middle of a busy spell, stopping or starting the
  // spin at once.
  connect(&Theme::shared(), &Theme::motionChanged, this, [this] {
    updateSpin();
    update();
  });
}

// busy_ is set first because accessibleValue() and updateSpin() read it. Ending the busy state
// enables the button, even if a caller had disabled it before.
void CircleIconButton::setBusy(bool busy) {
  busy_ = busy;
  setEnabled(!busy);
  setAccessibleDescription(accessibleValue());
  updateSpin();
  update();
}

bool CircleIconButton::spinning() const { return spin_->state() == QAbstractAnimation::Running; }

// Brings the animation in line with busy_ and the motion setting. It can be called repeatedly: a
// spin already running goes on from its angle.
void CircleIconButton::updateSpin() {
  if (busy_ && !Theme::shared().reduceMotion()) {
    if (!spinning()) spin_->start();
  } else {
    spin_->stop();
    // Stands the symbol upright again instead of leaving it tilted where the spin stopped.
    angle_ = 0;
  }
}

QColor CircleIconButton::currentFill() const { return Theme::shared().color(hovering_ ? DS::hover : DS::card); }
QColor CircleIconButton::currentSymbolColor() const {
  return Theme::shared().color(busy_ ? DS::text3 : DS::avatarFg);
}

QSize CircleIconButton::sizeHint() const { return {30, 30}; }

void CircleIconButton::enterEvent(QEnterEvent*) {
  hovering_ = true;
  update();
}

void CircleIconButton::leaveEvent(QEvent*) {
  hovering_ = false;
  update();
}

void CircleIconButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  painter.setBrush(currentFill());
  painter.setPen(QPen(Theme::shared().color(DS::hairline), 1));
  painter.drawEllipse(r);
  // The origin moves to the centre of the fixed 30 by 30 button before the turn, so the symbol,
  // laid out evenly around it, spins in place. Rotating first would swing the symbol around the
  // button's corner.
  painter.translate(15, 15);
  painter.rotate(angle_);
  Icons::paint(painter, systemImage_, currentSymbolColor(), QRectF(-6.5, -6.5, 13, 13));
}

} // namespace brisvane
