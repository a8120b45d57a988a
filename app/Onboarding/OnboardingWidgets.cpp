/*
 * Builds and paints the small widgets that the onboarding steps are put together from. The painted
 * ones keep design tokens rather than finished colours and look them up in the shared theme inside
 * paintEvent, so a repaint is enough to show a new palette. The scroll bar style sheet holds
 * finished colours as text and is therefore written again on each theme change. Both turning icons
 * work alike: an endless animation stores an angle and asks for a repaint, paintEvent draws the
 * arc from that angle, and the theme's reduced-motion setting decides whether the animation runs.
 */
#include "Onboarding/OnboardingWidgets.h"

#include "Kit/AX.h"
#include "Kit/FormControls.h"
#include "Kit/Icons.h"
#include "Kit/MailText.h"
#include "Kit/Theme.h"
#include "Kit/TokenColor.h"

#include <QEnterEvent>
#include <QEvent>
#include <QScrollArea>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace brisvane {
using namespace zarodido;

namespace {
// Looks the token up on each call. A colour kept from an earlier call would stay on the old
// palette after a theme change.
QColor tokenColor(const DSColor& c) { return Theme::shared().color(c); }
} // namespace

namespace {
void tokenStyle(QLabel* label, double points, DSFontWeight weight, DSColor color) {
  // A QLabel otherwise guesses the format from its content, so a text that happens to contain tags
  // would be shown as markup.
  label->setTextFormat(Qt::PlainText);
  label->setFont(Theme::font(points, weight));
  keepTextColor(label, color);
}
} // namespace

QLabel* tokenLabel(const QString& text, double points, DSFontWeight weight, DSColor color, QWidget* parent, bool wrap) {
  auto* label = new QLabel(text, parent);
  tokenStyle(label, points, weight, color);
  label->setWordWrap(wrap);
  return label;
}

ElidedLabel* elidedTokenLabel(const QString& text, double points, DSFontWeight weight, DSColor color, QWidget* parent) {
  auto* label = new ElidedLabel(text, parent);
  tokenStyle(label, points, weight, color);
  return label;
}

// ---------------------------------------------------------------- scroll areas

void styleScrollArea(QScrollArea* area) {
  // Run once now and again on each theme change, because the sheet contains the colours as fixed
  // hex text. HexArgb keeps the alpha of a translucent token, which the short hex form would drop.
  auto apply = [area] {
    const auto& theme = Theme::shared();
    area->setStyleSheet(
        QString("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"
                "QScrollBar:vertical { background: transparent; width: 10px; margin: 2px 2px 2px 0; border: none; }"
                "QScrollBar:horizontal { background: transparent; height: 10px; margin: 0 2px 2px 2px; border: none; }"
                "QScrollBar::handle { background: %1; border-radius: 3px; }"
                "QScrollBar::handle:hover, QScrollBar::handle:pressed { background: %2; }"
                "QScrollBar::handle:vertical { min-height: 28px; margin: 0 1px; }"
                "QScrollBar::handle:horizontal { min-width: 28px; margin: 1px 0; }"
                "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; background: none; }"
                "QScrollBar::add-page, QScrollBar::sub-page { background: none; }")
            .arg(theme.color(DS::text4).name(QColor::HexArgb), theme.color(DS::text3).name(QColor::HexArgb)));
  };
  apply();
  // The area is the context object, so the connection ends with it and the captured pointer is not
  // used after its destruction.
  QObject::connect(&Theme::shared(), &Theme::changed, area, apply);
}

// ---------------------------------------------------------------- LinkButton

LinkButton::LinkButton(const QString& text, double points, DSFontWeight weight, DSColor color, QWidget* parent)
    : QAbstractButton(parent), points_(points), weight_(weight), color_(color) {
  setText(text);
  setAccessibleName(text);
  setCursor(Qt::PointingHandCursor);
  setFont(Theme::font(points, weight));
}

