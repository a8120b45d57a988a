#include "AI/AnswerText.h"
#include "AI/AnswerTextBytes.h"

#include "Kit/Theme.h"
#include "MainWindow/ListArrowKeys.h"
#include "Support/Text/Unicode.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDrag>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <functional>

namespace brisvane {

using namespace answerbytes;

namespace {

/// Laid-out pieces kept for painting and pointing: a screenful of text is a few pieces, and a
/// long piece laid out holds some hundred bytes a character.
constexpr std::size_t laidKept = 8;
/// How many widths a layout asked the height of are remembered (a layout asks at a few: with and
/// without a scroll bar, say).
constexpr std::size_t askedKept = 3;
/// A text up to this many characters is measured again at once after a change of width (as is a
/// new part up to it); a longer one in slices between events, so the window never freezes.
constexpr qsizetype measureAtOnce = 64 << 10;
/// The characters measured in one slice: some ten milliseconds of laying out on a busy machine.
constexpr qsizetype measureSlice = 16 << 10;
/// How often a selection dragged beyond the scroll area scrolls it, in milliseconds.
constexpr int autoScrollInterval = 50;

/// The direction a paragraph is set in: that of its first strong character, else the
/// application's (as a text document decides it for a block of its own).
Qt::LayoutDirection directionOf(const QString& text) {
  for (QChar c : text) {
    switch (c.direction()) {
    case QChar::DirL: return Qt::LeftToRight;
    case QChar::DirR:
    case QChar::DirAL: return Qt::RightToLeft;
    default: break;
    }
  }
  return QGuiApplication::layoutDirection();
}

} // namespace

AnswerText::AnswerText(Source source, double points, double lineSpacing, const zarodido::DSColor& color, QWidget* parent)
    : QWidget(parent), lineSpacing_(lineSpacing), color_(color), source_(std::move(source)) {
  static const bool spokenInstalled = (QAccessible::installFactory(spokenFor), true);
  (void)spokenInstalled;
  setFont(Theme::font(points));
  setFocusPolicy(Qt::StrongFocus);
  setProperty(ListArrowKeys::takesTypedKeys, true);
  setCursor(Qt::IBeamCursor);
  // As tall as its text at the width a layout gives it (heightForWidth): a height policy that may
  // grow, since one that may not would hold the widget at the height of its last width.
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  connect(&Theme::shared(), &Theme::changed, this, qOverload<>(&QWidget::update));
  reload();
}

AnswerText::~AnswerText() = default;

std::function<void(QAccessibleEvent&)>& AnswerText::readerNotices() {
  static std::function<void(QAccessibleEvent&)> notices;
  return notices;
}

bool AnswerText::readersListen() { return readerNotices() || QAccessible::isActive(); }

void AnswerText::tell(QAccessibleEvent& notice) {
  if (readerNotices()) {
    readerNotices()(notice);
  } else {
    QAccessible::updateAccessibility(&notice);
  }
}

std::string_view AnswerText::shown() const {
  const std::string_view text = source_();
  return text.substr(0, std::min(text.size(), static_cast<std::size_t>(seen_)));
}

void AnswerText::reload() {
  forgetAsked();
  seen_ = blankPrefix_ = 0;
  countedTo_ = countedUnits_ = 0;
  laid_.clear();
  pieces_.assign(1, Piece{0, 0, 0, 0});
  anchor_ = position_ = 0;
  measuredWidth_ = width();
  pieces_[0].height = static_cast<float>(measure(0));
  stale_ = pieces_.size();
  slices_.stop();
  fitHeight();
  update();
  extend();
}

void AnswerText::extend() {
  const std::string_view text = source_();
  const auto from = std::min(seen_, static_cast<qsizetype>(text.size()));
  if (static_cast<qsizetype>(text.size()) <= from) return;
  if (blankPrefix_ == seen_) {
    // Still only white space so far: what trimming will drop grows with it.
    const std::string_view added = text.substr(static_cast<std::size_t>(from));
    const std::string_view kept = zarodido::text::trimmedView(added, zarodido::text::isWhiteSpaceOrLineBreak);
    blankPrefix_ = from + (kept.empty() ? static_cast<qsizetype>(added.size()) : kept.data() - added.data());
  }
  seen_ = static_cast<qsizetype>(text.size());
  forgetAsked();
  const std::size_t first = pieceAt(from);
  repiece(first);
  if (readersListen()) {
    // The running count reaches at most the old end, so this counts only the last few bytes.
    QAccessibleTextInsertEvent inserted(this, static_cast<int>(units(from)), plain(from, seen_));
    tell(inserted);
    // Kept only while someone listens: a long text shown at once is not walked for it.
    advanceCount();
  }
  fitHeight();
  update(QRect(0, static_cast<int>(std::floor(pieces_[first].top)), width(), height()));
}

void AnswerText::trimmed() {
  const auto size = static_cast<qsizetype>(source_().size());
  const qsizetype front = blankPrefix_;
  if (front == seen_ || size == 0 || size > seen_ - front) {
    // All of it was blank, or the source is not what trimming would have left: shown afresh.
    reload();
    return;
  }
  const qsizetype back = front + size;
  forgetAsked();
  // The text moved under the running count: it starts again.
  countedTo_ = countedUnits_ = 0;
  // Counting walks the whole text: only for the notices, and only while someone listens.
  const bool listen = readersListen();
  const int removedFront = listen ? static_cast<int>(units(front)) : 0;
  const int removedBack = listen ? static_cast<int>(units(seen_) - units(back)) : 0;
  // The last piece keeps what is left of its text and pieces after it go; then the same at the
  // front. The text itself is already trimmed: only the index follows.
  pieces_.resize(pieceAt(back - 1) + 1);
  const std::size_t first = pieceAt(front);
  pieces_.erase(pieces_.begin(), pieces_.begin() + static_cast<std::ptrdiff_t>(first));
  for (Piece& piece : pieces_) piece.start -= front;
  pieces_.front().start = 0;
  pieces_.front().gap = 0;
  seen_ = size;
  blankPrefix_ = 0;
  anchor_ = std::clamp<qsizetype>(anchor_ - front, 0, seen_);
  position_ = std::clamp<qsizetype>(position_ - front, 0, seen_);
  laid_.clear();
  pieces_.front().height = static_cast<float>(measure(0));
  repiece(pieces_.size() - 1);
  retop(0);
  if (listen) {
    advanceCount();
    QAccessibleTextRemoveEvent tail(this, static_cast<int>(units(seen_)), QString(removedBack, ' '));
    tell(tail);
    QAccessibleTextRemoveEvent head(this, 0, QString(removedFront, ' '));
    tell(head);
  }
  fitHeight();
  update();
}

QString AnswerText::plain(qsizetype from, qsizetype to) const {
  const std::string_view text = shown();
  to = std::clamp<qsizetype>(to, 0, static_cast<qsizetype>(text.size()));
  from = std::clamp<qsizetype>(from, 0, to);
  QString out;
  out.reserve(to - from);
  for (qsizetype at = from; at < to;) {
    const auto [end, length] = nextBreak(text.substr(0, static_cast<std::size_t>(to)), at);
    out += decoded(text.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(end - at)));
    if (length == 0) break;
    out += QChar('\n');
    at = end + length;
  }
  return out;
}

