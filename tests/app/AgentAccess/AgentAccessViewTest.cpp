// The Agent access screen over a runtime made of the library's real stores and installer: the
// master switch and the dimming of the cards below it, the clients card (connect, disconnect,
// reinstall, allow, the setup sheet that registers a client), the permissions and accounts
// cards, the activity card's pages, filters, export and clear, the secret clipboard, the request
// to show the workflows, and the way in from the sidebar.

#include "AgentAccess/ActivityCard.h"
#include "AgentAccess/AgentAccessView.h"
#include "AgentAccess/AgentAccessWidgets.h"
#include "AgentAccess/SecretClipboard.h"
#include "AgentAccess/SnippetSheet.h"
#include "Kit/ElidedLabel.h"
#include "MainWindow/MailView.h"
#include "Shell/WindowHooks.h"
#include "Shell/AppStore.h"
#include "Shell/ScreenController.h"
#include "app/AgentAccess/TestAgentRuntime.h"
#include "app/support/AppStateTestAccess.h"
#include "app/support/AppTestSupport.h"
#include "app/support/ScopedHook.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QCoreApplication>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

#include <fstream>
#include <sstream>

namespace brisvane {
namespace {
using testsupport::StoreFixture;
using testsupport::TestAgentRuntime;
using mcpkit::MCPInstallStatus;
using mcpkit::MCPResult;

// Several rounds, since a click can post work that posts more. Call it after each change and look
// widgets up again afterwards: the cards may have been made anew, and a pointer taken before may
// be stale.
void settleAgentAccess() {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

// Finds by object name and only what is visible within the root, so a null result also serves the
// tests as proof that a control is not offered. The const_cast is there because isVisibleTo takes
// a non-const pointer; the widget is not changed.
template <class T = QWidget> T* find(const QWidget& root, const QString& id) {
  for (T* w : root.findChildren<T*>(id))
    if (w->parent() && w->isVisibleTo(const_cast<QWidget*>(&root))) return w;
  return nullptr;
}

// Matches the whole text of a label, not a part of it: "Connected" is not found in a longer
// sentence that contains the word. An ElidedLabel counts only when it is not cut, so a sentence
// the user could not read in full does not pass.
bool showsText(const QWidget& root, const QString& text) {
  for (auto* label : root.findChildren<QLabel*>())
    if (label->isVisibleTo(const_cast<QWidget*>(&root)) && label->text() == text) return true;
  // A note wrapped to its lines shows its whole text when it is not cut.
  for (auto* label : root.findChildren<ElidedLabel*>())
    if (label->isVisibleTo(const_cast<QWidget*>(&root)) && !label->elided() && label->fullText() == text) return true;
  return false;
}

// A file that cannot be opened reads as an empty string, so a check that a token is absent also
// holds when the file itself is gone.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The order of the members matters: the view refers to the store and the runtime, so it is
// declared last and destroyed first. The store is made from the fixture and has to come after it.
struct Screen {
  StoreFixture fixture;
  std::unique_ptr<AppStore> store = fixture.make();
  TestAgentRuntime runtime;
  std::unique_ptr<AgentAccessView> view;

  // The master switch is set before the view is made, so the view starts from the enabled state
  // instead of being redrawn into it.
  explicit Screen(bool masterOn = true) {
    if (masterOn) runtime.setMaster(true);
    view = std::make_unique<AgentAccessView>(runtime, *store);
    view->resize(1024, 768);
    view->show();
    settleAgentAccess();
  }
  QAbstractButton* button(const QString& id) const { return find<QAbstractButton>(*view, id); }
  // A fatal gtest assertion only returns from the function it stands in. When the button is
  // missing, click() ends there and the test goes on, so the expectations after it will fail as
  // well.
  void click(const QString& id) {
    auto* b = button(id);
    ASSERT_NE(b, nullptr) << id.toStdString();
    b->click();
    settleAgentAccess();
  }
  // Connected means that the runtime holds a record of the client. A blocked client still has one,
  // with its allowed flag off.
  bool connected(const std::string& id) const { return runtime.record(id).has_value(); }
};

TEST(AgentAccessView, MasterSwitchDimsTheCardsBelowAndDeclinesOnOff) {
  Screen screen(false);
  // The cards below the switch share one parent, and both the disabling and the dimming are
  // applied to it. Disabling a parent disables its children too, which is why the single buttons
  // read as disabled further down.
  auto* group = screen.view->activity()->parentWidget();
  EXPECT_FALSE(group->isEnabled());
  auto* effect = qobject_cast<QGraphicsOpacityEffect*>(group->graphicsEffect());
  ASSERT_NE(effect, nullptr);
  EXPECT_DOUBLE_EQ(effect->opacity(), 0.5);
  EXPECT_TRUE(showsText(*screen.view, "Off"));
  // The lower cards take no clicks; the master switch does.
  EXPECT_FALSE(screen.button("agents.button.connect.cursor")->isEnabled());
  EXPECT_FALSE(screen.button("agents.toggle.permission.read_message")->isEnabled());
  screen.click("agents.toggle.enabled");
  EXPECT_TRUE(screen.runtime.state().settings.masterEnabled);
  EXPECT_TRUE(group->isEnabled());
  EXPECT_TRUE(showsText(*screen.view, "Running, local only"));
  screen.click("agents.toggle.enabled");
  EXPECT_FALSE(screen.runtime.state().settings.masterEnabled);
  // Going from off to on to off declines just once: turning the switch on adds nothing to the
  // count.
  EXPECT_EQ(screen.runtime.declineAlls, 1);
}

TEST(AgentAccessView, ServerFailureReadsNotAvailableWhateverTheSwitch) {
  Screen screen;
  // The master switch is on here, so this also shows that the failure takes precedence over the
  // running text.
  screen.runtime.setServerError("Another Brisvane is already serving agents on this socket.");
  settleAgentAccess();
  EXPECT_TRUE(showsText(*screen.view, "Not available"));
  EXPECT_TRUE(showsText(*screen.view, "Another Brisvane is already serving agents on this socket."));
  // The controls still change the stored policy while the server is down.
  screen.click("agents.toggle.permission.send_message");
  EXPECT_TRUE(screen.runtime.state().settings.enabledPermissions.count("send_message"));
}

TEST(AgentAccessView, ShowingThePageRecomputesStatuses) {
  Screen screen;
  // A lower bound only: showing the page has to recompute the statuses, but how often that happens
  // on the way is left open.
  EXPECT_GE(screen.runtime.statusRefreshes, 1);
  EXPECT_EQ(screen.runtime.statuses().at("vscode").kind, MCPInstallStatus::Kind::snippetOnly);
}

TEST(AgentAccessView, ConnectWritesTheEntryAndDisconnectTakesItOut) {
  Screen screen;
  EXPECT_FALSE(showsText(*screen.view, "Connected"));
  EXPECT_TRUE(showsText(*screen.view, "Available"));
  screen.click("agents.button.connect.cursor");
  ASSERT_TRUE(screen.connected("cursor"));
  // The token is kept as a copy, because disconnecting is followed by a search for this same text
  // in the file.
  const auto token = screen.runtime.tokens().token("cursor");
  ASSERT_TRUE(token);
  // The path comes from the installer itself, so the test reads the very file that connecting is
  // meant to write, wherever the runtime has put it.
  const auto file = screen.runtime.installer().configURL(*mcpkit::MCPHarnessCatalog::spec("cursor"));
  EXPECT_NE(readFile(file).find(*token), std::string::npos);
  EXPECT_TRUE(showsText(*screen.view, "Connected"));
  // Connecting and disconnecting share one object name; only the text and the effect change. The
  // button is looked up again after the click because the card may have been made anew.
  auto* disconnect = screen.button("agents.button.connect.cursor");
  ASSERT_NE(disconnect, nullptr);
  EXPECT_EQ(disconnect->text(), "Disconnect");
  // Blocking keeps the client under "Connected", with the help saying so.
  screen.click("agents.toggle.harness.cursor");
  EXPECT_FALSE(screen.runtime.record("cursor")->allowed);
  EXPECT_EQ(screen.button("agents.toggle.harness.cursor")->toolTip(), "Blocked");
  screen.click("agents.button.connect.cursor");
  EXPECT_FALSE(screen.connected("cursor"));
  EXPECT_EQ(readFile(file).find(*token), std::string::npos);
  EXPECT_EQ(screen.button("agents.button.connect.cursor")->text(), "Connect");
}

TEST(AgentAccessView, FailedConnectStaysAvailableWithTheRuntimeSentence) {
  Screen screen;
  const auto file = screen.runtime.installer().configURL(*mcpkit::MCPHarnessCatalog::spec("cursor"));
  // Nothing has been connected yet, so the folder of the config may not exist, and an ofstream
  // does not create folders.
  std::filesystem::create_directories(file.parent_path());
  // The stream is a temporary, destroyed at the end of the statement, so the text is written out
  // and the file closed before the click makes the installer read it.
  std::ofstream(file) << "[1, 2, 3]";  // not an object: never rewritten
  screen.click("agents.button.connect.cursor");
  EXPECT_FALSE(screen.connected("cursor"));
  EXPECT_TRUE(showsText(*screen.view, "Could not write the config safely. Copy the setup instead."));
}

TEST(AgentAccessView, DriftOffersReinstallWhichKeepsTheToken) {
  Screen screen;
  screen.click("agents.button.connect.codex");
  const auto token = screen.runtime.tokens().token("codex");
  ASSERT_TRUE(token);
  // The drift is put into the runtime's status directly; the file on disk is left as connecting
  // wrote it. The text passed here is what the row repeats after "Needs reinstall: ".
  screen.runtime.setStatus("codex", MCPInstallStatus::drift("the command differs"));
  settleAgentAccess();
  EXPECT_TRUE(showsText(*screen.view, "Needs reinstall: the command differs"));
  auto* reinstall = qobject_cast<PillButton*>(screen.button("agents.button.reinstall.codex"));
  ASSERT_NE(reinstall, nullptr);
  EXPECT_TRUE(reinstall->filled());
  // "Reinstall" stands before "Copy setup".
  EXPECT_LT(reinstall->x(), screen.button("agents.button.copySetup.codex")->x());
  screen.click("agents.button.reinstall.codex");
  // Reinstalling writes the entry again around the token that exists. A fresh token would shut out
  // a client still using the old one.
  EXPECT_EQ(screen.runtime.tokens().token("codex"), token);
  // Once the entry is reinstalled the drift is over and the offer goes away, leaving no button to
  // find.
  EXPECT_EQ(screen.button("agents.button.reinstall.codex"), nullptr);
}

TEST(AgentAccessView, SetupSheetRegistersTheClientAndCopiesASecretThatIsClearedAfterAMinute) {
  Screen screen;
  // The client is not registered yet, so there is nothing to forget. The same lookup succeeds once
  // the sheet has been opened.
  EXPECT_EQ(screen.button("agents.button.forget.vscode"), nullptr);
  screen.click("agents.button.copySetup.vscode");
  ASSERT_EQ(screen.view->snippetFor(), std::optional<std::string>("vscode"));
  SnippetSheet* sheet = screen.view->snippetSheet();
  ASSERT_NE(sheet, nullptr);
  ASSERT_TRUE(sheet->snippet());
  // No connect button was pressed: opening the sheet is what made the token, as the text to copy
  // has to contain it.
  const auto token = screen.runtime.tokens().token("vscode");
  ASSERT_TRUE(token);
  EXPECT_NE(sheet->snippet()->text.find(*token), std::string::npos);
  // This client has no command to run, so the label is not made at all; a client that has one is
  // covered by the test of the manual row.
  EXPECT_EQ(sheet->findChild<QLabel*>("agents.snippet.command"), nullptr);
  // Registered by opening the sheet: now connected, with its switch and "Forget".
  EXPECT_NE(screen.button("agents.button.forget.vscode"), nullptr);
  EXPECT_NE(screen.button("agents.toggle.harness.vscode"), nullptr);

  sheet->findChild<QPushButton*>("agents.button.snippetCopy")->click();
  // The mime data belongs to the clipboard and is only good until its content changes, so it is
  // read before the clock moves on.
  const QMimeData* copied = QGuiApplication::clipboard()->mimeData();
  ASSERT_NE(copied, nullptr);
  EXPECT_EQ(copied->text().toStdString(), sheet->snippet()->text);
  // Besides the text, the copy carries an extra format whose value tells clipboard managers that
  // the content is secret.
  EXPECT_EQ(copied->data(SecretClipboard::managerHintFormat), "secret");
  // 59 s after the copy the text is still there, and one second later, at 60, it is gone.
  screen.fixture.clock.advance(59);
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), sheet->snippet()->text);
  screen.fixture.clock.advance(1);
  EXPECT_TRUE(QGuiApplication::clipboard()->text().isEmpty());