QSize LinkButton::sizeHint() const {
  const QFontMetrics metrics(font());
  // Measures what paintEvent lays out, so the two must change together. With a text 80 wide,
  // padding 10 and 13-point type with a symbol, the width is 80 + 20 + (13 + 6) = 119.
  double width = metrics.horizontalAdvance(text()) + 2 * padH_;
  if (!symbol_.empty()) width += points_ + 6;
  const double height = height_ > 0 ? height_ : metrics.height() + 4;
  return {static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height))};
}

void LinkButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF r = rect();
  // Painted first so that the outline, symbol and text lie on top. A disabled button shows no
  // hover fill even with the pointer over it.
  if (hasHover_ && hovering_ && isEnabled()) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(tokenColor(hoverFill_));
    painter.drawRoundedRect(r, radius_, radius_);
  }
  if (hasOutline_) {
    painter.setPen(QPen(tokenColor(outline_), 1));
    painter.setBrush(Qt::NoBrush);
    // A one-pixel pen is centred on its path, so the half-pixel inset puts the line on whole
    // pixels and inside the widget. Half the height as radius gives fully round ends.
    painter.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), r.height() / 2, r.height() / 2);
  }
  // The disabled colour replaces the button's own one for text and symbol alike.
  QColor color = tokenColor(isEnabled() ? color_ : DS::text4);
  painter.setPen(color);
  painter.setFont(font());
  const QFontMetrics metrics(font());
  const double textWidth = metrics.horizontalAdvance(text());
  const double symbolWidth = symbol_.empty() ? 0 : points_ + 6;
  // Centring treats text, gap and symbol as one block. In a button 200 wide with a text of 80 and
  // a symbol width of 19, the block starts at (200 - 80 - 19) / 2 = 50.5. Otherwise it starts at
  // the left padding.
  double x = centered_ ? (r.width() - textWidth - symbolWidth) / 2 : padH_;
  if (!symbol_.empty() && !trailingSymbol_) {
    Icons::paint(painter, symbol_, color, QRectF(x, (r.height() - points_) / 2, points_, points_));
    x += symbolWidth;
  }
  painter.drawText(QRectF(x, 0, textWidth + 1, r.height()), Qt::AlignVCenter | Qt::AlignLeft, ownDirection(text()));
  // A trailing symbol is drawn at 80 % of the type size, 6 after the text. The width set aside is
  // still the full points_ + 6, so at 13 points it takes 10.4 of the 13 reserved.
  if (!symbol_.empty() && trailingSymbol_)
    Icons::paint(painter, symbol_, color, QRectF(x + textWidth + 6, (r.height() - points_ * 0.8) / 2, points_ * 0.8, points_ * 0.8));
}

void LinkButton::enterEvent(QEnterEvent* event) {
  hovering_ = true;
  update();
  QAbstractButton::enterEvent(event);
}

void LinkButton::leaveEvent(QEvent* event) {
  hovering_ = false;
  update();
  QAbstractButton::leaveEvent(event);
}

// ---------------------------------------------------------------- ServerField

QString ServerField::identifier(const QString& placeholder, const QString& idPrefix) {
  return "onboarding.server." + (idPrefix.isEmpty() ? QString() : idPrefix + ".") + AX::slug(placeholder);
}

ServerField::ServerField(const QString& placeholder, const QString& idPrefix, QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  edit_ = new QLineEdit(this);
  edit_->setPlaceholderText(placeholder);
  // Identifier and accessible label both derive from the placeholder, so rewording the placeholder
  // also changes the identifier that other code may look the field up by.
  ax(edit_, identifier(placeholder, idPrefix), placeholder);
  row->addWidget(new FieldFrame(edit_, 14, 42, false, this));
}

// ---------------------------------------------------------------- CheckIcon

namespace {
bool checkReduceMotion() { return Theme::shared().reduceMotion(); }
} // namespace

