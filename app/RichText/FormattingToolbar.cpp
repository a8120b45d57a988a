/*
 * Shows and changes the text format of a RichTextController through a row of buttons and menus,
 * with popovers for colour and link. Control runs in a circle: a click calls the controller, and
 * its changed signal brings refresh, which copies the controller's state into the buttons; the
 * click handlers set no button state themselves. The colour popover knows no controller. It keeps
 * a hue, a saturation and a brightness, and reports picks through callbacks that openColorPopover
 * gives it. Handlers hold the controller weakly and check it before calling it.
 */
#include "RichText/FormattingToolbar.h"

#include "Body/ViewText.h"
#include "Kit/AX.h"
#include "Kit/Icons.h"
#include "Kit/Theme.h"
#include "Kit/TokenColor.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace brisvane {
using namespace zarodido;

namespace {

QWidget* divider(QWidget* parent) {
  auto* line = new QFrame(parent);
  // With the 4 px left margin below, the 1 px border falls in the middle of the 9 px width,
  // leaving 4 px on either side.
  line->setFixedSize(9, 18);
  keepStyleSheet(line, [] {
    return QString("QFrame { border: none; border-left: 1px solid %1; margin-left: 4px; }").arg(css(DS::hairline));
  });
  return line;
}

/// A track the pointer drags: the value under the pointer, clamped to 0...1, on every move.
class SliderTrack final : public QWidget {
public:
  // The track stores no value: it asks `value` and `gradient` at each paint and reports positions
  // through `changed`. Whoever owns the value has to call update() after changing it, or the knob
  // stays where it was.
  SliderTrack(std::function<QLinearGradient(double)> gradient, std::function<double()> value,
              std::function<void(double)> changed, QWidget* parent)
      : QWidget(parent), gradient_(std::move(gradient)), value_(std::move(value)), changed_(std::move(changed)) {
    setFixedHeight(18);
    setMinimumWidth(120);
  }
  /// The knob's centre under x, clamped.
  static double valueAt(double x, double width) { return std::clamp((x - 7) / std::max(width - 14, 1.0), 0.0, 1.0); }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track(0, (height() - 8) / 2.0, width(), 8);
    QLinearGradient fill = gradient_(width());
    painter.setPen(QPen(Theme::shared().color(DS::hairline), 1));
    painter.setBrush(fill);
    painter.drawRoundedRect(track, 4, 4);
    // Left edge of the 14 px knob, the reverse of valueAt. On a 120 px track 0.5 gives x = 53 and
    // a centre at 60; a press at 60 gives (60 - 7) / 106 = 0.5 again. A new knob size has to be
    // changed in both places.
    const double x = (width() - 14) * value_();
    painter.setBrush(Theme::shared().color(DS::card));
    painter.setPen(QPen(QColor(0, 0, 0, 64), 1));
    painter.drawEllipse(QRectF(x, (height() - 14) / 2.0, 14, 14));
  }
  void mousePressEvent(QMouseEvent* event) override { changed_(valueAt(event->position().x(), width())); }
  // Mouse tracking is off by default, so moves arrive while a button is held. They go on when the
  // pointer leaves the widget, and valueAt then holds the value at 0 or 1.
  void mouseMoveEvent(QMouseEvent* event) override { changed_(valueAt(event->position().x(), width())); }

private:
  std::function<QLinearGradient(double)> gradient_;
  std::function<double()> value_;
  std::function<void(double)> changed_;
};

} // namespace

// ---------------------------------------------------------------- ToolbarButton

ToolbarButton::ToolbarButton(std::string symbol, const QString& help, double symbolSize, QWidget* parent)
    : QAbstractButton(parent), symbol_(std::move(symbol)), symbolSize_(symbolSize) {
  setToolTip(help);
  // The identifier is made from the help text, so a new tooltip also renames the button for
  // whatever looks it up.
  ax(this, "compose.format." + AX::slug(help), help);
  setFixedSize(28, 26);
  setCursor(Qt::PointingHandCursor);
  // Colours are looked up while painting, so a repaint is all a theme change needs.
  connect(&Theme::shared(), &Theme::changed, this, qOverload<>(&QWidget::update));
}

