// Pastes into the rich editor: spreadsheet cells become tables, Markdown becomes formatted text,
// and hostile HTML (scripts, remote images, event attributes, script links, style loads) leaves
// nothing active and loads nothing.

#include "Kit/Theme.h"
#include "RichText/MarkdownPaste.h"
#include "RichText/RichPaste.h"
#include "RichText/RichTextController.h"
#include "RichText/RichTextEditor.h"
#include "app/RichText/RichTextFixtures.h"
#include "app/support/AppTestSupport.h"

#include <QBuffer>
#include <QMimeData>
#include <QTextBlock>

#include <gtest/gtest.h>

namespace brisvane {
namespace {
using testsupport::PictureFolder;

// The tests enter at different depths: the converters alone (RichPaste, MarkdownPaste), the
// controller's handlePaste, which reports whether it converted the paste, and the view's
// insertData, which runs the whole paste. Results are read back as plain text or as the HTML that
// SignatureStore writes.
class RichPasteTest : public ::testing::Test {
protected:
  // The theme is shared by the whole process, so it is set before each test rather than inherited
  // from the one before.
  void SetUp() override { Theme::shared().set(zarodido::DSAppearance::light, false); }

  struct Editor {
    // The view is built on this controller, so the controller is declared first: members are
    // destroyed in reverse order, and the view goes before it.
    RichTextController controller;
    std::unique_ptr<RichTextEditor> view;
    explicit Editor(bool richPaste = true, const QString& text = {}) {
      RichTextEditor::Options options;
      options.initialText = text;
      options.richPaste = richPaste;
      options.allowsImages = true;
      view = std::make_unique<RichTextEditor>(controller, options);
      // textCursor() returns a copy, so the move takes effect when it is set back. With the caret
      // at the end, a paste lands after the initial text.
      QTextCursor end = view->textCursor();
      end.movePosition(QTextCursor::End);
      view->setTextCursor(end);
    }
    std::string html() const { return SignatureStore::html(*view->document()); }
    // The cast relies on the view's document being a RichTextDocument. Zero refusals shows that no
    // load was tried, which is stronger than every load being blocked.
    int refused() const { return static_cast<RichTextDocument*>(view->document())->refusedLoads(); }
  };

  // A null string leaves its flavour out of the data altogether, and a default QString is null. An
  // empty string that is not null would still set the flavour.
  static std::unique_ptr<QMimeData> mime(const QString& text, const QString& html = {}) {
    auto data = std::make_unique<QMimeData>();
    if (!text.isNull()) data->setText(text);
    if (!html.isNull()) data->setHtml(html);
    return data;
  }

