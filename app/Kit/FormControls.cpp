/*
 * Builds the form controls from stock Qt widgets and paints their surfaces by hand in Theme
 * colours. Colours looked up in a paintEvent are current at the next repaint, while those baked
 * into a style sheet, a pixmap or an icon are set again on Theme::changed. A search box nests its
 * line edit in a FieldFrame, which watches the input's focus events to redraw its border. Text and
 * selection changes leave through signals, whether the user or the owner's setter caused them.
 */
#include "Kit/FormControls.h"

#include "Kit/AX.h"
#include "Kit/ElidedLabel.h"
#include "Kit/Icons.h"
#include "Kit/MailText.h"
#include "Kit/Theme.h"
#include "Kit/TokenColor.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>

#include <algorithm>

namespace brisvane {
using namespace zarodido;

FieldLabel::FieldLabel(const QString& text, const QString& hint, QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  auto* label = new QLabel(text, this);
  // Plain text, so that characters such as < or & in a caption show as written instead of being
  // read as markup.
  label->setTextFormat(Qt::PlainText);
  label->setFont(Theme::font(13, DSFontWeight::medium));
  keepTextColor(label, DS::text);
  row->addWidget(label);
  if (!hint.isEmpty()) {
    auto* hintLabel = new QLabel(hint, this);
    hintLabel->setTextFormat(Qt::PlainText);
    hintLabel->setFont(Theme::font(13));
    keepTextColor(hintLabel, DS::text3);
    row->addWidget(hintLabel);
  }
  row->addStretch();
}

FieldFrame::FieldFrame(QWidget* input, double trailing, double height, bool multiline, QWidget* parent)
    : QFrame(parent), input_(input) {
  row_ = new QHBoxLayout(this);
  const int vertical = multiline ? 11 : 0;
  row_->setContentsMargins(14, vertical, static_cast<int>(trailing), vertical);
  row_->addWidget(input);
  input->setFont(Theme::font(14));
  // The text's colour (and with it the hint's, which follows it) in the appearance in force,
  // again at each switch.
  auto recolour = [input] {
    input->setStyleSheet("background: transparent; border: none; color: " + Theme::shared().color(DS::text).name() + ";");
  };
  recolour();
  if (multiline) {
    setMinimumHeight(static_cast<int>(height));
  } else {
    setFixedHeight(static_cast<int>(height));
  }
  // A focus change repaints the input, not this frame, so the frame listens for it to redraw its
  // border and ring.
  input->installEventFilter(this);
  connect(&Theme::shared(), &Theme::changed, this, [this, recolour] {
    recolour();
    update();
  });
}

void FieldFrame::setInvalid(bool invalid) {
  invalid_ = invalid;
  update();
}

bool FieldFrame::focused() const { return input_->hasFocus(); }

// The error colour wins over focus, but paintEvent draws the ring on focus alone: an invalid field
// with the focus has an error border inside a teal ring.
QColor FieldFrame::borderColor() const {
  if (invalid_) return Theme::shared().color(DS::error);
  if (focused()) return Theme::shared().color(DS::teal);
  return Theme::shared().color(DS::fieldBorder);
}

bool FieldFrame::eventFilter(QObject* watched, QEvent* event) {
  if (watched == input_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) update();
  return QFrame::eventFilter(watched, event);
}

void FieldFrame::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The inset of 2 makes room for the ring: its centre line runs 1.5 outside this rectangle, at
  // 0.5, so at a width of 3 its inner edge falls at 2, right on the border.
  const QRectF r = QRectF(rect()).adjusted(2, 2, -2, -2);
  if (focused()) {
    QColor ring = Theme::shared().color(DS::teal);
    ring.setAlphaF(0.12f);
    painter.setPen(QPen(ring, 3));
    painter.drawRoundedRect(r.adjusted(-1.5, -1.5, 1.5, 1.5), 13, 13);
  }
  QPainterPath shape;
  shape.addRoundedRect(r, 10, 10);
  painter.fillPath(shape, Theme::shared().color(DS::card));
  painter.setPen(QPen(borderColor(), 1));
  painter.drawPath(shape);
}