QString AnswerText::text() const { return plain(0, seen_); }

qsizetype AnswerText::units(qsizetype offset) const {
  const std::string_view text = shown();
  offset = std::clamp<qsizetype>(offset, 0, static_cast<qsizetype>(text.size()));
  // The first `offset` bytes are walked as a text of their own, so a character cut by `offset`
  // counts as its bytes; the running count's characters all end before it.
  const Units from = offset >= countedTo_ ? Units{countedTo_, countedUnits_} : Units{};
  return countUnits(text.substr(0, static_cast<std::size_t>(offset)), from, offset).units;
}

void AnswerText::advanceCount() {
  const std::string_view text = shown();
  if (countedTo_ > static_cast<qsizetype>(text.size())) countedTo_ = countedUnits_ = 0;
  // A character that starts at least four bytes before the end is whole: no byte that comes later
  // changes it, nor where the next one starts.
  const Units counted = countUnits(text, Units{countedTo_, countedUnits_}, static_cast<qsizetype>(text.size()) - 3);
  countedTo_ = counted.at;
  countedUnits_ = counted.units;
}

qsizetype AnswerText::offsetOfUnits(qsizetype units) const {
  const std::string_view text = shown();
  const auto size = static_cast<qsizetype>(text.size());
  qsizetype at = 0;
  for (qsizetype seen = 0; at < size && seen < units; ++seen) {
    if (const qsizetype length = breakAt(text, at); length > 0) {
      at += length;
    } else {
      const Character c = characterAt(text, at);
      seen += c.units - 1;
      at += c.bytes;
    }
  }
  return std::min(at, size);
}

QString AnswerText::selectedText() const {
  const auto [from, to] = std::minmax(anchor_, position_);
  return plain(from, to);
}

void AnswerText::selectAll() { setSelection(0, seen_); }

void AnswerText::copy() const {
  if (anchor_ == position_) return;
  auto* data = new QMimeData();
  data->setText(selectedText());
  QApplication::clipboard()->setMimeData(data);
}

void AnswerText::setSelection(qsizetype anchor, qsizetype position) {
  anchor_ = std::clamp<qsizetype>(anchor, 0, seen_);
  position_ = std::clamp<qsizetype>(position, 0, seen_);
  selectionChanged();
}

void AnswerText::moveCursor(qsizetype position, bool extend) {
  position_ = std::clamp<qsizetype>(position, 0, seen_);
  if (!extend) anchor_ = position_;
  selectionChanged();
}