  sheet->findChild<QPushButton*>("agents.button.snippetDone")->click();
  settleAgentAccess();
  // Closing the sheet resets both the client it was open for and the widget, so that a later click
  // can open it again from a clean state.
  EXPECT_FALSE(screen.view->snippetFor());
  EXPECT_EQ(screen.view->snippetSheet(), nullptr);
}

// Copies at 0 s and again at 30 s. At 60 s the first copy's minute is over but the text must stay;
// at 90 s the second one's ends and it is cleared. The text is the same both times, so comparing
// texts alone could not tell the old timer from the new one. The last part shows that text put
// there by the user outlives the timer of the copy it replaced.
TEST(SecretClipboard, ClearsOnlyItsOwnCopy) {
  StoreFixture fixture;
  SecretClipboard::copy("first token", fixture.clock);
  fixture.clock.advance(30);
  SecretClipboard::copy("first token", fixture.clock);  // copied again: a minute from now
  fixture.clock.advance(30);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "first token");
  fixture.clock.advance(30);
  EXPECT_TRUE(QGuiApplication::clipboard()->text().isEmpty());
  SecretClipboard::copy("second", fixture.clock);
  QGuiApplication::clipboard()->setText("something the user copied");
  fixture.clock.advance(60);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "something the user copied");
}

