// `make screenshots`: PNGs of every screen the app shows so far, in the light and the dark
// appearance, written to the folder given as the first argument.

#include "app/support/AppStateTestAccess.h"
#include "AgentAccess/MCPConfirmationCenter.h"
#include "AgentAccess/MCPConfirmationSheet.h"
#include "Body/BodyWidgets.h"
#include "Body/HTMLMessageModel.h"
#include "Body/MessageBodySection.h"
#include "app/Body/BodyTestEngine.h"
#include "Shell/AppFields.h"
#include "Body/HTMLMessageResources.h"
#include "Body/MessageWebModule.h"
#include "Body/MessageWebView.h"
#include "Bridge/EngineBridge.h"
#include "Compose/ComposeWindow.h"
#include "Compose/ComposerView.h"
#include "Operations/AliasStore.h"
#include "RichText/RichTextEditor.h"
#include "MainWindow/AccountMarkerEditor.h"
#include "MainWindow/AccountMarkers.h"
#include "MainWindow/BulkSelection.h"
#include "Onboarding/OnboardingView.h"
#include "app/Onboarding/FakeDeviceSync.h"
#include "Reader/DigestReader.h"
#include "Reader/ReaderView.h"
#include "Shell/ThreadLayout.h"
#include "Reader/TrackingSettingsView.h"
#include "Body/ActivityLog.h"
#include "Body/RemoteContentStore.h"
#include "Rendering/RenderPlanner.h"
#include "Settings/AccountDetailSheet.h"
#include "Settings/SettingsView.h"
#include "DeviceSync/DevicesSettingsView.h"
#include "Sync/PairingPayload.h"
#include "app/DeviceSync/RecordingDevicesActions.h"
#include "Kit/Theme.h"
#include "AI/AIJob.h"
#include "AI/AISummaryViews.h"
#include "AI/CustomProviderCard.h"
#include "AI/AIFeatures.h"
#include "AI/PromptView.h"
#include "Reader/ReplySuggestions.h"
#include <QPushButton>
#include "Shell/ReaderController.h"
#include "Shell/PromptController.h"
#include "Support/Concurrency/Channel.h"
#include "Main/MainWindow.h"
#include "Shell/ReaderPane.h"
#include "Kit/ScreenFit.h"
#include "app/support/AppTestSupport.h"
#include "AgentAccess/AgentAccessView.h"
#include "AgentAccess/SnippetSheet.h"
#include "Shell/WindowHooks.h"
#include "Shell/ScreenController.h"
#include "app/AgentAccess/TestAgentRuntime.h"
#include "app/support/ScopedHook.h"
#include "app/Workflows/WorkflowsScreenshots.h"
#include "app/screens/ScreenCatalog.h"
#include "Support/Concurrency/Clock.h"
#include <QScrollArea>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QProcess>
#include <QTextCursor>
#include <QStandardPaths>
#include <QVBoxLayout>

#include <filesystem>
#include "Triage/SnoozeMenuButton.h"
#include "Triage/MenuBarTriageView.h"
#include "Settings/AliasesSection.h"
#include "Settings/DesktopIntegrationsCard.h"
#include "Triage/TicketsModel.h"
#include "Triage/UnsubscribeBar.h"
#include "Triage/UnsubscribeController.h"

#include <QAbstractButton>
#include <QMenu>
#include <QRegularExpression>

#include <fstream>
#include <iostream>

using namespace brisvane;
using brisvane::testsupport::StoreFixture;