void AnswerText::selectionChanged() {
  if (hasFocus()) {
    // The caret shows at once after a move and blinks from there.
    caretShown_ = true;
    if (QApplication::cursorFlashTime() > 0) blink_.start(QApplication::cursorFlashTime() / 2, this);
  }
  if (readersListen()) {
    const auto [from, to] = std::minmax(anchor_, position_);
    QAccessibleTextSelectionEvent selection(this, static_cast<int>(units(from)), static_cast<int>(units(to)));
    selection.setCursorPosition(static_cast<int>(units(position_)));
    tell(selection);
  }
  update();
}

// ---- Pieces and their heights ----

qsizetype AnswerText::pieceEnd(std::size_t index) const {
  return pieceEnd(index, static_cast<qsizetype>(shown().size()));
}

qsizetype AnswerText::pieceEnd(std::size_t index, qsizetype shownSize) const {
  if (index + 1 >= pieces_.size()) return shownSize;
  const Piece& next = pieces_[index + 1];
  return std::clamp<qsizetype>(next.start - next.gap, 0, shownSize);
}

std::size_t AnswerText::pieceAt(qsizetype offset) const {
  const auto after = std::upper_bound(pieces_.begin(), pieces_.end(), offset,
                                      [](qsizetype at, const Piece& piece) { return at < piece.start; });
  return after == pieces_.begin() ? 0 : static_cast<std::size_t>(after - pieces_.begin()) - 1;
}

std::size_t AnswerText::pieceAtY(double y) const {
  const auto after = std::upper_bound(pieces_.begin(), pieces_.end(), y,
                                      [](double at, const Piece& piece) { return at < piece.top; });
  return after == pieces_.begin() ? 0 : static_cast<std::size_t>(after - pieces_.begin()) - 1;
}

std::size_t AnswerText::paragraphStart(std::size_t index) const {
  while (index > 0 && pieces_[index].gap == 0) --index;
  return index;
}

std::size_t AnswerText::paragraphEnd(std::size_t index) const {
  while (index + 1 < pieces_.size() && pieces_[index + 1].gap == 0) ++index;
  return index;
}

double AnswerText::totalHeight() const { return pieces_.back().top + pieces_.back().height; }

int AnswerText::local(std::size_t index, qsizetype offset) const {
  const std::string_view text = shown();
  const qsizetype start = std::min(pieces_[index].start, static_cast<qsizetype>(text.size()));
  const qsizetype end = std::clamp(offset, start, std::max(start, pieceEnd(index)));
  return static_cast<int>(utf16Units(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start))));
}

qsizetype AnswerText::offsetOf(std::size_t index, int position) const {
  const std::string_view text = shown();
  const qsizetype start = std::min(pieces_[index].start, static_cast<qsizetype>(text.size()));
  const qsizetype end = std::max(start, std::min(pieceEnd(index), static_cast<qsizetype>(text.size())));
  const std::string_view bytes = text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
  return std::min(start + bytesOfUnits(bytes, std::max(position, 0)), pieceEnd(index));
}