CheckIcon::CheckIcon(State state, QWidget* parent) : QWidget(parent), state_(state) {
  setFixedSize(20, 20);
  spin_ = new QVariantAnimation(this);
  spin_->setStartValue(0.0);
  spin_->setEndValue(360.0);
  spin_->setDuration(800);
  // A loop count of -1 repeats until stop() is called.
  spin_->setLoopCount(-1);
  connect(spin_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    angle_ = v.toDouble();
    update();
  });
  // Must come after spin_ is created and set up, since setState uses it without a null check. The
  // initialiser list has only stored the state, and this call is what starts the turning.
  setState(state);
  // The desktop's wish may change while the step shows: the arc stops or starts turning then.
  connect(&Theme::shared(), &Theme::motionChanged, this, [this] { setState(state_); });
}

// Also called with the unchanged state when the motion setting changes, so an early return for an
// equal state would leave the arc turning or standing wrongly.
void CheckIcon::setState(State state) {
  state_ = state;
  if (state_ == State::running && !checkReduceMotion()) {
    // An animation that is already turning is left alone, so repeated calls with running do not
    // make the arc jump.
    if (!spinning()) spin_->start();
  } else {
    spin_->stop();
    // Puts the arc back at twelve o'clock, which is where it stands still when the state is
    // running under reduced motion.
    angle_ = 0;
  }
  update();
}

bool CheckIcon::spinning() const { return spin_->state() == QAbstractAnimation::Running; }

void CheckIcon::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box(0, 0, 20, 20);
  switch (state_) {
  case State::done:
    painter.setPen(Qt::NoPen);
    painter.setBrush(tokenColor(DS::tealFill));
    painter.drawEllipse(box);
    Icons::paint(painter, "checkmark", tokenColor(DS::onAccent), QRectF(5.5, 5.5, 9, 9));
    break;
  case State::failed:
    painter.setPen(Qt::NoPen);
    painter.setBrush(tokenColor(DS::error));
    painter.drawEllipse(box);
    Icons::paint(painter, "xmark", tokenColor(DS::onAccent), QRectF(6, 6, 8, 8));
    break;
  case State::pending:
    painter.setPen(QPen(tokenColor(DS::hairline), 2));
    painter.setBrush(Qt::NoBrush);
    // Inset by 2 so that the two-pixel pen, which reaches one pixel to either side of the path,
    // stays within the 20-point box.
    painter.drawEllipse(QRectF(2, 2, 16, 16));
    break;
  case State::running: {
    const QRectF ring(2, 2, 16, 16);
    painter.setPen(QPen(tokenColor(DS::tintBorder), 2));
    painter.drawEllipse(ring);
    QPen arc(tokenColor(DS::teal), 2);
    arc.setCapStyle(Qt::RoundCap);
    painter.setPen(arc);
    // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock. Starting
    // at 90 minus the angle begins at the top and moves clockwise as the angle grows, and the
    // negative span draws a quarter clockwise. At angle 90 the arc runs from three to six o'clock.
    painter.drawArc(ring, static_cast<int>((90 - angle_) * 16), -90 * 16);
    break;
  }
  }
}

// ---------------------------------------------------------------- SmallSpinner

SmallSpinner::SmallSpinner(double size, QWidget* parent) : QWidget(parent), size_(size) {
  setFixedSize(static_cast<int>(size), static_cast<int>(size));
  auto* spin = new QVariantAnimation(this);
  spin->setStartValue(0.0);
  spin->setEndValue(360.0);
  spin->setDuration(900);
  spin->setLoopCount(-1);
  connect(spin, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    angle_ = v.toDouble();
    update();
  });
  if (!checkReduceMotion()) spin->start();
  // The animation is a child of this widget and the widget is the context object, so the captured
  // pointer is valid whenever this runs. Stopping keeps the last angle, so the arc freezes where
  // it is.
  connect(&Theme::shared(), &Theme::motionChanged, this, [this, spin] {
    if (checkReduceMotion()) spin->stop();
    else spin->start();
  });
  // The widget has no text, so this name is all that a screen reader can announce.
  setAccessibleName("busy");
}