void ToolbarButton::setOn(bool on) {
  // refresh passes the state in on every change of the controller; an unchanged one ends here
  // without a repaint.
  if (on_ == on) return;
  on_ = on;
  setAccessibleDescription(on ? "selected" : "");
  update();
}

void ToolbarButton::setSymbol(std::string symbol) {
  symbol_ = std::move(symbol);
  update();
}

// Repeats the size fixed in the constructor or set later by the owner, as for the wider lists
// button.
QSize ToolbarButton::sizeHint() const { return {width(), height()}; }

void ToolbarButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  if (on_) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::shared().color(DS::tint));
    painter.drawRoundedRect(rect(), 6, 6);
  }
  const QColor color = Theme::shared().color(on_ ? DS::teal : DS::avatarFg);
  // Centred in the button: a 12.5 px symbol in 28 x 26 starts at 7.75, 6.75.
  const QRectF symbol((width() - symbolSize_) / 2.0, (height() - symbolSize_) / 2.0, symbolSize_, symbolSize_);
  Icons::paint(painter, symbol_, color, symbol);
}

// ---------------------------------------------------------------- TextColorPopover

const std::array<uint32_t, 18>& TextColorPopover::presets() {
  // The order is the order on screen, six to a row, and refreshSwatches pairs buttons with these
  // values by index.
  static const std::array<uint32_t, 18> values = {0x1D1D1F, 0x48484A, 0x6E6E73, 0x8E8E93, 0xC7C7CC, 0xFFFFFF,
                                                  0xC2392B, 0xE8590C, 0xF5B301, 0x2F9E44, 0x003F47, 0x1C7ED6,
                                                  0x7048E8, 0xC2255C, 0x8FC3C8, 0x9C6B2F, 0x1F7A55, 0x862E9C};
  return values;
}

QString TextColorPopover::hexOf(const QColor& color) {
  // An invalid colour counts as black and gives "000000".
  const QColor rgb = color.isValid() ? color.toRgb() : QColor(0, 0, 0);
  // Rounded rather than cut off, since a channel held as a fraction can come out just under its
  // whole number: 27.9999 has to give 1C, not 1B.
  auto channel = [](double value) { return static_cast<int>(std::lround(value * 255.0)); };
  return QString::asprintf("%02X%02X%02X", channel(rgb.redF()), channel(rgb.greenF()), channel(rgb.blueF()));
}

