#pragma once

// A model's answer as a paragraph that grows in place while it streams: plain text (never markup,
// never a link that opens), selectable by mouse and keyboard and copyable, as tall as its text and
// never scrolling on its own.
//
// The widget keeps no copy of the text: it reads the UTF-8 text its source gives (the job's text)
// and keeps only a small index of the pieces it is laid out in (where each starts and how tall it
// is at the current width), about 24 bytes a piece. Only the pieces a paint event reaches are laid
// out for drawing, and the last few of those are kept; a piece that arrives is laid out once to
// measure its height and then dropped. So a stream costs per frame what arrived (and at most one
// piece of `segment` bytes measured again). A paragraph longer than `segment` bytes is laid out in
// pieces of about that size cut at a space, each piece starting a new line; what is copied is the
// text as given, without those cuts, every line break a line feed.
//
// A change of width or font measures every piece again: at once for a text up to 64 KiB, else in
// slices of 16 KiB between events, as is a long text shown at once; until its slice comes, a piece's
// height is its old one scaled to the new width, or a guess from its length. A layout learns the
// height at a width before it gives that width (heightForWidth), and what was measured to answer
// it is kept for when the width comes, so a change of width costs one layout pass and one
// measuring. Should the source
// change other than as extend() and trimmed() say, the widget never reads past its end. Main
// thread only.
//
// Like a read-only text box: a double click selects a word and a triple click the paragraph; a
// press inside the selection and a move beyond the drag distance drags the selected text out; a
// selection dragged past the top or bottom of the scroll area the view sits in scrolls it while
// the pointer stays outside; Page Up and Page Down move the caret by the scroll area's height, and
// every key that moves the caret scrolls it into view.

#include "Desktop/DesignTokens.h"

#include <QBasicTimer>
#include <QString>
#include <QWidget>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QAccessibleEvent;
class QAccessibleInterface;
class QScrollArea;
class QTextLayout;

namespace brisvane {

class AnswerText final : public QWidget {
  Q_OBJECT
public:
  static constexpr int segment = 4096;

  /// The UTF-8 text to show; it must stay valid while the widget lives. A line feed, carriage
  /// return or other line break starts a new line; CR LF counts once. Invalid UTF-8 shows as
  /// replacement characters.
  using Source = std::function<const std::string&()>;

  AnswerText(Source source, double points, double lineSpacing, const zarodido::DSColor& color,
             QWidget* parent = nullptr);
  ~AnswerText() override;
  /// The source's text begins with the text shown so far: the new end is shown (it must not end
  /// inside a character; a CR at the end and an LF that comes later still count once).
  void extend();
  /// The source's text is the text shown so far trimmed of white space and line breaks at both
  /// ends (as text::trimmingWhiteSpaceAndLineBreaks does). A source longer than that, or one that
  /// was all blank, is shown afresh; for other changes call reload().
  void trimmed();
  /// Shows the source's text afresh; the selection goes.
  void reload();
  /// The text as given, every line break as a line feed (the cuts of long paragraphs taken out);
  /// converted on each call.
  QString text() const;
  /// The selected text as given; empty when nothing is selected.
  QString selectedText() const;
  void selectAll();
  /// Puts the selected text on the clipboard as plain text; does nothing without a selection.
  void copy() const;
  /// How many pieces the text is laid out in (a paragraph of more than `segment` bytes makes
  /// several).
  int pieceCount() const { return static_cast<int>(pieces_.size()); }
  /// Whether pieces are still being measured after a change of width.
  bool measuring() const { return slices_.isActive(); }
  /// How many times a piece was laid out to measure its height since the widget was made (tests):
  /// once per piece at a width, and never for a change that leaves the width and font alone.
  int measurements() const { return measurements_; }
  /// A blank line between two lines of text is `pixels` high (at 96 dpi) instead of a line high:
  /// the gap that sets paragraphs apart. Measures again.
  void setParagraphGap(double pixels);