namespace {

// Resizes to 1280 × 800 on each call, so a window shot several times comes back to that size
// whatever size it had in between. The five turns of the event loop let queued layout and paint
// work run before the grab. A failed save is reported on stderr and the run goes on with the next
// picture.
void shoot(QWidget& window, const QString& folder, const QString& name) {
  window.resize(1280, 800);
  window.show();
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  const QString path = folder + "/" + name + ".png";
  if (!window.grab().save(path)) std::cerr << "could not write " << path.toStdString() << "\n";
}

// ---- The reader's screens ----

/// A long conversation in the demo mailbox (eight messages), selected.
void selectLongThread(AppStore& store) {
  // This is a copy of the store's list, and the reference below points into that copy, so nothing
  // shows in the app until setEmails hands the list back. The list must not be empty, because
  // front() has no element to give then.
  auto list = store.state().emails;
  zarodido::Email& email = list.front();
  email.thread.clear();
  const char* names[] = {"Ana Ruiz", "You", "Bo Lind", "Ana Ruiz", "You", "Cy Park", "Ana Ruiz", "Bo Lind"};
  // Messages 1 and 4 (counting from 0) are the user's own; the rest get an address made from their
  // position, so the two names that come back carry a different address each time. Times run from
  // 9:00 to 16:00, and ids from email.id * 100 upwards: conversation 7 would give 700 to 707.
  for (int i = 0; i < 8; ++i) {
    const bool me = std::string(names[i]) == "You";
    email.thread.push_back(zarodido::ThreadMsg(
        me, names[i], me ? "me@example.org" : "person" + std::to_string(i) + "@example.org", "Mon " + std::to_string(9 + i) + ":00",
        {"Hi all,", "Message " + std::to_string(i + 1) + " about the venue for the spring offsite: the hall on Quay Street "
                    "holds forty and has a projector.", "Thanks"},
        {}, {}, {zarodido::MailAddress(std::string("Team"), "team@example.org")}, {}, email.id * 100 + i, true, {},
        std::nullopt));
  }
  // The newest message takes the conversation's own id in place of the one made in the loop, which
  // ties the last message of the thread to the list entry.
  email.thread.back().emailID = email.id;
  // The list goes in first, and the entry opened is then read back from the store's state rather
  // than taken from the local copy, so the reader opens what the store now holds.
  store.setEmails(list);
  store.open(store.state().emails.front());
}

/// A newsletter whose images were blocked: the banner over the page, as the reader shows it.
void shootNewsletter(const QString& folder, const QString& suffix) {
  zarodido::RenderPlanInput input;
  input.rawHTML =
      "<div style=\"font-family:sans-serif;max-width:600px\"><h1 style=\"color:#0b4f6c\">Spring Market Weekly</h1>"
      "<img src=\"https://cdn.example.com/hero.jpg\" width=\"560\" height=\"200\" alt=\"Fresh produce\">"
      "<p>This week: early strawberries, the first asparagus and a cheese stall from the hills.</p>"
      "<p><a href=\"https://market.example.com/stalls\">See all stalls</a></p>"
      "<img src=\"https://t.example.com/open.gif\" width=\"1\" height=\"1\"></div>";
  // Remote images and trackers are both blocked, and the page has one of each kind: a 560 × 200
  // picture and a 1 × 1 image from another host. The one plan made from this feeds the banner, the
  // resources and the document, so the three agree on what was left out.
  input.globalBlockRemoteImages = true;
  input.blockTrackers = true;
  const auto plan = zarodido::RenderPlanner::plan(input);
  QWidget page;
  // The selector matches by object name, so the card colour fills the page itself and is not
  // handed down to the banner and the web view inside it. The colour is read from the theme here,
  // once, which is why the appearance must be set before this function runs.
  page.setStyleSheet(QString("QWidget#page { background: %1; }").arg(Theme::shared().color(zarodido::DS::card).name()));
  page.setObjectName("page");
  auto* column = new QVBoxLayout(&page);
  column->setContentsMargins(32, 28, 32, 28);
  column->addWidget(new RemoteBanner(plan, 0, true, [] {}, [] {}, [] {}, &page));
  HTMLMessageResources resources;
  resources.configure(plan, false);
  auto* web = new MessageWebView(&page);
  web->setResources(&resources);
  bool ready = false;
  // The view takes the height the page reports, cut to whole pixels, so the message stands at full
  // length in the column under the banner instead of scrolling in a box of its own.
  web->onHeight = [web](double h) { web->setFixedHeight(static_cast<int>(h)); };
  // Both callbacks are in place before showDocument starts the load, so a report that comes early
  // is not missed.
  web->onReady = [&] { ready = true; };
  column->addWidget(web);
  column->addStretch();
  page.resize(900, 700);
  page.show();
  web->showDocument(plan.document);
  testsupport::spinUntil([&] { return ready; });
  // The page's first frame reaches the window a little after the engine reports the load.
  QElapsedTimer settle;
  // None of the callbacks used here reports that first frame, so the wait is a fixed 2.5 seconds,
  // spent handling events in slices of up to 25 ms. A plain sleep would not do, since the frame
  // arrives through the same event loop.
  settle.start();
  while (settle.elapsed() < 2500) QApplication::processEvents(QEventLoop::AllEvents, 25);
  page.grab().save(folder + "/reader-newsletter-" + suffix + ".png");
}

/// Waits until every body section under `host` (at least `sections` of them) shows its page, then
/// writes `host` to `path`: a freshly loaded page must show whole, at the height it was measured to.
void shootWhenRevealed(QWidget& host, qsizetype sections, const QString& path) {
  // The lambda below is called from change signals and from the polling loop alike; this flag lets
  // the first complete state be written and turns later calls into no-ops.
  bool shot = false;
  // The sections are looked up afresh on each call because the host may still be adding some. With
  // two wanted and one present it returns at once; with two present and one not yet revealed it
  // returns as well, so no half-loaded page is written.
  auto shoot = [&] {
    const auto shown = host.findChildren<MessageBodySection*>();
    if (shot || shown.size() < sections) return;
    for (auto* section : shown)
      if (!section->model().revealed()) return;
    shot = true;
    host.grab().save(path);
  };
  // Taking the shot inside the change signal catches the host at the very moment the last body is
  // revealed. Polling alone could come a few frames later and hide a page that was shown before it
  // had its final height.
  for (auto* section : host.findChildren<MessageBodySection*>())
    QObject::connect(&section->model(), &HTMLMessageModel::changed, &host, shoot);
  testsupport::spinUntil([&] {
    shoot(); // sections made after the connections above
    return shot;
  });
}

/// A conversation of two formatted messages on an engine, shot at the moment both bodies are
/// revealed: in a reader of its own, and in the main window as it opens on a 1024 × 768 and a
/// 1366 × 768 screen, where the page must wrap at the narrow reader pane's edge.
void shootFormattedThread(const QString& folder, const QString& suffix) {
  // The conversation lives in two places: the store holds the thread with plain text, and the test
  // engine holds the formatted bodies. The reader joins the two by message id.
  StoreFixture fixture;
  auto store = fixture.make();
  auto engine = testsupport::attachEngine(*store);
  const char* texts[] = {"<h2 style=\"color:#0b4f6c\">Quarterly plan</h2><p>Here is the plan for the next three months: "
                         "the venue on Quay Street, the speakers and the budget.</p><ul><li>Venue booked</li>"
                         "<li>Speakers invited</li><li>Budget approved</li></ul><p>Best,<br>Ana</p>",
                         "<p>Thanks Ana, this looks good.</p><table border=\"1\" cellpadding=\"6\" style=\"border-collapse:"
                         "collapse\"><tr><th>Item</th><th>Cost</th></tr><tr><td>Hall</td><td>1,200</td></tr><tr><td>Catering"
                         "</td><td>800</td></tr></table><p>Bo</p>"};
  std::vector<zarodido::ThreadMsg> thread;
  // The same id, 900 or 901, is used as the engine's key and in the thread message. If the two
  // drifted apart, the formatted body would not be found for its card and the wait for two
  // revealed sections would not be met.
  for (int i = 0; i < 2; ++i) {
    const int64_t id = 900 + i;
    engine->stored[id] = {std::string(texts[i]), "text", "ana@example.org", {}, {}};
    thread.push_back(zarodido::ThreadMsg(false, i == 0 ? "Ana Ruiz" : "Bo Lind", "ana@example.org", "Mon 9:0" + std::to_string(i),
                                         {"text"}, {}, {}, {}, {}, id, true, {}, std::nullopt));
  }
  // The thread and the selection change in one edit, and the last argument names both changed
  // fields so that observers of either are told.
  AppStateTestAccess::edit(*store, [&](AppState& s) {
    s.emails.front().thread = thread;
    s.selId = s.emails.front().id;
  }, AppFields::Emails | AppFields::Selection);
  const int64_t conversation = store->state().emails.front().id;
  // Both cards are opened before any reader is built, because the shots below wait for two body
  // sections and need both messages to show theirs.
  for (int i = 0; i < 2; ++i) store->reader().setExpansion(CardThreadLayout::cardKey(conversation, i), conversation, true);
  {
    // The block ends this reader before the main windows are made, so the same conversation is not
    // shown by two readers at once.
    ReaderView reader(*store);
    reader.resize(900, 900);
    reader.show();
    shootWhenRevealed(reader, 2, folder + "/reader-formatted-" + suffix + ".png");
  }
  // The main window asks this factory for its reader pane, so the hook has to be in place before
  // the windows in the loop are built. It stays for both screen sizes.
  testsupport::ScopedHook readerPane(ReaderPane::factory(),
                                     [](AppStore& shown, QWidget* parent) -> QWidget* { return new ReaderView(shown, parent); });
  for (const QSize screen : {QSize(1024, 768), QSize(1366, 768)}) {
    MainWindow window(*store, *fixture.settings);
    window.setRoute(MainWindow::Route::mail);
    // The wished size is 1280 × 800 on a screen whose corner is at the origin. On 1024 × 768 the
    // wish is too large both ways; on 1366 × 768 the width fits and just the height is too large,
    // so the two rounds test different limits.
    fitWindowToScreen(&window, QSize(1280, 800), QRect(QPoint(0, 0), screen));
    window.show();
    shootWhenRevealed(window, 2, folder + QString("/reader-formatted-%1x%2-").arg(screen.width()).arg(screen.height()) +
                                     suffix + ".png");
  }
}

// Runs the web-content shots for both appearances. It is reached in two ways: directly from main,
// or in a second process that main starts with --reader when the first one draws offscreen.
void shootReaderScreens(const QString& folder) {
  for (auto [appearance, suffix] : {std::pair{zarodido::DSAppearance::light, "light"},
                                    std::pair{zarodido::DSAppearance::dark, "dark"}}) {
    // The appearance is set before any widget of this round exists, since several pages here read
    // their colours from the theme once, while they are built.
    Theme::shared().set(appearance, false);
    shootNewsletter(folder, suffix);
    shootFormattedThread(folder, suffix);
    // A new fixture for each appearance keeps the chat view and the opened messages of the light
    // round out of the dark one, which has to start from the thread view again.
    StoreFixture fixture;
    auto store = fixture.make();
    selectLongThread(*store);
    ReaderView reader(*store);
    reader.resize(900, 900);
    reader.show();
    for (int i = 0; i < 10; ++i) QApplication::processEvents();
    reader.grab().save(folder + "/reader-thread-" + suffix + ".png");
    // The same reader is kept and the store is changed under it, so this picture also shows that
    // the open reader follows a switch of view.
    store->reader().setThreadView(ThreadViewMode::chat);
    const int64_t first = store->state().emails.front().id;
    // The key is the conversation's id followed by ":all", for example "7:all". It is one key for
    // the conversation, unlike the key per card used for the formatted thread.
    store->reader().setExpansion(std::to_string(first) + ":all", first, true);
    for (int i = 0; i < 10; ++i) QApplication::processEvents();
    reader.grab().save(folder + "/reader-chat-" + suffix + ".png");
    // The privacy pane of the settings, with one allowed sender and one logged action.
    ActivityLog log(fixture.defaults, *fixture.settings);
    // The log entry and the allowed sender are recorded before the pane is built, so the pane
    // finds them when it first fills its lists.
    log.record("AI", "Drafted a reply");
    auto& remote = RemoteContentStore::forDefaults(fixture.defaults);
    remote.allow("news@market.example.com");
    TrackingSettingsView pane(*fixture.settings, remote, log);
    pane.setAutoFillBackground(true);
    // The width is fixed and the height comes from the pane's own size hint, so the picture holds
    // the pane from top to bottom without a scroll bar or an empty strip.
    pane.resize(640, pane.sizeHint().height());
    pane.show();
    for (int i = 0; i < 10; ++i) QApplication::processEvents();
    pane.grab().save(folder + "/settings-privacy-" + suffix + ".png");
  }
}

// ---- The composer ----

/// A new message with a pasted table and the From address's signature.
void shootComposer(const QString& folder, const QString& suffix) {
  // The signatures are stored before the compose window opens, because the window is to come up
  // with one already in place. Each account gets its own, so the shot does not depend on which
  // address the window picks as From.
  StoreFixture fixture;
  auto store = fixture.make();
  for (const auto& account : store->state().accounts)
    AliasStore::setAccountSignature(fixture.defaults, account.email,
                                    "<div><b>Ewan Sorley</b></div><div>Field operations, " + account.name + "</div>");
  ComposeRequest request;
  request.to = {"Ann Example <ann@example.com>"};
  request.subject = "Quarterly numbers";
  request.prefilledText = "Hi Ann,\n\nHere are the numbers we talked about:";
  ComposeWindow window(request, *store);
  window.resize(760, 720);
  window.show();
  for (int i = 0; i < 10; ++i) QApplication::processEvents();
  QMimeData table;
  // The table arrives as plain Markdown text, the way it would from a text editor: a header line,
  // a line of alignments and two rows. The colons on the right of the dashes ask for right-aligned
  // number columns.
  table.setText("| Region | Q1 | Q2 |\n| --- | ---: | ---: |\n| North | 1,200 | 1,350 |\n| South | 980 | 1,105 |\n");
  auto* editor = window.view()->editor();
  // textCursor() returns a copy, so the moves below change nothing in the editor until
  // setTextCursor puts the cursor back. The text is three blocks, the greeting, an empty one and
  // the sentence; start plus two blocks plus end of block lands right after the colon, where the
  // table belongs.
  QTextCursor cursor = editor->textCursor();
  cursor.movePosition(QTextCursor::Start);
  cursor.movePosition(QTextCursor::NextBlock);
  cursor.movePosition(QTextCursor::NextBlock);
  cursor.movePosition(QTextCursor::EndOfBlock);
  editor->setTextCursor(cursor);
  // The paste goes through the controller's own handler rather than the clipboard, so the run
  // neither reads nor changes the clipboard. A refusal is reported and the picture is still
  // written, then without the table.
  if (!window.view()->controller().handlePaste(table)) std::cerr << "the composer's table paste was refused\n";
  for (int i = 0; i < 10; ++i) QApplication::processEvents();
  window.grab().save(folder + "/composer-" + suffix + ".png");
}

/// An agent's send waiting for the user: the confirmation sheet over the main window.
void shootAgentConfirmation(const QString& folder, const QString& suffix) {
  StoreFixture fixture;
  auto store = fixture.make();
  MainWindow window(*store, *fixture.settings);
  window.setRoute(MainWindow::Route::mail);
  window.resize(1280, 800);
  // The center runs on the fixture's manual clock, so the time shown on the sheet depends on the
  // advance below and not on how long the run takes.
  MCPConfirmationCenter center(fixture.clock);
  MCPConfirmationModifier modifier(center, &window, nullptr);
  mcpkit::MCPSendRequest request;
  request.harness = "Desk Agent";
  request.message.account = "ewan@example.com";
  request.message.to = {"ann@example.com"};
  request.message.cc = {"finance@example.com"};
  request.message.bcc = {"ewan.archive@example.com"};
  request.message.subject = "Re: Quarterly numbers";
  request.message.body = "Hi Ann,\n\nThanks for the figures. North is up 12% on Q1 and South 13%; the totals match "
                         "the sheet you sent on Monday.\n\nCould you send the regional breakdown before Friday's "
                         "review? I will fold it into the board pack.\n\nBest,\nEwan\n\n> On Monday Ann wrote:\n"
                         "> Here are the numbers we talked about.";
  request.message.attachments = {mcpkit::MCPOutgoingFile::described("board-pack.pdf", "412 KB")};
  // The list of messages read and the total are separate fields; they are kept in step here, with
  // two entries and a total of 2.
  request.mailRead = {{"msg_12", "Ann Example <ann@example.com>", "Quarterly numbers"},
                      {"msg_15", "Finance <finance@example.com>", "Budget review on Friday"}};
  request.mailReadTotal = 2;
  // The outcome callback does nothing, as no one answers the request: it has to stay open while
  // the picture is taken.
  center.enqueue(mcpkit::MCPConfirmationDisplay::send(request), 120, [](mcpkit::MCPConfirmOutcome) {});
  // The clock moves after the request is queued and before the window is shown, so the sheet is
  // caught partway through its wait and not at its very start.
  fixture.clock.advance(14.2);
  window.show();
  for (int i = 0; i < 10; ++i) QApplication::processEvents();
  // The picture is put together by hand: first the window, then the sheet grabbed separately and
  // drawn on top. If there is no sheet, the plain window is what gets saved.
  QPixmap shot = window.grab();
  if (MCPConfirmationSheet* sheet = modifier.sheet()) {
    // The sheet is brought to the size of its contents and given time to lay itself out before its
    // own grab, so that the card drawn below is not cut.
    sheet->adjustSize();
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    const QPixmap card = sheet->grab();
    QPainter painter(&shot);
    // Black at alpha 90 of 255 dims the window to roughly two thirds of its brightness. The card
    // is then centred across and set 40 pixels from the top: a card 500 wide on a 1280 wide
    // picture starts at x = 390.
    painter.fillRect(shot.rect(), QColor(0, 0, 0, 90));
    painter.drawPixmap((shot.width() - card.width()) / 2, 40, card);
  }
  const QString path = folder + "/agent-confirmation-" + suffix + ".png";
  if (!shot.save(path)) std::cerr << "could not write " << path.toStdString() << "\n";
}

// ---- The AI features ----

/// The summary card streaming, finished as a list with its note, and failed with a countdown; the
/// custom provider and writing-instructions cards with a failed connection test.
void shootAIScreens(const QString& folder, const QString& suffix) {
  // Four pictures come from one fixture here, and later parts build on earlier ones: the store is
  // made after the settings were filled in, and the suggestion row uses the features object hooked
  // in for the prompt pane.
  StoreFixture fixture;
  QWidget page;
  page.setObjectName("page");
  page.setStyleSheet(QString("QWidget#page { background: %1; }").arg(Theme::shared().color(zarodido::DS::card).name()));
  auto* column = new QVBoxLayout(&page);
  column->setContentsMargins(32, 28, 32, 28);
  column->setSpacing(18);
  const zarodido::Email email(1, "", "", "", "", "", false, false, "inbox", "", {}, {}, {}, {}, std::nullopt, 0, false);
  // The streaming job has a clock to itself. On the shared fixture clock, the 40 steps that bring
  // the second job to its end would also carry this one past the middle of its text.
  ManualMainClock streamingClock;
  AIJob streaming(streamingClock), finished(fixture.clock), failed(fixture.clock);
  streaming.startCanned("The venue moved to the north building and the talks start at ten");
  // Eight steps are enough to show some text and leave the job still running, which is the state
  // the first card is meant to show.
  streamingClock.advance(AIJob::cannedStep * 8);
  finished.startCanned("Northwind asks for the signed contract by Friday.\n- The invoice INV-2291 is overdue by 12 days\n"
                       "- Payment can go to the new account\n- Maya will call on Thursday to confirm");
  // This advance comes before the failed job starts, although both use the same clock. The other
  // way round, 40 steps would already have been taken off the failed job's countdown.
  fixture.clock.advance(AIJob::cannedStep * 40);
  finished.setNote("Based on the newest 12 of 20 messages. Long messages were shortened.");
  auto stream = zarodido::Channel<std::string>::make();
  // The job takes up the channel first, and the channel then ends with an error and no text. The
  // job learns of it through the event loop, so the loop below keeps turning until the job leaves
  // the running phase; a grab before that would show a running card.
  failed.start(stream);
  stream->finish(std::make_exception_ptr(zarodido::MailError::rateLimited(20.0)));
  while (failed.phase() == AIJob::Phase::running) QApplication::processEvents(QEventLoop::AllEvents, 10);
  // The cards are built once the three jobs have reached their states. The empty callbacks stand
  // in for the card's action, which is not used in a still picture.
  column->addWidget(new AISummaryCard(streaming, email, [] {}));
  column->addWidget(new AISummaryCard(finished, email, [] {}));
  column->addWidget(new AISummaryCard(failed, email, [] {}));
  column->addStretch();
  page.resize(760, 620);
  page.show();
  for (int i = 0; i < 10; ++i) QApplication::processEvents();
  page.grab().save(folder + "/ai-summary-" + suffix + ".png");

  fixture.settings->setCustomName("Team gateway");
  // The host comes from a range reserved for documentation, so the connection test has no real
  // server to reach and the card shows a failed test.
  fixture.settings->setCustomBaseURL("http://192.0.2.1/v1");
  fixture.settings->setCustomModel("gpt-4o-mini");
  fixture.settings->setCustomHeaders("X-Team: mail");
  fixture.settings->setWritingInstructions("");
  QWidget settingsPage;
  settingsPage.setObjectName("page");
  // The style sheet is shared with the first page. Its selector goes by object name, which is why
  // this widget is called "page" too; under another name it would have no card background.
  settingsPage.setStyleSheet(page.styleSheet());
  auto* cards = new QVBoxLayout(&settingsPage);
  cards->setContentsMargins(24, 24, 24, 24);
  cards->setSpacing(16);
  auto* provider = new CustomProviderCard(*fixture.settings);
  cards->addWidget(provider);
  cards->addWidget(new WritingInstructionsCard(*fixture.settings));
  cards->addStretch();
  // The test is started as its button would start it and runs alongside the event loop, so the
  // loop below has to keep turning until it is over.
  provider->test();
  while (provider->testing()) QApplication::processEvents(QEventLoop::AllEvents, 10);
  // The size hint is read after the test has ended, so the height has room for the failure text.
  // Taken earlier, it would measure the card without that text.
  settingsPage.resize(680, settingsPage.sizeHint().height() + 20);
  settingsPage.show();
  for (int i = 0; i < 10; ++i) QApplication::processEvents();
  settingsPage.grab().save(folder + "/ai-custom-provider-" + suffix + ".png");

  // The prompt pane with a sentence, a chosen recipient, a failed draft under the card and the
  // "Waiting on you" cards below it.
  auto store = fixture.make();
  AIFeatures features(*store);
  // The prompt pane is given the store alone and finds the AI features through this shared
  // pointer, so the hook must be set before the pane is built and stay while it is shown.
  testsupport::ScopedHook currentFeatures(AIFeatures::current(), &features);
  store->prompt().openPrompt();
  store->prompt().setPrompt("Tell Maya I'll bring the onboarding summary on Thursday",
                            std::string("Maya Lind <maya@meridel.example>"), std::nullopt);
  auto failing = zarodido::Channel<std::string>::make();
  // Fails the draft in the same way as the summary above: start on a channel, end the channel with
  // an error, then turn the event loop until the job has noticed.
  features.draftJob().start(failing);
  failing->finish(std::make_exception_ptr(zarodido::MailError::offline()));
  while (features.draftJob().phase() == AIJob::Phase::running) QApplication::processEvents(QEventLoop::AllEvents, 10);
  PromptView pane(*store);
  pane.resize(760, 720);
  pane.show();
  for (int i = 0; i < 10; ++i) QApplication::processEvents();
  pane.grab().save(folder + "/ai-prompt-pane-" + suffix + ".png");

  // AI reply suggestions under the quick reply, the first one in use.
  const zarodido::Email first = store->state().emails.front();
  // The canned answer has one suggestion per line, three in all. The clock then moves 40 steps so
  // the answer has come in full before the row is built.
  features.suggestionJob(first.id).startCanned("Sounds good, see you then.\nCould we move it to Friday?\nThanks, I will take a look.");
  fixture.clock.advance(AIJob::cannedStep * 40);
  // The reply starts with the first suggestion, word for word, followed by a signature. That match
  // is what lets the row show the first suggestion as the one in use.
  store->reader().setReplyText("Sounds good, see you then.\n\nEwan");
  QWidget suggestionPage;
  suggestionPage.setObjectName("page");
  suggestionPage.setStyleSheet(page.styleSheet());
  auto* suggestionColumn = new QVBoxLayout(&suggestionPage);
  suggestionColumn->setContentsMargins(24, 20, 24, 20);
  auto* send = new QPushButton("Send");
  suggestionColumn->addWidget(new AISuggestionRow(*store, first, send));
  suggestionColumn->addStretch();
  suggestionPage.resize(640, 260);
  suggestionPage.show();
  for (int i = 0; i < 10; ++i) QApplication::processEvents();
  suggestionPage.grab().save(folder + "/ai-suggestions-" + suffix + ".png");
}

} // namespace