TEST(AgentAccessView, SheetForTheManualRowAndForAClientWithACommand) {
  Screen screen;
  screen.click("agents.button.copySetup.custom");
  auto* sheet = screen.view->snippetSheet();
  ASSERT_NE(sheet, nullptr);
  EXPECT_TRUE(showsText(*sheet, "Set up another app by hand"));
  EXPECT_EQ(sheet->findChild<QLabel*>("agents.snippet.command"), nullptr);
  // Closed through the view instead of the "Done" button; the sheet pointer is stale from here on
  // and is fetched again after the next click.
  screen.view->setSnippetFor(std::nullopt);
  settleAgentAccess();
  screen.click("agents.button.copySetup.claude-code");
  sheet = screen.view->snippetSheet();
  ASSERT_NE(sheet, nullptr);
  EXPECT_TRUE(showsText(*sheet, "Or run:"));
  EXPECT_NE(sheet->findChild<QLabel*>("agents.snippet.command"), nullptr);
  // As with the client that has no command, opening the sheet is enough to register this one.
  EXPECT_TRUE(screen.connected("claude-code"));
}

TEST(AgentAccessView, PermissionSwitchesEditThePolicy) {
  Screen screen;
  // A copy of the whole set, so that the last check would also notice another permission changed
  // by the way.
  const auto before = screen.runtime.state().settings.enabledPermissions;
  for (const auto& tool : agentTools()) {
    auto* toggle = screen.button(QString::fromStdString("agents.toggle.permission." + tool.id));
    ASSERT_NE(toggle, nullptr) << tool.id;
    // The default policy: each listed tool is on except send_message, which the user has to switch
    // on.
    EXPECT_EQ(toggle->isChecked(), tool.id != "send_message") << tool.id;
  }
  screen.click("agents.toggle.permission.mark_read");
  EXPECT_FALSE(screen.runtime.state().settings.enabledPermissions.count("mark_read"));
  EXPECT_FALSE(screen.button("agents.toggle.permission.mark_read")->isChecked());
  screen.click("agents.toggle.permission.mark_read");
  EXPECT_EQ(screen.runtime.state().settings.enabledPermissions, before);
}

