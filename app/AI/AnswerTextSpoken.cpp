// What screen readers get of the answer view: read-only multi-line text with a caret and a
// selection, converted from the job's bytes only when asked for.

#include "AI/AnswerText.h"
#include "AI/AnswerTextBytes.h"

#include "Kit/Theme.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFontInfo>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace brisvane {

using namespace answerbytes;

/// The answer as screen readers see it: read-only multi-line text with a caret and a selection,
/// its value the whole text, converted only when asked for. Its offsets count UTF-16 units of the
/// text as text() gives it.
class AnswerText::Spoken final : public QAccessibleWidget, public QAccessibleTextInterface {
public:
  explicit Spoken(AnswerText* answer) : QAccessibleWidget(answer, QAccessible::EditableText) {}

  // The text interface is the second base, so the static_cast moves the pointer to that subobject
  // before it becomes a void*; returning plain `this` would give the wrong address.
  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::TextInterface)
      return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }
  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.readOnly = true;
    state.multiLine = true;
    state.selectableText = true;
    return state;
  }
  QString text(QAccessible::Text kind) const override {
    if (kind == QAccessible::Value)
      return answer()->text();
    return QAccessibleWidget::text(kind);
  }

  // The anchor may lie after the caret, so the two are put in order first. An index other than 0,
  // or an empty selection, gives 0 and 0.
  void selection(int index, int* start, int* end) const override {
    const auto [from, to] = std::minmax(answer()->anchor_, answer()->position_);
    *start = index == 0 && from < to ? units(from) : 0;
    *end = index == 0 && from < to ? units(to) : 0;
  }
  int selectionCount() const override { return answer()->anchor_ != answer()->position_ ? 1 : 0; }
  // There is at most one selection, so adding one replaces what was selected.
  void addSelection(int start, int end) override {
    answer()->setSelection(bytes(start), bytes(end));
  }
  // Collapses the selection onto the caret, which stays where it is.
  void removeSelection(int) override {
    answer()->setSelection(answer()->position_, answer()->position_);
  }
  void setSelection(int, int start, int end) override {
    answer()->setSelection(bytes(start), bytes(end));
  }
  int cursorPosition() const override { return units(answer()->position_); }
  void setCursorPosition(int position) override {
    answer()->setSelection(bytes(position), bytes(position));
  }
  // An end before the start gives an empty range, not a reversed one.
  QString text(int start, int end) const override {
    return answer()->plain(bytes(start), bytes(std::max(start, end)));
  }
  QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int* start,
                           int* end) const override {
    // Finds the unit at the offset, then the unit that holds the character just before it. In "one
    // two", offset 5 by word gives bytes 4 to 7; the character before byte 4 is the space, itself
    // a unit, so the answer is " " at 3 to 4.
    const auto [from, to] = around(bytes(offset), type);
    if (from == 0)
      return none(start, end);
    return found(around(previous(from), type), start, end);
  }
  QString textAfterOffset(int offset, QAccessible::TextBoundaryType type, int* start,
                          int* end) const override {
    const std::string_view text = answer()->shown();
    const auto [from, to] = around(bytes(offset), type);
    // What follows a paragraph starts after its line break.
    const qsizetype next = to + breakAt(text, to);
    // Nothing follows the last unit: in "ab", offset 1 by character ends at 2, which is the size.
    if (next >= static_cast<qsizetype>(text.size()))
      return none(start, end);
    return found(around(next, type), start, end);
  }
  QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int* start,
                       int* end) const override {
    return found(around(bytes(offset), type), start, end);
  }
  int characterCount() const override {
    return units(static_cast<qsizetype>(answer()->shown().size()));
  }
  QRect characterRect(int offset) const override {
    const QRectF rect = answer()->characterRect(bytes(offset));
    // An empty rectangle stays empty instead of being moved to a screen position.
    return rect.isEmpty() ? QRect()
                          : rect.toAlignedRect().translated(answer()->mapToGlobal(QPoint(0, 0)));
  }
  int offsetAtPoint(const QPoint& point) const override {
    return units(answer()->offsetAt(answer()->mapFromGlobal(point)));
  }
  void scrollToSubstring(int, int) override {}
  /// The whole text is one run in one font and colour, told as text boxes tell theirs.
  QString attributes(int offset, int* start, int* end) const override {
    // An offset equal to the count is accepted: it is the caret's place after the last character.
    const int count = characterCount();
    if (count == 0 || offset > count)
      return none(start, end);
    *start = 0;
    *end = count;
    const QFont font = answer()->font();
    const QFontInfo shown(font);
    // A font sized in pixels reports a point size of -1; the resolved font's size is used then.
    const int points = qRound(font.pointSizeF() > 0 ? font.pointSizeF() : shown.pointSizeF());
    const QColor color = Theme::shared().color(answer()->color_);
    return QStringLiteral("font-family:\"%1\";font-size:%2pt;font-weight:%3;font-style:%4;color:rgb(%5,%6,%7);")
        .arg(shown.family())
        .arg(points)
        .arg(font.weight() > QFont::Normal ? QStringLiteral("bold") : QStringLiteral("normal"))
        .arg(font.italic() ? QStringLiteral("italic") : QStringLiteral("normal"))
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue());
  }