void SmallSpinner::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF ring(1.5, 1.5, size_ - 3, size_ - 3);
  QPen pen(tokenColor(DS::text3), 1.6);
  pen.setCapStyle(Qt::RoundCap);
  painter.setPen(pen);
  // Same angle rule as in CheckIcon, but with three quarters of the ring drawn and one quarter
  // left open. The gap is what makes the turning visible.
  painter.drawArc(ring, static_cast<int>((90 - angle_) * 16), -270 * 16);
}

// ---------------------------------------------------------------- notes and rows

QWidget* boxedNote(const QString& text, bool warn, QWidget* parent, DSColor neutralText, double points) {
  // A warning sets both the box and the text colour, so neutralText has no effect when warn is
  // true.
  auto* box = new RoundedBox(warn ? DS::errorBg : DS::bg, 10, parent);
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(14, 10, 14, 10);
  auto* label = tokenLabel(text, points, DSFontWeight::regular, warn ? DS::errorBody : neutralText, box, true);
  label->setAccessibleName(text);
  layout->addWidget(label);
  return box;
}

QWidget* stepRow(int number, const QString& text, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(10);
  auto* circle = new RoundedBox(DS::tint, 10, row);
  circle->setFixedSize(20, 20);
  auto* circleLayout = new QVBoxLayout(circle);
  circleLayout->setContentsMargins(0, 0, 0, 0);
  auto* digit = tokenLabel(QString::number(number), 11, DSFontWeight::semibold, DS::teal, circle);
  digit->setAlignment(Qt::AlignCenter);
  circleLayout->addWidget(digit);
  // Aligned to the top so that the number stays beside the first line when the text wraps.
  layout->addWidget(circle, 0, Qt::AlignTop);
  // Our own instruction texts mark bold parts with **; they are escaped before markup is added.
  QString html = text.toHtmlEscaped();
  bool open = false;
  // Each pass replaces the first marker left, alternating between the start and the end tag for
  // bold. The tags contain no asterisks, so every pass leaves one marker fewer and the loop ends.
  // Markers must come in pairs, or the last start tag stays unclosed.
  while (html.contains("**")) {
    html.replace(html.indexOf("**"), 2, open ? "</b>" : "<b>");
    open = !open;
  }
  auto* label = new QLabel(html, row);
  label->setTextFormat(Qt::RichText);
  label->setWordWrap(true);
  label->setFont(Theme::font(13));
  // Taken from the original text rather than the HTML, so that neither tags nor escaped characters
  // are read aloud. The copy is needed because remove() changes the string it is called on.
  label->setAccessibleName(QString(text).remove("**"));
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, tokenColor(DS::text2));
  label->setPalette(palette);
  layout->addWidget(label, 1);
  return row;
}

RoundedBox::RoundedBox(DSColor fill, double radius, QWidget* parent) : QWidget(parent), fill_(fill), radius_(radius) {
  // Setting a fill token or changing the theme needs only a repaint. QWidget::update is
  // overloaded, so qOverload picks the form without arguments.
  connect(&Theme::shared(), &Theme::changed, this, qOverload<>(&QWidget::update));
}

void RoundedBox::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  if (shadow_) {
    for (int i = 3; i >= 1; --i) {
      QColor shade(0, 0, 0, 4);
      painter.setPen(Qt::NoPen);
      painter.setBrush(shade);
      painter.drawRoundedRect(r.adjusted(-i, -i + 3, i, i + 3), radius_ + i, radius_ + i);
    }
  }
  // Pen and brush are both set in every case, because the shadow passes above leave their own
  // brush in the painter. Without a fill only the border remains, if there is one.
  painter.setPen(hasBorder_ ? QPen(tokenColor(border_), 1) : QPen(Qt::NoPen));
  painter.setBrush(noFill_ ? QBrush(Qt::NoBrush) : QBrush(tokenColor(fill_)));
  painter.drawRoundedRect(r, radius_, radius_);
}

} // namespace brisvane