void AnswerText::repiece(std::size_t from) {
  forget(from);
  const std::string_view text = shown();
  const auto size = static_cast<qsizetype>(text.size());
  qsizetype at = std::min(pieces_[from].start, size);
  unsigned char gap = pieces_[from].gap;
  // A CR that ended the text and the LF that came after it are one line break.
  if (gap == 1 && at > 0 && at < size && text[at - 1] == '\r' && text[at] == '\n') {
    ++at;
    gap = 2;
  }
  // A long new part (a long text shown at once) is measured in slices between events.
  const bool later = size - at > measureAtOnce;
  pieces_.resize(from);
  for (;;) {
    const auto [end, length] = nextBreak(text, at);
    // A long paragraph is cut after the last space in its first `segment` bytes (when it has none
    // there, at a character's start), so that appending lays out at most one piece again.
    while (end - at > segment) {
      qsizetype cut = at + segment - 1;
      while (cut > at && text[cut] != ' ') --cut;
      if (cut > at) {
        ++cut;
      } else {
        cut = at + segment;
        while (cut > at + 1 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
      }
      pieces_.push_back(Piece{0, at, 0, gap});
      at = cut;
      gap = 0;
    }
    pieces_.push_back(Piece{0, at, 0, gap});
    if (length == 0) break;
    at = end + length;
    gap = static_cast<unsigned char>(length);
  }
  const Guess guessed = guess(measuredWidth_);
  const auto shownSize = static_cast<qsizetype>(shown().size());
  for (std::size_t i = from; i < pieces_.size(); ++i)
    pieces_[i].height = static_cast<float>(later ? estimate(i, guessed, shownSize) : measure(i));
  if (later) {
    stale_ = std::min(stale_, from);
    slices_.start(0, this);
  } else if (stale_ >= from) {
    stale_ = pieces_.size();
  }
  retop(from);
}

double AnswerText::spacing() const {
  // The line distance scales with the screen's resolution, as a text document's does.
  return lineSpacing_ * (logicalDpiY() > 0 ? logicalDpiY() / 96.0 : 1.0);
}

AnswerText::Guess AnswerText::guess(int width) const {
  const QFontMetricsF metrics(font());
  return Guess{std::max(1.0, std::floor(std::max(1, width) / std::max(1.0, metrics.averageCharWidth()))),
               std::ceil(metrics.height()) + spacing()};
}

double AnswerText::estimate(std::size_t index, const Guess& guess, qsizetype shownSize) const {
  if (isGap(index, shownSize)) return gapHeight();
  const auto bytes = static_cast<double>(pieceEnd(index, shownSize) - pieces_[index].start);
  return std::max(1.0, std::ceil(bytes / guess.perLine)) * guess.lineHeight;
}

bool AnswerText::isGap(std::size_t index) const {
  return isGap(index, static_cast<qsizetype>(shown().size()));
}

bool AnswerText::isGap(std::size_t index, qsizetype shownSize) const {
  return paragraphGap_ && pieces_[index].gap != 0 && index + 1 < pieces_.size() &&
         pieceEnd(index, shownSize) == pieces_[index].start;
}

void AnswerText::retop(std::size_t from) {
  if (from == 0) pieces_[0].top = 0;
  for (std::size_t i = std::max<std::size_t>(from, 1); i < pieces_.size(); ++i)
    pieces_[i].top = pieces_[i - 1].top + pieces_[i - 1].height;
}

std::unique_ptr<QTextLayout> AnswerText::layOut(std::size_t index, double* height) const {
  return layOutAt(index, measuredWidth_, height);
}

std::unique_ptr<QTextLayout> AnswerText::layOutAt(std::size_t index, int width, double* height) const {
  const std::string_view text = shown();
  const qsizetype start = std::min(pieces_[index].start, static_cast<qsizetype>(text.size()));
  const qsizetype end = std::max(start, pieceEnd(index));
  auto layout = std::make_unique<QTextLayout>(decoded(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start))), font(), this);
  const Qt::LayoutDirection direction = directionOf(layout->text());
  // As a text document sets a paragraph: aligned to its own start, wrapped at words or, for a
  // word wider than the line, anywhere.
  QTextOption option(Qt::AlignAbsolute | (direction == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft));
  option.setTextDirection(direction);
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout->setTextOption(option);
  layout->setCacheEnabled(true);
  // Each line is as tall as its font's whole pixels plus the spacing.
  const double spacing = this->spacing();
  const double lineWidth = std::max(1, width);
  double y = 0;
  layout->beginLayout();
  for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
    line.setLeadingIncluded(true);
    line.setLineWidth(lineWidth);
    line.setPosition(QPointF(0, y));
    y += std::ceil(line.ascent() + line.descent() + line.leading()) + spacing;
  }
  layout->endLayout();
  if (height != nullptr) *height = y;
  return layout;
}

double AnswerText::measure(std::size_t index) const { return measureAt(index, measuredWidth_); }

double AnswerText::measureAt(std::size_t index, int width) const {
  // A blank line between lines of text is the paragraph gap, when there is one.
  if (isGap(index)) return gapHeight();
  ++measurements_;
  double height = 0;
  layOutAt(index, width, &height);
  return height;
}

double AnswerText::gapHeight() const {
  return paragraphGap_.value_or(0) * (logicalDpiY() > 0 ? logicalDpiY() / 96.0 : 1.0);
}

void AnswerText::setParagraphGap(double pixels) {
  forgetAsked();
  paragraphGap_ = pixels;
  measuredWidth_ = -1;
  remeasure();
}

QTextLayout& AnswerText::laidOut(std::size_t index) {
  const auto found = std::find_if(laid_.begin(), laid_.end(), [&](const Laid& laid) { return laid.piece == index; });
  if (found != laid_.end()) {
    std::rotate(found, found + 1, laid_.end());
    return *laid_.back().layout;
  }
  if (laid_.size() >= laidKept) laid_.erase(laid_.begin());
  laid_.push_back(Laid{index, layOut(index)});
  return *laid_.back().layout;
}

void AnswerText::forget(std::size_t from) {
  std::erase_if(laid_, [&](const Laid& laid) { return laid.piece >= from; });
}

int AnswerText::heightOf(double total) const {
  return std::max(static_cast<int>(std::ceil(total)), fontMetrics().height());
}

void AnswerText::fitHeight() {
  const int height = heightOf(totalHeight());
  // Resized at once, so that a view outside a layout is as tall as its text too; a layout that
  // holds it asks heightForWidth again.
  if (height == this->height() && !askAgain_) return;
  askAgain_ = false;
  if (height != this->height()) resize(width(), height);
  updateGeometry();
}