SearchField::SearchField(const QString& placeholder, const QString& axID, const QString& axLabel,
                         const QString& clearAXID, double height, QWidget* parent)
    : QWidget(parent) {
  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  edit_ = new QLineEdit(this);
  edit_->setPlaceholderText(placeholder);
  ax(edit_, axID, axLabel);
  frame_ = new FieldFrame(edit_, 10, height, false, this);
  auto* glass = new QLabel(frame_);
  // The frame's constructor has already put the edit in the row, so the glass goes in at 0 to
  // stand before it; the clear button is added last.
  frame_->row()->insertWidget(0, glass);
  frame_->row()->setSpacing(7);
  // Must follow the FieldFrame's construction, which sets the input's font to 14.
  edit_->setFont(Theme::font(13));
  clear_ = new QPushButton(frame_);
  ax(clear_, clearAXID, "Clear search");
  clear_->setFlat(true);
  clear_->setCursor(Qt::PointingHandCursor);
  clear_->setStyleSheet("border: none; background: transparent;");
  // Both icons carry their colour in their pixels, so they are drawn again at a theme switch.
  auto paintIcons = [glass, clear = clear_] {
    glass->setPixmap(Icons::pixmap("magnifyingglass", Theme::shared().color(DS::text3), 12, 2));
    clear->setIcon(Icons::icon("xmark.circle.fill", Theme::shared().color(DS::text3), 12));
  };
  paintIcons();
  connect(&Theme::shared(), &Theme::changed, this, paintIcons);
  clear_->setVisible(false);
  frame_->row()->addWidget(clear_);
  outer->addWidget(frame_);
  connect(edit_, &QLineEdit::textChanged, this, [this](const QString& text) {
    clear_->setVisible(!text.isEmpty());
    Q_EMIT textChanged(text);
  });
  connect(clear_, &QPushButton::clicked, this, [this] {
    // Emptying the edit runs the textChanged handler above at once, which hides this button and
    // tells the owner; the focus then goes back to the edit.
    edit_->clear();
    edit_->setFocus();
  });
}

void SearchField::setText(const QString& text) {
  // Setting the same text again would still move the caret to the end and drop the selection, so
  // an owner that echoes back what was typed must not get that far.
  if (edit_->text() != text) edit_->setText(text);
}

// The first value is just recorded, since an empty tick_ also compares unequal: ticks 5, 5, 6
// focus the field once, at the 6.
void SearchField::setFocusTick(int64_t tick) {
  const bool first = !tick_.has_value();
  const bool changed = tick_ != tick;
  tick_ = tick;
  if (!first && changed) edit_->setFocus();
}

// Receives clicks its children leave unhandled, such as one on the magnifying glass, and sends the
// focus to the edit.
void SearchField::mousePressEvent(QMouseEvent* event) {
  edit_->setFocus();
  QWidget::mousePressEvent(event);
}

PickerField::PickerField(double height, double radius, double fontSize, QWidget* parent)
    : QComboBox(parent), radius_(radius) {
  setFixedHeight(static_cast<int>(height));
  setFont(Theme::font(fontSize));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  connect(this, &QComboBox::currentTextChanged, this, [this] { refreshTip(); });
}

// The 36 are 10 before the text and 26 after it for the chevron, which starts 22 from the end. At
// a width of 200 the text runs from 10 to 174 and the chevron from 178 to 188.
int PickerField::textRoom() const { return std::max(0, width() - 36); }

// Measures the items present now, so call it after filling the picker. A longest text of 100 gives
// 148, the 36 of textRoom() plus 12 to spare, before clamping. `least` must not exceed `most`.
void PickerField::fitChoices(int least, int most) {
  int longest = 0;
  for (int i = 0; i < count(); ++i) longest = std::max(longest, fontMetrics().horizontalAdvance(itemText(i)));
  setFixedWidth(std::clamp(longest + 36 + 12, least, most));
}

