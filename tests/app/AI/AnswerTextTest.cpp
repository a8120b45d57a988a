// The answer view: its height against a text document laid out the same way (as text arrives,
// after a change of width, for a paragraph too long for one piece), selection by pointer and keys
// and what is copied, trimming in place, and what screen readers get; what it does as text boxes
// do: a triple click, pages, a selection dragged past the scroll area's edge, text dragged out.

#include "AI/AnswerText.h"
#include "Kit/Theme.h"
#include "app/support/AppTestSupport.h"
#include "app/support/ScopedHook.h"

#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDrag>
#include <QFontInfo>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMap>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace brisvane {
namespace {
using namespace zarodido;
using testsupport::spinUntil;

constexpr double points = 13.5;
constexpr double spacing = 4;

/// What a text document makes of `text` at `width`: each line its font's whole pixels plus the
/// line distance, wrapped at words or anywhere, no margin; never under one line of the font.
int referenceHeight(const QString& text, int width) {
  QTextDocument document;
  document.setDefaultFont(Theme::font(points));
  document.setDocumentMargin(0);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  document.setDefaultTextOption(option);
  document.setTextWidth(width);
  QTextBlockFormat format;
  format.setLineHeight(spacing, QTextBlockFormat::LineDistanceHeight);
  QTextCursor cursor(&document);
  cursor.setBlockFormat(format);
  const QStringList lines = text.split('\n');
  for (qsizetype i = 0; i < lines.size(); ++i) {
    if (i > 0) cursor.insertBlock(format);
    cursor.insertText(lines[i]);
  }
  const int height = static_cast<int>(std::ceil(document.size().height()));
  return std::max(height, QFontMetrics(Theme::font(points)).height());
}

/// An answer over a string the test grows, shown at `width`.
struct Shown {
  std::string source;
  std::unique_ptr<AnswerText> answer;

