// The digest reader: the meta line, the body's line layout and inline Markdown, and a close button
// that stays in view however long the digest is.

#include "Reader/DigestReader.h"

#include "Desktop/DigestShelf.h"
#include "app/support/AppTestSupport.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextBrowser>
#include <QTextBlock>

namespace brisvane {
namespace {
using namespace zarodido;
using Line = DigestReader::Line;

// Arguments follow the field order of Run (text, strong, emphasis, code, strike, link), so the
// bare booleans in the table below are read by position; the defaults let a row stop at the last
// flag it needs.
DigestReader::Run styled(const char* text, bool strong, bool emphasis = false, bool code = false, bool strike = false,
                         const char* link = "") {
  return DigestReader::Run{text, strong, emphasis, code, strike, link};
}
DigestReader::Run plain(const char* text) { return styled(text, false); }
DigestReader::Run strong(const char* text) { return styled(text, true); }
DigestReader::Run emphasis(const char* text) { return styled(text, false, true); }

// Each row compares the complete run list, so where the text is split matters as much as the
// flags. Text that holds no valid markup has to come back as one run, as with the underscores
// inside snake_case_name, and nested marks add up: in "*a **b** c*" the b is both strong and
// emphasised.
TEST(DigestReader, InlineMarkdown) {
  struct Row {
    const char* line;
    std::vector<DigestReader::Run> runs;
  };
  const std::vector<Row> rows = {
      {"Plain text", {plain("Plain text")}},
      {"A **word** here", {plain("A "), strong("word"), plain(" here")}},
      {"__both__ and *em* and _em_", {strong("both"), plain(" and "), emphasis("em"), plain(" and "), emphasis("em")}},
      {"*a **b** c*", {emphasis("a "), styled("b", true, true), emphasis(" c")}},
      {"snake_case_name stays", {plain("snake_case_name stays")}},
      {"** not strong **", {plain("** not strong **")}},
      {"unclosed **bold", {plain("unclosed **bold")}},
      {"2 * 3 * 4", {plain("2 * 3 * 4")}},
      {"`**code**` and ``a`b``", {styled("**code**", false, false, true), plain(" and "), styled("a`b", false, false, true)}},
      {"~~gone~~", {styled("gone", false, false, false, true)}},
      {"\\*not em\\*", {plain("*not em*")}},
      {"See [the **list**](https://example.com/x) now",
       {plain("See "), styled("the ", false, false, false, false, "https://example.com/x"),
        styled("list", true, false, false, false, "https://example.com/x"), plain(" now")}},
      {"[no target]() and [a](b c)", {plain("[no target]() and [a](b c)")}},
      {" keeps  spaces ", {plain(" keeps  spaces ")}},
  };
  for (const Row& row : rows) EXPECT_EQ(DigestReader::inlineMarkdown(row.line), row.runs) << row.line;
  // Delimiters at the longest line read as Markdown, and a longer line shown as it is.
  const QString hostile = QString("*_~`[").repeated(DigestReader::maxMarkdownLine / 5);
  // The integer division keeps this line at or under the limit. Only a non-empty result is asked
  // for, since the point is that a dense mix of unmatched delimiters is still handled.
  EXPECT_FALSE(DigestReader::inlineMarkdown(hostile).empty());
  // The five added characters pass the limit whatever the division dropped: with a remainder of 4
  // the line goes from 4 under to 1 over. They would read as bold if parsed, so their surviving
  // asterisks show that the line was left alone.
  const QString longer = hostile + "**x**";
  EXPECT_EQ(DigestReader::inlineMarkdown(longer), (std::vector<DigestReader::Run>{plain(longer.toUtf8().constData())}));
}

TEST(DigestReader, LinesKeepBlanksAndIndents) {
  // Seven lines come out. Three leading spaces mark an indent and are removed, so a fourth stays
  // in the text (" Four"); a line of only a space and a tab counts as blank; the final newline
  // yields one more blank line.
  const auto lines = DigestReader::lines("First\n\n   Indented\n    Four\n \t\nLast\n");
  const std::vector<Line> expected = {{false, false, "First"}, {true, false, ""},  {false, true, "Indented"},
                                      {false, true, " Four"},  {true, false, ""},  {false, false, "Last"},
                                      {true, false, ""}};
  EXPECT_EQ(lines, expected);
}

TEST(DigestReader, MetaLine) {
  WorkflowDigest digest;
  digest.account = "work";
  // This moment falls in mid-November 2023, so the year checked below is the same in any time
  // zone.
  digest.posted = Date::fromUnixSeconds(1700000000);
  // The matching account is second, so taking the first one instead of looking up the id would
  // fail.
  const std::vector<AccountDef> accounts = {AccountDef{"home", "Home", "me@home.example"},
                                            AccountDef{"work", "Work", "me@work.example"}};
  for (auto [count, words] : std::vector<std::pair<int64_t, QString>>{{1, "1 message"}, {0, "0 messages"}, {12, "12 messages"}}) {
    digest.count = count;
    const QStringList parts = DigestReader::metaLine(digest, accounts).split(" \u00B7 ");
    // Must stop the test here, because the parts are indexed next.
    ASSERT_EQ(parts.size(), 3);
    EXPECT_EQ(parts[0], words);
    EXPECT_EQ(parts[1], "me@work.example");
    EXPECT_TRUE(parts[2].contains("2023")) << parts[2].toStdString();
  }
  digest.account = "gone";
  EXPECT_EQ(DigestReader::metaLine(digest, accounts).split(" \u00B7 ").size(), 2) << "an unknown account is left out";
}

TEST(DigestReader, TheCloseButtonStaysInViewAndClosesTheDigest) {
  testsupport::StoreFixture fixture;
  auto store = fixture.make();
  WorkflowDigest digest;
  digest.id = "workflow.w.digest.Daily";
  digest.subject = "Daily";
  digest.count = 3;
  std::string body;
  // Each pass adds a bold line, a blank one and an indented one, which gives the first three text
  // blocks examined below and far more height than the window has.
  for (int i = 0; i < 200; ++i) body += "Line **" + std::to_string(i) + "**\n\n   detail\n";
  digest.body = body;
  DigestShelf shelf;
  shelf.keep(digest);
  // The store has to hold the digest first, otherwise the null lookup at the end would pass
  // without the button doing anything.
  store->setDigests(shelf);
  DigestReader reader(*store, digest);
  reader.resize(800, 600);
  reader.show();
  auto* scroll = reader.findChild<QScrollArea*>("reader.digest.scroll");
  auto* close = reader.findChild<QAbstractButton*>("reader.digest.close");
  ASSERT_TRUE(scroll && close);
  EXPECT_FALSE(scroll->isAncestorOf(close)) << "the button is not scrolled away";
  // Lets pending layout work run so that the scroll range is up to date.
  QCoreApplication::processEvents();
  // Without a real overflow, scrolling to the end would prove nothing.
  EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);
  scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
  EXPECT_TRUE(close->isVisible());
  // The body is laid out line by line: bold runs without their asterisks, small spacers.
  auto* text = reader.findChild<QTextBrowser*>();
  ASSERT_TRUE(text);
  EXPECT_FALSE(text->toPlainText().contains("**"));
  // Blocks count from zero: 0 is "Line **0**", 1 the blank line, 2 the indented "detail", whose
  // indent is a margin and not leading spaces.
  const QTextBlock second = text->document()->findBlockByNumber(1);
  EXPECT_EQ(second.blockFormat().lineHeightType(), QTextBlockFormat::FixedHeight);
  const QTextBlock third = text->document()->findBlockByNumber(2);
  EXPECT_EQ(third.blockFormat().leftMargin(), 12);
  EXPECT_EQ(third.text(), "detail");
  // The first fragment is the "Line " before the bold number, so bold must not spread to the whole
  // line.
  EXPECT_EQ(text->document()->findBlockByNumber(0).begin().fragment().charFormat().fontWeight(), QFont::Normal);
  QTest::mouseClick(close, Qt::LeftButton);
  EXPECT_EQ(store->state().digests.digest(digest.id), nullptr);
}

} // namespace
} // namespace brisvane