// Two accounts share one address, and the exclusion is stored by address, not by key. One click on
// "alias" puts a single entry into the set and turns the switch of "work" off too; a click on
// "work" then takes that entry out for both.
TEST(AgentAccessView, AccountExclusionIsByAddress) {
  Screen screen;
  std::vector<zarodido::AccountDef> accounts(2);
  accounts[0].key = "work";
  accounts[0].name = "Work";
  accounts[0].email = "ana@example.org";
  accounts[1].key = "alias";
  accounts[1].name = "Alias";
  accounts[1].email = "ana@example.org";
  // The edit names the field it changed, so that the view learns of the new accounts and draws a
  // row for each before the clicks.
  AppStateTestAccess::edit(*screen.store, [&](AppState& s) { s.accounts = accounts; }, AppFields::Accounts);
  settleAgentAccess();
  screen.click("agents.toggle.account.alias");
  EXPECT_EQ(screen.runtime.state().settings.excludedAccounts, std::set<std::string>{"ana@example.org"});
  EXPECT_FALSE(screen.button("agents.toggle.account.work")->isChecked());
  screen.click("agents.toggle.account.work");
  EXPECT_TRUE(screen.runtime.state().settings.excludedAccounts.empty());
}

TEST(AgentAccessView, ActivityPagesFiltersExportsAndClears) {
  Screen screen;
  EXPECT_NE(find(*screen.view, "agents.log.empty"), nullptr);
  EXPECT_EQ(screen.button("agents.button.clearLog"), nullptr);
  // 240 and 10 make 250 entries, so the pages of 100 show 100, then 200, then all 250. The limit
  // has by then reached 300, more than there is to show, and "Show more" goes away.
  for (int i = 0; i < 240; ++i) screen.runtime.audit().record("Cursor", "search_messages", "a@example.org", MCPResult::ok, "s", false);
  for (int i = 0; i < 10; ++i) screen.runtime.audit().record("Codex", "send_message", "a@example.org", MCPResult::declined, "d", true);
  screen.runtime.refresh();
  // Counts the row widgets in the tree whether visible or not, so rows that a filter drops must
  // really be removed and not just hidden.
  auto rows = [&] { return screen.view->findChildren<QWidget*>("agents.log.row").size(); };
  // Agent calls are drawn at most once a frame.
  EXPECT_TRUE(testsupport::spinUntil([&] { return rows() == 100; }));
  screen.click("agents.button.showMore");
  EXPECT_EQ(rows(), 200);
  screen.click("agents.button.showMore");
  EXPECT_EQ(rows(), 250);
  EXPECT_EQ(screen.button("agents.button.showMore"), nullptr);

  auto* apps = find<QComboBox>(*screen.view, "agents.button.filterApp");
  ASSERT_NE(apps, nullptr);
  // One entry more than the two clients in the log; the clients start at index 1.
  ASSERT_EQ(apps->count(), 3);
  EXPECT_EQ(apps->itemText(1), "Codex");
  // activated is what the combo box emits when the user picks an entry; setting the index from
  // code would not emit it, so the signal is sent directly.
  Q_EMIT apps->activated(1);
  settleAgentAccess();
  EXPECT_EQ(rows(), 10);
  EXPECT_EQ(screen.view->activity()->view().limit, 300u);  // a filter keeps the page size
  EXPECT_TRUE(showsText(*screen.view, "Send mail"));
  auto badges = screen.view->findChildren<QWidget*>("agents.log.result");
  ASSERT_EQ(badges.size(), 10);
  // The result is checked by its accessible name, which is what a screen reader gets for the
  // badge.
  EXPECT_EQ(badges.front()->accessibleName(), "Declined");

  auto* exportButton = find<QToolButton>(*screen.view, "agents.button.export");
  ASSERT_NE(exportButton, nullptr);
  // The menu's second entry is the CSV export; its action is triggered without opening the menu,
  // which would block the test.
  exportButton->menu()->actions().at(1)->trigger();
  ASSERT_EQ(screen.runtime.exports.size(), 1u);
  EXPECT_EQ(screen.runtime.exports[0].first, mcpkit::MCPAuditLog::ExportFormat::csv);
  const std::string& csv = screen.runtime.exports[0].second;
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 11);  // the header and Codex's ten
  // The export follows the filter on screen: with Codex chosen, none of Cursor's 240 entries is
  // written.
  EXPECT_EQ(csv.find("Cursor"), std::string::npos);

  auto* results = find<QComboBox>(*screen.view, "agents.button.filterResult");
  Q_EMIT results->activated(1);  // "OK": nothing of Codex's passes
  settleAgentAccess();
  EXPECT_NE(find(*screen.view, "agents.log.empty"), nullptr);
  // The list is empty because of the filters, not because the log is, so clearing must still be
  // offered. At the start of the test the log itself was empty and the button was absent.
  EXPECT_NE(screen.button("agents.button.clearLog"), nullptr);

  screen.click("agents.button.clearMailInfluence");
  // Clearing the mail influence is a request of its own and leaves the log alone: the button to
  // clear the log is still there for the next click.
  EXPECT_EQ(screen.runtime.mailInfluenceClears, 1);
  screen.click("agents.button.clearLog");
  EXPECT_TRUE(screen.runtime.log().empty());
  EXPECT_EQ(screen.button("agents.button.clearLog"), nullptr);
}