  explicit Shown(std::string text = {}, int width = 400) : source(std::move(text)) {
    answer = std::make_unique<AnswerText>([this]() -> const std::string& { return source; }, points, spacing, DS::text);
    answer->resize(width, answer->height());
    answer->show();
    EXPECT_TRUE(spinUntil([&] { return !answer->measuring(); }));
  }
  void add(const std::string& piece) {
    source += piece;
    answer->extend();
  }
  QAccessibleTextInterface* spoken() const {
    return QAccessible::queryAccessibleInterface(answer.get())->textInterface();
  }
};

/// A left-button move with the button held, as the pointer drags.
void dragTo(QWidget* widget, QPoint point) {
  QMouseEvent move(QEvent::MouseMove, QPointF(point), QPointF(widget->mapToGlobal(point)), Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
  QApplication::sendEvent(widget, &move);
}

/// Where in `answer` the pointer lands on the left half of the character at `offset` (UTF-16 units).
QPoint pointAt(const Shown& shown, int offset) {
  const QRect rect = shown.spoken()->characterRect(offset);
  return shown.answer->mapFromGlobal(QPoint(rect.left() + 1, rect.center().y()));
}

std::string paragraphs(int count, int words) {
  std::string text;
  for (int p = 0; p < count; ++p) {
    if (p > 0) text += "\n\n";
    for (int w = 0; w < words; ++w) text += (w > 0 ? " w" : "w") + std::to_string((p * 7 + w) % 1000);
  }
  return text;
}

TEST(AnswerTextView, HeightMatchesATextDocumentAsTheTextArrives) {
  const std::vector<std::string> texts = {
      "",
      "One short line.",
      paragraphs(6, 80),
      "Blank lines\n\n\nbetween\n",
      "\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd, and some English after the Hebrew words that wrap.",
      "\u00e9t\u00e9 \U0001F600 caf\u00e9 na\u00efve " + std::string(300, 'y') + " end",
  };
  for (const int width : {180, 520}) {
    for (const std::string& text : texts) {
      Shown shown({}, width);
      for (std::size_t from = 0; from < text.size();) {
        // Pieces of about 97 bytes, never ending inside a character.
        std::size_t end = std::min(text.size(), from + 97);
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
        shown.add(text.substr(from, end - from));
        from = end;
        EXPECT_EQ(shown.answer->height(), referenceHeight(QString::fromStdString(shown.source), width))
            << width << " px, " << shown.source.size() << " bytes of " << text.substr(0, 30);
      }
      EXPECT_EQ(shown.answer->height(), referenceHeight(QString::fromStdString(text), width)) << text.substr(0, 30);
      EXPECT_EQ(shown.answer->text(), QString::fromStdString(text));
    }
  }
}

TEST(AnswerTextView, AChangeOfWidthWrapsAgain) {
  // A short text is measured again at once; a long one in slices, ending at the same heights.
  for (const std::string& text : {paragraphs(4, 60), paragraphs(240, 60)}) {
    const bool longText = text.size() > 64 * 1024;
    Shown shown(text, 600);
    ASSERT_EQ(shown.answer->height(), referenceHeight(QString::fromStdString(text), 600));
    for (const int width : {260, 700}) {
      shown.answer->resize(width, shown.answer->height());
      EXPECT_EQ(shown.answer->measuring(), longText) << "a long text is measured between events";
      ASSERT_TRUE(spinUntil([&] { return !shown.answer->measuring(); }));
      EXPECT_EQ(shown.answer->height(), referenceHeight(QString::fromStdString(text), width))
          << text.size() << " bytes at " << width << " px";
    }
  }
}

TEST(AnswerTextView, AParagraphWithoutBreaksIsLaidOutInPiecesAndCopiedWhole) {
  std::string text;
  for (int i = 0; text.size() < 3 * AnswerText::segment + 100; ++i) text += "word" + std::to_string(i) + (i % 9 == 8 ? "" : " ");
  const std::string spaceless(2 * AnswerText::segment + 50, 'z');
  for (const std::string& paragraph : {text, spaceless}) {
    Shown shown({}, 400);
    for (std::size_t from = 0; from < paragraph.size(); from += 1000) shown.add(paragraph.substr(from, 1000));
    EXPECT_GE(shown.answer->pieceCount(), 3);
    // Each cut starts a line, so the height is that of the whole paragraph plus at most a line a cut.
    const int whole = referenceHeight(QString::fromStdString(paragraph), 400);
    const int line = QFontMetrics(Theme::font(points)).height() + static_cast<int>(spacing) + 1;
    EXPECT_GE(shown.answer->height(), whole);
    EXPECT_LE(shown.answer->height(), whole + line * (shown.answer->pieceCount() - 1));
    shown.answer->selectAll();
    shown.answer->copy();
    EXPECT_EQ(QApplication::clipboard()->text(), QString::fromStdString(paragraph)) << "no cut is copied";
  }
}

TEST(AnswerTextView, EmptyTextIsOneLineHighAndCopiesNothing) {
  Shown shown;
  EXPECT_EQ(shown.answer->height(), referenceHeight({}, 400));
  EXPECT_EQ(shown.answer->text(), QString());
  QApplication::clipboard()->setText("before");
  shown.answer->selectAll();
  shown.answer->copy();
  EXPECT_EQ(QApplication::clipboard()->text(), "before");
  EXPECT_EQ(shown.spoken()->characterCount(), 0);
  shown.add("   \n ");
  shown.source.clear();
  shown.answer->trimmed();
  EXPECT_EQ(shown.answer->text(), QString());
  EXPECT_EQ(shown.answer->height(), referenceHeight({}, 400));
}

TEST(AnswerTextView, DraggingSelectsAcrossParagraphsAndCopiesTheExactText) {
  const std::string cut = paragraphs(1, 1200);  // longer than a piece: cut without a line break
  struct Case {
    std::string text;
    int from;
    int to;
  };
  const std::vector<Case> cases = {
      {"alpha beta gamma", 2, 13},
      {"first paragraph\n\nsecond one\nthird", 6, 31},
      {"third\r\nfourth\u2028fifth", 2, 15},
      {"caf\u00e9 \U0001F600 na\u00efve\nnext line", 3, 16},
      {cut, 4050, 4200},
      {"one two three", 11, 1},  // dragged backwards
  };
  for (const Case& c : cases) {
    Shown shown(c.text, 420);
    const QString plain = shown.answer->text();
    ASSERT_LT(std::max(c.from, c.to), plain.size());
    // Each press and move lands on the left half of a character: the caret goes before it.
    auto before = [&](int offset) {
      const QRect rect = shown.spoken()->characterRect(offset);
      return shown.answer->mapFromGlobal(QPoint(rect.left() + 1, rect.center().y()));
    };
    QTest::mousePress(shown.answer.get(), Qt::LeftButton, Qt::NoModifier, before(c.from));
    QMouseEvent move(QEvent::MouseMove, QPointF(before(c.to)), QPointF(shown.answer->mapToGlobal(before(c.to))),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(shown.answer.get(), &move);
    QTest::mouseRelease(shown.answer.get(), Qt::LeftButton, Qt::NoModifier, before(c.to));
    const QString expected = plain.mid(std::min(c.from, c.to), std::abs(c.to - c.from));
    EXPECT_EQ(shown.answer->selectedText(), expected) << c.text.substr(0, 30);
    QApplication::clipboard()->clear();
    QTest::keySequence(shown.answer.get(), QKeySequence::Copy);
    EXPECT_EQ(QApplication::clipboard()->text(), expected) << c.text.substr(0, 30);
  }
}

TEST(AnswerTextView, BytesThatAreNotUtf8AreShownSelectedAndCopiedWithoutHarm) {
  // A provider may send anything: stray continuation bytes, a cut character, bytes never valid.
  const std::vector<std::string> texts = {
      "a\xff\xfe b\nc",
      "cut \xe2\x80 here\n\xc3",
      "\x80\x80\x80 lone continuations \xf0\x9f end",
      std::string(5000, '\xff'),
      "mixed caf\xc3\xa9 \xed\xa0\x80 surrogate \xf4\x90\x80\x80 beyond",
  };
  for (const std::string& text : texts) {
    Shown shown(text, 300);
    const QString plain = shown.answer->text();
    EXPECT_GT(shown.answer->height(), 0);
    shown.answer->repaint();
    shown.answer->setFocus();
    QTest::keySequence(shown.answer.get(), QKeySequence::SelectAll);
    EXPECT_EQ(shown.answer->selectedText(), plain);
    QTest::keySequence(shown.answer.get(), QKeySequence::MoveToStartOfDocument);
    for (int i = 0; i < 12; ++i) QTest::keySequence(shown.answer.get(), QKeySequence::SelectNextChar);
    for (int i = 0; i < 3; ++i) QTest::keySequence(shown.answer.get(), QKeySequence::SelectNextLine);
    QTest::keySequence(shown.answer.get(), QKeySequence::SelectEndOfDocument);
    QTest::keySequence(shown.answer.get(), QKeySequence::SelectPreviousWord);
    const QString selected = shown.answer->selectedText();
    EXPECT_TRUE(plain.startsWith(selected)) << text.substr(0, 20);
    QAccessibleTextInterface* spoken = shown.spoken();
    for (int offset = 0; offset < std::min<int>(spoken->characterCount(), 40); ++offset) {
      const QRect rect = spoken->characterRect(offset);
      const QPoint at = shown.answer->mapFromGlobal(rect.center());
      QTest::mouseClick(shown.answer.get(), Qt::LeftButton, Qt::NoModifier, at);
    }
    EXPECT_EQ(spoken->text(0, spoken->characterCount()), plain);
  }
}

TEST(AnswerTextView, KeysMoveTheCaretAndExtendTheSelection) {
  struct Case {
    std::vector<QKeySequence::StandardKey> keys;
    QString selected;
  };
  // The caret starts at the start; the text has two paragraphs and a wrapped line.
  const std::string text = "alpha beta\ngamma delta";
  const std::vector<Case> cases = {
      {{QKeySequence::SelectNextChar, QKeySequence::SelectNextChar}, "al"},
      {{QKeySequence::SelectNextWord}, "alpha "},
      {{QKeySequence::SelectEndOfLine}, "alpha beta"},
      {{QKeySequence::SelectEndOfLine, QKeySequence::SelectNextChar}, "alpha beta\n"},
      {{QKeySequence::SelectNextLine}, "alpha beta\n"},
      {{QKeySequence::MoveToNextWord, QKeySequence::SelectEndOfLine}, "beta"},
      {{QKeySequence::MoveToEndOfDocument, QKeySequence::SelectPreviousWord}, "delta"},
      {{QKeySequence::SelectEndOfDocument}, "alpha beta\ngamma delta"},
      {{QKeySequence::SelectAll}, "alpha beta\ngamma delta"},
      {{QKeySequence::SelectAll, QKeySequence::MoveToNextChar}, ""},
  };
  for (const Case& c : cases) {
    Shown shown(text, 600);
    shown.answer->setFocus();
    for (const QKeySequence::StandardKey key : c.keys) QTest::keySequence(shown.answer.get(), key);
    EXPECT_EQ(shown.answer->selectedText(), c.selected) << c.selected.toStdString();
  }
}

TEST(AnswerTextView, TrimmingInPlaceKeepsTheIndexInStep) {
  struct Case {
    std::string text;
    std::string trimmed;
  };
  const std::vector<Case> cases = {
      {"  \n\n Hello there \n", "Hello there"},
      {"\r\n" + paragraphs(3, 40) + "\n\n  ", paragraphs(3, 40)},
      {"\u2029\u00a0caf\u00e9\u3000", "caf\u00e9"},
      {"already trimmed", "already trimmed"},
      {" start\nreplaced ", "something else entirely"},  // not a trim: shown afresh
  };
  for (const Case& c : cases) {
    Shown shown(c.text, 380);
    shown.source = c.trimmed;
    shown.answer->trimmed();
    EXPECT_EQ(shown.answer->text(), QString::fromStdString(c.trimmed));
    EXPECT_EQ(shown.answer->height(), referenceHeight(QString::fromStdString(c.trimmed), 380)) << c.trimmed;
    shown.answer->selectAll();
    EXPECT_EQ(shown.answer->selectedText(), QString::fromStdString(c.trimmed));
  }
}

TEST(AnswerTextView, ScreenReadersGetReadOnlyTextWithOffsetsInCharacters) {
  Shown shown("Caf\u00e9 \U0001F600 one.\r\nSecond line here.", 500);
  QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(shown.answer.get());
  ASSERT_NE(spoken, nullptr);
  const QString plain = QString::fromUtf8("Caf\u00e9 \U0001F600 one.\nSecond line here.");
  EXPECT_EQ(spoken->role(), QAccessible::EditableText);
  EXPECT_TRUE(spoken->state().readOnly);
  EXPECT_TRUE(spoken->state().selectableText);
  EXPECT_EQ(spoken->text(QAccessible::Value), plain);
  QAccessibleTextInterface* text = spoken->textInterface();
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->characterCount(), plain.size());
  int start = 0;
  int end = 0;
  const int second = static_cast<int>(plain.indexOf("Second"));
  EXPECT_EQ(text->textAtOffset(second + 2, QAccessible::WordBoundary, &start, &end), "Second");
  EXPECT_EQ(start, second);
  EXPECT_EQ(text->textAtOffset(1, QAccessible::ParagraphBoundary, &start, &end), plain.left(second - 1));
  EXPECT_EQ(text->textAfterOffset(1, QAccessible::ParagraphBoundary, &start, &end), "Second line here.");
  text->setSelection(0, second, second + 6);
  EXPECT_EQ(shown.answer->selectedText(), "Second");
  text->selection(0, &start, &end);
  EXPECT_EQ(std::pair(start, end), std::pair(second, second + 6));
  EXPECT_EQ(text->text(5, 7), plain.mid(5, 2)) << "a character outside the BMP is two units";
  const QRect third = text->characterRect(second + 3);
  EXPECT_EQ(text->offsetAtPoint(QPoint(third.left() + 1, third.center().y())), second + 3);
}

TEST(AnswerTextView, ATripleClickSelectsTheParagraphUnderThePointer) {
  const std::string longParagraph = paragraphs(1, 1200);  // laid out in several pieces
  struct Case {
    std::string text;
    std::string clicked;  // the word clicked, its first occurrence
    std::string paragraph;
    bool near;  // the third click lands where the double click did
  };
  const std::vector<Case> cases = {
      {"first line here\nsecond paragraph words\nthird", "paragraph", "second paragraph words", true},
      {"intro\n" + longParagraph + "\noutro", "w900", longParagraph, true},
      {"a\r\n\u2028bravo charlie\r\n", "charlie", "bravo charlie", true},
      {"only one", "one", "only one", true},
      {"first line here\nsecond paragraph words\nthird", "paragraph", "", false},
  };
  for (const Case& c : cases) {
    Shown shown(c.text, 420);
    const QString plain = shown.answer->text();
    const int at = static_cast<int>(plain.indexOf(QString::fromStdString(c.clicked))) + 1;
    const QPoint point = pointAt(shown, at);
    QTest::mouseDClick(shown.answer.get(), Qt::LeftButton, Qt::NoModifier, point);
    EXPECT_EQ(shown.answer->selectedText(), QString::fromStdString(c.clicked)) << "a double click selects the word";
    const QPoint third = c.near ? point : point + QPoint(0, 3 * QApplication::startDragDistance());
    QTest::mouseClick(shown.answer.get(), Qt::LeftButton, Qt::NoModifier, third);
    EXPECT_EQ(shown.answer->selectedText(), QString::fromStdString(c.paragraph)) << c.text.substr(0, 30);
  }
}

/// An answer in a column inside a scroll area of `height` pixels, as the reader holds a summary.
struct Scrolled {
  QScrollArea area;
  Shown shown;
  QScrollBar* bar;

  Scrolled(std::string text, int height) : shown(std::move(text), 420), bar(area.verticalScrollBar()) {
    area.setWidgetResizable(true);
    area.setFrameShape(QFrame::NoFrame);
    auto* column = new QWidget();
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(16, 14, 16, 14);
    layout->addWidget(shown.answer.get());
    area.setWidget(column);
    area.resize(460, height);
    area.show();
    shown.answer->show();
    EXPECT_TRUE(spinUntil([&] { return !shown.answer->measuring() && bar->maximum() > 0; }));
  }
  /// The caret's rectangle in the scroll area's viewport.
  QRect caret() const {
    const QRect global = shown.spoken()->characterRect(shown.spoken()->cursorPosition());
    return QRect(area.viewport()->mapFromGlobal(global.topLeft()), global.size());
  }
  /// The caret's top in the answer.
  int caretTop() const { return shown.answer->mapFrom(area.viewport(), caret().topLeft()).y(); }
};

TEST(AnswerTextView, PagesMoveTheCaretAndTheScrollAreaFollows) {
  Scrolled scrolled(paragraphs(30, 30), 220);
  AnswerText& answer = *scrolled.shown.answer;
  const QString plain = answer.text();
  const int page = scrolled.area.viewport()->height();
  const int line = QFontMetrics(answer.font()).height() + static_cast<int>(spacing) + 1;
  answer.setFocus();
  struct Step {
    QKeySequence::StandardKey key;
    // Where the caret's top is, in pages from the text's top; -1: for a page move, a page above
    // where it was (it starts at the end), else at the text's end.
    int pages;
    bool selects;
  };
  const std::vector<Step> steps = {
      {QKeySequence::MoveToNextPage, 1, false},
      {QKeySequence::SelectNextPage, 2, true},
      {QKeySequence::SelectNextPage, 3, true},
      {QKeySequence::MoveToPreviousPage, 2, false},
      {QKeySequence::MoveToEndOfDocument, -1, false},
      {QKeySequence::SelectPreviousPage, -1, true},
      {QKeySequence::MoveToStartOfDocument, 0, false},
  };
  int anchor = 0;
  for (const Step& step : steps) {
    const int before = scrolled.shown.spoken()->cursorPosition();
    const int lastTop = scrolled.caretTop();
    QTest::keySequence(&answer, step.key);
    const int position = scrolled.shown.spoken()->cursorPosition();
    const std::string name = QKeySequence(step.key).toString().toStdString();
    if (step.pages >= 0) {
      EXPECT_NEAR(scrolled.caretTop(), step.pages * page, line) << name;
    } else if (step.selects) {
      EXPECT_NEAR(scrolled.caretTop(), lastTop - page, line) << name;
    } else {
      EXPECT_EQ(position, plain.size()) << name;
    }
    if (step.selects) {
      EXPECT_NE(position, before) << name;
    } else {
      anchor = position;
    }
    EXPECT_EQ(answer.selectedText(), plain.mid(std::min(anchor, position), std::abs(position - anchor))) << name;
    // The caret is in view: the scroll area followed it.
    EXPECT_TRUE(scrolled.area.viewport()->rect().contains(scrolled.caret())) << name << " at " << scrolled.bar->value();
  }
}

TEST(AnswerTextView, ASelectionDraggedPastTheBottomScrollsAndGrowsUntilReleased) {
  Scrolled scrolled(paragraphs(30, 30), 160);
  AnswerText& answer = *scrolled.shown.answer;
  QWidget* viewport = scrolled.area.viewport();
  const QPoint start = pointAt(scrolled.shown, 0);
  QTest::mousePress(&answer, Qt::LeftButton, Qt::NoModifier, start);
  const QPoint below = answer.mapFrom(viewport, QPoint(200, viewport->height() + 20));
  dragTo(&answer, below);
  const qsizetype selectedAtMove = answer.selectedText().size();
  ASSERT_GT(selectedAtMove, 0);
  ASSERT_EQ(scrolled.bar->value(), 0) << "the move itself does not scroll";
  // The timer scrolls while the pointer is held below; the selection follows the text under it.
  ASSERT_TRUE(spinUntil([&] { return scrolled.bar->value() > 0 && answer.selectedText().size() > selectedAtMove; }));
  const QPoint pointer = answer.mapFrom(viewport, QPoint(200, viewport->height() + 20));
  QTest::mouseRelease(&answer, Qt::LeftButton, Qt::NoModifier, pointer);
  const int scrolledTo = scrolled.bar->value();
  const QString plain = answer.text();
  EXPECT_EQ(answer.selectedText(), plain.left(answer.selectedText().size())) << "from the press on";
  EXPECT_EQ(scrolled.shown.spoken()->cursorPosition(), scrolled.shown.spoken()->offsetAtPoint(answer.mapToGlobal(pointer)))
      << "to the text under the pointer";
  // Released: no more scrolling. (A slow machine only makes this check weaker, never wrong.)
  QTest::qWait(300);
  EXPECT_EQ(scrolled.bar->value(), scrolledTo);
}

TEST(AnswerTextView, PressingInTheSelectionDragsItsTextOut) {
  struct Case {
    bool inSelection;
    int distance;  // how far the pointer moves, in drag distances
    QString dragged;  // the drag's text; empty when none starts
    QString selected;  // the selection after the release
  };
  const std::vector<Case> cases = {
      {true, 2, "beta gamma", "beta gamma"},
      {true, 0, "", ""},  // a click in the selection places the caret
      {false, 2, "", "alpha"},  // a press outside selects anew
  };
  const std::string text = "alpha beta gamma delta";
  for (const Case& c : cases) {
    Shown shown(text, 500);
    shown.spoken()->setSelection(0, 6, 16);
    const QPoint press = pointAt(shown, c.inSelection ? 8 : 0);
    QTest::mousePress(shown.answer.get(), Qt::LeftButton, Qt::NoModifier, press);
    const QPoint to = c.inSelection ? press + QPoint(0, c.distance * QApplication::startDragDistance()) : pointAt(shown, 5);
    dragTo(shown.answer.get(), to);
    const QList<QDrag*> drags = shown.answer->findChildren<QDrag*>();
    if (c.dragged.isEmpty()) {
      EXPECT_TRUE(drags.isEmpty()) << c.selected.toStdString();
    } else {
      ASSERT_EQ(drags.size(), 1);
      ASSERT_NE(drags.front()->mimeData(), nullptr);
      EXPECT_EQ(drags.front()->mimeData()->text(), c.dragged);
      EXPECT_TRUE(drags.front()->supportedActions().testFlag(Qt::CopyAction));
    }
    QTest::mouseRelease(shown.answer.get(), Qt::LeftButton, Qt::NoModifier, to);
    EXPECT_EQ(shown.answer->selectedText(), c.selected) << c.selected.toStdString();
  }
}

/// The insert notices a screen reader would get: whose, where, what.
struct Insertion {
  QObject* object;
  int position;
  QString text;
};
std::vector<Insertion> insertions;

TEST(AnswerTextView, InsertNoticesCountTheTextBeforeThemAsAFullCountDoes) {
  /// The insert notices a screen reader would get: whose and where.
  std::vector<std::pair<QObject*, int>> insertions;
  testsupport::ScopedHook notices(AnswerText::readerNotices(), [&](QAccessibleEvent& event) {
    if (event.type() == QAccessible::TextInserted)
      insertions.emplace_back(event.object(), static_cast<QAccessibleTextInsertEvent&>(event).changePosition());
  });
  // Appends that cut characters (even over three appends), bytes never valid, a CR LF pair cut
  // in two, and a long text cut every 97 bytes wherever that falls.
  std::string mixed;
  for (int i = 0; mixed.size() < 3000; ++i) mixed += "caf\xc3\xa9 \xf0\x9f\x98\x80\xff\r\n\xe2\x80\xa8w" + std::to_string(i) + " ";
  std::vector<std::string> cutMixed;
  for (std::size_t from = 0; from < mixed.size(); from += 97) cutMixed.push_back(mixed.substr(from, 97));
  const std::vector<std::vector<std::string>> cases = {
      {"caf\xc3", "\xa9 au lait", " fin"},
      {"smile \xf0\x9f", "\x98", "\x80 done"},
      {"a\xff\xfe", "b\x80\x80", "\xe2\x80", "\xa8 after", " \xc3"},
      {"x\r", "\ny", "\r\n", "z"},
      cutMixed,
  };
  for (const std::vector<std::string>& appends : cases) {
    Shown shown;
    for (const std::string& piece : appends) {
      const std::string earlier = shown.source;
      insertions.clear();
      shown.add(piece);
      ASSERT_EQ(insertions.size(), 1u) << earlier.size();
      ASSERT_EQ(insertions.front().first, shown.answer.get());
      // The full count: the text before the append, shown by a view of its own.
      AnswerText counted([&]() -> const std::string& { return earlier; }, points, spacing, DS::text);
      EXPECT_EQ(insertions.front().second, counted.text().size()) << "after " << earlier.size() << " bytes";
    }
    EXPECT_EQ(shown.spoken()->characterCount(), shown.answer->text().size());
  }
}

TEST(AnswerTextView, ScreenReadersGetTheFontAndColourOfTheOneRun) {
  struct Case {
    std::string text;
    int offset;
    int start;  // -1: no run
    int end;
  };
  const std::vector<Case> cases = {
      {"Hello there\nsecond \U0001F600", 3, 0, 21},
      {"Hello there\nsecond \U0001F600", 20, 0, 21},
      {"Hello there\nsecond \U0001F600", 21, 0, 21},  // at the end: the last run
      {"Hello there\nsecond \U0001F600", 22, -1, -1},
      {"", 0, -1, -1},
  };
  for (const Case& c : cases) {
    Shown shown(c.text, 400);
    int start = 0;
    int end = 0;
    const QString attributes = shown.spoken()->attributes(c.offset, &start, &end);
    EXPECT_EQ(std::pair(start, end), std::pair(c.start, c.end)) << c.offset;
    if (c.start < 0) {
      EXPECT_TRUE(attributes.isEmpty());
      continue;
    }
    QMap<QString, QString> values;
    for (const QString& pair : attributes.split(';', Qt::SkipEmptyParts)) values[pair.section(':', 0, 0)] = pair.section(':', 1);
    EXPECT_TRUE(attributes.endsWith(';')) << attributes.toStdString();
    const QColor color = Theme::shared().color(DS::text);
    EXPECT_EQ(values["font-family"], '"' + QFontInfo(shown.answer->font()).family() + '"');
    EXPECT_EQ(values["font-size"], "14pt") << "13.5 points, in whole points";
    EXPECT_EQ(values["font-weight"], "normal");
    EXPECT_EQ(values["font-style"], "normal");
    EXPECT_EQ(values["color"], QString("rgb(%1,%2,%3)").arg(color.red()).arg(color.green()).arg(color.blue()));
  }
}

} // namespace
} // namespace brisvane