  /// Where the notices for screen readers (text inserted or removed, the selection moved) go when
  /// set, made then whether or not a screen reader listens (for tests); unset, they go to Qt's
  /// accessibility, made only while a screen reader listens.
  static std::function<void(QAccessibleEvent&)>& readerNotices();

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  /// The height the text takes at `width`: the view's own at the width it has; at another, the
  /// height it takes once given that width, each piece laid out at it once and the heights kept
  /// (for the last three widths asked) until the width comes or the text, font or gap changes. A
  /// text over 64 KiB, which is measured in slices, answers what it shows at once at that width:
  /// the heights at its width scaled to the new one. So the layout that asks and then gives the
  /// width settles in one pass.
  int heightForWidth(int width) const override;

protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void timerEvent(QTimerEvent* event) override;

private:
  /// What screen readers are given; it counts in UTF-16 units, the widget in bytes of the text.
  class Spoken;
  static QAccessibleInterface* spokenFor(const QString& className, QObject* object);
  /// Whether notices for screen readers are worth making, and where they go (see readerNotices).
  static bool readersListen();
  static void tell(QAccessibleEvent& notice);

  /// A piece of the text laid out on its own: a paragraph, or a cut of a long one.
  struct Piece {
    /// Its top edge: the heights of every piece before it.
    double top;
    /// Where it starts in the text.
    qsizetype start;
    /// Its height at the measured width (an estimate while measuring is under way).
    float height;
    /// The bytes of the line break before it; 0 when it continues the piece before it.
    unsigned char gap;
  };
  struct Laid {
    std::size_t piece;
    std::unique_ptr<QTextLayout> layout;
  };

  // Offsets below are bytes of the source's text unless they say otherwise.
  /// The source's text as far as it is shown (shorter should the source have shrunk unannounced).
  std::string_view shown() const;
  /// The text of bytes [from, to) as given, every line break a line feed.
  QString plain(qsizetype from, qsizetype to) const;
  /// UTF-16 units of the shown text's first `offset` bytes, as plain() gives them, and back.
  /// Counted on from the running count when `offset` is at or past its end, so that what is
  /// asked of the end of a growing text costs only the bytes that arrived.
  qsizetype units(qsizetype offset) const;
  qsizetype offsetOfUnits(qsizetype units) const;
  /// Moves the running count of UTF-16 units up to the last character the text's end can no
  /// longer change (a character cut at the end is counted once it is whole).
  void advanceCount();
  std::size_t paragraphStart(std::size_t index) const;
  std::size_t paragraphEnd(std::size_t index) const;
  qsizetype pieceEnd(std::size_t index) const;
  /// pieceEnd with the shown text's size given: a pass over every piece reads the size once.
  qsizetype pieceEnd(std::size_t index, qsizetype shownSize) const;
  std::size_t pieceAt(qsizetype offset) const;
  std::size_t pieceAtY(double y) const;
  double totalHeight() const;
  /// A piece's offset `offset` as a position in its laid-out text (UTF-16 units), and back.
  int local(std::size_t index, qsizetype offset) const;
  qsizetype offsetOf(std::size_t index, int position) const;
  /// Cuts the text from pieces_[from] on into pieces again and measures them.
  void repiece(std::size_t from);
  /// Lays a piece out at the measured width (or at `width`); `height` (when given) receives its
  /// height.
  std::unique_ptr<QTextLayout> layOut(std::size_t index, double* height = nullptr) const;
  std::unique_ptr<QTextLayout> layOutAt(std::size_t index, int width, double* height) const;
  double measure(std::size_t index) const;
  double measureAt(std::size_t index, int width) const;
  /// The height of each piece at `width`, coming from the heights measured at `before` (what
  /// remeasure() sets for a change of width).
  std::vector<float> heightsAt(int width, int before) const;
  /// The view's height for pieces of `total` height: never under one line.
  int heightOf(double total) const;
  /// Drops what heightForWidth measured at other widths (the text, font or gap changed), and
  /// has the next fitHeight() tell the layout to ask again.
  void forgetAsked();
  /// The height of a blank line between lines of text under a paragraph gap.
  double gapHeight() const;
  /// What a piece's height is guessed from until it is measured: characters a line and the
  /// height of a line at the measured width.
  struct Guess {
    double perLine;
    double lineHeight;
  };
  Guess guess(int width) const;
  /// A piece's height guessed from its length, until it is measured.
  double estimate(std::size_t index, const Guess& guess, qsizetype shownSize) const;
  /// Whether a piece is a blank line between lines of text under a paragraph gap.
  bool isGap(std::size_t index) const;
  bool isGap(std::size_t index, qsizetype shownSize) const;
  double spacing() const;
  /// The layout of a piece at the current width, from the small cache or laid out now.
  QTextLayout& laidOut(std::size_t index);
  void forget(std::size_t from);
  void retop(std::size_t from);
  void fitHeight();
  /// Measures every piece again at the current width and font.
  void remeasure();
  void remeasureSlice();
  void setSelection(qsizetype anchor, qsizetype position);
  void moveCursor(qsizetype position, bool extend);
  qsizetype offsetAt(QPointF point);
  QRectF characterRect(qsizetype offset);
  qsizetype lineMove(qsizetype position, int lines);
  qsizetype lineEdge(qsizetype position, bool end);
  qsizetype charMove(qsizetype position, bool forward);
  qsizetype wordMove(qsizetype position, bool forward);
  /// The position a page (the scroll area's height) above or below `position`.
  qsizetype pageMove(qsizetype position, int direction);
  /// Whether `point` is over a selected character (where a press may start a drag).
  bool overSelection(QPointF point);
  /// The nearest scroll area whose content holds this view; null when there is none.
  QScrollArea* scrollArea() const;
  /// Scrolls the scroll area by `scroll` pixels, then as far as the caret needs to be seen.
  void showCaret(int scroll = 0);
  /// Scrolls while the pointer selecting is beyond the scroll area's top or bottom, from a timer.
  void followPointer(QPointF point);
  void autoScroll();
  void startDrag();
  void selectionChanged();
  QRectF cursorRect();