TEST(AgentAccessView, RetentionAndSearchTextGoThroughTheRuntime) {
  Screen screen;
  auto* retention = find<QComboBox>(*screen.view, "agents.button.retention");
  ASSERT_NE(retention, nullptr);
  EXPECT_EQ(retention->currentText(), "90 days");
  // The signal is emitted by hand, as a choice by the user would do it; the text of the combo box
  // is read again afterwards from a fresh lookup.
  Q_EMIT retention->activated(4);  // "Until cleared"
  settleAgentAccess();
  // No number of days stands for keeping the entries until they are cleared; it must not be stored
  // as 0.
  EXPECT_EQ(screen.runtime.state().settings.retentionDays, std::nullopt);
  EXPECT_EQ(find<QComboBox>(*screen.view, "agents.button.retention")->currentText(), "Until cleared");
  screen.click("agents.toggle.logSearchText");
  EXPECT_TRUE(screen.runtime.state().settings.logSearchText);
}

TEST(AgentAccessView, AWorkflowsRequestIsTakenOnce) {
  Screen screen;
  // The request is a flag in the store that the view resets once it has acted on it. Left set, it
  // could pull the page to the workflows again later.
  screen.store->screens().setShowWorkflows(true);
  settleAgentAccess();
  EXPECT_FALSE(screen.store->state().showWorkflowsRequest);
}