void AnswerText::forgetAsked() {
  asked_.clear();
  askAgain_ = true;
}

std::vector<float> AnswerText::heightsAt(int width, int before) const {
  std::vector<float> heights(pieces_.size());
  if (seen_ <= measureAtOnce) {
    for (std::size_t i = 0; i < pieces_.size(); ++i) heights[i] = static_cast<float>(measureAt(i, width));
    return heights;
  }
  // Until each piece is measured, its height follows the width's change (lines hold about as many
  // characters more or fewer), never under one line; after a change of font, a guess.
  const double scale = static_cast<double>(before) / std::max(1, width);
  const double oneLine = fontMetrics().height();
  const Guess guessed = guess(width);
  const auto shownSize = static_cast<qsizetype>(shown().size());
  for (std::size_t i = 0; i < pieces_.size(); ++i)
    heights[i] = static_cast<float>(isGap(i, shownSize) ? gapHeight()
                                    : before > 0        ? std::max(oneLine, std::round(pieces_[i].height * scale))
                                                        : estimate(i, guessed, shownSize));
  return heights;
}

void AnswerText::remeasure() {
  const int before = measuredWidth_;
  measuredWidth_ = width();
  laid_.clear();
  const auto asked = std::find_if(asked_.begin(), asked_.end(), [&](const Asked& at) { return at.width == measuredWidth_; });
  if (asked != asked_.end() && asked->heights.size() == pieces_.size()) {
    // Measured already, when a layout asked for the height at this width.
    for (std::size_t i = 0; i < pieces_.size(); ++i) pieces_[i].height = asked->heights[i];
  } else {
    const std::vector<float> heights = heightsAt(measuredWidth_, before);
    for (std::size_t i = 0; i < pieces_.size(); ++i) pieces_[i].height = heights[i];
  }
  if (seen_ <= measureAtOnce) {
    stale_ = pieces_.size();
    slices_.stop();
  } else {
    stale_ = 0;
    slices_.start(0, this);
  }
  retop(0);
  fitHeight();
  update();
}

void AnswerText::remeasureSlice() {
  const std::size_t first = stale_;
  qsizetype done = 0;
  while (stale_ < pieces_.size() && done < measureSlice) {
    pieces_[stale_].height = static_cast<float>(measure(stale_));
    done += pieceEnd(stale_) - pieces_[stale_].start + 1;
    ++stale_;
  }
  if (stale_ >= pieces_.size()) slices_.stop();
  // The heights at other widths follow from these.
  forgetAsked();
  retop(first);
  fitHeight();
  update();
}

// ---- Painting ----

void AnswerText::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  painter.setPen(Theme::shared().color(color_));
  const QRect area = event->rect();
  const auto [selectedFrom, selectedTo] = std::minmax(anchor_, position_);
  const QPalette::ColorGroup group = hasFocus() ? QPalette::Active : QPalette::Inactive;
  QTextCharFormat selectedFormat;
  selectedFormat.setBackground(palette().brush(group, QPalette::Highlight));
  selectedFormat.setForeground(palette().brush(group, QPalette::HighlightedText));
  for (std::size_t i = pieceAtY(area.top()); i < pieces_.size() && pieces_[i].top <= area.bottom(); ++i) {
    QTextLayout& layout = laidOut(i);
    QList<QTextLayout::FormatRange> selections;
    if (selectedFrom < pieceEnd(i) && selectedTo > pieces_[i].start) {
      const int from = local(i, selectedFrom);
      selections.append(QTextLayout::FormatRange{from, local(i, selectedTo) - from, selectedFormat});
    }
    const QPointF origin(0, pieces_[i].top);
    layout.draw(&painter, origin, selections, QRectF(area));
    if (caretShown_ && hasFocus() && pieceAt(position_) == i) layout.drawCursor(&painter, origin, local(i, position_), 1);
  }
}

QRectF AnswerText::characterRect(qsizetype offset) {
  if (offset < 0 || offset > static_cast<qsizetype>(shown().size())) return {};
  const std::size_t index = pieceAt(offset);
  const int at = local(index, offset);
  QTextLayout& layout = laidOut(index);
  QTextLine line = layout.lineForTextPosition(at);
  if (!line.isValid()) line = layout.lineAt(layout.lineCount() - 1);
  const double x = line.cursorToX(at);
  const double next = at < layout.text().size() ? line.cursorToX(layout.nextCursorPosition(at)) : x + 1;
  return QRectF(std::min(x, next), pieces_[index].top + line.y(), std::max(1.0, std::abs(next - x)), line.height());
}

QRectF AnswerText::cursorRect() {
  const QRectF rect = characterRect(position_);
  return QRectF(rect.left() - 2, rect.top(), 4, rect.height());
}