  static void expectNothingActive(const std::string& html) {
    for (const char* active : {"script", "onclick", "onerror", "javascript", "iframe", "http://", "https://evil",
                               "@import", "url(", "<style", "<form", "vbscript"}) {
      EXPECT_EQ(html.find(active), std::string::npos) << active << " survived in " << html;
    }
  }
};

TEST_F(RichPasteTest, WhichHTMLIsASpreadsheet) {
  struct Case {
    const char* html;
    bool spreadsheet;
  };
  // A table is needed in each case. Text before it, such as "Note", rules a spreadsheet out unless
  // the HTML carries a mark of its source: the Google Sheets element, the Excel namespace or the
  // Excel ProgId. Style and comments are not visible text, so they do not count.
  const Case cases[] = {
      {"<table><tr><td>a</td></tr></table>", true},
      {"<html><head><style>td{}</style></head><body><!-- x --><table><tr><td>a</td></tr></table></body></html>", true},
      {"<p>Note</p><table><tr><td>a</td></tr></table>", false},
      {"<p>Note</p><google-sheets-html-origin><table><tr><td>a</td></tr></table></google-sheets-html-origin>", true},
      {"<html xmlns:x=\"urn:schemas-microsoft-com:office:excel\"><p>x</p><table><tr><td>a</td></tr></table>", true},
      {"<meta name=ProgId content=Excel.Sheet><p>x</p><table><tr><td>a</td></tr></table>", true},
      {"<google-sheets-html-origin><p>no table</p></google-sheets-html-origin>", false},
  };
  for (const auto& c : cases) EXPECT_EQ(RichPaste::isSpreadsheet(c.html), c.spreadsheet) << c.html;
}

TEST_F(RichPasteTest, SpreadsheetCellsBecomeATableAndNothingActiveSurvives) {
  PictureFolder folder;
  QImage dot = testsupport::picture(2, 2);
  // A real PNG is encoded here so that the data: address below holds a picture that can be
  // decoded.
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  dot.save(&buffer, "PNG");
  const std::string html =
      "<meta name=ProgId content=Excel.Sheet>\n  <table><tr>"
      "<td onclick=\"steal()\" style=\"background:url(http://evil.example/t.png);color:#ff0000\">Q1<script>alert(1)</script></td>"
      "<td><a href=\"javascript:alert(2)\">run</a> <img src=\"https://evil.example/pixel.gif\" alt=\"pixel\">"
      "<img src=\"data:image/png;base64," + png.toBase64().toStdString() + "\"></td></tr>"
      "<tr><td><iframe src=\"http://evil.example\"></iframe>ok</td><td><form action=\"http://evil.example\"><input></form>"
      "<a href=\"https://example.com/report\">report</a></td></tr></table>\n\n";
  auto table = RichPaste::spreadsheet(html);
  // The converter can return nothing, and the lines below dereference its result.
  ASSERT_TRUE(table);
  const std::string written = SignatureStore::html(*table);
  expectNothingActive(written);
  EXPECT_NE(written.find("color:#ff0000"), std::string::npos) << "a safe style survives: " << written;
  EXPECT_NE(written.find("<a href=\"https://example.com/report\">report</a>"), std::string::npos) << written;
  EXPECT_NE(written.find("mail-sig://"), std::string::npos) << "the data: picture stays: " << written;
  EXPECT_EQ(static_cast<RichTextDocument*>(table.get())->refusedLoads(), 0) << "nothing was asked of the network";
  EXPECT_FALSE(SignatureStore::blockRange(*table));
  // Tabs join cells and line feeds join rows. "alert(1)" is gone because a script goes with its
  // content, while "run" and "report" stay as the text of their links. The pictures add nothing to
  // the plain text.
  EXPECT_EQ(RichTextController::plainText(*table), "Q1\trun\nok\treport") << "white space around the table goes";
}

TEST_F(RichPasteTest, ThePasteDecision) {
  struct Case {
    const char* name;
    QString text;
    QString html;
    bool richPaste;
    bool converted;
  };
  const QString twoItems = "- milk\n- bread";
  // One strong sign is enough, whatever the flavours. Weak signs need to be two, and the paste
  // must have no HTML. The long row has 200,007 characters and a bold word, so its length alone is
  // what turns it down.
  const Case cases[] = {
      {"rich paste off", "# Title", {}, false, false},
      {"a heading is a sure sign", "# Title", {}, true, true},
      {"a sure sign converts even with an HTML flavour", "Some **bold** words", "<b>x</b>", true, true},
      {"one weak sign is not enough", "- milk", {}, true, false},
      {"two weak signs convert plain text", twoItems, {}, true, true},
      {"weak signs never convert rich pastes", twoItems, "<p>x</p>", true, false},
      {"too long", QString(200001, 'a') + " **b**", {}, true, false},
      {"plain words", "Just a sentence.", {}, true, false},
  };
  for (const auto& c : cases) {
    // Each row gets its own editor, because a converted paste changes the document.
    Editor editor(c.richPaste);
    auto data = mime(c.text, c.html);
    EXPECT_EQ(editor.controller.handlePaste(*data), c.converted) << c.name;
  }
}

TEST_F(RichPasteTest, MarkdownOfTheExamples) {
  // Line ends are mixed on purpose: CRLF at the top, then plain line feeds. "\\|" puts an escaped
  // bar inside a table cell, which must not split the cell.
  const std::string text = "\r\n# Plan #\r\n\r\n\r\nIntro with **bold *both*** and `code` and [a link](example.com) and "
                           "[bad](ftp://x) and ~~gone~~\n"
                           "1. one\n1. two\n1. three\n\n5. five\n- [x] done\n- [ ] open\n* * *\n"
                           "> quoted\n> lines\n\n| Item | Qty |\n|:---:|---:|\n| a \\| b | 3 |\nafter\n"
                           "```js\nlet x = 1;\n```\n#### small";
  auto doc = MarkdownPaste::attributed(text);
  const std::string plain = RichTextController::plainText(*doc);
  // The leading blank line goes and the run of blank lines after the heading shrinks to one. "1.
  // 1. 1." counts up to 3, and the list after the blank line keeps its own start, 5. The closing
  // "#" of the heading and the "js" of the fence are dropped, and the escaped bar comes out as "a
  // | b" in one cell.
  EXPECT_EQ(plain, "Plan\n\nIntro with bold both and code and a link and bad and gone\n1. one\n2. two\n3. three\n\n"
                   "5. five\n\u2022 \u2611 done\n\u2022 \u2610 open\n"
                   "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\n"
                   "quoted\nlines\n\nItem\tQty\na | b\t3\nafter\nlet x = 1;\nsmall");
  // The heading: its text alone, 22 px bold, style "Heading".
  const QTextBlock heading = doc->begin();
  EXPECT_EQ(heading.blockFormat().stringProperty(RichFormat::styleKey), "Heading");
  QTextCursor inHeading(heading);
  // charFormat() reads the character before the cursor, so one step right makes it read the "P" of
  // "Plan".
  inHeading.movePosition(QTextCursor::Right);
  EXPECT_EQ(RichFormat::fontSize(inHeading.charFormat()), 22);
  EXPECT_GE(inHeading.charFormat().fontWeight(), QFont::Bold);
  const std::string html = SignatureStore::html(*doc);
  // "*both*" sits inside the bold words, so its run must carry both formats in one span rather
  // than lose the outer one.
  EXPECT_NE(html.find("<span style=\"font-weight:700;font-style:italic\">both</span>"), std::string::npos) << html;
  EXPECT_NE(html.find("<a href=\"https://example.com\">a link</a>"), std::string::npos) << html;
  EXPECT_EQ(html.find("ftp:"), std::string::npos) << "a refused address stays plain text";
  EXPECT_NE(html.find("text-decoration:line-through"), std::string::npos) << html;
  EXPECT_NE(html.find("text-align:center"), std::string::npos) << "the separator's colons align the columns";
  EXPECT_NE(html.find("text-align:right"), std::string::npos);
  // The three items must share one list element; a list for each item would start the numbering
  // again every time.
  EXPECT_NE(html.find("<ol>\n<li>one</li>\n<li>two</li>\n<li>three</li>\n</ol>"), std::string::npos) << html;
}

TEST_F(RichPasteTest, MarkdownBlankLinesAndListBreaks) {
  // The three leading line feeds vanish, and the four between "second" and "third" leave a single
  // blank line.
  EXPECT_EQ(RichTextController::plainText(*MarkdownPaste::attributed("\n\n\nfirst\nsecond\n\n\n\nthird")),
            "first\nsecond\n\nthird");
  // The first number sets the start and the rest count on from it, whatever was typed: 3, 7, 9
  // becomes 3, 4, 5.
  EXPECT_EQ(RichTextController::plainText(*MarkdownPaste::attributed("3. a\n7. b\n9. c")), "3. a\n4. b\n5. c");
  std::string rule;
  for (int i = 0; i < 24; ++i) rule += "\u2500";
  // The spaced-dash rule right after a list item keeps the list open: "b" continues it.
  auto list = MarkdownPaste::attributed("1. a\n- - -\n1. b");
  EXPECT_EQ(RichTextController::plainText(*list), "1. a\n" + rule + "\n2. b");
  EXPECT_EQ(RichTextController::plainText(*MarkdownPaste::attributed("```\n```")), " ") << "an empty fence is one space";
  // A heading needs a space or tab after its marks, so this stays as typed.
  EXPECT_EQ(RichTextController::plainText(*MarkdownPaste::attributed("#Title")), "#Title");
  EXPECT_EQ(RichTextController::plainText(*MarkdownPaste::attributed("a | b")), "a | b") << "no separator, no table";
}

TEST_F(RichPasteTest, HostileHTMLPasteLeavesNothingActive) {
  Editor editor(true, "Before ");
  // One document gathers the ways HTML can run or fetch something: linked and imported styles,
  // event attributes, scripts, remote and file pictures, script links, frames, SVG, forms and a
  // style background.
  auto data = mime("ignored",
                   "<html><head><link rel=stylesheet href=\"http://evil.example/x.css\"><style>@import "
                   "url(http://evil.example/y.css);</style></head><body>"
                   "<p onmouseover=\"steal()\">Hi <b>there</b></p><script>document.cookie</script>"
                   "<img src=\"http://evil.example/track.gif\" onerror=\"x()\">"
                   "<img src=\"file:///etc/passwd\"><a href=\"javascript:alert(1)\">click</a>"
                   "<a href=\"vbscript:run\">vb</a><iframe src=\"https://evil.example\"></iframe>"
                   "<svg onload=\"x()\"><circle/></svg><form action=\"https://evil.example\"><button>go</button></form>"
                   "<div style=\"background-image:url(https://evil.example/bg.png);color:#00ff00\">green</div>"
                   "</body></html>");
  // This paste is small, so its result is read straight after the call, without the wait that the
  // larger pastes below need.
  editor.view->insertData(*data, false);
  const std::string html = editor.html();
  expectNothingActive(html);
  // An empty document would pass the checks for active content, so these make sure that the
  // ordinary parts remain: the text, the bold word and the green colour, whose style attribute
  // also held a remote background.
  EXPECT_NE(html.find("Hi "), std::string::npos) << html;
  EXPECT_NE(html.find("font-weight:700"), std::string::npos) << html;
  EXPECT_NE(html.find("color:#00ff00"), std::string::npos) << html;
  EXPECT_EQ(editor.refused(), 0) << "no load was even attempted";
}

TEST_F(RichPasteTest, APastedTableStartsOnItsOwnLineAndTheCaretFollowsIt) {
  Editor editor(true, "Hello");
  // The text flavour holds no Markdown sign, so the HTML decides what lands, and the word
  // "ignored" must not show up in the result.
  auto data = mime("ignored", "<table><tr><td>a</td><td>b</td></tr></table>");
  editor.view->insertData(*data, true);
  EXPECT_EQ(RichTextController::plainText(*editor.view->document()), "Hello\na\tb");
  // Typing through the view shows where the paste left the caret: on a line after the table, not
  // in its last cell.
  editor.view->insertPlainText("after");
  EXPECT_EQ(RichTextController::plainText(*editor.view->document()), "Hello\na\tb\nafter");
  // Text typed after the table must not take over bold from it.
  EXPECT_EQ(editor.view->currentCharFormat().fontWeight(), QFont::Normal);
}

// Whole pieces are repeated while they fit, so the result can fall short of the size: "<img " in
// 65,536 bytes gives 13,107 pieces, or 65,535 bytes. The piece must not be empty, or the loop
// never ends.
std::string repeated(std::string_view piece, std::size_t bytes) {
  std::string out;
  while (out.size() + piece.size() <= bytes) out += piece;
  return out;
}

TEST_F(RichPasteTest, HostilePastesFinishWithTheirOrdinaryResult) {
  // Each shape took a backtracking expression (or the inline Markdown reader) seconds to minutes
  // at these sizes, or overflowed its stack; each now goes through the steps of an ordinary paste.
  const std::string rule = [] {
    std::string out;
    for (int i = 0; i < 24; ++i) out += "\u2500";
    return out;
  }();
  struct Case {
    const char* name;
    QString text;
    QString html;
    bool converted;
    std::optional<std::string> plain; // the editor's whole text afterwards, when the case fixes it
  };
  const std::string links = repeated("[a](http://x", 64 * 1024);
  const std::string marks = repeated("*a", 64 * 1024);
  const std::string bars(64 * 1024, '|');
  const std::string strikes = repeated("~~a", 64 * 1024);
  // Some shapes hold no strong sign themselves, so a short "`a`" or "**b**" line goes with them to
  // bring on the Markdown conversion. The dashes row has 199,994 characters, fewer than the
  // 200,007 refused in ThePasteDecision. A result of one block joins the line after "Before ",
  // while one of several blocks starts a new line.
  const Case cases[] = {
      {"a code span, then a line of 199,990 dashes", QString::fromStdString("`a`\n" + std::string(199990, '-')), {}, true,
       "Before \na\n" + rule},
      {"a heading of spaces", QString::fromStdString("# " + std::string(64 * 1024, ' ') + "x"), {}, true, "Before x"},
      {"a line of spaces and a bold word", QString::fromStdString(std::string(32 * 1024, ' ') + "\n**b**"), {}, true,
       "Before b"},
      {"a thousand unclosed links", QString::fromStdString(links), {}, false, "Before " + links},
      {"a table row of 65,536 bars stays text", QString::fromStdString("| a | b |\n|---|---|\n" + bars), {}, true,
       "Before \n| a | b |\n|---|---|\n" + bars},
      {"a line of emphasis marks stays as typed", QString::fromStdString("**b**\n" + marks), {}, true,
       "Before \nb\n" + marks},
      {"a line of strike-through marks stays as typed", QString::fromStdString("**b**\n" + strikes), {}, true,
       "Before \nb\n" + strikes},
      {"pictures that never close", "ignored", QString::fromStdString(repeated("<img ", 64 * 1024)), false, {}},
      {"links that never close", "ignored", QString::fromStdString(repeated("<a", 64 * 1024)), false, {}},
      {"comments that never close, with a table", "ignored",
       QString::fromStdString(repeated("<!--", 64 * 1024) + "<table><tr><td>q</td></tr></table>"), false, {}},
      {"handlers whose quotes never close", "ignored",
       QString::fromStdString("<p" + repeated(" onx=\"", 64 * 1024) + ">w</p>"), false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // handlePaste may already change this editor, so the full paste below gets a second one that
    // still holds just "Before ".
    Editor editor(true, "Before ");
    auto data = mime(c.text, c.html);
    EXPECT_EQ(editor.controller.handlePaste(*data), c.converted);
    Editor pasted(true, "Before ");
    pasted.view->insertData(*data, true);
    // A large paste is finished on a worker and put in later. Reading the document before that
    // would check a text without the paste.
    ASSERT_TRUE(testsupport::spinUntil([&] { return !pasted.view->pasteInProgress(); }));
    if (c.plain) {
      EXPECT_EQ(RichTextController::plainText(*pasted.view->document()), *c.plain);
    }
    // The HTML rows give no expected plain text, so they are judged by what must be absent. "onx"
    // is not in the shared list and is looked for separately.
    if (!c.html.isNull()) {
      const std::string html = pasted.html();
      expectNothingActive(html);
      EXPECT_EQ(html.find("onx"), std::string::npos);
    }
  }
}

TEST_F(RichPasteTest, ALargePasteLandsWhereItWasMadeWhileTheEditorStaysInUse) {
  // Markdown of 300,000 characters (over the Markdown limit, so it goes in as the text view's own
  // paste would) and spreadsheet cells (converted to a table on a line of its own): both are
  // prepared on a worker while the user goes on typing.
  const std::string lines = repeated("- item **bold**\n", 300 * 1000);
  std::string cells;
  for (int i = 0; i < 2000; ++i) cells += "<tr><td>" + std::to_string(i) + "</td><td>x</td></tr>";
  struct Case {
    const char* name;
    QString text;
    QString html;
    std::string landed; // the start of what lands
    std::size_t at;     // where it lands in the final text
  };
  // Offsets count from the start of the final text. "> " and "Before " take 9 characters, so the
  // plain text lands at 9. The table starts on a line of its own, and that line feed moves it to
  // 10.
  const Case cases[] = {
      {"long plain text", QString::fromStdString(lines), {}, lines, 9},
      {"spreadsheet cells", "ignored", QString::fromStdString("<google-sheets-html-origin><table>" + cells + "</table>"),
       "0\tx\n1\tx", 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The two spaces are at offsets 6 and 7. Selecting 7 to 8 covers the second, so removing it
    // leaves "Before after" with the paste due at offset 7.
    Editor editor(true, "Before  after");
    QTextCursor caret = editor.view->textCursor();
    caret.setPosition(7);
    caret.setPosition(8, QTextCursor::KeepAnchor); // the selection the paste replaces
    editor.view->setTextCursor(caret);
    auto data = mime(c.text, c.html);
    editor.view->insertData(*data, true);
    // If the paste were already done here, the typing below would come after it and prove nothing
    // about the wait.
    ASSERT_TRUE(editor.view->pasteInProgress()) << "a paste of this size is prepared on a worker";
    EXPECT_EQ(editor.view->viewport()->cursor().shape(), Qt::BusyCursor);
    EXPECT_EQ(RichTextController::plainText(*editor.view->document()), "Before after") << "the selection went at once";
    // The user goes on typing: at the start, and right where the paste was made.
    QTextCursor(editor.view->document()).insertText("> ");
    // The "> " before this moves the paste's place from 7 to 9, so an offset remembered from the
    // start would be wrong by now. This text goes in at that same place, and the paste must still
    // land in front of it: "> Before ", the paste, then "typed after".
    editor.view->textCursor().insertText("typed ");
    ASSERT_TRUE(testsupport::spinUntil([&] { return !editor.view->pasteInProgress(); }));
    EXPECT_EQ(editor.view->viewport()->cursor().shape(), Qt::IBeamCursor);
    const std::string text = RichTextController::plainText(*editor.view->document());
    // rfind with position 0 looks at the start alone, so this is a starts-with check that does not
    // search the long text.
    EXPECT_EQ(text.rfind("> Before ", 0), 0u) << text.substr(0, 100);
    // find gives the first occurrence, so a match at the expected offset also shows that no
    // earlier copy of the paste was put in.
    EXPECT_EQ(text.find(c.landed), c.at) << "the result lands where the paste was made: " << text.substr(0, 100);
    EXPECT_NE(text.find("typed after"), std::string::npos)
        << "before what was typed there meanwhile: " << text.substr(text.size() > 100 ? text.size() - 100 : 0);
  }
}

} // namespace
} // namespace brisvane