TEST(AgentAccessView, AWorkflowsRequestKeepsTheWorkflowsInViewUntilTheUserScrolls) {
  // Asked for while the page cannot yet scroll the workflows into view (the window is as tall as
  // most of the page, as a settings window is on a tall screen before it takes its final size),
  // then the window is made smaller: the workflows come into view all the same (at the top, or
  // as far as the page scrolls), and stay there as the cards above them are drawn again; once
  // the user scrolls, the page is theirs.
  Screen screen;
  QScrollArea* scroll = screen.view->scrollArea();
  QScrollBar* bar = scroll->verticalScrollBar();
  QWidget* anchor = screen.view->findChild<QWidget*>("agents.workflows");
  ASSERT_NE(anchor, nullptr);
  // Measured from the viewport's top edge: 0 means exactly at the top, a negative value that the
  // page has scrolled past it.
  auto anchorTop = [&] { return anchor->mapTo(scroll->viewport(), QPoint(0, 0)).y(); };
  // The start of the workflows has to be inside the viewport, and either right at its top or as
  // near to it as the page allows, which is when the bar stands at its maximum.
  auto workflowsShown = [&] {
    return anchorTop() >= 0 && anchorTop() < scroll->viewport()->height() &&
           (anchorTop() == 0 || bar->value() == bar->maximum());
  };
  // The window is made as tall as everything above the workflows plus 120, so only a strip of them
  // fits at the bottom and there is little left to scroll.
  screen.view->resize(1024, anchor->mapTo(scroll->widget(), QPoint(0, 0)).y() + 120);
  settleAgentAccess();
  screen.store->screens().setShowWorkflows(true);
  settleAgentAccess();
  ASSERT_GT(anchorTop(), scroll->viewport()->height() / 2) << "the page could not scroll that far yet";
  // Each smaller height gives the page more room to scroll, so the request must still be followed
  // after it was taken from the store: the position is worked out again on each resize.
  for (const int height : {700, 420}) {
    screen.view->resize(1024, height);
    settleAgentAccess();
    EXPECT_TRUE(workflowsShown()) << "at " << height << ": the workflows " << anchorTop() << " from the top";
  }
  // The error text changes the cards above the workflows and can change their height, which would
  // push the workflows away if the position were not kept.
  screen.runtime.setServerError("Another Brisvane is already serving agents on this socket.");
  settleAgentAccess();
  EXPECT_TRUE(workflowsShown()) << "the cards above were drawn again: the workflows " << anchorTop() << " from the top";
  // The user scrolls: nothing moves the page from there, a redraw of the cards neither.
  bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
  settleAgentAccess();
  const int scrolled = bar->value();
  // Above 0, so that the last comparison could not pass merely because the page had been at the
  // top all along.
  ASSERT_GT(scrolled, 0);
  screen.runtime.setServerError(std::nullopt);
  settleAgentAccess();
  EXPECT_EQ(bar->value(), scrolled);
}