TextColorPopover::TextColorPopover(QColor current, std::function<void(QColor)> onPick, std::function<void()> onReset,
                                   QWidget* parent)
    : QFrame(parent, Qt::Popup), current_(std::move(current)), onPick_(std::move(onPick)), onReset_(std::move(onReset)) {
  setObjectName("compose.format.colourPopover");
  setFixedWidth(220);
  // The dots of the object name are escaped because a style sheet would read them as class
  // selectors. Naming the object also keeps this border off the child frames and labels, which are
  // QFrames too.
  setStyleSheet(QString("QFrame#compose\\.format\\.colourPopover { background: %1; border: 1px solid %2; border-radius: 10px; }")
                    .arg(css(DS::card), css(DS::cardBorder)));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(14, 14, 14, 14);
  column->setSpacing(12);
  auto* grid = new QGridLayout();
  grid->setSpacing(6);
  for (std::size_t i = 0; i < presets().size(); ++i) {
    const uint32_t value = presets()[i];
    auto* swatch = new QPushButton(this);
    swatch->setFixedSize(30, 30);
    swatch->setObjectName("compose.format.swatch." + QString::asprintf("%06X", value));
    connect(swatch, &QPushButton::clicked, this, [this, value] { pickSwatch(value); });
    // Row and column come from the index: swatch 7 goes to row 1, column 1.
    grid->addWidget(swatch, static_cast<int>(i / 6), static_cast<int>(i % 6));
    swatches_.push_back(swatch);
  }
  column->addLayout(grid);
  auto* rule = new QFrame(this);
  rule->setFixedHeight(1);
  rule->setStyleSheet(QString("background: %1;").arg(css(DS::hairline)));
  column->addWidget(rule);
  auto* caption = new QLabel("Custom", this);
  caption->setFont(Theme::font(11.5, DSFontWeight::medium));
  caption->setStyleSheet(QString("color: %1;").arg(css(DS::text3)));
  column->addWidget(caption);
  const char* labels[] = {"Hue", "Sat", "Bri"};
  for (int which = 0; which < 3; ++which) {
    auto* row = new QHBoxLayout();
    row->setSpacing(8);
    auto* label = new QLabel(labels[which], this);
    label->setFixedWidth(24);
    label->setFont(Theme::font(11.5));
    label->setStyleSheet(QString("color: %1;").arg(css(DS::text3)));
    row->addWidget(label);
    // Runs at each paint and reads the members then, so the saturation and brightness tracks show
    // the colours that the other sliders currently allow. `value` below works the same way for the
    // knob.
    auto gradient = [this, which](double width) {
      QLinearGradient g(0, 0, width, 0);
      if (which == 0) {
        // Seven stops, 60 degrees apart: k = 2 is hue 1/3, green, and k = 4 is hue 2/3, blue. The
        // last stop is held just under 1 and comes out as red, like the first.
        for (int k = 0; k <= 6; ++k) g.setColorAt(k / 6.0, QColor::fromHsvF(std::min(k / 6.0, 0.9999), 1, 1));
      } else if (which == 1) {
        g.setColorAt(0, QColor::fromHsvF(hue_, 0, bri_));
        g.setColorAt(1, QColor::fromHsvF(hue_, 1, bri_));
      } else {
        g.setColorAt(0, Qt::black);
        g.setColorAt(1, QColor::fromHsvF(hue_, sat_, 1));
      }
      return g;
    };
    auto value = [this, which] { return which == 0 ? hue_ : which == 1 ? sat_ : bri_; };
    auto* track = new SliderTrack(gradient, value, [this, which](double v) { setSlider(which, v); }, this);
    track->setObjectName(QString("compose.format.slider.%1").arg(QString(labels[which]).toLower()));
    sliders_[static_cast<std::size_t>(which)] = track;
    row->addWidget(track, 1);
    column->addLayout(row);
  }
  auto* hexRow = new QHBoxLayout();
  hexRow->setSpacing(8);
  preview_ = new QFrame(this);
  preview_->setFixedSize(26, 26);
  hexRow->addWidget(preview_);
  auto* hash = new QLabel("#", this);
  hash->setStyleSheet(QString("color: %1;").arg(css(DS::text3)));
  hexRow->addWidget(hash);
  hexField_ = new QLineEdit(this);
  hexField_->setPlaceholderText("RRGGBB");
  hexField_->setFixedHeight(26);
  ax(hexField_, "compose.format.colourHex", "Colour hex value");
  connect(hexField_, &QLineEdit::returnPressed, this, &TextColorPopover::applyHex);
  hexRow->addWidget(hexField_, 1);
  auto* apply = new QPushButton("Apply", this);
  apply->setObjectName("compose.format.colourApply");
  apply->setStyleSheet(QString("QPushButton { color: %1; background: %2; border: none; border-radius: 13px; padding: 0 10px; "
                               "min-height: 26px; }")
                           .arg(css(DS::onAccent), css(DS::tealFill)));
  connect(apply, &QPushButton::clicked, this, &TextColorPopover::applyHex);
  hexRow->addWidget(apply);
  column->addLayout(hexRow);
  auto* reset = new QPushButton("Reset to default", this);
  reset->setObjectName("compose.format.colourReset");
  reset->setIcon(Icons::icon("arrow.counterclockwise", Theme::shared().color(DS::text2), 11));
  reset->setStyleSheet(QString("QPushButton { color: %1; background: %2; border: none; border-radius: 6px; min-height: 28px; }")
                           .arg(css(DS::text2), css(DS::fieldFill)));
  // Reset closes the popover, unlike a pick, which leaves it open for further changes.
  connect(reset, &QPushButton::clicked, this, [this] {
    if (onReset_) onReset_();
    close();
  });
  column->addWidget(reset);
  // Has to come last: it fills the hex field and styles the swatches and the preview, so all of
  // them must exist.
  load(current_);
}

QColor TextColorPopover::mixed() const { return QColor::fromHsvF(hue_, sat_, bri_); }

