// Golden outputs of the outgoing HTML and plain text of rich text: paragraphs and runs, lists,
// tables, links, pictures, quoted history and signatures, and the whole outgoing message.

#include "Kit/Theme.h"
#include "RichText/OutgoingOutbox.h"
#include "RichText/OutgoingParts.h"
#include "RichText/QuotedHTML.h"
#include "RichText/RichTextController.h"
#include "app/RichText/RichTextFixtures.h"

#include <gtest/gtest.h>

namespace brisvane {
namespace {
using testsupport::charFormat;
using testsupport::DocBuilder;
using testsupport::PictureFolder;

// Sets the shared theme to light before each test. The theme outlives a single test, so without
// this the expected colours could depend on what ran earlier.
class OutgoingHTML : public ::testing::Test {
protected:
  void SetUp() override { Theme::shared().set(zarodido::DSAppearance::light, false); }
};

TEST_F(OutgoingHTML, ParagraphsAndRuns) {
  struct Case {
    const char* name;
    std::function<void(DocBuilder&)> build;
    const char* html;
  };
  // HTML collapses runs of spaces and drops a leading one, so in "a  b" the first space stays
  // plain and the second becomes &nbsp;, while the leading space of " x" is replaced outright.
  // Empty paragraphs vanish only at the end; one in the middle holds a <br>, since an empty div
  // would have no height.
  const Case cases[] = {
      {"empty", [](DocBuilder&) {}, ""},
      {"plain", [](DocBuilder& b) { b.line("Hello"); }, "<div>Hello</div>"},
      {"spaces", [](DocBuilder& b) { b.line("a  b"); }, "<div>a &nbsp;b</div>"},
      {"leading space", [](DocBuilder& b) { b.line(" x"); }, "<div>&nbsp;x</div>"},
      {"escaped", [](DocBuilder& b) { b.line("1 < 2 & \"q\""); }, "<div>1 &lt; 2 &amp; &quot;q&quot;</div>"},
      {"trailing empty paragraphs dropped", [](DocBuilder& b) { b.line("a").line("").line(""); }, "<div>a</div>"},
      {"empty paragraph inside", [](DocBuilder& b) { b.line("a").line("").line("b"); },
       "<div>a</div>\n<div><br></div>\n<div>b</div>"},
      {"line break in a paragraph", [](DocBuilder& b) { b.line(QString("one") + QChar::LineSeparator + "two"); },
       "<div>one<br>two</div>"},
      {"bold italic coloured",
       [](DocBuilder& b) {
         b.line("x", charFormat([](QTextCharFormat& f) {
           f.setFontWeight(QFont::Bold);
           f.setFontItalic(true);
           f.setForeground(QColor::fromRgbF(1, 0, 0));
         }));
       },
       "<div><span style=\"font-weight:700;font-style:italic;color:#ff0000\">x</span></div>"},
      {"size just under half a point off is not written",
       [](DocBuilder& b) { b.line("x", charFormat([](QTextCharFormat& f) { f.setFontPointSize(10.2); })); },
       "<div>x</div>"},
      {"size rounded to whole pixels",
       [](DocBuilder& b) { b.line("x", charFormat([](QTextCharFormat& f) { RichFormat::setFontSize(f, 22); })); },
       "<div><span style=\"font-size:22px\">x</span></div>"},
      {"family without apostrophes",
       [](DocBuilder& b) {
         // The family name is written between apostrophes, so an apostrophe inside it would end
         // the CSS string early and is left out.
         b.line("x", charFormat([](QTextCharFormat& f) { f.setFontFamilies({"O'Brien Sans"}); }));
       },
       "<div><span style=\"font-family:'OBrien Sans'\">x</span></div>"},
      {"a family cannot end the style attribute",
       [](DocBuilder& b) {
         // The double quotes stay part of the name, written as &quot;. Parsing the attribute turns
         // them back into plain characters inside the CSS string, where only an apostrophe would
         // end it.
         b.line("x", charFormat([](QTextCharFormat& f) { f.setFontFamilies({"X\" onmouseover=\"alert(1)"}); }));
       },
       "<div><span style=\"font-family:'X&quot; onmouseover=&quot;alert(1)'\">x</span></div>"},
      {"nor end or escape its CSS string",
       [](DocBuilder& b) {
         // The backslash, apostrophe and line feed are dropped because each has a meaning inside a
         // quoted CSS string. The semicolon and brace are ordinary characters there and stay, and
         // the angle brackets are escaped for HTML. The family is written before the weight.
         b.line("x", charFormat([](QTextCharFormat& f) {
           f.setFontFamilies({"A\\';}<b>\nB"});
           f.setFontWeight(QFont::Bold);
         }));
       },
       "<div><span style=\"font-family:'A;}&lt;b&gt;B';font-weight:700\">x</span></div>"},
      {"base and black colours are not written",
       [](DocBuilder& b) {
         // The pale colour is left out as well, although the light theme is active. With no style
         // remaining, neither run gets a span and the two letters stand side by side.
         b.line("a", charFormat([](QTextCharFormat& f) { f.setForeground(QColor(0x1d, 0x1d, 0x1f)); }));
         b.text("b", charFormat([](QTextCharFormat& f) { f.setForeground(QColor(0xf2, 0xf2, 0xf7)); }));
       },
       "<div>ab</div>"},
      {"background and decorations",
       [](DocBuilder& b) {
         // Both decorations go into one text-decoration declaration, because a second one would
         // override the first.
         b.line("x", charFormat([](QTextCharFormat& f) {
           f.setBackground(QColor(255, 255, 0));
           f.setFontUnderline(true);
           f.setFontStrikeOut(true);
         }));
       },
       "<div><span style=\"background-color:#ffff00;text-decoration:underline line-through\">x</span></div>"},
      {"link: neither colour nor underline written",
       [](DocBuilder& b) {
         // The run has an underline and a blue colour of its own, yet only the anchor is written.
         // The ampersand in the address is escaped for the attribute.
         b.line("site", charFormat([](QTextCharFormat& f) {
           f.setAnchor(true);
           f.setAnchorHref("https://example.com/a?b=1&c=2");
           f.setFontUnderline(true);
           f.setForeground(QColor(0, 0, 255));
         }));
       },
       "<div><a href=\"https://example.com/a?b=1&amp;c=2\">site</a></div>"},
      {"script link written as text",
       [](DocBuilder& b) {
         // The anchor is dropped because of its scheme, but the text it covered is kept.
         b.line("x", charFormat([](QTextCharFormat& f) {
           f.setAnchor(true);
           f.setAnchorHref("javascript:alert(1)");
         }));
       },
       "<div>x</div>"},
  };
  // Each case gets a new document, and a failed comparison does not stop the loop, so one run
  // reports all differing cases by name.
  for (const auto& c : cases) {
    DocBuilder builder;
    c.build(builder);
    EXPECT_EQ(SignatureStore::html(builder.doc()), c.html) << c.name;
  }
}

// Margins are written in whole pixels, so 23.6 becomes 24px. A paragraph with both a margin and an
// alignment gets only the margin.
TEST_F(OutgoingHTML, ParagraphStyleFromIndentAndAlignment) {
  QTextBlockFormat indented = RichFormat::baseBlockFormat();
  RichFormat::setIndents(indented, 23.6, 23.6);
  QTextBlockFormat centred = RichFormat::baseBlockFormat();
  centred.setAlignment(Qt::AlignHCenter);
  QTextBlockFormat both = indented;
  both.setAlignment(Qt::AlignHCenter);
  QTextBlockFormat right = RichFormat::baseBlockFormat();
  right.setAlignment(Qt::AlignRight);
  DocBuilder b;
  b.paragraph(indented).text("in").paragraph(centred).text("mid").paragraph(both).text("margin wins");
  // The last centred paragraph has no text, so it is dropped like other trailing empty ones, in
  // spite of its alignment.
  b.paragraph(right).text("end").paragraph(centred);
  EXPECT_EQ(SignatureStore::html(b.doc()),
            "<div style=\"margin-left:24px\">in</div>\n<div style=\"text-align:center\">mid</div>\n"
            "<div style=\"margin-left:24px\">margin wins</div>\n<div style=\"text-align:right\">end</div>");
}

// The change from bullets to numbers closes one list and opens another. The HTML list has no start
// value, so a reader shows 1 and 2 for the items numbered 7 and 8, while the plain text keeps 7
// and 8.
TEST_F(OutgoingHTML, ListsRestartNumberingAndSwitchKinds) {
  DocBuilder b;
  b.line("Before").bullet("one").bullet("two").numbered(7, "seven").numbered(8, "eight").line("After");
  EXPECT_EQ(SignatureStore::html(b.doc()),
            "<div>Before</div>\n<ul>\n<li>one</li>\n<li>two</li>\n</ul>\n<ol>\n<li>seven</li>\n<li>eight</li>\n</ol>\n"
            "<div>After</div>");
  EXPECT_EQ(RichTextController::plainText(b.doc()), "Before\n\u2022 one\n\u2022 two\n7. seven\n8. eight\nAfter");
}

TEST_F(OutgoingHTML, TablesWithBordersHeaderAndAlignment) {
  DocBuilder b;
  b.line("Order");
  // The Ink row gives one of three cells. The missing ones still appear in the HTML as &nbsp; with
  // their column's alignment, which applies to header and body cells alike. Left alignment writes
  // no text-align.
  b.table({"Item", "Qty", "Note"}, {{"Pens", "3"}, {"Ink"}}, {Qt::AlignLeft, Qt::AlignRight, Qt::AlignHCenter});
  const std::string cell = "border:1px solid #d2d2d7;padding:4px 8px 4px 8px;";
  const std::string head = cell + "background-color:#f2f2f7;vertical-align:top";
  // Body cells differ from header cells only in having no background. The bold of the header is
  // not part of the cell style but a span around its text.
  const std::string body = cell + "vertical-align:top";
  EXPECT_EQ(SignatureStore::html(b.doc()),
            "<div>Order</div>\n<table cellspacing=\"0\" cellpadding=\"0\" style=\"border-collapse:collapse\">"
            "<tr><td style=\"" + head + "\"><span style=\"font-weight:700\">Item</span></td>"
            "<td style=\"" + head + ";text-align:right\"><span style=\"font-weight:700\">Qty</span></td>"
            "<td style=\"" + head + ";text-align:center\"><span style=\"font-weight:700\">Note</span></td></tr>"
            "<tr><td style=\"" + body + "\">Pens</td><td style=\"" + body + ";text-align:right\">3</td>"
            "<td style=\"" + body + ";text-align:center\">&nbsp;</td></tr>"
            "<tr><td style=\"" + body + "\">Ink</td><td style=\"" + body + ";text-align:right\">&nbsp;</td>"
            "<td style=\"" + body + ";text-align:center\">&nbsp;</td></tr></table>");
  // One tab-separated line per row of one-line cells; a row with one filled cell is just its text;
  // the body ends inside the table, so there is no final line feed.
  EXPECT_EQ(RichTextController::plainText(b.doc()), "Order\nItem\tQty\tNote\nPens\t3\t\nInk");
}

TEST_F(OutgoingHTML, CellsWithTwoParagraphsAndTextAroundTables) {
  DocBuilder b;
  b.line("Top");
  b.table({"A", "B"}, {});
  // A second paragraph inside cell B, and text after the table.
  auto cellB = RichTable::cell(b.doc(), b.doc().findBlock(0).next().next().position(), 0);
  ASSERT_TRUE(cellB);
  // The lookup above only has to land somewhere in the table, since the cell is picked here by row
  // and column. The cursor sits at the end of that cell, so the new block becomes its second
  // paragraph and not a paragraph after the table.
  QTextCursor end = cellB->table->cellAt(0, 1).lastCursorPosition();
  end.insertBlock();
  // The base format is given explicitly so that the new text does not take on the bold of the
  // header cell; the expected HTML has B2 outside the span.
  end.insertText("B2", RichFormat::baseCharFormat());
  // Qt keeps a paragraph after a table, so the end of the document lies outside the cells and the
  // text there becomes a div of its own.
  QTextCursor after(&b.doc());
  after.movePosition(QTextCursor::End);
  after.insertText("Bottom", RichFormat::baseCharFormat());
  const std::string html = SignatureStore::html(b.doc());
  // Paragraphs within a cell are joined by <br> instead of each getting a div.
  EXPECT_NE(html.find(">B</span><br>B2</td>"), std::string::npos) << html;
  const std::string tail = "</table>\n<div>Bottom</div>";
  EXPECT_EQ(html.substr(html.size() - tail.size()), tail) << html;
  // A row with a cell of several paragraphs is not joined by tabs: each paragraph takes its own
  // line.
  EXPECT_EQ(RichTextController::plainText(b.doc()), "Top\nA\nB\nB2\nBottom");
}

TEST_F(OutgoingHTML, PicturesAsImageTagsAndOnTheWire) {
  PictureFolder folder;
  auto stored = SignatureStore::store(testsupport::picture(40, 20));
  ASSERT_TRUE(stored);
  DocBuilder b;
  // The same stored picture is used twice at different sizes. The width and height written are
  // those given here, not the size of the stored picture.
  b.line("Logo: ").image(stored->name, 40, 20).text(" and again ").image(stored->name, 20, 10);
  const std::string tag1 = "<img src=\"mail-sig://" + stored->name + "\" width=\"40\" height=\"20\" alt=\"\">";
  const std::string tag2 = "<img src=\"mail-sig://" + stored->name + "\" width=\"20\" height=\"10\" alt=\"\">";
  // Each run is escaped on its own: the run after the picture begins with a space.
  EXPECT_EQ(SignatureStore::html(b.doc()), "<div>Logo: " + tag1 + "&nbsp;and again " + tag2 + "</div>");

  ComposerState state;
  state.from = "me@example.test";
  state.lists[RecipientField::to] = {Recipient{QUuid::createUuid(), "Ann", "ann@example.test"}};
  state.subject = "Logo";
  auto cid = OutgoingOutbox::message(state, b.doc(), SignatureImageMode::cid);
  ASSERT_TRUE(cid);
  // The content ID is the stored name up to its dot, followed by @ and the domain. The HTML refers
  // to the part by the same ID, so the two must be built alike or the picture will not show.
  const std::string contentID = stored->name.substr(0, stored->name.find('.')) + "@" + std::string(SignatureStore::cidDomain);
  ASSERT_EQ(cid->attachments.size(), 1u) << "two references of one picture make one inline part";
  EXPECT_EQ(cid->attachments[0].contentID, contentID);
  EXPECT_TRUE(cid->attachments[0].isInline);
  EXPECT_EQ(cid->attachments[0].mimeType, "image/jpeg");
  EXPECT_NE(cid->htmlBody->find("src=\"cid:" + contentID + "\" width=\"40\""), std::string::npos);
  // Two spaces meet here: the one ending "Logo: " and the one starting " and again ", with the
  // picture between them gone.
  EXPECT_EQ(cid->textBody, "Logo:  and again ") << "pictures leave no trace in the plain text";
  EXPECT_EQ(cid->to, std::vector<zarodido::MailAddress>{zarodido::MailAddress("ann@example.test")})
      << "chip names are not carried";

  // In this mode the picture data sits in the HTML itself as a data URL, so there is nothing to
  // attach.
  auto embedded = OutgoingOutbox::message(state, b.doc(), SignatureImageMode::embedded);
  ASSERT_TRUE(embedded);
  EXPECT_TRUE(embedded->attachments.empty());
  EXPECT_NE(embedded->htmlBody->find("src=\"data:image/jpeg;base64,"), std::string::npos);
}

TEST_F(OutgoingHTML, PrepareDropsBrokenReferencesAndKeepsOthers) {
  PictureFolder folder;
  auto stored = SignatureStore::store(testsupport::picture(10, 10, QColor(1, 2, 3), true));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->mime, "image/png") << "a transparent pixel keeps PNG";
  // Of the four pictures, the first was stored and uses single quotes around its address, which
  // come out double. The next two name pictures that were not stored, one with a short name and
  // one with a full 32 characters, and their whole tags go. The web address is left as it is.
  const std::string html = "<p><img src='mail-sig://" + stored->name + "' width=\"9\">"
                           "<img src=\"mail-sig://abc1234.png\">"
                           "<img src=\"mail-sig://" + std::string(32, 'f') + ".png\">"
                           "<img src=\"https://example.com/x.png\"></p>";
  const auto prepared = SignatureOutgoing::prepare(html, SignatureImageMode::cid);
  EXPECT_EQ(prepared.html, "<p><img src=\"cid:" + stored->name.substr(0, 32) + "@" + std::string(SignatureStore::cidDomain) +
                               "\" width=\"9\"><img src=\"https://example.com/x.png\"></p>");
  // Only the reference that was resolved brings an attachment.
  EXPECT_EQ(prepared.attachments.size(), 1u);
}

TEST_F(OutgoingHTML, WholeMessageOfAnEmptyEditorAndOfFiles) {
  DocBuilder b;
  ComposerState state;
  state.from = "me@example.test";
  // The three chips cover a path with a space and a known extension, a path without an extension,
  // and no path at all.
  state.files = {FileChip{QUuid::createUuid(), "report.pdf", "12 KB", std::string("/tmp/report 1.pdf")},
                 FileChip{QUuid::createUuid(), "notes", "1 KB", std::string("/tmp/notes")},
                 FileChip{QUuid::createUuid(), "carried.txt", "1 KB", std::nullopt}};
  auto message = OutgoingOutbox::message(state, b.doc(), SignatureImageMode::cid);
  ASSERT_TRUE(message);
  // An empty editor still yields the wrapper element, with nothing inside it, while the plain text
  // is empty.
  EXPECT_EQ(*message->htmlBody, std::string(OutgoingOutbox::wrapperOpen) + "</div>");
  EXPECT_EQ(message->textBody, "");
  ASSERT_EQ(message->attachments.size(), 2u) << "a chip without a path is not sent";
  EXPECT_EQ(message->attachments[0].mimeType, "application/pdf");
  // The source is a file URL, so the space in the path is written as %20.
  EXPECT_EQ(message->attachments[0].source.asFile()->url, "file:///tmp/report%201.pdf");
  // Without an extension there is nothing to tell the type from, so the general binary type is
  // used.
  EXPECT_EQ(message->attachments[1].mimeType, "application/octet-stream");
  EXPECT_FALSE(message->messageID.value().empty());
}

// The number of leading markers is the depth: a at 0, b at 1, c at 2, with one blockquote opened
// at each step and both closed at the end. The quote goes in before the closing body tag, which is
// found although it is in capitals.
TEST_F(OutgoingHTML, QuotedHistoryWrapperRoundTrips) {
  const std::string quote = "a\r\n> b\r\n>> c";
  const std::string html = QuotedHTML::append(quote, "<html><body><div>x</div></BODY></html>");
  const std::string cite = std::string(QuotedHTML::blockquoteOpen);
  EXPECT_EQ(html, "<html><body><div>x</div><br><br><div class=\"brisvane-quote\">a" + cite + "b" + cite +
                      "c</blockquote></blockquote></div></BODY></html>");
  // Splitting undoes the insertion: the two line breaks before the quote go with it, and the
  // markers are rebuilt from the nesting. Line ends come back as plain line feeds, so CRLF is not
  // restored.
  const auto [rest, carried] = QuotedHTML::split(html);
  EXPECT_EQ(rest, "<html><body><div>x</div></BODY></html>");
  EXPECT_EQ(carried, std::optional<std::string>("a\n> b\n>> c"));
  EXPECT_EQ(QuotedHTML::append(" \n ", "<div>x</div>"), "<div>x</div>") << "a blank quote adds nothing";
  EXPECT_EQ(QuotedHTML::append("<q> & \"it's\"", ""), "<br><br><div class=\"brisvane-quote\">&lt;q&gt; &amp; &quot;it's&quot;</div>");
}

// Of 21 markers, twenty open a blockquote and the last stays in the text as an escaped character.
TEST_F(OutgoingHTML, QuoteDepthIsBoundedAtTwentyLevels) {
  const std::string html = QuotedHTML::append(std::string(21, '>') + " deep", "");
  std::size_t opened = 0;
  // The step at the end of each round moves past the match just found; otherwise the search would
  // find the same tag again. Closing tags do not match because of their slash.
  for (std::size_t at = 0; (at = html.find("<blockquote", at)) != std::string::npos; ++at) ++opened;
  EXPECT_EQ(opened, 20u);
  EXPECT_NE(html.find("&gt; deep"), std::string::npos);

  // A stored draft's quote nested far deeper (it came from elsewhere) reads back with prefixes of
  // at most twenty markers, so its text stays a small multiple of the HTML.
  std::string deep;
  // Unbounded, 5000 lines with 5000 markers each would come to about 25 million characters. With
  // twenty markers a line takes 23 characters including its line feed, about 115,000 in all, which
  // is under the limit of 120,000 checked below.
  for (int i = 0; i < 5000; ++i) deep += "<blockquote>";
  for (int i = 0; i < 5000; ++i) deep += "x<br>";
  const std::string text = QuotedHTML::text(deep);
  EXPECT_LT(text.size(), 5000u * 24);
  EXPECT_EQ(text.substr(0, 22), std::string(20, '>') + " x");
}

TEST_F(OutgoingHTML, ReadReceiptHeadersAndSizeWarning) {
  using zarodido::HeaderField;
  // The existing receipt header is in lower case to show that its name is matched without regard
  // to case. It is removed in all three calls. A new one is added at the end only when a receipt
  // is wanted and there is an address to send it to.
  const std::vector<HeaderField> fields = {{"X-One", "1"}, {"disposition-notification-to", "<old@x>"}};
  EXPECT_EQ(ReadReceipt::headers(fields, false, "me@x"), (std::vector<HeaderField>{{"X-One", "1"}}));
  EXPECT_EQ(ReadReceipt::headers(fields, true, ""), (std::vector<HeaderField>{{"X-One", "1"}}));
  EXPECT_EQ(ReadReceipt::headers(fields, true, "me@x"),
            (std::vector<HeaderField>{{"X-One", "1"}, {"Disposition-Notification-To", "<me@x>"}}));
  // Base64 turns 3 bytes into 4, so 18,750,000 bytes become exactly 25,000,000, which is still
  // accepted. One byte more gives the warning, though the rounded figure in it still reads 25.0.
  EXPECT_EQ(AttachmentType::sizeWarning({18750000}), std::nullopt);
  EXPECT_EQ(AttachmentType::sizeWarning({18750001}),
            std::optional<std::string>("These attachments come to about 25.0 MB once encoded. Many mail providers "
                                       "refuse messages over 25 MB."));
  EXPECT_EQ(AttachmentType::sizeWarning({}), std::nullopt);
}

} // namespace
} // namespace brisvane
