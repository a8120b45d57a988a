// The answer view: its height against a text document laid out the same way (as text arrives,
// after a change of width, for a paragraph too long for one piece), selection by pointer and keys
// and what is copied, trimming in place, and what screen readers get.

#include "AI/AnswerText.h"
#include "Kit/Theme.h"
#include "app/support/AppTestSupport.h"

#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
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

} // namespace
} // namespace brisvane