void TextColorPopover::refreshSwatches() {
  const QString currentHex = hexOf(current_);
  for (std::size_t i = 0; i < swatches_.size(); ++i) {
    // The presets carry no alpha. This QColor constructor ignores the alpha byte and makes the
    // colour opaque.
    const QColor color(QRgb(presets()[i]));
    // Compared as hex text, so colours count as equal when their rounded 8-bit channels agree,
    // however they are stored.
    const bool marked = hexOf(color) == currentHex;
    swatches_[i]->setStyleSheet(QString("QPushButton { background: %1; border: 1px solid %2; border-radius: 12px; margin: 3px; "
                                        "outline: %3; }")
                                    .arg(color.name(), css(DS::hairline), marked ? "2px solid " + css(DS::teal) : "none"));
    swatches_[i]->setAccessibleDescription(marked ? "selected" : "");
  }
  preview_->setStyleSheet(QString("background: %1; border: 1px solid %2; border-radius: 6px;").arg(mixed().name(), css(DS::hairline)));
  // All three are repainted, not just the one dragged, because a new hue also changes the
  // gradients of saturation and brightness.
  for (QWidget* slider : sliders_) {
    if (slider) slider->update();
  }
}

void TextColorPopover::load(const QColor& color) {
  const QColor rgb = color.isValid() ? color.toRgb() : QColor(0, 0, 0);
  float h = 0, s = 0, v = 0;
  rgb.getHsvF(&h, &s, &v);
  // Greys, black and white have no hue and Qt reports -1 for them, which fromHsvF would refuse.
  // White is therefore loaded as hue 0, saturation 0, brightness 1.
  hue_ = h < 0 ? 0 : h;
  sat_ = s;
  bri_ = v;
  hexField_->setText(hexOf(color));
  refreshSwatches();
}

// Leaves the three slider values as they are instead of going through load. Converting back from
// RGB would lose them: at brightness 0 the colour is black, load would set hue and saturation to
// 0, and raising the brightness again would give grey instead of the former colour.
void TextColorPopover::commitCustom() {
  const QColor color = mixed();
  hexField_->setText(hexOf(color));
  refreshSwatches();
  if (onPick_) onPick_(color);
}

void TextColorPopover::setSlider(int which, double value) {
  if (which == 0) hue_ = value;
  else if (which == 1) sat_ = value;
  else bri_ = value;
  // Runs for every step of a drag, so onPick_ is called continuously and has to be cheap enough
  // for that.
  commitCustom();
}

void TextColorPopover::applyHex() {
  // Hash signs and spaces are taken off both ends, in any order, so "# 1c7ed6 " is read as
  // "1C7ED6".
  QString text = hexField_->text();
  while (text.startsWith('#') || text.startsWith(' ')) text.remove(0, 1);
  while (text.endsWith('#') || text.endsWith(' ')) text.chop(1);
  text = text.toUpper();
  bool ok = false;
  // Exactly six characters are needed. For a short form such as "FFF" toUInt is not called, `ok`
  // stays false, and the field goes back to the colour of the sliders without a pick being
  // reported.
  const uint value = text.size() == 6 ? text.toUInt(&ok, 16) : 0;
  if (!ok) {
    hexField_->setText(hexOf(mixed()));
    return;
  }
  const QColor color(QRgb(0xFF000000u | value));
  // Moves the sliders to the typed colour and writes the field in its normal form before the pick
  // is reported.
  load(color);
  if (onPick_) onPick_(color);
}

void TextColorPopover::pickSwatch(uint32_t value) {
  const QColor color(QRgb(0xFF000000u | value));
  load(color);
  if (onPick_) onPick_(color);
}

// ---------------------------------------------------------------- FormattingToolbar

double FormattingToolbar::steppedSize(double size, int step) { return std::clamp(size + step, 8.0, 72.0); }

// Rounds for display only; the controller keeps the fraction. A size of 14.5 shows as 15, and the
// next step up goes to 15.5.
QString FormattingToolbar::sizeText(double size) { return QString::number(std::lround(size)); }

// For buttons that act once and have no lasting state. The toolbar is the parent for now; adding
// the button to a layout moves it to that layout's widget, as with the two size buttons.
ToolbarButton* FormattingToolbar::bar(const std::string& symbol, const QString& help, std::function<void()> action) {
  auto* button = new ToolbarButton(symbol, help, 12.5, this);
  connect(button, &QAbstractButton::clicked, this, [action] { action(); });
  return button;
}

