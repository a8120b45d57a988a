#pragma once

// The screens, sheets and popups the app opens, each as a user reaches it on the screen the
// process runs on: the mail window over a mailbox shaped as people's mail is (MailboxScreens.h),
// the full-page onboarding step by step, the other screens over the demo mailbox, each shown at
// the size the app gives it there and handed to a ScreenTour while it shows, before and after a
// live switch of appearance. The screenshots program writes them as pictures; the screen check
// measures them (tests/app/screens/ScreenCheck.cpp). Each screen's objects live only for its set.

#include "AgentAccess/AgentAccessView.h"
#include "AgentAccess/MCPConfirmationCenter.h"
#include "AgentAccess/MCPConfirmationSheet.h"
#include "AgentAccess/SnippetSheet.h"
#include "Body/ActivityLog.h"
#include "Body/RemoteContentStore.h"
#include "Compose/ComposeWindow.h"
#include "Kit/FormControls.h"
#include "Kit/ScreenFit.h"
#include "MainWindow/AccountMarkers.h"
#include "Shell/WindowHooks.h"
#include "Onboarding/OnboardingView.h"
#include "Reader/ReaderView.h"
#include "Operations/AliasStore.h"
#include "Settings/AccountDetailSheet.h"
#include "Settings/AliasesSection.h"
#include "Settings/SettingsView.h"
#include "Main/MainWindow.h"
#include "Shell/ReaderPane.h"
#include "Shell/ScreenController.h"
#include "Triage/MenuBarController.h"
#include "Triage/MenuBarTriageView.h"
#include "MailboxScreens.h"
#include "ScreenTour.h"
#include "app/AgentAccess/TestAgentRuntime.h"
#include "app/support/AppTestSupport.h"
#include "app/support/ScopedHook.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPushButton>
#include <QScrollBar>
#include <QCursor>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

#include <functional>
#include <string>
#include <utility>

