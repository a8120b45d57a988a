#pragma once

// The screens, sheets and popups the app opens, each as a user reaches it on the screen the
// process runs on: built over the demo mailbox, shown at the size the app gives it there, and
// handed to a visitor while it shows. The screenshots program writes them as pictures; the screen
// check measures them (tests/app/screens/ScreenCheck.cpp). Each screen's objects live only for
// its visit.

#include "AgentAccess/AgentAccessView.h"
#include "AgentAccess/MCPConfirmationCenter.h"
#include "AgentAccess/MCPConfirmationSheet.h"
#include "AgentAccess/SnippetSheet.h"
#include "Body/ActivityLog.h"
#include "Body/RemoteContentStore.h"
#include "Compose/ComposeWindow.h"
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
#include "Triage/MenuBarTriageView.h"
#include "app/AgentAccess/TestAgentRuntime.h"
#include "app/support/AppTestSupport.h"
#include "app/support/ScopedHook.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

#include <functional>
#include <string>
#include <utility>

namespace brisvane::testsupport {

using ScreenVisit = std::function<void(const QString& name, QWidget& window)>;

inline void settleScreen() {
  for (int i = 0; i < 6; ++i) QApplication::processEvents();
  // What the app hands to deleteLater goes, as the event loop would take it.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

inline void showAndVisit(const QString& name, QWidget& window, const ScreenVisit& visit) {
  window.show();
  settleScreen();
  visit(name, window);
}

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

/// The tray's triage window as it opens from a tray at the bottom right of the screen.
inline void visitTrayWindow(AppStore& store, const ScreenVisit& visit) {
  QWidget popup(nullptr, Qt::FramelessWindowHint);
  popup.setObjectName("menubar.window");
  auto* column = new QVBoxLayout(&popup);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(new MenuBarTriageView(store, {[] { return true; }, [](bool) { return std::optional<std::string>(); }},
                                          &popup));
  const QRect room = availableArea(&popup);
  popup.setMaximumHeight(room.height());
  popup.adjustSize();
  const QRect icon(room.right() - 40, room.bottom() + 2, 24, 24);
  popup.move(trayPopupPosition(icon, icon.center(), popup.size(), room));
  showAndVisit("tray-window", popup, visit);
}

/// Every screen in turn.
inline void visitScreens(const ScreenVisit& visit) {
  {
    StoreFixture fixture;
    auto store = fixture.make();
    // The app's reader, with its action bar, summary and quick reply.
    ScopedHook reader(ReaderPane::factory(),
                      [](AppStore& shown, QWidget* parent) -> QWidget* { return new ReaderView(shown, parent); });
    MainWindow window(*store, *fixture.settings);
    showAndVisit("welcome", window, visit);
    window.setRoute(MainWindow::Route::mail);
    store->open(store->visible().front());
    settleScreen();
    visit("mail", window);
    // The reader with its summary open over the quick reply, and the sidebar's accounts.
    store->toggleSummary();
    settleScreen();
    visit("mail-summary", window);
    store->toggleSummary();
    settleScreen();
    // The end of the reader's column: the quick reply with its suggestion chips and Send, as the
    // user scrolls down to it.
    auto* readerView = window.findChild<ReaderView*>();
    QWidget* quickReply = readerView ? readerView->findChild<QWidget*>("reader.quickReply") : nullptr;
    if (quickReply) {
      readerView->scrollArea()->ensureWidgetVisible(quickReply, 0, 0);
      settleScreen();
      visit("mail-quick-reply", window);
    }
    store->screens().showContacts();
    settleScreen();
    visit("contacts", window);
    // Add an account, from the main window.
    if (WindowHooks::shared().openAddAccount) WindowHooks::shared().openAddAccount();
    // Windows may go while one is visited: each is held by a guard.
    QList<QPointer<QWidget>> tops;
    for (QWidget* top : QApplication::topLevelWidgets()) tops.push_back(top);
    for (const QPointer<QWidget>& top : tops) {
      if (top && top->objectName() == "addAccount.window" && top->isVisible()) {
        settleScreen();
        visit("add-account", *top);
        top->close();
      }
    }
    visitTrayWindow(*store, visit);
  }
  {
    // The Agent access screen in the main window, with a page of activity.
    StoreFixture fixture;
    auto store = fixture.make();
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
    showAndVisit("agent-access", window, visit);
  }
  {
    // An agent's send waiting for the user over the main window.
    StoreFixture fixture;
    auto store = fixture.make();
    MainWindow window(*store, *fixture.settings);
    window.setRoute(MainWindow::Route::mail);
    MCPConfirmationCenter center(fixture.clock);
    MCPConfirmationModifier modifier(center, &window, nullptr);
    center.enqueue(mcpkit::MCPConfirmationDisplay::send(longAgentSend()), 120, [](mcpkit::MCPConfirmOutcome) {});
    window.show();
    settleScreen();
    if (MCPConfirmationSheet* sheet = modifier.sheet()) {
      settleScreen();
      visit("agent-confirmation", *sheet);
    }
  }
  {
    // Account setup's server settings, as a user of another provider opens them.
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
    showAndVisit("add-account-servers", onboarding, visit);
  }
  {
    StoreFixture fixture;
    auto store = fixture.make();
    ComposeRequest request;
    request.to = {"Ann Example <ann@example.com>"};
    request.subject = "Quarterly numbers";
    request.prefilledText = "Hi Ann,\n\nHere are the numbers we talked about.";
    ComposeWindow window(request, *store);
    showAndVisit("composer", window, visit);
  }
  {
    // The settings window, every pane, and the account sheet.
    StoreFixture fixture;
    AccountMarkers markers(fixture.defaults);
    ScopedHook sharedMarkers(AccountMarkers::shared(), &markers);
    auto store = fixture.make();
    ActivityLog log(fixture.defaults, *fixture.settings);
    SettingsView settings(*store, *fixture.settings, &log, &RemoteContentStore::forDefaults(fixture.defaults));
    const std::pair<SettingsTab, const char*> tabs[] = {
        {SettingsTab::general, "settings-general"},     {SettingsTab::accounts, "settings-accounts"},
        {SettingsTab::composing, "settings-composing"}, {SettingsTab::ai, "settings-ai"},
        {SettingsTab::tracking, "settings-tracking"},   {SettingsTab::about, "settings-about"}};
    settings.show();
    for (const auto& [tab, name] : tabs) {
      settings.setTab(tab);
      settleScreen();
      visit(name, settings);
    }
    // The account sheet, and its send-from aliases with an alias whose signature is still blank.
    const auto account = store->state().accounts.front();
    AliasStore::save(fixture.defaults, account.email,
                     {zarodido::SendAlias("alias-1", "Billing", "billing." + account.email, "")});
    ScopedHook aliases(SettingsScreens::shared().aliases,
                       [&](const std::string& name, const std::string& email, QWidget* parent) -> QWidget* {
                         return new AliasesSection(fixture.defaults, name, email, parent);
                       });
    settings.setTab(SettingsTab::accounts);
    settings.editAccount(account);
    settleScreen();
    if (auto* sheet = settings.sheet()) {
      visit("settings-account-sheet", *sheet);
      auto* section = sheet->findChild<AliasesSection*>();
      auto* page = section ? sheet->findChild<QScrollArea*>() : nullptr;
      if (page) {
        page->ensureWidgetVisible(section, 0, 0);
        settleScreen();
        visit("settings-account-aliases", *sheet);
      }
      sheet->close();
      settleScreen();
    }
  }
  {
    // The Accounts pane with every account removed: the empty card.
    StoreFixture fixture;
    auto store = fixture.make();
    for (const auto& account : store->state().accounts) fixture.settings->removeAccount(account.key);
    SettingsView settings(*store, *fixture.settings, nullptr, nullptr);
    settings.show();
    settings.setTab(SettingsTab::accounts);
    settleScreen();
    visit("settings-accounts-empty", settings);
  }
}

} // namespace brisvane::testsupport