// For buttons that refresh marks as on. The button is not made checkable: a click just runs the
// action, and the mark follows from the controller's state.
ToolbarButton* FormattingToolbar::toggle(const std::string& symbol, const QString& help, std::function<void()> action) {
  auto* button = new ToolbarButton(symbol, help, 13, this);
  connect(button, &QAbstractButton::clicked, this, [action] { action(); });
  return button;
}

FormattingToolbar::FormattingToolbar(RichTextController& rt, QWidget* parent) : QFrame(parent), rt_(&rt) {
  axContainer(this, "compose.formatting", "Formatting toolbar");
  keepStyleSheet(this, [] {
    return QString("QFrame#compose\\.formatting { background: %1; border-top: 1px solid %2; border-bottom: 1px solid %2; }")
        .arg(css(DS::tintSoft), css(DS::rowDivider));
  });
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(16, 6, 16, 6);
  row->setSpacing(4);
  // Copied into the handlers below. It turns null when the controller is deleted, which the
  // toolbar may outlive.
  QPointer<RichTextController> controller(&rt);

  styleMenu_ = new QToolButton(this);
  ax(styleMenu_, "compose.format.paragraphStyle", "Paragraph style");
  styleMenu_->setToolTip("Paragraph style");
  styleMenu_->setPopupMode(QToolButton::InstantPopup);
  styleMenu_->setFixedHeight(26);
  auto* styles = new QMenu(styleMenu_);
  for (RichParagraphStyle style : {RichParagraphStyle::body, RichParagraphStyle::heading, RichParagraphStyle::subheading}) {
    // The length is passed along with the pointer, so the text need not end in a null character.
    QAction* item = styles->addAction(QString::fromUtf8(toString(style).data(), static_cast<qsizetype>(toString(style).size())));
    connect(item, &QAction::triggered, this, [controller, style] {
      if (controller) controller->applyStyle(style);
    });
  }
  styleMenu_->setMenu(styles);
  row->addWidget(styleMenu_);
  row->addWidget(divider(this));

  auto* sizeGroup = new QWidget(this);
  sizeGroup->setToolTip("Font size");
  auto* sizeRow = new QHBoxLayout(sizeGroup);
  sizeRow->setContentsMargins(0, 0, 0, 0);
  sizeRow->setSpacing(0);
  sizeRow->addWidget(bar("minus", "Smaller", [controller] {
    // The size is read at the click, not when the button is made, so repeated clicks go on from
    // the current size. steppedSize stops at 8 and 72: from 8.5 a step down gives 8, and further
    // clicks stay there.
    if (controller) controller->setSize(steppedSize(controller->size, -1));
  }));
  sizeLabel_ = new QLabel(sizeGroup);
  sizeLabel_->setFixedWidth(24);
  sizeLabel_->setAlignment(Qt::AlignCenter);
  sizeLabel_->setObjectName("compose.format.size");
  sizeRow->addWidget(sizeLabel_);
  sizeRow->addWidget(bar("plus", "Larger", [controller] {
    if (controller) controller->setSize(steppedSize(controller->size, 1));
  }));
  row->addWidget(sizeGroup);

  auto* colour = new QPushButton(this);
  ax(colour, "compose.format.textColour", "Text colour");
  colour->setToolTip("Text colour");
  colour->setFixedSize(34, 26);
  colour->setFlat(true);
  connect(colour, &QPushButton::clicked, this, &FormattingToolbar::openColorPopover);
  colorButton_ = colour;
  row->addWidget(colour);
  row->addWidget(divider(this));

  bold_ = toggle("bold", "Bold", [controller] {
    if (controller) controller->toggleTrait(RichTextController::boldMask);
  });
  italic_ = toggle("italic", "Italic", [controller] {
    if (controller) controller->toggleTrait(RichTextController::italicMask);
  });
  underline_ = toggle("underline", "Underline", [controller] {
    if (controller) controller->toggleUnderline();
  });
  strike_ = toggle("strikethrough", "Strikethrough", [controller] {
    if (controller) controller->toggleStrike();
  });
  // Their places in the row come from this loop; creating the buttons above did not put them in
  // the layout.
  for (auto* button : {bold_, italic_, underline_, strike_}) row->addWidget(button);
  row->addWidget(divider(this));

  lists_ = new ToolbarButton("list.bullet", "Lists", 13, this);
  lists_->setFixedSize(30, 26);
  ax(lists_, "compose.format.lists", "Lists");
  auto* listMenu = new QMenu(lists_);
  const std::pair<const char*, RichListKind> kinds[] = {
      {"Bulleted list", RichListKind::bullets}, {"Numbered list", RichListKind::numbers}, {"No list", RichListKind::none}};
  for (const auto& [label, kind] : kinds) {
    QAction* item = listMenu->addAction(label);
    // A copy for the handler, which runs long after the loop and the local `kinds` array have
    // ended.
    const RichListKind chosen = kind;
    connect(item, &QAction::triggered, this, [controller, chosen] {
      if (controller) controller->setList(chosen);
    });
  }
  // Opens the menu at the button's lower left corner. popup returns at once, so the click handler
  // does not wait for a choice; that arrives through the actions' triggered signals.
  connect(lists_, &QAbstractButton::clicked, this, [this, listMenu] { listMenu->popup(lists_->mapToGlobal(QPoint(0, lists_->height()))); });
  row->addWidget(lists_);
  row->addWidget(bar("decrease.indent", "Outdent", [controller] {
    if (controller) controller->indent(-1);
  }));
  row->addWidget(bar("increase.indent", "Indent", [controller] {
    if (controller) controller->indent(1);
  }));
  row->addWidget(divider(this));
  auto* link = new ToolbarButton("link", "Link", 12.5, this);
  connect(link, &QAbstractButton::clicked, this, &FormattingToolbar::openLinkPopover);
  row->addWidget(link);
  row->addStretch(1);

  connect(&rt, &RichTextController::changed, this, &FormattingToolbar::refresh);
  // The label colours and the picture on the colour button are fixed when refresh makes them, so a
  // theme change has to make them again.
  connect(&Theme::shared(), &Theme::changed, this, &FormattingToolbar::refresh);
  // The first fill comes after all controls are made, since refresh uses them without checking for
  // null.
  refresh();
}