qsizetype AnswerText::offsetAt(QPointF point) {
  const std::size_t index = pieceAtY(point.y());
  QTextLayout& layout = laidOut(index);
  const double y = point.y() - pieces_[index].top;
  int chosen = 0;
  for (int i = 1; i < layout.lineCount() && layout.lineAt(i).y() <= y; ++i) chosen = i;
  const QTextLine line = layout.lineAt(chosen);
  if (!line.isValid()) return pieces_[index].start;
  return std::min(offsetOf(index, line.xToCursor(point.x())), pieceEnd(index));
}

// ---- Size ----

int AnswerText::heightForWidth(int width) const {
  if (width == measuredWidth_) return heightOf(totalHeight());
  const auto known = std::find_if(asked_.begin(), asked_.end(), [&](const Asked& at) { return at.width == width; });
  if (known != asked_.end()) return known->height;
  Asked at{width, heightsAt(width, measuredWidth_), 0};
  // Summed as retop() does, so that the height is the one the view takes at that width.
  double top = 0;
  for (const float height : at.heights) top += height;
  at.height = heightOf(top);
  if (asked_.size() >= askedKept) asked_.erase(asked_.begin());
  asked_.push_back(std::move(at));
  return asked_.back().height;
}

QSize AnswerText::sizeHint() const { return {256, height()}; }

QSize AnswerText::minimumSizeHint() const { return {0, height()}; }

void AnswerText::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (width() != measuredWidth_) remeasure();
  fitHeight();
}

void AnswerText::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::FontChange) {
    forgetAsked();
    measuredWidth_ = -1;
    remeasure();
  } else if (event->type() == QEvent::ApplicationLayoutDirectionChange) {
    // Paragraphs without a strong character follow the application's direction.
    laid_.clear();
    update();
  } else if (event->type() == QEvent::PaletteChange) {
    update();
  }
}

// ---- Pointer and keyboard ----

void AnswerText::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QWidget::mousePressEvent(event);
    return;
  }
  const QPointF point = event->position();
  dragFrom_.reset();
  if (tripleClick_.isActive() && (point - tripleClickAt_).manhattanLength() < QApplication::startDragDistance()) {
    // The paragraph under the pointer, all of its pieces.
    tripleClick_.stop();
    const std::size_t index = pieceAt(offsetAt(point));
    setSelection(pieces_[paragraphStart(index)].start, pieceEnd(paragraphEnd(index)));
    return;
  }
  const bool extend = event->modifiers().testFlag(Qt::ShiftModifier);
  if (!extend && overSelection(point)) {
    // Perhaps a drag of the selected text; a release without one places the caret.
    dragFrom_ = point;
    return;
  }
  moveCursor(offsetAt(point), extend);
}

void AnswerText::mouseMoveEvent(QMouseEvent* event) {
  if (!event->buttons().testFlag(Qt::LeftButton)) return;
  if (dragFrom_) {
    if ((event->position() - *dragFrom_).manhattanLength() >= QApplication::startDragDistance()) startDrag();
    return;
  }
  moveCursor(offsetAt(event->position()), true);
  followPointer(event->position());
}

void AnswerText::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  autoScroll_.stop();
  if (dragFrom_) {
    moveCursor(offsetAt(*dragFrom_), false);
    dragFrom_.reset();
  }
  QClipboard* clipboard = QApplication::clipboard();
  if (anchor_ != position_ && clipboard->supportsSelection()) clipboard->setText(selectedText(), QClipboard::Selection);
}

bool AnswerText::overSelection(QPointF point) {
  const auto [from, to] = std::minmax(anchor_, position_);
  if (from == to) return false;
  // The character under the pointer starts at the nearest caret position or the one before it;
  // the gap below a line (its spacing) counts as the line's.
  const qsizetype at = offsetAt(point);
  for (const qsizetype character : {at, at > from ? charMove(at, false) : at}) {
    if (character < from || character >= to) continue;
    if (characterRect(character).adjusted(0, 0, 0, spacing()).contains(point)) return true;
  }
  return false;
}

void AnswerText::startDrag() {
  dragFrom_.reset();
  auto* data = new QMimeData();
  data->setText(selectedText());
  // Owned by this view; Qt deletes it when the drag is over. Read only: the text is only copied.
  auto* drag = new QDrag(this);
  drag->setMimeData(data);
  drag->exec(Qt::CopyAction);
}

QScrollArea* AnswerText::scrollArea() const {
  for (QWidget* above = parentWidget(); above != nullptr; above = above->parentWidget()) {
    auto* area = qobject_cast<QScrollArea*>(above);
    if (area != nullptr && area->widget() != nullptr && area->widget()->isAncestorOf(this)) return area;
  }
  return nullptr;
}

