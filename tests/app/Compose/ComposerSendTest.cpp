// A compose window over an engine that keeps its drafts and sends in memory: text left in a
// recipient line that is not an address stops the send with a message, a From address that is
// none of the user's stops it too, Send runs once and the window closes only when the engine
// reports the send, and the crash-recovery file stays until the engine confirmed that it stored
// the message — a failed save leaves it for the next launch, which offers the text and the
// attachments back.

#include "Compose/ComposeRecovery.h"
#include "Compose/ComposerView.h"
#include "Compose/RecipientTokenField.h"
#include "Contracts/EngineEvent.h"
#include "MIME/DefaultMessageBuilder.h"
#include "Operations/AliasStore.h"
#include "Operations/Operations.h"
#include "RichText/RichTextEditor.h"
#include "app/Operations/SendTestEngine.h"
#include "app/support/AppTestSupport.h"
#include "app/support/ScopedHook.h"

#include <QKeyEvent>
#include <QMimeData>
#include <QTextCursor>
#include <QTextTable>

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

namespace brisvane {
namespace {
using namespace zarodido;
using testsupport::spinUntil;
using testsupport::StoreFixture;

class ComposerSend : public ::testing::Test {
protected:
  void SetUp() override {
    fixture_ = testsupport::fixtureInFreshFolder("brisvane-compose", dataDir_);
    fixture_->settings->setUndoSendSeconds(0);
    store_ = fixture_->make();
    engine_ = testsupport::attachSendEngine(*store_, {testsupport::sendAccountSummary("a1", "me@one.test")}, dataDir_);
    ComposeRecovery::install(std::make_unique<ComposeRecovery>(dataDir_ / "ComposeRecovery", fixture_->clock));
  }
  void TearDown() override {
    view_ = nullptr;
    host_.reset();
    ComposeRecovery::install(nullptr);
    store_.reset();
    std::filesystem::remove_all(dataDir_);
  }

  ComposerView& open(const ComposeRequest& request = {}) {
    host_ = std::make_unique<QWidget>();
    // The flag is shared: a send still settling after the test ended closes through a copy of
    // this callback, which must not reach into a fixture that is gone.
    view_ = new ComposerView(request, *store_, [closed = closed_] { *closed = true; }, host_.get());
    view_->setHostWindow(host_.get());
    view_->askNoSubject = [](QWidget*) { return true; };
    host_->show();
    return *view_;
  }
  void type(const std::string& text) {
    QTextCursor cursor(view_->editor()->document());
    cursor.movePosition(QTextCursor::Start);
    cursor.insertText(QString::fromStdString(text));
    QCoreApplication::processEvents();
  }
  void setInput(RecipientField field, const std::string& text) {
    view_->draft().edit([&](ComposerState& s) { s.inputs[field] = text; });
  }
  std::filesystem::path recoveryFile() const { return ComposeRecovery::shared().file(view_->draft().requestID); }