  double lineSpacing_;
  /// The height of a blank line when set (setParagraphGap).
  std::optional<double> paragraphGap_;
  mutable int measurements_ = 0;
  /// The piece heights and view height at a width heightForWidth was asked about.
  struct Asked {
    int width;
    std::vector<float> heights;
    int height;
  };
  mutable std::vector<Asked> asked_;
  /// Whether the layout holding the view must ask its height again (set by forgetAsked()).
  bool askAgain_ = false;
  zarodido::DSColor color_;
  Source source_;
  /// The bytes of the source's text that the index covers.
  qsizetype seen_ = 0;
  /// The running count: UTF-16 units (as units() gives them) of the first `countedTo_` bytes; it
  /// moves on while screen readers listen.
  qsizetype countedTo_ = 0;
  qsizetype countedUnits_ = 0;
  /// How many of those bytes from the start are white space or line breaks (what trimming drops).
  qsizetype blankPrefix_ = 0;
  /// Never empty: an empty text is one empty piece, a line high.
  std::vector<Piece> pieces_{Piece{0, 0, 0, 0}};
  /// The last few laid-out pieces a paint event or a pointer reached, newest last.
  std::vector<Laid> laid_;
  int measuredWidth_ = -1;
  /// The first piece not measured at the current width (pieces_.size() when all are).
  std::size_t stale_ = 0;
  qsizetype anchor_ = 0;
  qsizetype position_ = 0;
  bool caretShown_ = false;
  QBasicTimer blink_;
  QBasicTimer slices_;
  /// Runs for a double-click interval after a double click: a press near it then is a triple click.
  QBasicTimer tripleClick_;
  QPointF tripleClickAt_;
  /// Where a press inside the selection was, while it may still become a drag.
  std::optional<QPointF> dragFrom_;
  /// Runs while the pointer selecting is beyond the scroll area; `pointer_` is where it is, in
  /// the scroll area's viewport.
  QBasicTimer autoScroll_;
  QPoint pointer_;
};

} // namespace brisvane
