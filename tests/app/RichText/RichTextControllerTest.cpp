// The editing commands of the rich-text controller on a real editor: lists and Return in lists,
// paragraph styles, traits at a caret and over a selection, indentation, links, pictures held to
// 320 px, the message/signature split and the signature swap when the From address changes.

#include "Kit/Theme.h"
#include "Operations/AliasStore.h"
#include "RichText/RichTextController.h"
#include "RichText/RichTextEditor.h"
#include "Shell/Defaults.h"
#include "app/RichText/RichTextFixtures.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QTextBlock>

#include <gtest/gtest.h>

namespace brisvane {
namespace {

// Drives one RichTextController through a real RichTextEditor and reads the result back as raw
// text, plain text, block formats or exported HTML. make() puts a new editor on the shared
// controller, select() or caret() then sets the cursor that the commands act on, and only after
// that does a test call `rt`. Positions count the raw document text, where a list marker with its
// two tabs takes up characters, while rt.plainText() gives the marker without the leading tab.
// Texts sent by the controller's change callback collect in `reported`, which make() does not
// empty.
class ControllerTest : public ::testing::Test {
protected:
  // The theme is one shared object that outlives a test, so each test here starts from light
  // whatever ran before it.
  void SetUp() override { Theme::shared().set(zarodido::DSAppearance::light, false); }

  // The callback is set once the editor exists, so with the first editor a change during
  // construction is not recorded. A second call constructs the new editor before the old one is
  // destroyed.
  void make(const QString& text, std::function<std::unique_ptr<QTextDocument>()> initial = nullptr) {
    RichTextEditor::Options options;
    options.initialText = text;
    options.initialProvider = std::move(initial);
    options.allowsImages = true;
    view = std::make_unique<RichTextEditor>(rt, options);
    rt.onTextChange = [this](const std::string& plain) { reported.push_back(plain); };
  }
  // The anchor stays at `from` and the moving end lands on `to`. Equal values leave no selection,
  // which is how caret() works. A paragraph break counts as one position.
  void select(int from, int to) {
    QTextCursor cursor(view->document());
    cursor.setPosition(from);
    cursor.setPosition(to, QTextCursor::KeepAnchor);
    view->setTextCursor(cursor);
  }
  void caret(int at) { select(at, at); }
  QString text() const { return view->document()->toPlainText(); }
  // sendEvent delivers the key before it returns, so the editor has dealt with Return by the time
  // the next line runs. This takes the path through the editor's key handling, not a direct call
  // of handleNewline().
  void pressReturn() {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
    QCoreApplication::sendEvent(view.get(), &press);
  }