void FormattingToolbar::refresh() {
  // The theme's signal goes on after the controller is gone, so this can be reached without one;
  // the controls then keep their last look.
  if (!rt_) return;
  styleMenu_->setText(QString::fromUtf8(toString(rt_->style).data(), static_cast<qsizetype>(toString(rt_->style).size())) +
                      QString::fromUtf8("  \u2195"));
  // The menu's own arrow is hidden because the text already ends in one.
  styleMenu_->setStyleSheet(QString("QToolButton { color: %1; background: %2; border: none; border-radius: 6px; padding: 0 8px; }"
                                    "QToolButton::menu-indicator { image: none; }")
                                .arg(css(DS::text), css(DS::fieldFill)));
  sizeLabel_->setText(sizeText(rt_->size));
  sizeLabel_->setStyleSheet(QString("color: %1;").arg(css(DS::text)));
  bold_->setOn(rt_->bold);
  italic_->setOn(rt_->italic);
  underline_->setOn(rt_->underline);
  strike_->setOn(rt_->strike);
  // The button is on for either kind of list; the symbol shows which. Without a list it falls back
  // to the bullet symbol, unmarked.
  lists_->setOn(rt_->listKind != RichListKind::none);
  lists_->setSymbol(rt_->listKind == RichListKind::numbers ? "list.number" : "list.bullet");
  QPixmap face(34, 26);
  face.fill(Qt::transparent);
  {
    // The painter is confined to this block so that it has ended before the pixmap is copied into
    // the icon.
    QPainter painter(&face);
    painter.setRenderHint(QPainter::Antialiasing);
    Icons::paint(painter, "textformat", Theme::shared().color(DS::avatarFg), QRectF(10.5, 3, 13, 13));
    painter.setPen(Qt::NoPen);
    // The bar under the letter shows the text colour. When the controller gives no valid colour,
    // the theme's text colour stands in for it.
    painter.setBrush(rt_->color.isValid() ? rt_->color : Theme::shared().color(DS::text));
    painter.drawRoundedRect(QRectF(10, 18, 14, 3), 1.5, 1.5);
  }
  colorButton_->setIcon(QIcon(face));
  colorButton_->setIconSize(QSize(34, 26));
}