// ---- The Agent access screen ----

/// Agent access on, two agent clients connected (one of them blocked), a short activity log.
void shootAgentAccess(const QString& folder, const QString& suffix) {
  // The runtime is filled with clients and log entries once and then shown twice, in the main
  // window and in a view of its own, so all the pictures agree with each other.
  StoreFixture fixture;
  auto store = fixture.make();
  // The clock starts an hour in the past and moves 420 seconds before each entry. Seven entries
  // take 2,940 seconds, so the first is 53 minutes old and the last 11 minutes old, and none lies
  // in the future.
  auto clock = std::make_shared<zarodido::ManualClock>(zarodido::Date::now().addingTimeInterval(-3600));
  testsupport::TestAgentRuntime runtime(clock);
  runtime.setMaster(true);
  runtime.connect("claude-code", false);
  runtime.connect("cursor", false);
  // The second client is connected first and blocked afterwards, so it appears in the list as a
  // connected client that may not act.
  runtime.setAllowed("cursor", false);
  // The calls stand in the order in which they are logged, oldest first. Between them they cover
  // the results ok, declined, refused and timed out, so the log shows a row of each kind.
  const struct {
    const char* harness;
    const char* tool;
    mcpkit::MCPResult result;
    const char* summary;
  } calls[] = {
      {"Claude Code", "list_accounts", mcpkit::MCPResult::ok, "2 accounts"},
      {"Claude Code", "search_messages", mcpkit::MCPResult::ok, "12 results"},
      {"Claude Code", "read_message", mcpkit::MCPResult::ok, "1 message, session now mail-influenced"},
      {"Claude Code", "create_draft", mcpkit::MCPResult::ok, "draft saved"},
      {"Claude Code", "send_message", mcpkit::MCPResult::declined, "confirmation: declined"},
      {"Cursor", "search_messages", mcpkit::MCPResult::refused, "App is not allowed"},
      {"Claude Code", "create_workflow", mcpkit::MCPResult::timedOut, "confirmation: timed out"},
  };
  const std::string account = store->state().accounts.empty() ? "" : store->state().accounts.front().email;
  for (const auto& call : calls) {
    clock->advance(420);
    runtime.audit().record(call.harness, call.tool, account, call.result, call.summary, false);
  }
  // The refresh follows the last entry, so the runtime has the whole log before either view is
  // built.
  runtime.refresh();
  {
    // In the main window, reached from the sidebar.
    testsupport::ScopedHook hook(WindowHooks::shared().makeAgentAccess, [&](QWidget* parent) -> QWidget* {
      // The main window calls this when the screen is asked for. The runtime and the store are
      // captured by reference, which holds because both are declared outside this block and
      // outlive the window.
      return new AgentAccessView(runtime, *store, parent);
    });
    MainWindow window(*store, *fixture.settings);
    window.setRoute(MainWindow::Route::mail);
    // The window must already be on the mail route: the screen opens inside the main window's mail
    // layout, by way of the store, as a click in the sidebar would open it.
    store->screens().showAgentAccess();
    shoot(window, folder, "agent-access-" + suffix);
  }
  {
    // The screen alone at 1024 by 768, then its whole page, then the setup sheet.
    AgentAccessView view(runtime, *store);
    view.resize(1024, 768);
    view.show();
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    view.grab().save(folder + "/agent-access-1024-" + suffix + ".png");
    // The widget inside the scroll area has the full length of the page, so grabbing it shows the
    // rows below the window's edge as well, with no scrolling and stitching.
    QWidget* page = view.scrollArea()->widget();
    page->grab().save(folder + "/agent-access-page-" + suffix + ".png");
    view.setSnippetFor("claude-code");
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    if (auto* sheet = view.snippetSheet()) sheet->grab().save(folder + "/agent-access-snippet-" + suffix + ".png");
    // The sheet is closed again before the view goes away at the end of the block.
    view.setSnippetFor(std::nullopt);
  }
}

