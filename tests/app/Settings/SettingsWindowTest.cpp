// The settings window offscreen, over an in-memory app state (the demo mailbox): tab requests,
// the panes' controls and what they store, the Accounts pane's rows and removal, the account
// sheet's draft and its Save paths (a password checked first, or kept in the vault without an
// engine), the signature card and the About view.

#include "Bridge/EngineDriver.h"
#include "Kit/AX.h"
#include "Kit/FormControls.h"
#include "Kit/Theme.h"
#include "MainWindow/AccountMarkers.h"
#include "Operations/AliasStore.h"
#include "RichText/RichTextEditor.h"
#include "RichText/SignatureStore.h"
#include "Settings/AboutView.h"
#include "Settings/AccountDetailSheet.h"
#include "Settings/AccountsPane.h"
#include "Settings/GeneralSystemCard.h"
#include "Settings/PanelCard.h"
#include "Settings/SettingsView.h"
#include "Settings/SignatureCard.h"
#include "app/support/AppStateTestAccess.h"
#include "app/support/AppTestSupport.h"
#include "app/support/ScopedHook.h"
#include "Support/Text/Unicode.h"

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QVariantAnimation>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace brisvane {
namespace {
using namespace zarodido;
using testsupport::spinUntil;
using testsupport::StoreFixture;

// Handling one event may queue another, such as a rebuild followed by a layout, so a single pass
// is not enough. This does not wait for timers or animations to run out; tests that depend on
// those use spinUntil or qWait.
void settle() {
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

// The order of the members matters, because they are destroyed from last to first: the window
// before the markers and the store, the hook before the markers it points to, and the fixture
// last, since the others use its defaults and settings. TearDown closes the window while the rest
// still stands.
class SettingsWindowTest : public ::testing::Test {
protected:
  void SetUp() override {
    store = fixture.make();
    // The demo mailbox's accounts, once its engine has listed them.
    ASSERT_TRUE(spinUntil([&] { return store->state().accounts.size() >= 2; }));
    // These are copies, so a test can still compare with the original key and address after it has
    // renamed or removed an account. The wait above guarantees that both indexes exist.
    first = store->state().accounts[0];
    second = store->state().accounts[1];
    markers = std::make_unique<AccountMarkers>(fixture.defaults);
    // The shared markers are set before the window is built, so the window finds this test's
    // markers from its construction on.
    markersHook.emplace(AccountMarkers::shared(), markers.get());
    window = std::make_unique<SettingsView>(*store, *fixture.settings, nullptr, nullptr);
  }
  void TearDown() override { window.reset(); }
  // Gives null when no child has the name. Tests use that both to find a control and to show that
  // a row is absent; a row that exists but is hidden is still found.
  template <class T = QWidget> T* find(const QString& id) { return window->findChild<T*>(id); }
  void request(const std::string& tab) {
    AppStateTestAccess::edit(*store, [&](AppState& s) { s.settingsTabRequest = tab; }, AppFields::Requests);
  }

  StoreFixture fixture;
  std::unique_ptr<AppStore> store;
  AccountDef first;
  AccountDef second;
  std::unique_ptr<AccountMarkers> markers;
  std::optional<testsupport::ScopedHook<AccountMarkers*>> markersHook;
  std::unique_ptr<SettingsView> window;
};

TEST_F(SettingsWindowTest, TabRequestsSelectATabAndAreAlwaysCleared) {
  struct Case {
    std::string request;
    SettingsTab expected;
    bool workflows;
  };
  // The cases share one window and one state, so their order matters. "Bogus" and the empty text
  // keep the agents tab that "Workflows" selected, and the workflows flag stays set after that
  // case because taking a request does not reset it. Both unknown names are still cleared from the
  // state.
  for (const Case& c : {Case{"AI", SettingsTab::ai, false}, Case{"ai", SettingsTab::ai, false},
                        Case{"Workflows", SettingsTab::agents, true}, Case{"Bogus", SettingsTab::agents, true},
                        Case{"", SettingsTab::agents, true}, Case{"About", SettingsTab::about, true}}) {
    request(c.request);
    window->takeTabRequest();
    EXPECT_EQ(window->viewState().tab, c.expected) << c.request;
    EXPECT_FALSE(store->state().settingsTabRequest) << c.request;
    EXPECT_EQ(store->state().showWorkflowsRequest, c.workflows) << c.request;
  }
  // A request made while the window is shown is taken at once.
  window->show();
  request("Accounts");
  EXPECT_EQ(window->viewState().tab, SettingsTab::accounts);
  EXPECT_FALSE(store->state().settingsTabRequest);
  // Tab names are matched exactly, so the lowercase form of a real tab is no tab.
  EXPECT_EQ(SettingsView::tabFrom("Tracking"), SettingsTab::tracking);
  EXPECT_EQ(SettingsView::tabFrom("tracking"), std::nullopt);
  EXPECT_NE(find("settings.tab.general"), nullptr);
  EXPECT_EQ(window->minimumSize(), QSize(640, 420));
  EXPECT_EQ(window->maximumSize(), QSize(1100, 900));
}

TEST_F(SettingsWindowTest, ANewTabsContentFadesInEasedOutWhileTheWindowShows) {
  // Hidden: the tab changes at once, with nothing to fade.
  window->setTab(SettingsTab::accounts);
  EXPECT_EQ(window->tabFade(), nullptr);
  window->show();
  settle();
  find<QAbstractButton>("settings.tab.composing")->click();
  const QVariantAnimation* fade = window->tabFade();
  ASSERT_NE(fade, nullptr);
  EXPECT_EQ(fade->duration(), 150);
  // Eased out: quick at first, slow at the end.
  const QEasingCurve curve = fade->easingCurve();
  // At half time a linear fade would be at 0.5 and a quadratic ease-out at 0.75. The tolerance of
  // 0.02 around 0.685 shuts out both, so a change of curve is noticed here.
  EXPECT_NEAR(curve.valueForProgress(0.5), 0.685, 0.02);
  EXPECT_GT(curve.valueForProgress(0.1), 0.15);
  EXPECT_LT(curve.valueForProgress(0.9), 1.0);
  // The new page fades (the old one is hidden, waiting to be deleted).
  auto* content = qobject_cast<QWidget*>(fade->parent());
  ASSERT_NE(content, nullptr);
  EXPECT_EQ(content->objectName(), "settings.scroll");
  // A widget that has not been shown yet also counts as hidden in Qt. Only a page that was hidden
  // by an explicit call fails this check, which tells the new page from the old one.
  EXPECT_FALSE(content->isHidden() && content->testAttribute(Qt::WA_WState_ExplicitShowHide));
  auto* effect = qobject_cast<QGraphicsOpacityEffect*>(content->graphicsEffect());
  ASSERT_NE(effect, nullptr);
  // No events have run since the click, so the fade is still near its start.
  EXPECT_LT(effect->opacity(), 1.0);
  // When it ends the page draws as it always does.
  ASSERT_TRUE(spinUntil([&] { return window->tabFade() == nullptr; }));
  EXPECT_EQ(content->graphicsEffect(), nullptr);
  // The tab shown again does not fade.
  find<QAbstractButton>("settings.tab.composing")->click();
  EXPECT_EQ(window->tabFade(), nullptr);
}

TEST_F(SettingsWindowTest, CardsShowTheirOwnColourOnThePage) {
  for (const SettingsTab tab : {SettingsTab::general, SettingsTab::composing}) {
    window->setTab(tab);
    window->resize(720, 624);
    window->show();
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    // A tab opened while the window shows fades in: the colours are those after the fade.
    ASSERT_TRUE(spinUntil([&] { return window->tabFade() == nullptr; }));
    const QImage shown = window->grab().toImage();
    const QColor card = Theme::shared().color(zarodido::DS::card);
    int cards = 0;
    for (PanelCard* panel : window->findChildren<PanelCard*>()) {
      // Skips panels on a page that is no longer shown but not yet deleted, and panels too flat
      // for a point that is clear of their edges.
      if (!panel->isVisibleTo(window.get()) || panel->height() < 40) continue;
      // In the rows' left padding, halfway down: the card, not the page, shows there.
      const QPoint inside = panel->mapTo(window.get(), QPoint(8, panel->height() / 2));
      // The pane scrolls, so a card can lie below the visible part. Its point would be outside the
      // grabbed image, where there is no pixel to read.
      if (!shown.rect().contains(inside)) continue;
      EXPECT_EQ(QColor(shown.pixel(inside)).name().toStdString(), card.name().toStdString()) << static_cast<int>(tab);
      ++cards;
    }
    // Without this count the loop could skip each panel and the test would pass with nothing
    // compared.
    EXPECT_GT(cards, 0) << static_cast<int>(tab);
  }
}

TEST_F(SettingsWindowTest, GeneralPaneStoresChoicesAndNeverRewritesAnUnknownOne) {
  // Both bad values are stored before the pane is built, and they are treated differently. The
  // unknown reading pane must survive the building of the pane and the changes to other settings,
  // while a default account that does not exist is replaced by the first visible one.
  fixture.defaults.set("settings.general.readingPane", "sideways");
  fixture.settings->setDefaultAccount("gone");
  window->setTab(SettingsTab::general);
  window->show();
  settle();
  EXPECT_EQ(fixture.settings->defaultAccount(), first.key) << "a default account that is not visible is replaced";
  auto* markAsRead = find<QComboBox>("settings.picker.markAsRead");
  ASSERT_NE(markAsRead, nullptr);
  EXPECT_EQ(markAsRead->width(), 200);
  const int never = markAsRead->findText("Never, I'll do it");
  markAsRead->setCurrentIndex(never);
  // In Qt a change of index from code does not emit activated, which is kept for a choice made by
  // the user. The test emits it by hand so that the pane's handler runs.
  Q_EMIT markAsRead->activated(never);
  EXPECT_EQ(fixture.settings->markAsRead(), "manually");
  auto* background = find<Segment>("settings.segment.messageBackground");
  ASSERT_NE(background, nullptr);
  background->button(1)->click();
  EXPECT_EQ(fixture.settings->messageBackground(), "match");
  settle();
  EXPECT_EQ(fixture.settings->readingPane(), "sideways");
  auto* notifications = find<QAbstractButton>("settings.toggle.notifications");
  ASSERT_NE(notifications, nullptr);
  notifications->click();
  EXPECT_FALSE(fixture.settings->notifications());
  // The default account menu offers the visible accounts by address.
  auto* accounts = find<QComboBox>("settings.picker.defaultAccount");
  ASSERT_NE(accounts, nullptr);
  EXPECT_EQ(accounts->count(), static_cast<int>(store->state().accounts.size()));
  EXPECT_EQ(accounts->itemText(1).toStdString(), second.email);
}

TEST_F(SettingsWindowTest, ALiveAppearanceSwitchAndTheMailAppAnswerLeaveTheGeneralPaneWhereItWas) {
  // The test's own desktop, where another program is the default mail app.
  QTemporaryDir desktop;
  ASSERT_TRUE(desktop.isValid());
  const std::filesystem::path home = desktop.path().toStdString();
  std::filesystem::create_directories(home / "data" / "applications");
  std::filesystem::create_directories(home / "config");
  std::ofstream(home / "config" / "mimeapps.list") << "[Default Applications]\nx-scheme-handler/mailto=othermail.desktop\n";
  std::ofstream(home / "data" / "applications" / "othermail.desktop")
      << "[Desktop Entry]\nType=Application\nName=Other Mail\nExec=othermail %u\n";
  testsupport::ScopedHook<SystemPlaces> places(SystemPlaces::shared(),
                                                SystemPlaces{DesktopFolders{home / "config", home / "data"}, "", "/bin/true"});
  // Nothing known of the desktop yet: the card's first answer changes what it says.
  testsupport::ScopedHook<SystemStatus> known(GeneralSystemCard::lastStatus(), SystemStatus{});
  // The appearance follows the setting as in the app.
  DesktopAppearance appearance;
  // The appearance object is the context of the connection. It is destroyed at the end of the
  // test, before the settings, and the connection goes with it, so the lambda cannot run on a dead
  // object.
  QObject::connect(fixture.settings.get(), &SettingsStore::changed, &appearance, [&](const QString& key) {
    if (key == "settings.general.appearance") appearance.setPreference(QString::fromStdString(fixture.settings->appearance()));
  });
  const std::string before = fixture.settings->appearance();

  window->setTab(SettingsTab::general);
  // The height is kept small so that the pane has to scroll; the check on the scroll position
  // further down depends on it.
  window->resize(760, 520);
  window->show();
  // Qt reports a focus widget only for the active window, so the focus checks below need this
  // window to be active.
  QApplication::setActiveWindow(window.get());
  settle();
  // Looks for the card that is visible, since a card from a replaced page may still be among the
  // children until it is deleted.
  const auto shownCard = [&] {
    for (auto* shown : window->findChildren<GeneralSystemCard*>())
      if (shown->isVisibleTo(window.get())) return shown;
    return static_cast<GeneralSystemCard*>(nullptr);
  };
  // A QPointer becomes null when its object is deleted. The test can therefore notice a replaced
  // card or switch without touching freed memory, and a plain pointer could not tell.
  QPointer<GeneralSystemCard> card(shownCard());
  ASSERT_FALSE(card.isNull());
  QScrollArea* scroll = nullptr;
  for (auto* area : window->findChildren<QScrollArea*>())
    if (area->isAncestorOf(card)) scroll = area;
  ASSERT_NE(scroll, nullptr);

  // The desktop's answer changes what the card says while the keyboard is on its first switch:
  // the card's first look, then another default app chosen meanwhile, read again as when the app
  // becomes active.
  const auto status = [](const char* app) { return "Currently " + std::string(app) + ". mailto: links open there."; };
  ASSERT_TRUE(spinUntil([&] { return card->statusText().toStdString() == status("Other Mail"); }));
  QPointer<QWidget> login(find<QAbstractButton>("settings.toggle.launchAtLogin"));
  ASSERT_FALSE(login.isNull());
  login->setFocus(Qt::TabFocusReason);
  std::ofstream(home / "config" / "mimeapps.list") << "[Default Applications]\nx-scheme-handler/mailto=thirdmail.desktop\n";
  std::ofstream(home / "data" / "applications" / "thirdmail.desktop")
      << "[Desktop Entry]\nType=Application\nName=Third Mail\nExec=thirdmail %u\n";
  // The spy is set up before refresh() so that an answer given at once would be counted too. The
  // new handler is already on disk by then, which makes this answer differ from the first.
  QSignalSpy answered(card.data(), &GeneralSystemCard::updated);
  card->refresh();
  ASSERT_TRUE(spinUntil([&] { return !answered.isEmpty(); }));
  settle();
  EXPECT_EQ(card->statusText().toStdString(), status("Third Mail"));
  // The same card must take the new text in place. A rebuilt one would also show "Third Mail", but
  // it would drop the switch that holds the keyboard focus.
  EXPECT_EQ(shownCard(), card.data()) << "the card was made anew";
  EXPECT_FALSE(login.isNull()) << "the switch was replaced";
  EXPECT_EQ(QApplication::focusWidget(), login.data());
  auto* makeDefault = find<QAbstractButton>("settings.button.makeDefault");
  ASSERT_NE(makeDefault, nullptr);
  EXPECT_TRUE(makeDefault->isVisibleTo(window.get()));

  // Scrolled down to the appearance row, the user clicks each choice; one of them changes nothing
  // on screen (System here, where the desktop is light).
  auto* segment = find<Segment>("settings.segment.appearance");
  ASSERT_NE(segment, nullptr);
  scroll->ensureWidgetVisible(makeDefault);
  settle();
  const int scrolled = scroll->verticalScrollBar()->value();
  // At position 0 a pane that jumped back to the top would look the same as one that stayed, and
  // the comparison in the loop would prove nothing.
  ASSERT_GT(scrolled, 0) << "the pane scrolls at this size";
  // The order visits each of the three choices and comes back to the first one clicked. After each
  // click the button, the focus, the scroll position and the card must be the same as before, even
  // when the theme has changed.
  for (int choice : {2, 1, 0, 2}) {
    SCOPED_TRACE(segment->button(choice)->text().toStdString());
    QPointer<QPushButton> button(segment->button(choice));
    QTest::mouseClick(button, Qt::LeftButton);
    settle();
    // settle() handles only what is ready now. The short wait lets timers fire, so a delayed
    // rebuild would happen before the checks.
    QTest::qWait(20);
    settle();
    ASSERT_FALSE(button.isNull()) << "the choice was replaced";
    EXPECT_EQ(fixture.settings->appearance(), segment->selection().toStdString());
    EXPECT_TRUE(button->isChecked());
    EXPECT_EQ(QApplication::focusWidget(), button.data());
    EXPECT_EQ(scroll->verticalScrollBar()->value(), scrolled);
    EXPECT_EQ(shownCard(), card.data()) << "the card was made anew";
  }
  // Puts the starting appearance back, because the theme is shared by the whole process and tests
  // that follow would otherwise run in another one.
  fixture.settings->setAppearance(before);
  settle();
}

TEST_F(SettingsWindowTest, ComposingPaneHidesTheHeldSendRowWhileUndoIsOff) {
  window->setTab(SettingsTab::composing);
  settle();
  EXPECT_NE(find("settings.picker.ifBrisvaneQuitsWhileSending"), nullptr);
  // A choice other than the one to be hidden is stored first, to show below that hiding the row
  // does not reset its setting.
  fixture.settings->setHeldSendsOnQuit("draft");
  auto* undo = find<QComboBox>("settings.picker.undoSend");
  ASSERT_NE(undo, nullptr);
  // The signal is emitted without changing the box's current index, so the pane has to use the
  // index that the signal carries.
  Q_EMIT undo->activated(undo->findText("Off"));
  EXPECT_EQ(fixture.settings->undoSendSeconds(), 0);
  settle();
  EXPECT_EQ(find("settings.picker.ifBrisvaneQuitsWhileSending"), nullptr);
  EXPECT_EQ(fixture.settings->heldSendsOnQuit(), "draft");
  // Here the setting changes from outside the pane, which must follow by itself. 15 brings the row
  // back, and a negative number such as -3 counts as off, just like 0.
  for (int64_t stored : {int64_t{15}, int64_t{-3}}) {
    fixture.settings->setUndoSendSeconds(stored);
    settle();
    EXPECT_EQ(find("settings.picker.ifBrisvaneQuitsWhileSending") != nullptr, stored > 0) << stored;
  }
}

TEST_F(SettingsWindowTest, AIPaneShowsWhatTheProviderNeeds) {
  window->setTab(SettingsTab::ai);
  settle();
  EXPECT_NE(find("settings.toggle.enableAiFeatures"), nullptr);
  EXPECT_NE(find("settings.field.apiKey"), nullptr);
  EXPECT_NE(find("settings.field.model"), nullptr);
  auto* model = find<QLineEdit>("settings.field.model");
  model->setFocus();
  // The model is stored as it is typed; there is no Save step in this pane.
  QTest::keyClicks(model, "m1");
  EXPECT_EQ(fixture.settings->aiModel(), "m1");
  auto* provider = find<QComboBox>("settings.picker.provider");
  // The entry is found by its stored value and not by its label, so a reworded label does not
  // break the test.
  Q_EMIT provider->activated(provider->findData("custom"));
  settle();
  EXPECT_EQ(fixture.settings->aiProvider(), "custom");
  EXPECT_EQ(find("settings.field.apiKey"), nullptr);
  EXPECT_EQ(find("settings.field.model"), nullptr);
  EXPECT_EQ(fixture.settings->aiModel(), "m1") << "hidden rows keep their values";
  auto* disclosure = find<QLabel>("settings.ai.disclosure.text");
  ASSERT_NE(disclosure, nullptr);
  EXPECT_TRUE(disclosure->text().startsWith("Your key stays on this computer. When you ask for help, "));
  find<QAbstractButton>("settings.toggle.enableAiFeatures")->click();
  settle();
  EXPECT_EQ(find("settings.picker.provider"), nullptr);
  EXPECT_EQ(find("settings.ai.disclosure"), nullptr);
}

TEST_F(SettingsWindowTest, AccountsPaneListsRemovesAfterConfirmationAndSetsTheSyncWindow) {
  window->setTab(SettingsTab::accounts);
  settle();
  const QString k1 = QString::fromStdString(first.key);
  const QString k2 = QString::fromStdString(second.key);
  EXPECT_NE(find("settings.account.edit." + k1), nullptr);
  EXPECT_NE(find("settings.account.remove." + k2), nullptr);
  auto* sync = find<Segment>("settings.account.sync." + k2);
  ASSERT_NE(sync, nullptr);
  // Object names end in the account's key, so this click reaches the second account's control and
  // the value is stored for that key alone.
  sync->button(1)->click();
  EXPECT_EQ(fixture.settings->syncWindow(second.key), "1 year");

  QString asked;
  bool answer = false;
  // Stands in for the dialog, which would otherwise wait for a user. Both variables are captured
  // by reference, so setting answer to true later changes the reply without installing a new
  // function.
  window->setConfirm([&](const QString& title, const QString&, const QString&) {
    asked = title;
    return answer;
  });
  find<QAbstractButton>("settings.account.remove." + k1)->click();
  EXPECT_EQ(asked.toStdString(), "Remove " + first.email + "?");
  EXPECT_TRUE(fixture.settings->removedKeys().empty()) << "Cancel changes nothing";
  answer = true;
  find<QAbstractButton>("settings.account.remove." + k1)->click();
  settle();
  EXPECT_EQ(fixture.settings->removedKeys(), (std::set<std::string>{first.key}));
  EXPECT_EQ(find("settings.account.edit." + k1), nullptr) << "the row goes at once";
  // Removal in the settings only hides the account: the app state still lists it, and
  // visibleAccounts() leaves out the removed keys. That is why the expected number is the state's
  // count less one.
  EXPECT_EQ(SettingsView::visibleAccounts(*store, *fixture.settings).size(), store->state().accounts.size() - 1);
  // Goes through the accounts of the state, so the first one is removed a second time, which must
  // do no harm. With none left the pane shows its empty text and still offers to add an account.
  for (const auto& account : store->state().accounts) fixture.settings->removeAccount(account.key);
  settle();
  EXPECT_NE(find("settings.accounts.empty"), nullptr);
  EXPECT_NE(find("settings.button.addAccount"), nullptr);
}

TEST(AccountsPaneTest, ProviderLogoKeys) {
  const std::pair<std::string, std::string> cases[] = {
      {"a@gmail.com", "gmail"},      {"a@googlemail.com", "k"},       {"a@hotmail.co.uk", "outlook"},
      {"a@outlook.de", "outlook"},   {"a@icloud.com", "icloud"},      {"a@GMAIL.com", "k"},
      {"gmail.com", "gmail"},        {"x@y@icloud.com", "icloud"},    {"a@gmail.com@", "gmail"},
      {"", "k"}};
  for (const auto& [email, key] : cases) EXPECT_EQ(AccountsPane::providerKey("k", email), key) << email;
}

// ---- the account sheet ----

struct SheetRecorder {
  std::vector<AccountEdits> saved;
  std::vector<AccountMarker> markers;
  std::vector<std::string> storedPasswords;
  bool storeAccepts = true;
  // Holds the sheet's callback until the test calls it. This plays a server that answers later and
  // lets a test look at the sheet, or close it, while the check is still running.
  std::function<void(PasswordAnswer)> pendingCheck;
  std::vector<std::string> checked;
  int removed = 0;

  // Builds inputs that write into this recorder. The functions keep a pointer to it, so the
  // recorder must be declared before the sheet and must not be moved. applyPassword is set only
  // when engine is true; left empty, it makes the sheet store a typed password through
  // storePassword instead.
  AccountDetailSheet::Inputs inputs(bool engine) {
    AccountDetailSheet::Inputs in;
    in.account = AccountDef{"k1", "Ana", "ana@example.org"};
    in.edits = AccountEditStore::defaults(in.account);
    in.onSave = [this](const AccountEdits& e) { saved.push_back(e); };
    in.onRemove = [this] { ++removed; };
    in.storeMarker = [this](const AccountMarker& m) { markers.push_back(m); };
    in.storePassword = [this](const std::string& pw) {
      storedPasswords.push_back(pw);
      return storeAccepts;
    };
    in.hasPassword = [] { return false; };
    in.confirmRemove = [](const QString&, const QString&) { return true; };
    if (engine) {
      in.applyPassword = [this](const std::string& pw, const AccountEdits&, std::function<void(PasswordAnswer)> done) {
        checked.push_back(pw);
        pendingCheck = std::move(done);
      };
    }
    return in;
  }
};

// Replaces the text of a field as a user would, by selecting it and typing over it. Fields can
// share a name: for the server field, index 0 is IMAP and 1 is SMTP. An empty text types nothing
// and leaves the old contents. A failed assertion here leaves only this helper, not the test that
// called it.
void type(AccountDetailSheet& sheet, const QString& id, const QString& text, int index = 0) {
  auto edits = sheet.findChildren<QLineEdit*>(id);
  ASSERT_GT(edits.size(), index) << id.toStdString();
  edits[index]->selectAll();
  QTest::keyClicks(edits[index], text);
}

TEST(AccountSheetTest, SaveIsOnlyPossibleForAValidDraftAndStoresItTrimmed) {
  struct Case {
    QString name, email, imap, smtp;
    bool valid;
  };
  // Name and both hosts must hold more than spaces. The address needs nothing but an "@", so a
  // lone "@" is accepted while "no-at" is not.
  for (const Case& c : {Case{"Ana", "ana@example.org", "imap.x", "smtp.x", true}, Case{"   ", "a@b", "i", "s", false},
                        Case{"Ana", "no-at", "i", "s", false}, Case{"Ana", "@", "i", "s", true},
                        Case{"Ana", "a@b", "  ", "s", false}, Case{"Ana", "a@b", "i", " ", false}}) {
    SheetRecorder recorder;
    AccountDetailSheet sheet(recorder.inputs(false));
    type(sheet, "settings.field.account.nameShownOnMessages", c.name);
    type(sheet, "settings.field.account.nameExampleCom", c.email);
    type(sheet, "settings.field.account.server", c.imap, 0);
    type(sheet, "settings.field.account.server", c.smtp, 1);
    EXPECT_EQ(sheet.valid(), c.valid) << c.name.toStdString() << " " << c.email.toStdString();
    EXPECT_EQ(sheet.findChild<QAbstractButton*>("settings.account.save")->isEnabled(), c.valid);
  }
  SheetRecorder recorder;
  AccountDetailSheet sheet(recorder.inputs(false));
  type(sheet, "settings.field.account.nameShownOnMessages", "  Ana Ruiz  ");
  type(sheet, "settings.field.account.nameExampleCom", " ana@new.example ");
  type(sheet, "settings.field.account.usuallyYourEmailAddress", "  ");
  sheet.save();
  ASSERT_EQ(recorder.saved.size(), 1u);
  EXPECT_EQ(recorder.saved[0].name, "Ana Ruiz");
  EXPECT_EQ(recorder.saved[0].email, "ana@new.example");
  EXPECT_EQ(recorder.saved[0].user, "ana@new.example") << "an empty login name becomes the address";
  // The marker is stored on each successful save, also when the user did not touch it.
  EXPECT_EQ(recorder.markers.size(), 1u);
  EXPECT_TRUE(recorder.storedPasswords.empty()) << "no password typed: the vault is left alone";
}

TEST(AccountSheetTest, ANewPasswordIsCheckedByTheServerBeforeAnythingIsSaved) {
  const PasswordAnswer accepted{PasswordAnswer::Kind::accepted, ""};
  const PasswordAnswer refused{PasswordAnswer::Kind::refused, "The server did not accept that password."};
  SheetRecorder recorder;
  AccountDetailSheet sheet(recorder.inputs(true));
  type(sheet, "settings.account.password", "wrong");
  type(sheet, "settings.field.account.nameShownOnMessages", "Renamed");
  sheet.save();
  EXPECT_TRUE(sheet.checkingPassword());
  sheet.save();
  EXPECT_EQ(recorder.checked.size(), 1u) << "a second Save during the check is ignored";
  EXPECT_TRUE(recorder.saved.empty());
  // A refusal ends the check and keeps the sheet's edits. The name typed before the first try is
  // the one saved after the second password is accepted.
  recorder.pendingCheck(refused);
  EXPECT_TRUE(sheet.passwordRefused());
  EXPECT_TRUE(recorder.saved.empty());
  EXPECT_TRUE(recorder.markers.empty());
  EXPECT_TRUE(recorder.storedPasswords.empty()) << "with an engine the vault item is not written";
  type(sheet, "settings.account.password", "right");
  sheet.save();
  EXPECT_FALSE(sheet.passwordRefused()) << "a new check clears the refusal";
  recorder.pendingCheck(accepted);
  ASSERT_EQ(recorder.saved.size(), 1u);
  EXPECT_EQ(recorder.saved[0].name, "Renamed");
  EXPECT_EQ(recorder.checked.back(), "right");
  // The encoded edits are what gets stored outside the vault, so the password must not appear in
  // them.
  for (const auto& saved : recorder.saved) EXPECT_EQ(AccountEditStore::encode(saved).find("right"), std::string::npos);

  // An answer that arrives after the sheet closed stores nothing.
  SheetRecorder late;
  auto* closing = new AccountDetailSheet(late.inputs(true));
  type(*closing, "settings.account.password", "pw");
  closing->save();
  delete closing;
  // The recorder still holds the callback after the sheet is deleted. Calling it must neither
  // touch the dead sheet nor save, so the callback has to find out first whether the sheet still
  // exists.
  late.pendingCheck(accepted);
  EXPECT_TRUE(late.saved.empty());
}

TEST(AccountSheetTest, EachWayAPasswordCanFailIsSaidAsWhatItWas) {
  using Kind = PasswordAnswer::Kind;
  // Gives an empty text both when the label is missing and when it is hidden, so an empty
  // expectation in the table means that the line is not on screen.
  const auto shown = [](QWidget& sheet, const char* line) {
    auto* label = sheet.findChild<QLabel*>(line);
    return label != nullptr && label->isVisibleTo(&sheet) ? label->text().toStdString() : std::string();
  };
  // How the engine words each failure, and which of the sheet's lines says it.
  const struct {
    const char* what;
    std::exception_ptr failure;
    Kind kind;
    std::string refusedLine;
    std::string keyringLine;
  } cases[] = {
      {"refused", std::make_exception_ptr(MailError::auth(true, "535")), Kind::refused,
       "The server did not accept that password.", ""},
      {"the keyring refused it after the server took it",
       std::make_exception_ptr(MailError::storage(StorageFailureKind::ioError, "keyring locked")), Kind::notStored, "",
       "Couldn\u2019t save the password to the keyring."},
      {"the server could not be reached",
       std::make_exception_ptr(MailError::network(NetworkFailureKind::connectionRefused, "cannot connect")),
       Kind::notChecked, "Could not reach the server.", ""},
      {"offline", std::make_exception_ptr(MailError::offline()), Kind::notChecked, "You appear to be offline.", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The engine's exception is sorted into one of three kinds. A storage error means the server
    // took the password but the keyring did not, and it has a line of its own. A refusal and a
    // failed connection share the other line and differ in the wording.
    const PasswordAnswer answer = EngineDriver::passwordFailure(c.failure, "custom");
    EXPECT_EQ(answer.kind, c.kind);
    SheetRecorder recorder;
    AccountDetailSheet sheet(recorder.inputs(true));
    sheet.show();
    type(sheet, "settings.account.password", "pw");
    sheet.save();
    recorder.pendingCheck(answer);
    EXPECT_EQ(shown(sheet, "settings.account.passwordRefused"), c.refusedLine);
    EXPECT_EQ(shown(sheet, "settings.account.saveFailed"), c.keyringLine);
    EXPECT_TRUE(recorder.saved.empty()) << "nothing is saved";
    EXPECT_TRUE(sheet.isVisible()) << "the sheet stays open with its edits";
  }
}

TEST(AccountSheetTest, WithoutAnEngineThePasswordGoesToTheVaultFirst) {
  SheetRecorder recorder;
  // The vault refuses the first try, and then neither the edits nor the marker may be stored.
  // Writing the password first makes this possible, as nothing has to be undone.
  recorder.storeAccepts = false;
  AccountDetailSheet sheet(recorder.inputs(false));
  type(sheet, "settings.account.password", "secret");
  sheet.save();
  EXPECT_TRUE(sheet.saveFailed());
  EXPECT_TRUE(recorder.saved.empty());
  EXPECT_TRUE(recorder.markers.empty());
  EXPECT_TRUE(sheet.findChild<QLabel*>("settings.account.saveFailed")->isVisibleTo(&sheet));
  recorder.storeAccepts = true;
  sheet.save();
  // The password is still in its field after the failure, so a second Save sends it again without
  // new typing. Two tries are recorded but only one save.
  EXPECT_EQ(recorder.storedPasswords, (std::vector<std::string>{"secret", "secret"}));
  EXPECT_EQ(recorder.saved.size(), 1u);
}

TEST(AccountSheetTest, ResetServersFillsTheCatalogsOrTheDomainsDefaultsOnly) {
  SheetRecorder recorder;
  AccountDetailSheet sheet(recorder.inputs(false));
  type(sheet, "settings.field.account.nameExampleCom", "me@unknown-domain.example");
  type(sheet, "settings.field.account.usuallyYourEmailAddress", "login");
  type(sheet, "settings.field.account.server", "custom.host", 0);
  sheet.resetServers();
  // The hosts come from the address now in the field, not from the one the sheet was opened with.
  // The typed custom.host is overwritten, and the SMTP host, which was not touched here, changes
  // as well.
  EXPECT_EQ(sheet.edits().imapHost, "imap.unknown-domain.example");
  EXPECT_EQ(sheet.edits().smtpHost, "smtp.unknown-domain.example");
  EXPECT_EQ(sheet.edits().imapPort, "993");
  EXPECT_EQ(sheet.edits().smtpPort, "465");
  EXPECT_EQ(sheet.edits().user, "login") << "the login name is left alone";
  EXPECT_EQ(sheet.findChildren<QLineEdit*>("settings.field.account.server")[0]->text(), "imap.unknown-domain.example");
  EXPECT_TRUE(recorder.saved.empty()) << "nothing is stored until Save";
  // Asks through confirmRemove first, which says yes in this recorder, and only then calls
  // onRemove.
  sheet.removeAccount();
  EXPECT_EQ(recorder.removed, 1);
}

TEST_F(SettingsWindowTest, TheSheetForAnAccountSavesThroughTheAppState) {
  window->editAccount(store->state().accounts[1]);
  auto* sheet = window->sheet();
  ASSERT_NE(sheet, nullptr);
  type(*sheet, "settings.field.account.nameShownOnMessages", "Office");
  type(*sheet, "settings.account.password", "typed");
  sheet->save();
  EXPECT_EQ(store->state().accounts[1].name, "Office") << "renamed in the app's lists";
  EXPECT_EQ(AccountEditStore(fixture.defaults).load(second.key)->name, "Office");
  // There is no engine in this fixture, so the typed password goes straight into the vault under
  // the account's key, and the two checks see the same item from both sides.
  EXPECT_TRUE(AccountEditStore::hasPassword(fixture.settings->keychain(), second.key));
  EXPECT_EQ(fixture.vault->secret(SecretKey("ZuzeDiz.account." + second.key)), "typed");
  // Forgetting the account (no engine) deletes its edits and its password item.
  window->removeAccount(second.key);
  EXPECT_FALSE(AccountEditStore(fixture.defaults).load(second.key));
  EXPECT_FALSE(AccountEditStore::hasPassword(fixture.settings->keychain(), second.key));
}

// ---- signatures ----

TEST_F(SettingsWindowTest, SignatureCardEditsEachScopeAndTheComposerPicksByFromAddress) {
  QTemporaryDir pictures;
  // Sends the signature pictures to a temporary folder for the length of this test, so that the
  // picture inserted below does not land in the user's own folder.
  testsupport::ScopedHook folder(SignatureStore::directoryOverride(), std::filesystem::path(pictures.path().toStdString()));
  SignatureCard card(*store, *fixture.settings);
  card.show();
  settle();
  ASSERT_NE(card.editor(), nullptr);
  // Typing is stored at once in the scope that is selected. A new card starts with the default
  // signature, so this goes into the general setting; after setScope the same editor writes to the
  // account.
  QTest::keyClicks(card.editor(), "Default sig");
  EXPECT_NE(fixture.settings->signature().find("Default sig"), std::string::npos);
  const std::string work = zarodido::text::lowercased(second.email);
  card.setScope(work);
  EXPECT_TRUE(card.findChild<QLabel*>("settings.signature.noOwnSignature")->isVisibleTo(&card));
  QTest::keyClicks(card.editor(), "Work sig");
  EXPECT_NE(AliasStore::accountSignature(fixture.defaults, second.email).find("Work sig"), std::string::npos);
  EXPECT_FALSE(card.findChild<QLabel*>("settings.signature.noOwnSignature")->isVisibleTo(&card));
  // The composer's choice for a From address.
  const auto accounts = store->state().accounts;
  // The account's own signature wins, and the last argument is used when there is none. The second
  // account therefore gets "Work sig", while the first, which has no own one, gets the default.
  EXPECT_NE(AliasStore::signature(fixture.defaults, second.email, accounts, fixture.settings->signature())
                .find("Work sig"),
            std::string::npos);
  EXPECT_NE(AliasStore::signature(fixture.defaults, first.email, accounts, fixture.settings->signature())
                .find("Default sig"),
            std::string::npos);

  // Source mode stores the sanitised source on every keystroke; the editor keeps what was typed.
  card.toggleSource();
  ASSERT_TRUE(card.sourceMode());
  auto* source = card.findChild<QPlainTextEdit*>("settings.field.signatureSource");
  ASSERT_NE(source, nullptr);
  source->setPlainText("<div>Hi</div><script>alert(1)</script>");
  EXPECT_EQ(AliasStore::accountSignature(fixture.defaults, work).find("script"), std::string::npos);
  EXPECT_NE(source->toPlainText().indexOf("script"), -1);
  card.toggleSource();

  // Clearing the account's own signature removes its key.
  card.useDefault();
  // The key must be gone and not just hold an empty text.
  EXPECT_FALSE(fixture.defaults.contains("settings.accounts.signature." + work));

  // Pictures: an unreadable file names itself, the others are inserted.
  const QString bad = pictures.filePath("notes.txt");
  // Opening the file for writing creates it empty, which gives a file that exists but cannot be
  // read as an image.
  QFile(bad).open(QIODevice::WriteOnly);
  QImage wide(1200, 300, QImage::Format_RGB32);
  wide.fill(Qt::red);
  const QString good = pictures.filePath("wide.png");
  ASSERT_TRUE(wide.save(good));
  // The account has no signature of its own at this point, so inserting the picture gives it one
  // again. The bad file only sets the message and does not undo the good one.
  card.insertPictures({good, bad});
  EXPECT_EQ(card.imageError(), "Couldn't read notes.txt as an image.");
  const std::string stored = AliasStore::accountSignature(fixture.defaults, work);
  EXPECT_NE(stored.find("mail-sig://"), std::string::npos) << stored;
  // The picture is 1200 pixels wide and is shown at 240. The stored text refers to it by a
  // mail-sig address and does not contain its data.
  EXPECT_NE(stored.find("width=\"240\""), std::string::npos) << stored;
  const std::string document = SignaturePreview::document(stored);
  // The preview page forbids scripts through its content policy. It also replaces the mail-sig
  // addresses with the picture data itself, so the page needs no other source for its pictures.
  EXPECT_NE(document.find("script-src 'none'"), std::string::npos);
  EXPECT_NE(document.find("data:image/"), std::string::npos) << "pictures travel inside the page";
  EXPECT_EQ(document.find("mail-sig://"), std::string::npos);
}

TEST(AboutViewTest, LinksAndFallbacks) {
  AboutView about;
  std::vector<QUrl> opened;
  // The links are collected instead of being opened, so no browser starts during the test.
  testsupport::ScopedHook opener(AboutView::opener(), [&](const QUrl& url) { opened.push_back(url); });
  for (const char* id : {"settings.about.link.website", "settings.about.link.support", "settings.about.link.termsOfUse",
                         "settings.about.link.privacyPolicy"}) {
    auto* link = about.findChild<QAbstractButton*>(id);
    ASSERT_NE(link, nullptr) << id;
    link->click();
  }
  ASSERT_EQ(opened.size(), 4u);
  // The addresses arrive in the order of the clicks, so the third one belongs to the terms link.
  EXPECT_EQ(opened[2].toString(), QString(AboutView::site) + "/terms");
  // A text that is no link is turned down before the opener is called, so the number of opened
  // links stays at 4.
  EXPECT_FALSE(AboutView::open("not a url"));
  EXPECT_EQ(opened.size(), 4u);
  EXPECT_TRUE(AboutView::copyright().endsWith(". All rights reserved."));
  EXPECT_FALSE(AboutView::copyright().contains(','));
  // General's system card names the version and build About shows, its fallbacks too.
  EXPECT_EQ(GeneralSystemCard::versionText(), "This is version " + AboutView::version() + " (" + AboutView::build() + ").");
  EXPECT_FALSE(GeneralSystemCard::versionText().contains('?'));
}

} // namespace
} // namespace brisvane