void AnswerText::showCaret(int scroll) {
  QScrollArea* area = scrollArea();
  if (area == nullptr) return;
  QScrollBar* bar = area->verticalScrollBar();
  bar->setValue(bar->value() + scroll);
  const QRect caret = cursorRect().toAlignedRect();
  const QPoint center = mapTo(area->widget(), caret.center());
  area->ensureVisible(center.x(), center.y(), caret.width(), caret.height() / 2 + 1);
}

void AnswerText::followPointer(QPointF point) {
  QScrollArea* area = scrollArea();
  if (area == nullptr) return;
  QWidget* viewport = area->viewport();
  pointer_ = mapTo(viewport, point).toPoint();
  const bool outside = pointer_.y() < 0 || pointer_.y() >= viewport->height();
  if (!outside) {
    autoScroll_.stop();
  } else if (!autoScroll_.isActive()) {
    autoScroll_.start(autoScrollInterval, this);
  }
}

void AnswerText::autoScroll() {
  QScrollArea* area = scrollArea();
  if (area == nullptr) {
    autoScroll_.stop();
    return;
  }
  QWidget* viewport = area->viewport();
  const int beyond = pointer_.y() < 0 ? pointer_.y() : pointer_.y() - viewport->height() + 1;
  // The further past the edge, the faster, from a line a tick up to a page.
  const int line = fontMetrics().height();
  const int step = std::clamp(std::abs(beyond), line, std::max(line, viewport->height()));
  QScrollBar* bar = area->verticalScrollBar();
  bar->setValue(bar->value() + (beyond < 0 ? -step : step));
  // The selection reaches the text now under the pointer, which the scroll moved.
  moveCursor(offsetAt(QPointF(mapFrom(viewport, pointer_))), true);
}

void AnswerText::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  tripleClick_.start(QApplication::doubleClickInterval(), this);
  tripleClickAt_ = event->position();
  const qsizetype at = offsetAt(event->position());
  const std::size_t index = pieceAt(at);
  const QTextLayout& layout = laidOut(index);
  QTextBoundaryFinder words(QTextBoundaryFinder::Word, layout.text());
  const int position = local(index, at);
  words.setPosition(position);
  qsizetype from = words.isAtBoundary() && words.boundaryReasons().testFlag(QTextBoundaryFinder::StartOfItem)
                       ? position
                       : words.toPreviousBoundary();
  words.setPosition(position);
  qsizetype to = words.toNextBoundary();
  if (from < 0) from = 0;
  if (to < 0) to = layout.text().size();
  setSelection(offsetOf(index, static_cast<int>(from)), offsetOf(index, static_cast<int>(to)));
}

qsizetype AnswerText::lineMove(qsizetype position, int lines) {
  std::size_t index = pieceAt(position);
  QTextLayout* layout = &laidOut(index);
  const int at = local(index, position);
  QTextLine line = layout->lineForTextPosition(at);
  if (!line.isValid()) line = layout->lineAt(layout->lineCount() - 1);
  const double x = line.cursorToX(at);
  int target = line.lineNumber() + lines;
  if (target < 0) {
    if (index == 0) return 0;
    layout = &laidOut(--index);
    target = layout->lineCount() - 1;
  } else if (target >= layout->lineCount()) {
    if (index + 1 >= pieces_.size()) return seen_;
    layout = &laidOut(++index);
    target = 0;
  }
  return std::min(offsetOf(index, layout->lineAt(target).xToCursor(x)), pieceEnd(index));
}

qsizetype AnswerText::lineEdge(qsizetype position, bool end) {
  const std::size_t index = pieceAt(position);
  QTextLayout& layout = laidOut(index);
  QTextLine line = layout.lineForTextPosition(local(index, position));
  if (!line.isValid()) line = layout.lineAt(layout.lineCount() - 1);
  if (!end) return offsetOf(index, line.textStart());
  int edge = line.textStart() + line.textLength();
  // A wrapped line ends before the space it was wrapped at.
  if (line.lineNumber() + 1 < layout.lineCount() && edge > line.textStart() && layout.text()[edge - 1].isSpace()) --edge;
  return offsetOf(index, edge);
}

qsizetype AnswerText::charMove(qsizetype position, bool forward) {
  const std::size_t index = pieceAt(position);
  // Over a line break between pieces: to the next piece's start, or the end of the one before.
  if (forward && position >= pieceEnd(index))
    return index + 1 < pieces_.size() ? pieces_[index + 1].start : position;
  if (!forward && position <= pieces_[index].start) return index > 0 ? pieceEnd(index - 1) : position;
  const QTextLayout& layout = laidOut(index);
  const int at = local(index, position);
  return offsetOf(index, forward ? layout.nextCursorPosition(at) : layout.previousCursorPosition(at));
}