TEST(AgentAccessView, TheSidebarOpensTheScreenAndLeavingDiscardsIt) {
  StoreFixture fixture;
  auto store = fixture.make();
  TestAgentRuntime runtime;
  // The hook is set in a shared object, so it is held only for this scope. It captures the runtime
  // and the store by reference; both are declared before it and before the mail view, and so
  // outlive the screen it makes. The new screen is owned by the parent it is given.
  testsupport::ScopedHook hook(WindowHooks::shared().makeAgentAccess, [&](QWidget* parent) -> QWidget* {
    return new AgentAccessView(runtime, *store, parent);
  });
  MailView mail(*store, *fixture.settings);
  mail.resize(1280, 800);
  mail.show();
  settleAgentAccess();
  auto* row = mail.findChild<QAbstractButton*>("sidebar.agentAccess");
  ASSERT_NE(row, nullptr);
  row->click();
  settleAgentAccess();
  EXPECT_TRUE(store->state().showAgentAccess);
  // The mail view hands out a plain widget, so the cast also proves that it came from the hook
  // above.
  auto* screen = qobject_cast<AgentAccessView*>(mail.agentAccess());
  ASSERT_NE(screen, nullptr);
  EXPECT_TRUE(screen->isVisible());
  store->screens().showContacts();
  settleAgentAccess();
  EXPECT_FALSE(store->state().showAgentAccess);
  // The screen is gone, not merely hidden, so opening it again makes a new one through the hook.
  EXPECT_EQ(mail.agentAccess(), nullptr);
}

} // namespace
} // namespace brisvane