// Depends on both text and width, so it runs on a change of either; a text that fits clears the
// earlier tooltip.
void PickerField::refreshTip() {
  const bool cut = fontMetrics().horizontalAdvance(currentText()) > textRoom();
  setToolTip(cut ? plainToolTip(currentText()) : QString());
}

void PickerField::resizeEvent(QResizeEvent* event) {
  QComboBox::resizeEvent(event);
  refreshTip();
}

void PickerField::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius_, radius_);
  painter.fillPath(shape, Theme::shared().color(DS::card));
  painter.setPen(QPen(Theme::shared().color(DS::fieldBorder), 1));
  painter.drawPath(shape);
  painter.setPen(Theme::shared().color(DS::text));
  // Elided first and isolated after, so that the cut cannot take away the closing control.
  painter.drawText(QRectF(10, 0, textRoom(), height()), Qt::AlignVCenter | Qt::AlignLeft,
                   ownDirection(fontMetrics().elidedText(currentText(), Qt::ElideRight, textRoom())));
  Icons::paint(painter, "chevron.up.chevron.down", Theme::shared().color(DS::text3),
               QRectF(width() - 22, (height() - 10) / 2.0, 10, 10));
}

Segment::Segment(std::vector<std::pair<QString, QString>> options, QWidget* parent)
    : QWidget(parent), options_(std::move(options)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(3, 3, 3, 3);
  row->setSpacing(3);
  for (const auto& [value, label] : options_) {
    auto* button = new QPushButton(label, this);
    ax(button, "segment." + AX::slug(label), label);
    button->setFlat(true);
    button->setFixedHeight(34);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    button->setCheckable(true);
    button->setFont(Theme::font(13, DSFontWeight::medium));
    // A copy of its own for the lambda, which outlives this loop; capturing a structured binding
    // directly needs C++20.
    const QString v = value;
    // Listens to clicked, which setChecked() does not emit, so restyle() cannot call back into
    // here.
    connect(button, &QPushButton::clicked, this, [this, v] { setSelection(v); });
    row->addWidget(button);
    buttons_.push_back(button);
  }
  connect(&Theme::shared(), &Theme::changed, this, &Segment::restyle);
  restyle();
}

QPushButton* Segment::button(int index) const {
  return index >= 0 && index < static_cast<int>(buttons_.size()) ? buttons_[static_cast<std::size_t>(index)] : nullptr;
}

void Segment::setSelection(const QString& value) {
  const bool changed = value != selection_;
  selection_ = value;
  // Runs even when the value is unchanged: a click on the selected checkable button has just
  // unchecked it, and this checks it again.
  restyle();
  // Emitted last, so that a handler finds selection() and the buttons already in step.
  if (changed) Q_EMIT selectionChanged(value);
}

void Segment::restyle() {
  // Relies on buttons_ and options_ sharing their indexes, as the constructor fills them.
  for (std::size_t i = 0; i < buttons_.size(); ++i) {
    const bool selected = options_[i].first == selection_;
    buttons_[i]->setChecked(selected);
    const QColor fill = selected ? Theme::shared().color(DS::segmentThumb) : QColor(Qt::transparent);
    const QColor text = Theme::shared().color(selected ? DS::text : DS::text2);
    // The fill is written with its alpha, because transparent without it would read as #000000,
    // opaque black.
    buttons_[i]->setStyleSheet(QString("QPushButton { border: none; border-radius: 8px; background: %1; color: %2; }")
                                   .arg(fill.name(QColor::HexArgb), text.name()));
  }
  update();
}

// Paints the track alone; the buttons are children drawn on top, and the layout's margin of 3
// leaves it visible around them.
void Segment::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), 10, 10);
  painter.fillPath(shape, Theme::shared().color(DS::pillTrack));
}

} // namespace brisvane