  std::filesystem::path dataDir_;
  std::unique_ptr<StoreFixture> fixture_;
  std::unique_ptr<AppStore> store_;
  std::shared_ptr<testsupport::SendTestEngine> engine_;
  std::unique_ptr<QWidget> host_;
  ComposerView* view_ = nullptr;
  std::shared_ptr<bool> closed_ = std::make_shared<bool>(false);
};

// A long draft (an AI draft of 120 KB) goes into the editor a slice a turn, none longer than the
// editor's slice, and is whole wherever it is read: left to open, after a key typed while it
// opens (the key lands where it was typed, and only the key is undone), and sent while it opens.
TEST_F(ComposerSend, ALongDraftOpensASliceATurnAndIsWholeWhereverItIsRead) {
  QString text;
  for (int paragraph = 0; text.size() < 120'000; ++paragraph) {
    // Accents and a character of two UTF-16 halves, so that slices meet them at their ends.
    for (int line = 0; line < 6; ++line)
      text += QString("Line %1 of paragraph %2: the café figures, a résumé \U0001F600 and more words here\n")
                  .arg(line)
                  .arg(paragraph);
    text += "\n";
  }
  enum class First { nothing, key, send };
  for (const First first : {First::nothing, First::key, First::send}) {
    SCOPED_TRACE(static_cast<int>(first));
    ComposeRequest request;
    request.prefilledText = text.toStdString();
    ComposerView& view = open(request);
    RichTextEditor* editor = view.editor();
    ASSERT_TRUE(editor->opening()) << "a long draft opens in slices";
    EXPECT_LT(editor->document()->characterCount(), RichTextEditor::openingSlice + 2) << "the first slice at once";
    int largest = 0;
    QObject::connect(editor->document(), &QTextDocument::contentsChange,
                     [&](int, int, int added) { largest = std::max(largest, added); });
    QString expected = text;
    switch (first) {
    case First::nothing:
      ASSERT_TRUE(spinUntil([&] { return !editor->opening(); }));
      EXPECT_LE(largest, RichTextEditor::openingSlice + 1) << "no turn puts more in";
      EXPECT_FALSE(editor->document()->isUndoAvailable()) << "the opening is no edit";
      break;
    case First::key: {
      QKeyEvent press(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, "X");
      QApplication::sendEvent(editor, &press);
      expected = "X" + text;
      EXPECT_FALSE(editor->opening()) << "the key put the rest in first";
      editor->document()->undo();
      EXPECT_TRUE(editor->toPlainText().startsWith(text)) << "only the key is undone";
      editor->document()->redo();
      break;
    }
    case First::send:
      view.setSubject("Figures");
      view.draft().addRecipient(RecipientField::to, "ann@example.test");
      view.sendNow();
    {
      ASSERT_TRUE(spinUntil([&] { return engine_->sendList().size() == 1; }));
      const DraftID sent = engine_->sendList().front().draft;
      const auto drafts = engine_->savedDrafts();
      const auto found = std::find_if(drafts.begin(), drafts.end(), [&](const DraftRecord& d) { return d.id == sent; });
      ASSERT_NE(found, drafts.end());
      EXPECT_EQ(found->message.textBody.rfind(text.toStdString(), 0), 0u) << "the whole text is sent";
      break;
    }
    }
    EXPECT_FALSE(editor->opening());
    EXPECT_TRUE(editor->toPlainText().startsWith(expected)) << "the editor holds the whole text";
    QCoreApplication::processEvents();
    if (first != First::send) {
      EXPECT_EQ(view.draft().cmp().body.rfind(expected.toStdString(), 0), 0u) << "the draft's body is the editor's";
    }
    view_ = nullptr;
    host_.reset();
  }
}

// A long draft with the account's signature: the slices go between the text and the signature,
// whatever line ends the text has (a line end of two characters, CR LF, is one paragraph break
// in the editor), so the signature stays last.
TEST_F(ComposerSend, ALongDraftOpensBeforeTheSignatureWhateverItsLineEnds) {
  AliasStore::setAccountSignature(fixture_->defaults, "me@one.test", "<div><b>Ann Example</b></div><div>Sales</div>");
  struct Case {
    const char* name;
    const char* end;
    std::size_t firstLine; // characters of the first line before its line end
  };
  const auto slice = static_cast<std::size_t>(RichTextEditor::openingSlice);
  for (const Case& c : {Case{"LF", "\n", 10}, Case{"CR LF", "\r\n", 10},
                        Case{"CR LF across a slice's end", "\r\n", slice - 1}}) {
    SCOPED_TRACE(c.name);
    std::string text = std::string(c.firstLine, 'a') + c.end;
    for (int line = 0; text.size() < 40'000; ++line) text += "Line " + std::to_string(line) + " of the long draft" + c.end;
    ComposeRequest request;
    request.prefilledText = text;
    ComposerView& view = open(request);
    ASSERT_TRUE(view.editor()->opening());
    ASSERT_TRUE(spinUntil([&] { return !view.editor()->opening(); }));
    std::string expected = text;
    for (std::size_t at = expected.find('\r'); at != std::string::npos; at = expected.find('\r', at)) expected.erase(at, 1);
    const std::string shown = view.controller().plainText();
    EXPECT_EQ(shown.rfind(expected, 0), 0u) << "the text first, whole";
    EXPECT_EQ(shown.find("Ann Example"), shown.rfind("Ann Example")) << "one signature";
    EXPECT_TRUE(shown.ends_with("Ann Example\nSales")) << "the signature last: ..." << shown.substr(shown.size() - std::min<std::size_t>(shown.size(), 200));
    view_ = nullptr;
    host_.reset();
  }
}

TEST_F(ComposerSend, TextInARecipientLineThatIsNoAddressStopsTheSend) {
  struct Case {
    const char* name;
    RecipientField field;
    const char* input;
    bool withChip;
  } cases[] = {
      {"half an address after a good one", RecipientField::to, "ann@example.test bob@", false},
      {"words beside a chip", RecipientField::to, "not an address", true},
      {"a broken Cc", RecipientField::cc, "carl@@example.test", true},
      {"only junk in To", RecipientField::to, "hello", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    open();
    view_->setSubject("Plans");
    if (c.withChip) view_->draft().addRecipient(RecipientField::to, "dan@example.test");
    setInput(c.field, c.input);
    view_->sendNow();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_FALSE(store_->toast().empty()) << "the user is told why nothing was sent";
    EXPECT_FALSE(view_->draft().settled);
    EXPECT_TRUE(host_->isVisible());
    EXPECT_TRUE(engine_->sendList().empty());
    EXPECT_FALSE(view_->draft().cmp().input(c.field).empty()) << "the bad text stays for the user to fix";
  }
}

TEST_F(ComposerSend, AFromAddressThatIsNoneOfTheUsersStopsTheSend) {
  open();
  view_->draft().edit([](ComposerState& s) { s.from = "someone@else.test"; });
  view_->setSubject("Plans");
  view_->draft().addRecipient(RecipientField::to, "ann@example.test");
  view_->sendNow();
  QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_NE(store_->toast().find("someone@else.test is not one of your addresses"), std::string::npos)
      << store_->toast();
  EXPECT_EQ(engine_->saves.load(), 0);
  EXPECT_TRUE(engine_->sendList().empty());
}

TEST_F(ComposerSend, SendRunsOnceAndTheWindowClosesWhenTheEngineReportsIt) {
  open();
  view_->setSubject("Plans");
  view_->draft().addRecipient(RecipientField::to, "ann@example.test");
  type("See you at noon.");
  view_->sendNow();
  view_->sendNow();
  view_->draft().settled = false; // even a second press that got past the window's own guard
  view_->finishSend();
  EXPECT_FALSE(host_->isVisible()) << "the window hides while the send is under way";
  ASSERT_TRUE(spinUntil([&] { return engine_->sendList().size() == 1; }));
  QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  EXPECT_EQ(engine_->sendList().size(), 1u) << "one composer sends once";
  EXPECT_FALSE(*closed_);
  const auto item = engine_->sendList().front().item;
  ASSERT_TRUE(spinUntil([&] {
    store_->operations().engineEvent(EngineEvent::sendResult(
        SendResult{item, AccountID("a1"), InternetMessageID("<m@one.test>"), SendResult::Outcome::sent({})}));
    return !host_->isVisible() && !store_->operations().sendInFlight(view_->draft().requestID);
  }));
  const auto drafts = engine_->savedDrafts();
  ASSERT_EQ(drafts.size(), 1u);
  EXPECT_EQ(drafts[0].message.subject, "Plans");
  EXPECT_NE(drafts[0].message.textBody.find("See you at noon."), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(recoveryFile())) << "the engine holds the message now";
}

TEST_F(ComposerSend, ADisplayNameTypedWithAnAddressGoesOutInTheHeader) {
  open();
  view_->setSubject("Plans");
  view_->recipientField(RecipientField::to)
      ->pasteText("\"Smith, Carl\" <carl@example.test>, Dora Ng <dora@example.test>");
  // A name still typed when Send is pressed goes too.
  view_->draft().edit([](ComposerState& s) { s.inputs[RecipientField::cc] = "\"O'Neil \\\"Ed\\\"\" <ed@example.test>"; });
  type("See you.");
  view_->sendNow();
  view_->finishSend();
  ASSERT_TRUE(spinUntil([&] { return engine_->sendList().size() == 1; }));
  const auto drafts = engine_->savedDrafts();
  ASSERT_EQ(drafts.size(), 1u);
  std::vector<std::string> to;
  for (const auto& address : drafts[0].message.to) to.push_back(DefaultMessageBuilder::format(address));
  EXPECT_EQ(to, (std::vector<std::string>{"\"Smith, Carl\" <carl@example.test>", "Dora Ng <dora@example.test>"}));
  ASSERT_EQ(drafts[0].message.cc.size(), 1u);
  EXPECT_EQ(DefaultMessageBuilder::format(drafts[0].message.cc[0]), "\"O'Neil \\\"Ed\\\"\" <ed@example.test>");
}

// A send outlives the window that started it: closing the window, or the app state going, must
// leave the composer's close hook alone once the composer is gone (its owner may be gone too).
TEST_F(ComposerSend, ASendThatOutlivesItsComposerNeverCallsTheComposersCloseHook) {
  for (const bool stateGoesToo : {false, true}) {
    SCOPED_TRACE(stateGoesToo ? "the app state goes as well" : "the engine reports the send later");
    if (!store_) {
      store_ = fixture_->make();
      engine_ = testsupport::attachSendEngine(*store_, {testsupport::sendAccountSummary("a1", "me@one.test")}, dataDir_);
    }
    *closed_ = false;
    open();
    view_->setSubject("Plans");
    view_->draft().addRecipient(RecipientField::to, "ann@example.test");
    type("Sent after the window went.");
    const QUuid id = view_->draft().requestID;
    view_->sendNow();
    ASSERT_FALSE(host_->isVisible());
    view_ = nullptr;
    host_.reset();
    if (stateGoesToo) store_.reset();
    ASSERT_TRUE(spinUntil([&] { return engine_->sendList().size() == 1; }));
    testsupport::waitForEngineCalls();
    if (store_) {
      const auto item = engine_->sendList().front().item;
      ASSERT_TRUE(spinUntil([&] {
        store_->operations().engineEvent(EngineEvent::sendResult(
            SendResult{item, AccountID("a1"), InternetMessageID("<m@one.test>"), SendResult::Outcome::sent({})}));
        return !store_->operations().sendInFlight(id);
      }));
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_FALSE(*closed_);
  }
}

TEST_F(ComposerSend, TheRecoveryFileStaysUntilTheEngineStoredTheDraft) {
  const auto attachment = dataDir_ / "notes.txt";
  { std::ofstream(attachment) << "the notes"; }
  open();
  view_->setSubject("Budget");
  view_->draft().addRecipient(RecipientField::to, "ann@example.test");
  view_->addFiles({attachment});
  type("Numbers attached.");
  fixture_->clock.advance(ComposeRecovery::delay + 0.1);
  ASSERT_TRUE(std::filesystem::exists(recoveryFile()));

  engine_->failSave = true;
  const auto file = recoveryFile();
  view_->saveDraftIfChanged();
  ASSERT_TRUE(spinUntil([&] { return engine_->saves.load() == 1 && !store_->toast().empty(); }));
  QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  ASSERT_TRUE(std::filesystem::exists(file)) << "a failed save keeps the file for the next launch";

  // The next launch offers the message back with its text and attachment.
  const auto leftovers = ComposeRecovery::leftovers(dataDir_ / "ComposeRecovery");
  ASSERT_EQ(leftovers.size(), 1u);
  const ComposeRequest& back = leftovers[0].entry.request;
  EXPECT_EQ(back.subject, std::optional<std::string>("Budget"));
  EXPECT_NE(back.prefilledText.find("Numbers attached."), std::string::npos);
  EXPECT_EQ(back.attachmentPaths, std::vector<std::string>{attachment.string()});
  EXPECT_EQ(back.to, std::vector<std::string>{"ann@example.test"});

  // A save the engine confirms removes it.
  engine_->failSave = false;
  open();
  view_->setSubject("Budget again");
  view_->draft().addRecipient(RecipientField::to, "ann@example.test");
  fixture_->clock.advance(ComposeRecovery::delay + 0.1);
  const auto second = recoveryFile();
  ASSERT_TRUE(std::filesystem::exists(second));
  const int savesBefore = engine_->saves.load();
  engine_->holdSaves();
  view_->saveDraftIfChanged();
  ASSERT_TRUE(spinUntil([&] { return engine_->saves.load() > savesBefore; }));
  QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_TRUE(std::filesystem::exists(second)) << "held until the engine answers";
  engine_->releaseSaves();
  ASSERT_TRUE(spinUntil([&] { return !std::filesystem::exists(second); }));
  EXPECT_EQ(engine_->savedDrafts().size(), 1u);
}

TEST_F(ComposerSend, TheSignatureAndTheFormattingSurviveTheComposersOwnRefreshes) {
  AliasStore::setAccountSignature(fixture_->defaults, "me@one.test", "<div><b>Ann Example</b></div><div>Sales</div>");
  open();
  EXPECT_NE(view_->controller().plainText().find("Ann Example\nSales"), std::string::npos);
  EXPECT_FALSE(view_->draft().hasChanges()) << "the signature alone is no change worth saving";
  // Any change of the draft repaints the view; the signature (and a pasted table) stay.
  QMimeData table;
  table.setText("| A | B |\n| --- | --- |\n| 1 | 2 |\n");
  ASSERT_TRUE(view_->controller().handlePaste(table));
  view_->draft().addRecipient(RecipientField::to, "bob@example.test");
  view_->setSubject("Numbers");
  QCoreApplication::processEvents();
  EXPECT_NE(view_->controller().plainText().find("Ann Example\nSales"), std::string::npos) << view_->controller().plainText();
  const auto frames = view_->editor()->document()->rootFrame()->childFrames();
  EXPECT_TRUE(std::any_of(frames.begin(), frames.end(), [](QTextFrame* f) { return qobject_cast<QTextTable*>(f); }))
      << "the table is still a table";
}

TEST_F(ComposerSend, AfterACrashTheNextLaunchOffersTheMessageBackWithItsTextAndFiles) {
  const auto attachment = dataDir_ / "plan.pdf";
  { std::ofstream(attachment) << "%PDF"; }
  open();
  view_->setSubject("Half written");
  view_->draft().addRecipient(RecipientField::to, "ann@example.test");
  view_->addFiles({attachment});
  type("The first paragraph survived.");
  fixture_->clock.advance(ComposeRecovery::delay + 0.1);
  const auto file = recoveryFile();
  ASSERT_TRUE(std::filesystem::exists(file));
  // The process dies here: nothing of it runs any more, its file is all that is left.
  std::string kept;
  {
    std::ifstream in(file);
    kept.assign(std::istreambuf_iterator<char>(in), {});
  }
  view_ = nullptr;
  host_.reset();
  ComposeRecovery::install(nullptr);
  store_.reset();
  { std::ofstream(file) << kept; }

  // The next launch.
  store_ = fixture_->make();
  engine_ = testsupport::attachSendEngine(*store_, {testsupport::sendAccountSummary("a1", "me@one.test")}, dataDir_);
  ComposeRecovery::install(std::make_unique<ComposeRecovery>(dataDir_ / "ComposeRecovery", fixture_->clock));
  std::vector<ComposeRequest> offered;
  testsupport::ScopedHook opener(WindowOpeners::compose(),
                                 [&](const ComposeRequest& request) { offered.push_back(request); });
  ComposeRecovery::shared().reopenLeftovers(*store_);
  ASSERT_TRUE(spinUntil([&] {
    fixture_->clock.advance(0.5);
    return !offered.empty();
  }));
  ASSERT_EQ(offered.size(), 1u);
  EXPECT_EQ(store_->toast(), "Reopened a message you hadn\u2019t sent");
  EXPECT_FALSE(std::filesystem::exists(file)) << "the old file gave way to the reopened window's own";
  EXPECT_TRUE(std::filesystem::exists(ComposeRecovery::shared().file(offered[0].id)));

  // The reopened window holds the text, the recipient and the file.
  host_ = std::make_unique<QWidget>();
  view_ = new ComposerView(offered[0], *store_, [] {}, host_.get());
  EXPECT_NE(view_->controller().plainText().find("The first paragraph survived."), std::string::npos);
  EXPECT_EQ(view_->draft().cmp().subject, "Half written");
  ASSERT_EQ(view_->draft().cmp().list(RecipientField::to).size(), 1u);
  ASSERT_EQ(view_->draft().cmp().files.size(), 1u);
  EXPECT_EQ(view_->draft().cmp().files[0].path, std::optional<std::string>(attachment.string()));
  EXPECT_TRUE(view_->draft().recovered);
}

} // namespace
} // namespace brisvane