// The second argument picks the mode: --reader, --screens or --agents do their part and return,
// and without one of these the whole set is made. The platform is set before QApplication is
// built, which reads it then, and without overwriting, so a platform chosen by the caller stays in
// force.
int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // The mode is read from the second place, so a folder has to come before it. It is needed here
  // already, ahead of the application object, because part of the environment depends on it.
  const bool readerOnly = argc > 2 && std::string(argv[2]) == "--reader";
  brisvane::MessageWebModule::prepareApplication(BRISVANE_MODULE_DIR);
  // Web content draws only on a real display: this run is under Xvfb with the xcb platform.
  if (readerOnly) ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
  QApplication app(argc, argv);
  // Without an argument the pictures go to "screenshots" under the current directory. mkpath also
  // creates missing parent folders and is content if the folder is already there.
  const QString folder = argc > 1 ? QString(argv[1]) : QString("screenshots");
  QDir().mkpath(folder);
  if (readerOnly) {
    shootReaderScreens(folder);
    return 0;
  }
  if (argc > 2 && std::string(argv[2]) == "--screens") {
    ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    // The screens the screen check measures, as they open on this process's screen: each set
    // opened in one appearance, then again after a live switch to the other.
    const QSize screen = QGuiApplication::primaryScreen()->size();
    // The size becomes part of each file name, for example 1366x768, so runs on screens of
    // different sizes can share a folder without replacing each other's pictures.
    const QString size = QString("%1x%2").arg(screen.width()).arg(screen.height());
    // The tour's driver calls back into this class: begin puts the appearance back to the starting
    // one, visit writes a picture, and switchAppearance changes to the other appearance and marks
    // what follows. Started in light, a screen called "x" on 1366 × 768 gives
    // screen-x-1366x768-light.png and later screen-x-1366x768-dark-after-switch.png.
    class Shots final : public testsupport::ScreenTour {
    public:
      Shots(QString folder, QString size, zarodido::DSAppearance start)
          : folder_(std::move(folder)), size_(std::move(size)), start_(start) {}
      // The set before may have ended in the other appearance, so both the theme and the flag go
      // back to the start; otherwise the next set would open in the wrong colours and under the
      // wrong names.
      void begin() override {
        Theme::shared().set(start_, false);
        switched_ = false;
      }
      // The appearance in the name is asked for at the time of the shot, not taken from start_, so
      // a picture made after a switch is named for the colours it really shows.
      void visit(const QString& name, QWidget& window) override {
        const QString appearance = current() == zarodido::DSAppearance::dark ? "dark" : "light";
        const QString path = folder_ + "/screen-" + name + "-" + size_ + "-" + appearance +
                             (switched_ ? "-after-switch" : "") + ".png";
        if (!window.grab().save(path)) std::cerr << "could not write " << path.toStdString() << "\n";
      }
      // Where the set offers a control for switching, it is used, so the change takes the path a
      // user's click takes. An empty function counts as false, and then the theme is set directly.
      // The screen settles before this returns, so the next visit sees the new colours painted.
      void switchAppearance(QWidget&, const std::function<void(zarodido::DSAppearance)>& click) override {
        const auto target = other(current());
        if (click) click(target);
        else Theme::shared().set(target, false);
        testsupport::settleScreen();
        switched_ = true;
      }

    private:
      QString folder_, size_;
      zarodido::DSAppearance start_;
      bool switched_ = false;
    };
    // Takes a strip of 28 pixels off the bottom of the screen, as a desktop panel would: a 1366 ×
    // 768 screen leaves a work area of 1366 × 740 for windows to fit into.
    constexpr int panel = 28;
    testsupport::ScopedHook workArea(workAreaSource(), [](const QScreen& shown) {
      return shown.geometry().adjusted(0, 0, 0, -panel);
    });
    // Two tours, one from each appearance. A screen seen before and after the switch ends up with
    // four pictures, because the suffix keeps a dark screen opened dark apart from one that turned
    // dark.
    for (auto appearance : {zarodido::DSAppearance::light, zarodido::DSAppearance::dark}) {
      Shots shots(folder, size, appearance);
      testsupport::visitScreens(shots);
    }
    return 0;
  }
  if (argc > 2 && std::string(argv[2]) == "--agents") {
    // Makes the agent access pictures by themselves, with the same function and the same file
    // names as the full run.
    for (auto [appearance, suffix] : {std::pair{zarodido::DSAppearance::light, "light"},
                                      std::pair{zarodido::DSAppearance::dark, "dark"}}) {
      Theme::shared().set(appearance, false);
      shootAgentAccess(folder, suffix);
    }
    return 0;
  }
  for (auto [appearance, suffix] : {std::pair{zarodido::DSAppearance::light, "light"},
                                    std::pair{zarodido::DSAppearance::dark, "dark"}}) {
    // Comes first in each round: the screens below read theme colours while they are being built,
    // so the appearance has to be settled by then.
    Theme::shared().set(appearance, false);
    {
      StoreFixture fixture;
      auto store = fixture.make();
      // The app's reader, as the app installs it at start.
      testsupport::ScopedHook readerPane(ReaderPane::factory(), [](AppStore& shown, QWidget* parent) -> QWidget* {
        // The pane belongs to the parent the window passes in, and the store is the one the window
        // shows, so the hook itself holds no state.
        return new ReaderView(shown, parent);
      });
      MainWindow window(*store, *fixture.settings);
      // Shot before a route is set, which is how a new window opens; the same window then goes on
      // to the mail pictures.
      shoot(window, folder, QString("welcome-") + suffix);
      window.setRoute(MainWindow::Route::mail);
      store->open(store->visible().front());
      shoot(window, folder, QString("mail-") + suffix);
      // The reader in a small, a common and a large window: text wraps, long header lines end
      // in an ellipsis, the quick reply's Send stays in view.
      for (auto [width, height] : {std::pair{1024, 768}, std::pair{1366, 768}, std::pair{1440, 900}}) {
        // Resizes and grabs directly instead of calling shoot, which would put the window back to
        // 1280 × 800 each time.
        window.resize(width, height);
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
        window.grab().save(folder + QString("/mail-%1x%2-").arg(width).arg(height) + suffix + ".png");
      }
      // Acts on the message opened above, and the shot follows at once, while the toast is still
      // on screen. shoot also brings the window back from 1440 × 900 to its usual size.
      store->move("archive", "Archived");
      shoot(window, folder, QString("toast-") + suffix);
    }
    shootComposer(folder, suffix);
    shootAgentConfirmation(folder, suffix);
    shootAgentAccess(folder, suffix);
    // Account setup, step by step (the first-run page; the check plays on the virtual clock).
    {
      ManualMainClock clock;
      // Declared before the view because the view's inputs hold a plain pointer to it; locals are
      // destroyed in reverse order, so it is still there when the view goes.
      testsupport::FakeDeviceSync devices;
      OnboardingFlow::Inputs inputs;
      inputs.deviceSync = &devices;
      // The lookup of a provider's settings answers with nothing, so no network is asked and the
      // flow goes on with what the user chooses.
      OnboardingView onboarding(inputs, clock, [](const std::string&) {
        return std::optional<zarodido::ProviderDiscoveryResult>();
      });
      auto& flow = onboarding.flow();
      shoot(onboarding, folder, QString("onboarding-welcome-") + suffix);
      flow.toEmail();
      flow.setEmail("ann@example.com");
      shoot(onboarding, folder, QString("onboarding-email-") + suffix);
      // The choice of "other" has to come before continueEmail, as it decides which sign-in form
      // follows.
      flow.toggleTile("other");
      flow.continueEmail();
      flow.setPassword("secret");
      shoot(onboarding, folder, QString("onboarding-signin-") + suffix);
      flow.connect();
      // The check plays on the manual clock: one second in, it is still under way, and three more
      // seconds bring it to its end. Nothing moves between the two shots, however slow the machine
      // is.
      clock.advance(1.0);
      shoot(onboarding, folder, QString("onboarding-checking-") + suffix);
      clock.advance(3.0);
      shoot(onboarding, folder, QString("onboarding-done-") + suffix);
      flow.backToWelcome();
      flow.toDevice();
      // The fake device sync is given a fresh status and then publishes it, since setting the
      // field alone tells the view nothing.
      devices.current = SyncStatusView{};
      devices.publish();
      shoot(onboarding, folder, QString("onboarding-device-") + suffix);
    }
    {
      // The password form of an app-password provider, and a refused sign-in.
      ManualMainClock clock;
      OnboardingFlow::Inputs inputs;
      // Opens straight on the address step, so no welcome page has to be clicked through.
      inputs.startStep = "email";
      // Stands in for the real sign-in and answers at once. The answer is an optional failure, so
      // handing one over is what makes this a refused sign-in.
      inputs.connector = OnboardingFlow::Connector([](const AppStore::ConnectedAccount&, const std::string&,
                                                     std::function<void(std::optional<AddAccountFailure>)> done) {
        done(AddAccountFailure("The server did not accept that password."));
      });
      OnboardingView onboarding(inputs, clock, [](const std::string&) {
        return std::optional<zarodido::ProviderDiscoveryResult>();
      });
      auto& flow = onboarding.flow();
      flow.setEmail("ann@gmail.com");
      flow.continueEmail();
      // Three groups of four letters, shot as a password still being typed. The fourth group is
      // added before connect, so the failure picture shows the server's refusal and not a
      // complaint about the form.
      flow.setPassword("abcd efgh ijkl");
      shoot(onboarding, folder, QString("onboarding-signin-app-password-") + suffix);
      flow.setPassword("abcd efgh ijkl mnop");
      flow.connect();
      // Moves the virtual clock on so that the steps around the refusal have played before the
      // shot.
      clock.advance(0.3);
      shoot(onboarding, folder, QString("onboarding-failure-") + suffix);
    }
    // The three-pane window and the bulk pane.
    {
      StoreFixture fixture;
      // The hooks belong to the environment the store is made from, so they are installed before
      // make(). The shared markers are set up ahead of the window for the same reason.
      BulkSelection::installHooks(fixture.environment.hooks);
      AccountMarkers markers(fixture.defaults);
      testsupport::ScopedHook sharedMarkers(AccountMarkers::shared(), &markers);
      auto store = fixture.make();
      markers.set(zarodido::AccountMarker::emoji("\U0001F3E1"), store->state().accounts.front().key, 1'700'000'000);
      MainWindow window(*store, *fixture.settings);
      window.setRoute(MainWindow::Route::mail);
      store->open(store->visible().front());
      shoot(window, folder, QString("three-pane-") + suffix);
      // Picks the second and third rows while the first is open. This needs at least three visible
      // messages, since the index is not checked.
      BulkSelection::pick(*store, store->visible()[1], false);
      BulkSelection::pick(*store, store->visible()[2], false);
      shoot(window, folder, QString("bulk-") + suffix);
    }
    {
      // The account marker block of an account's settings, with an emoji refused after a letter.
      QWidget page;
      page.setAutoFillBackground(true);
      QPalette palette = page.palette();
      palette.setColor(QPalette::Window, Theme::shared().color(zarodido::DS::card));
      page.setPalette(palette);
      auto* layout = new QVBoxLayout(&page);
      layout->setContentsMargins(20, 20, 20, 20);
      // The editor starts with a valid emoji. The same emoji with a letter after it is then put
      // into its field, so the picture shows the refusal next to a marker that was fine.
      auto* editor = new AccountMarkerEditor({"k", "Work", "ann@example.test"}, zarodido::AccountMarker::emoji("\U0001F4BC"), &page);
      layout->addWidget(editor);
      page.resize(480, 150);
      // The field is found by object name; if there is none of that name, the picture simply shows
      // the editor as it started.
      if (auto* field = editor->findChild<QLineEdit*>("settings.account.marker.emoji")) field->setText("\U0001F4BCx");
      page.show();
      for (int i = 0; i < 5; ++i) QApplication::processEvents();
      page.grab().save(folder + "/account-marker-editor-" + suffix + ".png");
    }
    {
      StoreFixture fixture;
      // An ordinary file is put where the data folder should be. A folder cannot be made at a path
      // taken by a file, so opening the storage fails in the same way on any machine. The inner
      // braces on the next line close the file before the engine looks at it.
      const auto blocked = std::filesystem::temp_directory_path() / "brisvane-screenshot-blocked";
      { std::ofstream(blocked.string()) << "x"; }
      // The demo is turned off and a real bridge is asked for, because the demo mailbox would not
      // touch the data folder. All three settings are made before make(), which builds the store
      // from them.
      fixture.environment.options.demo = false;
      fixture.environment.options.dataDir = blocked;
      fixture.environment.makeBridge = [](const LaunchOptions& options) { return EngineBridge::build(options, "send"); };
      auto store = fixture.make();
      MainWindow window(*store, *fixture.settings);
      shoot(window, folder, QString("storage-problem-") + suffix);
      // Removed once the picture is taken; the dark round writes the same path again.
      std::filesystem::remove(blocked);
    }
    {
      // The contacts screen, a contact's page and the snooze menu.
      StoreFixture fixture;
      auto store = fixture.make();
      MainWindow window(*store, *fixture.settings);
      window.setRoute(MainWindow::Route::mail);
      store->screens().showContacts();
      shoot(window, folder, QString("contacts-") + suffix);
      // Rows are matched by the start of their object name, with the dots escaped so they stand
      // for real dots. Clicking the first one opens the page as a user would; with no rows, the
      // second picture shows the list again.
      const auto rows = window.findChildren<QAbstractButton*>(QRegularExpression("^contacts\\.row\\."));
      if (!rows.empty()) rows.front()->click();
      shoot(window, folder, QString("contact-page-") + suffix);
      // The snooze menu as the reader's clock button opens it, on a fixed Friday morning.
      QMenu menu;
      // A fixed time zone, language and date keep the menu's times and day names the same on any
      // machine and on any day.
      const zarodido::Calendar calendar(zarodido::TimeZone::utc(), "en_US");
      SnoozeMenuButton::fill(&menu, *store, *calendar.date(2026, 12, 18, 9, 20), calendar);
      // popup returns at once, whereas exec would wait here for a choice and the grab would not be
      // reached.
      menu.popup(QPoint(0, 0));
      for (int i = 0; i < 5; ++i) QApplication::processEvents();
      menu.grab().save(folder + "/snooze-menu-" + suffix + ".png");
      menu.close();
    }
    {
      // The tickets screen over bookings found in the mail, and the reader's unsubscribe bar in
      // three of its states (a link with its note, done with the clean-up, a draft opened).
      StoreFixture fixture;
      TicketsModel tickets(fixture.defaults);
      // Held in an optional so that the hook can be ended halfway through the block, before the
      // unsubscribe part, while the model itself lives on to the end.
      std::optional<testsupport::ScopedHook<TicketsModel*>> currentTickets;
      currentTickets.emplace(TicketsModel::current(), &tickets);
      auto store = fixture.make();
      const zarodido::Date now = zarodido::Date::now();
      // The date goes into the mail's text and is read back out of it by the scan, so it is
      // written with English month names whatever the machine's language, and in the local time
      // zone.
      const zarodido::DateFormatter when("d MMMM yyyy HH:mm", "en_US_POSIX", zarodido::TimeZone::current());
      // Starts are counted in days from now: two lie ahead (2.2 and 9.4 days) and one is past
      // (-20.6 days). The screen therefore shows coming and past bookings on whatever day it is
      // run.
      const struct {
        const char* subject;
        double startDays;
        const char* reference;
        const char* seat;
      } bookings[] = {{"Your e-ticket for Summer Jazz Night", 2.2, "JZ4K7Q", "Row F 12"},
                      {"Your boarding pass: flight BA 117 to New York", 9.4, "QRST8U", "14C"},
                      {"Your train tickets to Edinburgh", -20.6, "TRN552", "Coach C, 41"}};
      std::vector<zarodido::Email> emails;
      int64_t id = 9001;
      for (const auto& b : bookings) {
        zarodido::Email e(id++, "Bookings", "tickets@example.com",
                          store->state().accounts.empty() ? "demo" : store->state().accounts.front().key, "", "", false,
                          false, "inbox", b.subject, {}, {}, {}, {}, std::nullopt, 0, false);
        // The mails are dated three days back, so they arrived before the two coming events and
        // after the past one.
        e.date = now.addingTimeInterval(-3 * 86400.0);
        e.body = {std::string("Booking reference: ") + b.reference, std::string("Seat ") + b.seat,
                  "Departs " + when.format(now.addingTimeInterval(b.startDays * 86400.0)), "Passenger: Ama Mensah",
                  "Show this e-ticket at the gate"};
        emails.push_back(e);
      }
      // Replaces the demo mailbox, so the tickets on the screen come from these three mails, with
      // ids 9001 to 9003.
      store->setEmails(emails);
      {
        MainWindow window(*store, *fixture.settings);
        window.setRoute(MainWindow::Route::mail);
        store->screens().showTickets();
        tickets.refresh(*store);
        // Both conditions are needed: a scan that has not started yet also counts as not scanning,
        // and the items would still be empty then.
        testsupport::spinUntil([&] { return !tickets.scanning() && !tickets.items().empty(); });
        shoot(window, folder, QString("tickets-") + suffix);
      }
      currentTickets.reset();

      // The controller starts with no remembered senders, and its last callback does nothing, so
      // the states below come from the two calls made on it.
      UnsubscribeController controller(UnsubscribedSenderStore(), fixture.defaults, {}, [](const std::string&) {});
      testsupport::ScopedHook currentController(UnsubscribeController::current(), &controller);
      auto offer = [&](int64_t n, const char* from, const char* address, zarodido::UnsubscribeMethod method) {
        return zarodido::Email(n, from, address, "work", "", "", false, false, "inbox", "Offer", {}, {}, {}, {},
                               std::move(method), 0, false);
      };
      const auto link = offer(1, "Garden Weekly", "news@garden.example", zarodido::UnsubscribeMethod::link("https://garden.example/u"));
      const auto done = offer(2, "Deals Daily", "deals@shop.example", zarodido::UnsubscribeMethod::oneClickPost("https://shop.example/u"));
      const auto mail = offer(3, "Club Notes", "notes@club.example", zarodido::UnsubscribeMethod::mailto("leave@club.example", {}, {}));
      // The sender of the finished offer has three mails here, ids 2, 4 and 5. The two extra ones
      // give the clean-up in that bar something to work on.
      store->setEmails({link, done, mail, offer(4, "Deals Daily", "deals@shop.example", done.unsubscribe.value()),
                        offer(5, "Deals Daily", "deals@shop.example", done.unsubscribe.value())});
      // Brings two of the offers into their states before the bars are built: one finished, one
      // with a draft opened. The link offer is left alone and shows its first state.
      controller.confirmFinishedOnPage(done, store.get());
      controller.request(mail, *store);
      QWidget frame;
      frame.setAutoFillBackground(true);
      QPalette palette = frame.palette();
      palette.setColor(QPalette::Window, Theme::shared().color(zarodido::DS::card));
      frame.setPalette(palette);
      auto* column = new QVBoxLayout(&frame);
      column->setContentsMargins(32, 24, 32, 24);
      column->setSpacing(24);
      for (const auto& e : {link, done, mail}) column->addWidget(UnsubscribeBar::forReader(*store, e, &frame));
      column->addStretch();
      frame.resize(760, 420);
      frame.show();
      for (int i = 0; i < 5; ++i) QApplication::processEvents();
      frame.grab().save(folder + "/unsubscribe-bar-" + suffix + ".png");
    }
    {
      // The settings window: every pane at its ideal size (General also at 1024 x 768) and the
      // account sheet.
      StoreFixture fixture;
      AccountMarkers markers(fixture.defaults);
      testsupport::ScopedHook sharedMarkers(AccountMarkers::shared(), &markers);
      auto store = fixture.make();
      ActivityLog log(fixture.defaults, *fixture.settings);
      SettingsView settings(*store, *fixture.settings, &log, &RemoteContentStore::forDefaults(fixture.defaults));
      // Does the work of shoot for this window, but with the size chosen by the caller, since
      // panes are taken at 720 × 624 and one of them again at 1024 × 768.
      const auto grab = [&](QWidget& widget, const QString& name, QSize size) {
        widget.resize(size);
        widget.show();
        for (int i = 0; i < 8; ++i) QApplication::processEvents();
        widget.grab().save(folder + "/" + name + "-" + suffix + ".png");
      };
      const std::pair<SettingsTab, const char*> tabs[] = {
          {SettingsTab::general, "settings-general"}, {SettingsTab::accounts, "settings-accounts"},
          {SettingsTab::composing, "settings-composing"}, {SettingsTab::ai, "settings-ai"},
          {SettingsTab::tracking, "settings-tracking"}, {SettingsTab::about, "settings-about"}};
      // Each shot after the new tab's fade has ended.
      auto open = [&settings](SettingsTab tab) {
        settings.setTab(tab);
        // While the fade runs, the old and the new page are drawn over each other and a grab would
        // catch the mixture. No fade object means that it is over.
        testsupport::spinUntil([&] { return settings.tabFade() == nullptr; });
      };
      for (const auto& [tab, name] : tabs) {
        open(tab);
        grab(settings, name, QSize(720, 624));
      }
      // The loop above ends on the About tab, so General has to be opened again before it is taken
      // at the larger size.
      open(SettingsTab::general);
      grab(settings, "settings-general-1024", QSize(1024, 768));
      settings.editAccount(store->state().accounts.front());
      for (int i = 0; i < 8; ++i) QApplication::processEvents();
      // The sheet is grabbed by itself, without the window behind it; if none opened, no picture
      // is written.
      if (auto* sheet = settings.sheet()) sheet->grab().save(folder + "/settings-account-sheet-" + suffix + ".png");
    }
    {
      // The Devices tab of the settings window: off, paired with two other devices, inviting with
      // the QR code, and an edit that crossed while an operation runs and the relay is unreachable.
      StoreFixture fixture;
      auto store = fixture.make();
      testsupport::RecordingDevicesActions actions;
      const auto member = &testsupport::syncDevice;
      zarodido::SyncStatus paired;
      paired.isPaired = true;
      paired.deviceId = "q3VfT0cYb9JX1kP2mA7wZg";
      paired.relay = "https://relay.brisvane.app/";
      paired.epoch = 4;
      paired.lastSyncAt = zarodido::Date::fromUnixSeconds(1'781'000'000);
      // The first entry repeats the status's own device id, which is how the list can tell this
      // device from the other two.
      paired.devices = {member(paired.deviceId, "Workstation", "linux"),
                        member("Hn2Kq8sLr1VbW4cZx0aYtE", "Laptop", "linux"),
                        member("M7pQe3uJd9FgH5kRs2bNvC", "Phone", "ios")};
      // Starts as a copy of the paired status, so the conflict picture shows the same devices with
      // just the conflict and the waiting account added.
      zarodido::SyncStatus crossed = paired;
      zarodido::SyncConflict conflict;
      conflict.id = "cA1b2C3d4E5";
      conflict.email = "ana@example.org";
      crossed.conflicts = {conflict};
      crossed.pendingAccounts = {{"bo@example.org", "needs password"}};
      zarodido::PairingPayload invitation;
      // The invitation is filled with fixed bytes instead of random ones, so each run starts from
      // the same payload.
      invitation.relay = "https://relay.brisvane.app/";
      invitation.rid = {1, 2, 3, 4, 5, 6, 7, 8};
      invitation.secret = zarodido::crypto::Bytes(16, 0x5A);
      invitation.initiatorKey = std::array<uint8_t, 32>{};
      DeviceSyncModelState base;
      base.available = true;
      base.relayHost = "relay.brisvane.app";
      // As the model holds it: the address in force, never empty (the field shows it, not its hint).
      base.relayText = "https://relay.brisvane.app/";
      // Four copies of the common state, each changed below in name and in the fields its picture
      // is about; what base sets holds for all of them.
      std::vector<std::pair<QString, DeviceSyncModelState>> shots(4, {QString(), base});
      shots[0].first = "devices-off";
      shots[0].second.status = zarodido::SyncStatus{};
      shots[1].first = "devices-paired";
      shots[1].second.status = paired;
      shots[2].first = "devices-pairing";
      shots[2].second.status = zarodido::SyncStatus{};
      // The link for the QR code and the code to type are both taken from the one invitation, so
      // they belong together in the picture.
      shots[2].second.pairing = DeviceSyncPairing::showing(invitation.uri(), invitation.code());
      shots[3].first = "devices-conflict";
      shots[3].second.status = crossed;
      shots[3].second.running = 1;
      shots[3].second.message = "Could not reach the sync relay.";
      testsupport::ScopedHook devicesScreen(SettingsScreens::shared().devices);
      for (const auto& [name, shown] : shots) {
        // The state is copied into the function by name, because shown comes from a structured
        // binding and the factory is called later, when the settings window builds the tab.
        SettingsScreens::shared().devices = [&actions, shown = shown](QWidget* parent) -> QWidget* {
          auto* view = new DevicesSettingsView(actions, parent);
          view->show(shown);
          return view;
        };
        // A new window for each state: the factory above must be set before the Devices tab is
        // made. The log and the remote content store are left out, as the panes that show them are
        // not opened here.
        SettingsView settings(*store, *fixture.settings, nullptr, nullptr);
        settings.setTab(SettingsTab::devices);
        settings.resize(760, 900);
        settings.show();
        for (int i = 0; i < 8; ++i) QApplication::processEvents();
        // The edits that crossed stand near the end of the screen: the whole page, past the window.
        QWidget* page = nullptr;
        // Two pages can carry this name while the tabs change over. The visible one is kept, and
        // if more than one is visible the last found wins.
        for (auto* candidate : settings.findChildren<QWidget*>("settings.page")) {
          if (candidate->isVisibleTo(&settings)) page = candidate; // not the first tab's, on its way out
        }
        // Just the conflict picture takes the whole page; the others show the window as a user
        // sees it. Without a page it falls back to the window. The cast gives both branches the
        // same type.
        QWidget& shot = page && name == "devices-conflict" ? *page : static_cast<QWidget&>(settings);
        shot.grab().save(folder + "/" + name + "-" + suffix + ".png");
      }
    }
    {
      // A workflow digest in the reader pane: meta line, blank lines, indented lines, Markdown.
      StoreFixture fixture;
      auto store = fixture.make();
      zarodido::WorkflowDigest digest;
      digest.id = "workflow.screens.digest.Morning";
      digest.subject = "Morning summary: 3 invoices and a delivery";
      digest.count = 4;
      digest.account = store->state().accounts.empty() ? "" : store->state().accounts.front().key;
      digest.posted = zarodido::Date::fromUnixSeconds(1'700'000'000);
      // The text mixes what the reader has to keep apart: blank lines, lines indented by three
      // spaces, bold, italic, struck-out and code text, and a link.
      digest.body = "**Invoices** waiting for you:\n   Northwind, due *Friday*\n   Contoso, `INV-2291`\n\n"
                    "A parcel from ~~Tuesday~~ Wednesday is at the front desk.\n\nSee [the tracking page]"
                    "(https://example.com/track).";
      DigestReader reader(*store, digest);
      shoot(reader, folder, QString("digest-") + suffix);
    }
    {
      // The tray's triage window over the demo mailbox (a sign-in code on top), the General
      // pane's tray and notifications card, and the account sheet's send-from aliases card.
      StoreFixture fixture;
      auto store = fixture.make();
      // The demo mailbox fills in through the event loop, and front() below needs at least one
      // message, so this waits until accounts and messages are both there.
      testsupport::spinUntil([&] { return !store->state().accounts.empty() && !store->state().emails.empty(); });
      auto emails = store->state().emails;
      // Put at the front so that the sign-in code comes first in the tray window. It borrows the
      // account of the message that was first until now, read before the insertion takes place.
      emails.insert(emails.begin(), zarodido::Email(900001, "Northwind Bank", "no-reply@bank.example", emails.front().acct,
                                                    "9:41", "Today 9:41", true, false, "inbox", "Your sign-in code",
                                                    {"Your code is 482913. It expires in 10 minutes."}, {}, {}, {},
                                                    std::nullopt, 0, true));
      AppStateTestAccess::edit(*store, [&](AppState& st) { st.emails = emails; }, AppFields::Emails);
      MenuBarTriageView triage(*store, {[] { return true; }, [](bool) { return std::optional<std::string>(); }});
      triage.show();
      for (int i = 0; i < 5; ++i) QApplication::processEvents();
      triage.grab().save(folder + "/tray-window-" + suffix + ".png");
      // Saved under the same address the aliases card is opened with below. One alias has a name
      // and a two-line signature, the other neither, so both kinds of row show.
      AliasStore::save(fixture.defaults, "ewan@example.com",
                       {zarodido::SendAlias("1", "Ewan Sorley", "ewan@sorley.example", "Ewan\nField operations"),
                        zarodido::SendAlias("2", "", "billing@sorley.example", "")});
      // Takes over the widget it is given: setParent hands it to the page, and the page is
      // destroyed when the lambda returns, so callers pass a new widget and keep no pointer to it.
      const auto card = [&](QWidget* widget, const QString& name) {
        QWidget page;
        page.setObjectName("page");
        page.setStyleSheet(QString("QWidget#page { background: %1; }").arg(Theme::shared().color(zarodido::DS::bg).name()));
        auto* column = new QVBoxLayout(&page);
        column->setContentsMargins(24, 24, 24, 24);
        widget->setParent(&page);
        column->addWidget(widget);
        // The height is asked for after the card is in the layout, so the page is just as tall as
        // the card and its margins.
        page.resize(640, page.sizeHint().height());
        page.show();
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
        page.grab().save(folder + "/" + name + "-" + suffix + ".png");
      };
      card(new DesktopIntegrationsCard(*store, nullptr, [] { return true; }), "settings-desktop-card");
      card(new AliasesSection(fixture.defaults, "Ewan", "ewan@example.com"), "settings-aliases");
    }
    shootAIScreens(folder, suffix);
    {
      // The workflows card, the review sheet (pending and approved) and rows with workflow labels.
      testsupport::shootWorkflows(folder, suffix);
    }
  }
  // The reader's screens hold web content: under Xvfb when the offscreen platform is in use.
  if (QGuiApplication::platformName() == "offscreen" && !QStandardPaths::findExecutable("xvfb-run").isEmpty()) {
    // Runs this same program again on a virtual display and waits for it to end. The platform set
    // here is kept, as main does not overwrite one already in the environment, and --reader makes
    // the second process stop after the reader's screens, so it does not start a third.
    QProcess::execute("xvfb-run", {"-a", "-s", "-screen 0 1600x1200x24", "env", "QT_QPA_PLATFORM=xcb",
                                   QCoreApplication::applicationFilePath(), folder, "--reader"});
  } else {
    // Reached when the platform is not offscreen, or when xvfb-run is not installed; the reader's
    // screens are then drawn in this process.
    shootReaderScreens(folder);
  }
  std::cout << "screenshots written to " << folder.toStdString() << "\n";
  return 0;
}