qsizetype AnswerText::pageMove(qsizetype position, int direction) {
  // A page is the height of the scroll area's view, else of what of this view shows.
  const QScrollArea* area = scrollArea();
  const int page = area != nullptr ? area->viewport()->height() : visibleRegion().boundingRect().height();
  const QRectF caret = characterRect(position);
  // Beyond the first or last line: to that line, under the caret.
  return offsetAt(QPointF(caret.left(), caret.center().y() + direction * std::max(page, 1)));
}

qsizetype AnswerText::wordMove(qsizetype position, bool forward) {
  const std::size_t index = pieceAt(position);
  if (forward ? position >= pieceEnd(index) : position <= pieces_[index].start) return charMove(position, forward);
  const QTextLayout& layout = laidOut(index);
  const int at = local(index, position);
  return offsetOf(index, forward ? layout.nextCursorPosition(at, QTextLayout::SkipWords)
                                 : layout.previousCursorPosition(at, QTextLayout::SkipWords));
}

void AnswerText::keyPressEvent(QKeyEvent* event) {
  if (event == QKeySequence::SelectAll) return selectAll();
  if (event == QKeySequence::Copy) return copy();
  auto paragraphStart = [&] { return pieces_[this->paragraphStart(pieceAt(position_))].start; };
  auto paragraphEnd = [&] { return pieceEnd(this->paragraphEnd(pieceAt(position_))); };
  struct Move {
    QKeySequence::StandardKey move;
    QKeySequence::StandardKey select;
    std::function<qsizetype()> to;
    /// A page move scrolls the view as far as the caret moved, so the caret keeps its place on screen.
    bool page = false;
  };
  const Move moves[] = {
      {QKeySequence::MoveToNextChar, QKeySequence::SelectNextChar, [&] { return charMove(position_, true); }},
      {QKeySequence::MoveToPreviousChar, QKeySequence::SelectPreviousChar, [&] { return charMove(position_, false); }},
      {QKeySequence::MoveToNextWord, QKeySequence::SelectNextWord, [&] { return wordMove(position_, true); }},
      {QKeySequence::MoveToPreviousWord, QKeySequence::SelectPreviousWord, [&] { return wordMove(position_, false); }},
      {QKeySequence::MoveToNextLine, QKeySequence::SelectNextLine, [&] { return lineMove(position_, 1); }},
      {QKeySequence::MoveToPreviousLine, QKeySequence::SelectPreviousLine, [&] { return lineMove(position_, -1); }},
      {QKeySequence::MoveToStartOfLine, QKeySequence::SelectStartOfLine, [&] { return lineEdge(position_, false); }},
      {QKeySequence::MoveToEndOfLine, QKeySequence::SelectEndOfLine, [&] { return lineEdge(position_, true); }},
      {QKeySequence::MoveToStartOfBlock, QKeySequence::SelectStartOfBlock, paragraphStart},
      {QKeySequence::MoveToEndOfBlock, QKeySequence::SelectEndOfBlock, paragraphEnd},
      {QKeySequence::MoveToStartOfDocument, QKeySequence::SelectStartOfDocument, [] { return qsizetype(0); }},
      {QKeySequence::MoveToEndOfDocument, QKeySequence::SelectEndOfDocument, [&] { return seen_; }},
      {QKeySequence::MoveToNextPage, QKeySequence::SelectNextPage, [&] { return pageMove(position_, 1); }, true},
      {QKeySequence::MoveToPreviousPage, QKeySequence::SelectPreviousPage, [&] { return pageMove(position_, -1); }, true},
  };
  for (const Move& move : moves) {
    if (event->matches(move.move) || event->matches(move.select)) {
      const double before = cursorRect().top();
      moveCursor(move.to(), event->matches(move.select));
      showCaret(move.page ? static_cast<int>(std::lround(cursorRect().top() - before)) : 0);
      return;
    }
  }
  event->ignore();
}

void AnswerText::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  QAction* copying = menu.addAction(tr("&Copy"), QKeySequence::Copy, this, [this] { copy(); });
  copying->setEnabled(anchor_ != position_);
  menu.addSeparator();
  QAction* all = menu.addAction(tr("Select All"), QKeySequence::SelectAll, this, [this] { selectAll(); });
  all->setEnabled(seen_ > 0);
  menu.exec(event->globalPos());
}

void AnswerText::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  selectionChanged();
}

void AnswerText::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  autoScroll_.stop();
  blink_.stop();
  caretShown_ = false;
  update();
}

void AnswerText::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  autoScroll_.stop();
}

void AnswerText::timerEvent(QTimerEvent* event) {
  if (event->timerId() == blink_.timerId()) {
    caretShown_ = !caretShown_;
    update(cursorRect().toAlignedRect());
  } else if (event->timerId() == slices_.timerId()) {
    remeasureSlice();
  } else if (event->timerId() == autoScroll_.timerId()) {
    autoScroll();
  } else if (event->timerId() == tripleClick_.timerId()) {
    tripleClick_.stop();
  } else {
    QWidget::timerEvent(event);
  }
}

} // namespace brisvane