private:
  using Range = std::pair<qsizetype, qsizetype>;
  AnswerText* answer() const { return static_cast<AnswerText*>(widget()); }
  int units(qsizetype offset) const { return static_cast<int>(answer()->units(offset)); }
  // The interface counts in UTF-16 units, the widget in bytes, so offsets are converted on the way
  // in and on the way out, and the code between works in bytes. After "é", for example, the byte
  // offset is 2 and the unit offset is 1.
  qsizetype bytes(int units) const { return answer()->offsetOfUnits(units); }
  /// Where the character or line break before `offset` starts.
  qsizetype previous(qsizetype offset) const {
    const std::string_view text = answer()->shown();
    qsizetype at = offset - 1;
    // Steps back over UTF-8 continuation bytes, and from the \n of a \r\n to its \r, so neither is
    // split. In "a\r\nb", offset 3 starts at 2, the \n, and ends at 1.
    while (at > 0 && ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80 ||
                      (text[at] == '\n' && text[at - 1] == '\r')))
      --at;
    return std::max<qsizetype>(at, 0);
  }
  QString none(int* start, int* end) const {
    *start = *end = -1;
    return {};
  }
  QString found(Range range, int* start, int* end) const {
    *start = units(range.first);
    *end = units(range.second);
    return answer()->plain(range.first, range.second);
  }
  /// The character, word, sentence, line, paragraph or whole text that holds `at`.
  Range around(qsizetype at, QAccessible::TextBoundaryType type) const {
    AnswerText* shown = answer();
    const std::string_view text = shown->shown();
    const auto size = static_cast<qsizetype>(text.size());
    const std::size_t index = shown->pieceAt(at);
    switch (type) {
    case QAccessible::CharBoundary: {
      // A \r\n counts as one character; the min keeps the range inside the text.
      const qsizetype length = breakAt(text, at);
      return {at, std::min(size, at + (length > 0 ? length : characterAt(text, at).bytes))};
    }
    // A paragraph can span several pieces, so it runs from its first piece's start to its last
    // piece's end.
    case QAccessible::ParagraphBoundary:
      return {shown->pieces_[shown->paragraphStart(index)].start,
              shown->pieceEnd(shown->paragraphEnd(index))};
    case QAccessible::NoBoundary:
      return {0, size};
    case QAccessible::LineBoundary: {
      const QRectF rect = shown->characterRect(at);
      if (rect.isEmpty())
        return {at, at};
      // The line's two visual ends, in either order for right-to-left text.
      const auto [from, to] = std::minmax(shown->offsetAt(QPointF(-1e6, rect.center().y())),
                                          shown->offsetAt(QPointF(1e6, rect.center().y())));
      return {std::min(from, at), std::max(to, at)};
    }
    case QAccessible::WordBoundary:
    case QAccessible::SentenceBoundary: {
      // Within the widget's piece around `at`, so a long text is not converted.
      const qsizetype from = shown->pieces_[index].start;
      const qsizetype to = shown->pieceEnd(index);
      const QString part = shown->plain(from, to);
      QTextBoundaryFinder finder(type == QAccessible::WordBoundary ? QTextBoundaryFinder::Word
                                                                   : QTextBoundaryFinder::Sentence,
                                 part);
      const int position = shown->local(index, at);
      finder.setPosition(position);
      // A position on a boundary already starts its own unit; stepping back from it would take in
      // the unit before.
      const qsizetype start = finder.isAtBoundary() ? position : finder.toPreviousBoundary();
      // The search backwards may have moved the finder, so it is set again before looking
      // forwards.
      finder.setPosition(position);
      const qsizetype end = finder.toNextBoundary();
      const std::string_view bytes =
          text.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
      // The finder's positions are units within the piece, and -1 when there is no boundary: that
      // becomes the piece's start or end. With a piece "é a" at byte 10, the word at unit 2 to 3
      // becomes bytes 13 to 14.
      return {from + bytesOfUnits(bytes, std::max<qsizetype>(start, 0)),
              end < 0 ? to : from + bytesOfUnits(bytes, end)};
    }
    }
    // Any other boundary type gives an empty range at the position.
    return {at, at};
  }
};

// A factory for QAccessible: null for another class name leaves the object to other factories.
QAccessibleInterface* AnswerText::spokenFor(const QString& className, QObject* object) {
  if (className != QLatin1String(AnswerText::staticMetaObject.className()))
    return nullptr;
  auto* answer = qobject_cast<AnswerText*>(object);
  return answer != nullptr ? new Spoken(answer) : nullptr;
}

} // namespace brisvane