  // Members are destroyed in reverse order, so the editor goes before the controller it was
  // constructed with.
  RichTextController rt;
  std::unique_ptr<RichTextEditor> view;
  std::vector<std::string> reported;
};

TEST_F(ControllerTest, TheTextFollowsASwitchOfAppearanceAndChosenColoursStay) {
  make("Hello there, Ann");
  const QColor chosen(0xc0, 0x30, 0x30);
  // "Hello " takes positions 0 to 6, so 6 to 11 is exactly "there", and 16 is the end of the text.
  select(6, 11);
  rt.setAttribute(QTextFormat::ForegroundBrush, QVariant(QBrush(chosen)));
  caret(16);
  const int undoSteps = view->document()->availableUndoSteps();
  // charFormat() describes the character before the cursor: 3 reads the first "l", 8 the "h" of
  // "there" and 14 the "A" of "Ann", one sample from each run.
  auto colourAt = [&](int at) {
    QTextCursor cursor(view->document());
    cursor.setPosition(at);
    return cursor.charFormat().foreground().color();
  };
  struct Case {
    zarodido::DSAppearance to;
    const char* name;
  };
  // The way back matters as well: the second switch has to recognise the colour written by the
  // first one as the theme's, not as a chosen one.
  for (const Case& c : {Case{zarodido::DSAppearance::dark, "to dark"}, Case{zarodido::DSAppearance::light, "back to light"}}) {
    SCOPED_TRACE(c.name);
    Theme::shared().set(c.to, false);
    const QColor text = Theme::shared().color(zarodido::DS::text);
    EXPECT_EQ(colourAt(3), text) << "the text before the chosen colour";
    EXPECT_EQ(colourAt(14), text) << "the text after it";
    EXPECT_EQ(colourAt(8), chosen);
    EXPECT_EQ(view->currentCharFormat().foreground().color(), text) << "what is typed next";
    EXPECT_EQ(rt.color, text) << "the toolbar's colour";
    EXPECT_EQ(RichTextController::plainText(*view->document()), "Hello there, Ann");
    EXPECT_GE(view->document()->availableUndoSteps(), undoSteps) << "the user's edits stay undoable";
  }
  // A body not edited yet is recoloured with nothing to undo.
  make("Untouched");
  Theme::shared().set(zarodido::DSAppearance::dark, false);
  // colourAt looks up `view` at each call, so it now reads the second editor.
  EXPECT_EQ(colourAt(3), Theme::shared().color(zarodido::DS::text));
  EXPECT_EQ(view->document()->availableUndoSteps(), 0);
  Theme::shared().set(zarodido::DSAppearance::light, false);
}

TEST_F(ControllerTest, BulletsInAnEmptyEditorContinueWhileTyping) {
  make("");
  // The marker is real text of three characters, tab, bullet, tab, so the caret ends at 3.
  rt.setList(RichListKind::bullets);
  EXPECT_EQ(text(), QString::fromUtf8("\t\u2022\t"));
  EXPECT_EQ(view->textCursor().position(), 3);
  view->insertPlainText("milk");
  EXPECT_EQ(RichFormat::listKind(view->textCursor().block().blockFormat()), RichListKind::bullets);
  EXPECT_EQ(rt.listKind, RichListKind::bullets);
  pressReturn();
  view->insertPlainText("bread");
  EXPECT_EQ(rt.plainText(), "\u2022 milk\n\u2022 bread");
  // The first Return opens a third item that holds only its marker. The second finds nothing typed
  // there and takes marker and indent away, which leaves an empty paragraph and so the closing
  // line feed.
  pressReturn();
  pressReturn(); // an item holding only its marker ends the list
  EXPECT_EQ(rt.plainText(), "\u2022 milk\n\u2022 bread\n");
  EXPECT_EQ(rt.listKind, RichListKind::none);
  EXPECT_EQ(RichFormat::headIndent(view->textCursor().block().blockFormat()), 0);
}

TEST_F(ControllerTest, NumbersReplaceEarlierMarkersAndReturnCountsOn) {
  // Only the first paragraph starts out with a marker. Numbering has to replace that bullet, or
  // the line would read "1. • one", and has to add a number to the other two.
  make(QString::fromUtf8("\t\u2022\tone\ntwo\nthree"));
  select(0, text().size());
  rt.setList(RichListKind::numbers);
  EXPECT_EQ(rt.plainText(), "1. one\n2. two\n3. three");
  caret(text().size());
  // Return at the end of item 3 writes the next number itself; the test types only "four".
  pressReturn();
  view->insertPlainText("four");
  EXPECT_EQ(rt.plainText(), "1. one\n2. two\n3. three\n4. four");
  select(0, text().size());
  rt.setList(RichListKind::none);
  EXPECT_EQ(rt.plainText(), "one\ntwo\nthree\nfour");
  // Leaving a list must undo the paragraph format too: with the marker gone, a remaining indent or
  // tab stop would still shift the text. The line spacing has to survive that reset.
  const QTextBlockFormat format = view->document()->begin().blockFormat();
  EXPECT_EQ(RichFormat::headIndent(format), 0);
  EXPECT_TRUE(format.tabPositions().isEmpty());
  EXPECT_GE(RichFormat::lineSpacing(format), 4);
}

TEST_F(ControllerTest, ReturnOutsideAListIsTheTextViewsOwn) {
  make("plain");
  caret(5);
  // False means the controller did nothing and the caller has to insert the line break itself.
  EXPECT_FALSE(rt.handleNewline());
}

TEST_F(ControllerTest, IndentAndOutdent) {
  make("para");
  caret(2);
  rt.indent(-1);
  EXPECT_EQ(RichFormat::headIndent(view->textCursor().block().blockFormat()), 0) << "never below 0";
  rt.setList(RichListKind::bullets);
  rt.indent(1);
  const QTextBlockFormat format = view->textCursor().block().blockFormat();
  // Lines after the first start at 72 and the first line at 24, so the step moves both indents and
  // the first line still hangs 48 to the left.
  EXPECT_EQ(RichFormat::headIndent(format), 72);
  EXPECT_EQ(RichFormat::firstLineHeadIndent(format), 24);
}

TEST_F(ControllerTest, TraitsChangeTheTypingAttributesAtACaretAndTheTextOfASelection) {
  make("hello world");
  caret(5);
  // Without a selection there is no text to format, so the trait goes into the format for the next
  // typed character, and the exported HTML must not change.
  rt.toggleTrait(RichTextController::boldMask);
  EXPECT_GE(view->currentCharFormat().fontWeight(), QFont::DemiBold);
  EXPECT_EQ(SignatureStore::html(*view->document()), "<div>hello world</div>") << "no text changed";
  select(0, 5);
  // The bold waiting at the caret does not count here. The selected "hello" is still regular, so
  // the toggle turns bold on and not off.
  rt.toggleTrait(RichTextController::boldMask);
  rt.toggleUnderline();
  rt.setSize(20);
  // All three changes end up in one span over the same five characters, and the space that follows
  // the closing tag is exported as a non-breaking one.
  EXPECT_EQ(SignatureStore::html(*view->document()),
            "<div><span style=\"font-size:20px;font-weight:700;text-decoration:underline\">hello</span>&nbsp;world</div>");
  EXPECT_TRUE(rt.bold);
  EXPECT_TRUE(rt.underline);
  EXPECT_EQ(rt.size, 20);
}

TEST_F(ControllerTest, ParagraphStylesKeepItalic) {
  make("Title\nbody");
  // Only "Ti" becomes italic, so the title has two runs and the style must treat each of them
  // without merging them.
  select(0, 2);
  rt.toggleTrait(RichTextController::italicMask);
  // A caret is enough: the style applies to the whole paragraph around it and leaves "body" alone.
  caret(1);
  rt.applyStyle(RichParagraphStyle::heading);
  EXPECT_EQ(rt.style, RichParagraphStyle::heading);
  EXPECT_EQ(SignatureStore::html(*view->document()),
            "<div><span style=\"font-size:22px;font-weight:700;font-style:italic\">Ti</span>"
            "<span style=\"font-size:22px;font-weight:700\">tle</span></div>\n<div>body</div>");
  // Going back to body drops the size and weight that the heading brought, while the italic of
  // "Ti" stays because it was set separately.
  rt.applyStyle(RichParagraphStyle::body);
  EXPECT_EQ(SignatureStore::html(*view->document()),
            "<div><span style=\"font-style:italic\">Ti</span>tle</div>\n<div>body</div>");
}

TEST_F(ControllerTest, Links) {
  struct Case {
    const char* typed;
    std::optional<std::string> url;
  };
  // An address turns into mailto only when nothing follows it: with "/x" the same text becomes a
  // web address with "ann" as its user part. Text without a scheme gets https, and other schemes
  // are refused. In "localhost:8080" the part before the colon reads like a scheme, so it gets no
  // https either.
  const Case cases[] = {
      {"  ", std::nullopt},
      {"ann@example.com", "mailto:ann@example.com"},
      {"ann@example.com/x", "https://ann@example.com/x"},
      {"example.com", "https://example.com"},
      {"HTTP://Example.com", "http://example.com"}, // the URL parser writes scheme and host in lower case
      {"ftp://example.com", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"localhost:8080", std::nullopt},
  };
  for (const auto& c : cases) {
    auto url = RichTextController::normalizedURL(c.typed);
    EXPECT_EQ(url ? std::optional<std::string>(url->toString().toStdString()) : std::nullopt, c.url) << c.typed;
  }
  make("see the site now");
  // "see " is four characters long, so 4 to 12 covers "the site".
  select(4, 12);
  EXPECT_TRUE(rt.setLink("example.com"));
  EXPECT_EQ(SignatureStore::html(*view->document()), "<div>see <a href=\"https://example.com\">the site</a>&nbsp;now</div>");
  caret(6);
  EXPECT_EQ(rt.currentLink(), std::optional<std::string>("https://example.com"));
  EXPECT_FALSE(rt.setLink("ftp://nope"));
  // nullopt is a request to remove the link, not an error, so it returns true. The caret at 6
  // stands inside the link, and the removal reaches both of its ends.
  EXPECT_TRUE(rt.setLink(std::nullopt));
  EXPECT_EQ(SignatureStore::html(*view->document()), "<div>see the site&nbsp;now</div>") << "the whole linked run";
  caret(text().size());
  EXPECT_TRUE(rt.setLink("example.org"));
  // With no selection and no link at the caret there is nothing to link, so the normalized address
  // itself is inserted as the text.
  EXPECT_EQ(text(), "see the site nowhttps://example.org");
}

TEST_F(ControllerTest, PicturesAreHeldTo320Points) {
  // The folder redirects the picture store, so it has to exist before store() writes, and it stays
  // in place through the export.
  testsupport::PictureFolder folder;
  auto stored = SignatureStore::store(testsupport::picture(640, 480));
  ASSERT_TRUE(stored);
  make("", [&] {
    testsupport::DocBuilder b;
    b.line("x").image(stored->name, 640, 480);
    return b.take();
  });
  const std::string html = SignatureStore::html(*view->document());
  // Width 640 is cut to 320, a factor of 0.5, and the height follows from 480 to 240, which keeps
  // the proportions.
  EXPECT_NE(html.find("width=\"320\" height=\"240\""), std::string::npos) << html;
}

TEST_F(ControllerTest, MessageAndSignatureAndReplaceMessage) {
  make("", [] {
    testsupport::DocBuilder b;
    b.line("Short line").line("").line("");
    // The two empty lines open paragraphs two and three, and the signature is written into the
    // third. `from` is therefore 10 + 1 + 1 = 12, and one blank line separates it from the
    // message.
    const int from = b.position();
    b.text("Ann Example").line("Sales");
    b.markSignatureFrom(from);
    return b.take();
  });
  auto split = rt.messageAndSignature();
  // The line feeds between the two parts belong to neither, so the message comes back without
  // trailing ones.
  EXPECT_EQ(split.message, "Short line");
  ASSERT_TRUE(split.signature);
  EXPECT_EQ(RichTextController::plainText(*split.signature), "Ann Example\nSales");
  rt.replaceMessage("", split.signature.get());
  EXPECT_EQ(rt.plainText(), "Ann Example\nSales") << "an empty message gets no line feeds";
  rt.replaceMessage("New text", split.signature.get());
  EXPECT_EQ(rt.plainText(), "New text\n\nAnn Example\nSales");
  // The last report has to show the finished document, not a state between removing the old
  // message and inserting the new one.
  EXPECT_EQ(reported.back(), "New text\n\nAnn Example\nSales");
  // Typing right after the block does not extend it.
  caret(text().size());
  view->insertPlainText(" more");
  auto range = SignatureStore::blockRange(*view->document());
  ASSERT_TRUE(range);
  // " more" is five characters long, so the block must still end where it did before the typing.
  EXPECT_EQ(range->end, text().size() - 5);
}

TEST_F(ControllerTest, TheSignatureFollowsTheFromAddress) {
  // Signatures are stored for work and home only; "none" has nothing stored and stands for an
  // account with a blank signature.
  MemoryDefaults defaults;
  AliasStore::setAccountSignature(defaults, "work@example.test", "<div>Work Sig</div>");
  AliasStore::setAccountSignature(defaults, "home@example.test", "Home Sig");
  SignatureSources sources{&defaults,
                           {zarodido::AccountDef{"work", "Ann", "work@example.test"},
                            zarodido::AccountDef{"home", "Ann", "home@example.test"},
                            zarodido::AccountDef{"none", "Ann", "none@example.test"}},
                           ""};
  make("Hello");
  caret(2);
  // The old account has no signature, so there is no block to look for, and the new one goes at
  // the end after two line feeds.
  rt.swapSignature("none@example.test", "work@example.test", sources);
  EXPECT_EQ(rt.plainText(), "Hello\n\nWork Sig") << "inserted after a blank line";
  EXPECT_EQ(view->textCursor().position(), 2) << "the caret stays";
  rt.swapSignature("work@example.test", "home@example.test", sources);
  EXPECT_EQ(rt.plainText(), "Hello\n\nHome Sig");
  rt.swapSignature("home@example.test", "none@example.test", sources);
  EXPECT_EQ(rt.plainText(), "Hello") << "a blank signature removes the block and its line feeds";
  // The user deleted the block: switching between two signed accounts inserts nothing.
  rt.swapSignature("none@example.test", "work@example.test", sources);
  select(5, text().size());
  view->textCursor().removeSelectedText();
  // The old account does have a signature, but its block is no longer in the text. That is how a
  // deletion by the user differs from the earlier swap away from "none", which does insert.
  rt.swapSignature("work@example.test", "home@example.test", sources);
  EXPECT_EQ(rt.plainText(), "Hello");
}

} // namespace
} // namespace brisvane