void FormattingToolbar::openColorPopover() {
  if (!rt_) return;
  QPointer<RichTextController> controller = rt_;
  // Closing only hides the popover, so the previous one may still exist. It is deleted here, and a
  // new one starts from the colour the controller has now.
  delete colorPopover_;
  colorPopover_ = new TextColorPopover(
      rt_->color,
      [controller](QColor color) {
        // Called for each pick, including every step of a slider drag, so the text changes while
        // the popover stays open.
        if (controller) controller->setAttribute(QTextFormat::ForegroundBrush, QVariant(QBrush(color)));
      },
      [controller] {
        // Reset sets the base colour as an explicit brush; it does not take the attribute away.
        if (controller) controller->setAttribute(QTextFormat::ForegroundBrush, QVariant(QBrush(RichFormat::baseColor())));
      },
      this);
  colorPopover_->move(colorButton_->mapToGlobal(QPoint(0, colorButton_->height())));
  colorPopover_->show();
}

void FormattingToolbar::openLinkPopover() {
  if (!rt_) return;
  QPointer<RichTextController> controller = rt_;
  // As with the colours, each opening makes a new popover, so the field and the error label start
  // afresh.
  delete linkPopover_;
  linkPopover_ = new QFrame(this, Qt::Popup);
  linkPopover_->setObjectName("compose.format.linkPopover");
  auto* column = new QVBoxLayout(linkPopover_);
  column->setContentsMargins(14, 14, 14, 14);
  column->setSpacing(10);
  auto* caption = new QLabel("Link address", linkPopover_);
  caption->setFont(Theme::font(11.5, DSFontWeight::medium));
  column->addWidget(caption);
  auto* field = new QLineEdit(linkPopover_);
  field->setFixedWidth(260);
  field->setPlaceholderText("https://www.example.com");
  // Starts with the current link, or empty where there is none.
  field->setText(QString::fromStdString(rt_->currentLink().value_or("")));
  ax(field, "compose.format.linkURL", "Link address");
  column->addWidget(field);
  auto* error = new QLabel("Use an http, https or mailto address.", linkPopover_);
  error->setObjectName("compose.format.linkError");
  error->setStyleSheet(QString("color: %1;").arg(css(DS::error)));
  error->hide();
  column->addWidget(error);
  auto* buttons = new QHBoxLayout();
  auto* remove = new QPushButton("Remove", linkPopover_);
  ax(remove, "compose.format.linkRemove", "Remove link");
  remove->setToolTip("Remove link");
  auto* apply = new QPushButton("Apply", linkPopover_);
  ax(apply, "compose.format.linkApply", "Apply link");
  apply->setToolTip("Apply link");
  buttons->addWidget(remove);
  buttons->addStretch(1);
  buttons->addWidget(apply);
  column->addLayout(buttons);
  // A weak pointer for the handlers, because the popover can be replaced by a later opening.
  QPointer<QFrame> popover = linkPopover_;
  connect(remove, &QPushButton::clicked, this, [controller, popover] {
    // No value means no link: this removes it, whatever the field holds.
    if (controller) controller->setLink(std::nullopt);
    if (popover) popover->close();
  });
  // Shared by the Apply button and the Return key. `field` and `error` are captured as plain
  // pointers because both senders are children of the same popover: when it is deleted, the
  // connections end with it.
  auto doApply = [controller, popover, field, error] {
    // setLink's result decides. If it accepts the address the popover closes; if it refuses, the
    // popover stays open with the typed text and shows the error for another try.
    if (controller && controller->setLink(field->text().toStdString())) {
      if (popover) popover->close();
    } else {
      error->show();
    }
  };
  connect(apply, &QPushButton::clicked, this, doApply);
  connect(field, &QLineEdit::returnPressed, this, doApply);
  // Placed from the toolbar, not from the link button: the popover's left edge starts at the
  // middle of the toolbar's lower edge.
  linkPopover_->move(mapToGlobal(QPoint(width() / 2, height())));
  linkPopover_->show();
}

} // namespace brisvane