namespace brisvane::testsupport {

/// An agent's send after the agent read a dozen messages: the sheet's longest common shape.
inline mcpkit::MCPSendRequest longAgentSend() {
  mcpkit::MCPSendRequest request;
  request.harness = "Desk Agent";
  request.message.account = "ewan@example.com";
  request.message.to = {"ann@example.com", "bo.lind@example.org", "cy.park@example.net"};
  request.message.cc = {"finance@example.com"};
  request.message.bcc = {"ewan.archive@example.com"};
  request.message.subject = "Re: Quarterly numbers for the board pack, with the regional breakdown and the notes";
  request.message.body = "Hi Ann,\n\nThanks for the figures. North is up 12% on Q1 and South 13%.\n\nBest,\nEwan";
  request.message.attachments = {mcpkit::MCPOutgoingFile::described("board-pack.pdf", "412 KB"),
                                 mcpkit::MCPOutgoingFile::described("regional-breakdown.xlsx", "88 KB")};
  for (int i = 0; i < 12; ++i)
    request.mailRead.push_back({"msg_" + std::to_string(100 + i), "Sender " + std::to_string(i) + " <s" +
                                std::to_string(i) + "@example.com>", "Budget review item " + std::to_string(i)});
  request.mailReadTotal = 12;
  return request;
}

/// The demo mailbox's store once its engine has answered: the demo engine lists its accounts and
/// loads the first list on its own turns of the loop, and a screen opened before that changes under
/// the check when they arrive (a launch whose engine lists accounts shows the mail, whatever page
/// the window was put on; the counts and rows come with the list).
inline std::unique_ptr<AppStore> launchDemo(StoreFixture& fixture) {
  auto store = fixture.make();
  if (!settleLists(fixture.clock, *store, [&] { return store->state().engineAccountsSeen && store->state().loadedFromEngine; }))
    throw std::runtime_error("the demo engine never listed its accounts and mail");
  return store;
}

/// The window shown on top (a popup, a sheet) named `name`, if one shows.
inline QWidget* shownWindow(const QString& name) {
  for (QWidget* top : QApplication::topLevelWidgets())
    if (top->objectName() == name && top->isVisible()) return top;
  return nullptr;
}

/// The tray's triage window as the tray controller opens it from a tray at the bottom right of
/// the screen: first with one unread message, then, closed and opened again, with many.
inline void visitTray(ScreenTour& tour) {
  tour.begin();
  StoreFixture fixture;
  auto store = launchDemo(fixture);
  const auto all = store->state().emails;
  auto fewUnread = all;
  bool first = true;
  for (auto& email : fewUnread) {
    if (email.folder == "inbox" && email.unread && !std::exchange(first, false)) email.unread = false;
  }
  store->setEmails(fewUnread);
  MenuBarController tray;
  tray.start(*store);
  const QRect room = availableArea(nullptr);
  QCursor::setPos(room.right() - 30, room.bottom() - 4);
  tray.toggle();
  settleScreen();
  if (QWidget* popup = tray.window()) tour.visit("tray-window-few", *popup);
  tray.close();
  auto manyUnread = all;
  for (auto& email : manyUnread)
    if (email.folder == "inbox") email.unread = true;
  store->setEmails(manyUnread);
  settleScreen();
  tray.toggle();
  settleScreen();
  if (QWidget* popup = tray.window()) visitAcrossSwitch(tour, "tray-window", *popup);
  tray.close();
  settleScreen();
}

/// Starts a set of screens on the first-run page in the main window, over the demo mailbox with
/// no account yet (so that nothing sends the window back to the mail), and hands `walk` the
/// window, the page's flow and the fixture (its clock moves the checks on).
inline void onFirstRunPage(ScreenTour& tour,
                           const std::function<void(MainWindow&, OnboardingFlow&, StoreFixture&)>& walk) {
  tour.begin();
  StoreFixture fixture;
  auto store = launchDemo(fixture);
  for (const auto& account : store->state().accounts) fixture.settings->removeAccount(account.key);
  settleScreen();
  MainWindow window(*store, *fixture.settings);
  window.setRoute(MainWindow::Route::onboarding, "welcome");
  window.show();
  settleScreen();
  if (auto* page = window.findChild<OnboardingView*>()) walk(window, page->flow(), fixture);
}

/// The first-run page step by step as a new user goes through it: welcome, its help, the
/// address, the sign-in with the server settings open, the check and the done step.
inline void visitOnboarding(ScreenTour& tour) {
  onFirstRunPage(tour, [&tour](MainWindow& window, OnboardingFlow& flow, StoreFixture& fixture) {
    tour.visit("onboarding-welcome", window);
    if (auto* help = window.findChild<QAbstractButton*>("onboarding.help")) {
      help->click();
      settleScreen();
      if (QWidget* popover = shownWindow("onboarding.help.popover")) {
        tour.visit("onboarding-help", *popover);
        popover->close();
        settleScreen();
      }
    }
    flow.toEmail();
    settleScreen();
    tour.visit("onboarding-email", window);
    flow.setEmail("ann.example@yahoo.com");
    settleScreen();
    tour.visit("onboarding-email-found", window);
    flow.continueEmail();
    flow.setPassword("abcd efgh ijkl mnop");
    settleScreen();
    tour.visit("onboarding-signin", window);
    flow.setShowServers(true);
    settleScreen();
    tour.visit("onboarding-servers", window);
    flow.setShowServers(false);
    flow.connect();
    settleScreen();
    fixture.clock.advance(1.0);
    settleScreen();
    tour.visit("onboarding-checking", window);
    for (int i = 0; i < 6 && flow.step != OnboardingFlow::Step::done; ++i) {
      fixture.clock.advance(1.0);
      settleScreen();
    }
    visitAcrossSwitch(tour, "onboarding-done", window);
  });
}

/// The first-run page's sign-in step with the server settings open, across a live switch (a set
/// of its own, so that the steps after it are also seen opened in each appearance).
inline void visitOnboardingServersAcrossSwitch(ScreenTour& tour) {
  onFirstRunPage(tour, [&tour](MainWindow& window, OnboardingFlow& flow, StoreFixture&) {
    flow.toEmail();
    flow.setEmail("ann.example@yahoo.com");
    settleScreen();
    flow.continueEmail();
    flow.setPassword("abcd efgh ijkl mnop");
    flow.setShowServers(true);
    settleScreen();
    visitAcrossSwitch(tour, "onboarding-servers", window);
  });
}

/// The demo mailbox with the account markers the settings screens show.
struct SettingsScreensFixture {
  StoreFixture fixture;
  AccountMarkers markers{fixture.defaults};
  ScopedHook<AccountMarkers*> sharedMarkers{AccountMarkers::shared(), &markers};
  std::unique_ptr<AppStore> store = launchDemo(fixture);
};

/// Opens the tab and waits for its content's fade to end, so that the check sees the page as it
/// stays.
inline void showTab(SettingsView& settings, SettingsTab tab) {
  settings.setTab(tab);
  spinUntil([&] { return settings.tabFade() == nullptr; });
}

/// The settings window, every pane, and a live switch by the appearance setting itself (the
/// keyboard on it, the pane scrolled).
inline void visitSettings(ScreenTour& tour) {
  tour.begin();
  SettingsScreensFixture set;
  StoreFixture& fixture = set.fixture;
  auto& store = set.store;
  fixture.settings->setAppearance(ScreenTour::current() == zarodido::DSAppearance::dark ? "dark" : "light");
  // The app's services turn the setting into the appearance.
  QObject::connect(fixture.settings.get(), &SettingsStore::changed, fixture.settings.get(), [&](const QString& key) {
    if (key != "settings.general.appearance") return;
    Theme::shared().set(fixture.settings->appearance() == "dark" ? zarodido::DSAppearance::dark : zarodido::DSAppearance::light,
                        false);
  });
  ActivityLog log(fixture.defaults, *fixture.settings);
  SettingsView settings(*store, *fixture.settings, &log, &RemoteContentStore::forDefaults(fixture.defaults));
  const std::pair<SettingsTab, const char*> tabs[] = {
      {SettingsTab::general, "settings-general"},     {SettingsTab::accounts, "settings-accounts"},
      {SettingsTab::composing, "settings-composing"}, {SettingsTab::ai, "settings-ai"},
      {SettingsTab::tracking, "settings-tracking"},   {SettingsTab::about, "settings-about"}};
  settings.show();
  for (const auto& [tab, name] : tabs) {
    showTab(settings, tab);
    settleScreen();
    tour.visit(name, settings);
  }
  showTab(settings, SettingsTab::general);
  settleScreen();
  auto* scroll = settings.findChild<QScrollArea*>("settings.scroll");
  auto* appearance = settings.findChild<Segment*>("settings.segment.appearance");
  if (scroll && appearance) {
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    activateAndWait(settings);
    settleScreen();
    // The user's press puts the keyboard on the option, then the click switches.
    QPushButton* option = appearance->button(ScreenTour::other(ScreenTour::current()) == zarodido::DSAppearance::dark ? 2 : 1);
    option->setFocus(Qt::MouseFocusReason);
    settleScreen();
    tour.switchAppearance(settings, [option](zarodido::DSAppearance) { option->click(); });
    settleScreen();
    tour.visit("settings-general", settings);
  }
  for (const auto& [tab, name] : tabs) {
    showTab(settings, tab);
    settleScreen();
    tour.visit(name, settings);
  }
}

/// The account sheet over the settings window, and its send-from aliases (one alias whose
/// signature is still blank) across a live switch.
inline void visitAccountSheet(ScreenTour& tour) {
  tour.begin();
  SettingsScreensFixture set;
  StoreFixture& fixture = set.fixture;
  auto& store = set.store;
  SettingsView settings(*store, *fixture.settings, nullptr, nullptr);
  settings.show();
  const auto account = store->state().accounts.front();
  AliasStore::save(fixture.defaults, account.email,
                   {zarodido::SendAlias("alias-1", "Billing", "billing." + account.email, "")});
  ScopedHook aliases(SettingsScreens::shared().aliases,
                     [&](const std::string& name, const std::string& email, QWidget* parent) -> QWidget* {
                       return new AliasesSection(fixture.defaults, name, email, parent);
                     });
  showTab(settings, SettingsTab::accounts);
  settings.editAccount(account);
  settleScreen();
  if (auto* sheet = settings.sheet()) {
    tour.visit("settings-account-sheet", *sheet);
    auto* section = sheet->findChild<AliasesSection*>();
    auto* page = section ? sheet->findChild<QScrollArea*>() : nullptr;
    if (page) {
      page->ensureWidgetVisible(section, 0, 0);
      settleScreen();
      visitAcrossSwitch(tour, "settings-account-aliases", *sheet);
    }
    sheet->close();
    settleScreen();
  }
}

/// Every screen in turn.
inline void visitScreens(ScreenTour& tour) {
  visitMailbox(tour);
  visitOnboarding(tour);
  visitOnboardingServersAcrossSwitch(tour);
  {
    // The demo mailbox's reader with its AI summary open.
    tour.begin();
    StoreFixture fixture;
    auto store = launchDemo(fixture);
    ScopedHook reader(ReaderPane::factory(),
                      [](AppStore& shown, QWidget* parent) -> QWidget* { return new ReaderView(shown, parent); });
    MainWindow window(*store, *fixture.settings);
    window.setRoute(MainWindow::Route::mail);
    window.show();
    store->open(store->visible().front());
    store->toggleSummary();
    settleScreen();
    visitAcrossSwitch(tour, "mail-summary", window);
  }
  {
    // Add Account from the main window.
    tour.begin();
    StoreFixture fixture;
    auto store = launchDemo(fixture);
    MainWindow window(*store, *fixture.settings);
    window.setRoute(MainWindow::Route::mail);
    window.show();
    settleScreen();
    if (WindowHooks::shared().openAddAccount) WindowHooks::shared().openAddAccount();
    settleScreen();
    if (QWidget* add = shownWindow("addAccount.window")) {
      visitAcrossSwitch(tour, "add-account", *add);
      add->close();
    }
  }
  visitTray(tour);
  {
    // The Agent access screen in the main window, with a page of activity.
    tour.begin();
    StoreFixture fixture;
    auto store = launchDemo(fixture);
    auto clock = std::make_shared<zarodido::ManualClock>(zarodido::Date::now().addingTimeInterval(-7200));
    TestAgentRuntime runtime(clock);
    runtime.setMaster(true);
    runtime.connect("claude-code", false);
    const std::string account = store->state().accounts.front().email;
    for (int i = 0; i < 30; ++i) {
      clock->advance(60);
      runtime.audit().record("Claude Code", i % 3 ? "search_messages" : "read_message", account,
                             i % 7 ? mcpkit::MCPResult::ok : mcpkit::MCPResult::refused, "12 results", false);
    }
    runtime.refresh();
    ScopedHook hook(WindowHooks::shared().makeAgentAccess,
                    [&](QWidget* parent) -> QWidget* { return new AgentAccessView(runtime, *store, parent); });
    MainWindow window(*store, *fixture.settings);
    window.setRoute(MainWindow::Route::mail);
    store->screens().showAgentAccess();
    window.show();
    settleScreen();
    visitAcrossSwitch(tour, "agent-access", window);
  }
  {
    // An agent's send waiting for the user over the main window.
    tour.begin();
    StoreFixture fixture;
    auto store = launchDemo(fixture);
    MainWindow window(*store, *fixture.settings);
    window.setRoute(MainWindow::Route::mail);
    MCPConfirmationCenter center(fixture.clock);
    MCPConfirmationModifier modifier(center, &window, nullptr);
    center.enqueue(mcpkit::MCPConfirmationDisplay::send(longAgentSend()), 120, [](mcpkit::MCPConfirmOutcome) {});
    window.show();
    settleScreen();
    if (MCPConfirmationSheet* sheet = modifier.sheet()) {
      settleScreen();
      visitAcrossSwitch(tour, "agent-confirmation", *sheet);
    }
  }
  {
    // Account setup's server settings, as a user of another provider opens them.
    tour.begin();
    ManualMainClock clock;
    OnboardingFlow::Inputs inputs;
    inputs.startStep = "email";
    inputs.mode = OnboardingFlow::Mode::dialog;
    OnboardingView onboarding(inputs, clock,
                              [](const std::string&) { return std::optional<zarodido::ProviderDiscoveryResult>(); });
    onboarding.flow().setEmail("ann@example.com");
    onboarding.flow().toggleTile("other");
    onboarding.flow().continueEmail();
    onboarding.flow().setShowServers(true);
    fitWindowToScreen(&onboarding, QSize(560, 640));
    onboarding.show();
    settleScreen();
    visitAcrossSwitch(tour, "add-account-servers", onboarding);
  }
  {
    tour.begin();
    StoreFixture fixture;
    auto store = launchDemo(fixture);
    ComposeRequest request;
    request.to = {"Ann Example <ann@example.com>"};
    request.subject = "Quarterly numbers";
    request.prefilledText = "Hi Ann,\n\nHere are the numbers we talked about.";
    ComposeWindow window(request, *store);
    window.show();
    settleScreen();
    visitAcrossSwitch(tour, "composer", window);
  }
  visitSettings(tour);
  visitAccountSheet(tour);
  {
    // The Accounts pane with every account removed: the empty card.
    tour.begin();
    StoreFixture fixture;
    auto store = launchDemo(fixture);
    for (const auto& account : store->state().accounts) fixture.settings->removeAccount(account.key);
    SettingsView settings(*store, *fixture.settings, nullptr, nullptr);
    settings.show();
    showTab(settings, SettingsTab::accounts);
    settleScreen();
    visitAcrossSwitch(tour, "settings-accounts-empty", settings);
  }
}

} // namespace brisvane::testsupport
