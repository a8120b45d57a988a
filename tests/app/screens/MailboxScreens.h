#pragma once

// The mail window over a mailbox shaped as people's mail is (RealMail.h, RealMailShapes.h), served
// by Dovecot to the real engine, with a fresh install's settings (the AI features on, so the quick
// reply shows its row of AI suggestions), as a user meets it: the first launch's list, each letter
// opened from the list, a workflow digest, the AI prompt pane, the reader's quick reply, the
// offline notice, Contacts and Settings opened from the window, a live switch of appearance over
// all of them (and Contacts and Settings shown again after it), then a quit and a new launch over
// the same data folder that opens on the message read last (the restored message).

#include "MainWindow/MessageListModel.h"
#include "MainWindow/MessageListView.h"
#include "Shell/WindowHooks.h"
#include "Reader/ReaderView.h"
#include "Main/MainWindow.h"
#include "Shell/PromptController.h"
#include "Shell/ReaderPane.h"
#include "Shell/ScreenController.h"
#include "Body/HTMLMessageModel.h"
#include "Body/MessageBodySection.h"
#include "Body/PlainBodyText.h"
#include "AI/AnswerText.h"
#include "Bridge/ListLoader.h"
#include "Shell/EngineCall.h"
#include "AI/AIFeatures.h"
#include "Desktop/DigestShelf.h"
#include "Shell/NoticeController.h"
#include "RealMailShapes.h"
#include "ScreenTour.h"
#include "app/peer/BridgeOverHarness.h"
#include "app/support/AppTestSupport.h"
#include "app/support/ScopedHook.h"
#include "support/EngineHarness.h"

#include <QAbstractButton>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>

#include <memory>
#include <stdexcept>

namespace brisvane::testsupport {

/// Runs the event loop until `done` holds and the list loader of `store` is idle, moving the app's
/// clock (`clock`) only when a list turn is due (as EngineStoreFixture::settleUntil).
inline bool settleLists(ManualMainClock& clock, AppStore& store, const std::function<bool()>& done) {
  return spinUntil([&] {
    const ListLoader& lists = store.driver().lists();
    if (lists.turnScheduled()) clock.advance(0.13);
    return lists.idle() && done();
  });
}

/// Dovecot with the letters in u1's inbox, the engine over its own data folder, and the app's
/// environment over that engine (not isolated: a new launch restores the last view from the
/// defaults, which outlive the state as the user's do).
class RealMailbox {
public:
  RealMailbox() : servers_(1), fixture_(options()) {
    // One moment for every mailbox of the process: the screens of two launches (one per
    // appearance) show the same dates and times, whenever each is made.
    static const QDateTime now = QDateTime::currentDateTime();
    letters_ = realmail::letters(now);
    for (auto& letter : realmail::shapes(now)) letters_.push_back(std::move(letter));
    for (const auto& letter : letters_) servers_.deliver("u1", letter.raw);
    harness_ = std::make_unique<zarodido::testsupport::EngineHarness>(servers_);
    harness_->engine->start();
    (void)harness_->engine->addAccount(servers_.request("u1"));
    bridge_ = bridgeOver(*harness_);
    fixture_.environment.makeBridge = [this](const LaunchOptions&) { return bridge_; };
  }

  StoreFixture& fixture() { return fixture_; }
  const std::vector<realmail::Letter>& letters() const { return letters_; }
  std::unique_ptr<AppStore> launch() { return fixture_.make(); }
  /// A quit and a new launch of the app over the same defaults, data folder and mail: the first
  /// launch's state, bridge, engine and store are gone (the folder's lock with them) before the
  /// new engine opens the folder; the new one starts and syncs again, as after a real quit.
  void restart() {
    // As a quit: the engine calls still running end, and what they held of the bridge goes.
    std::weak_ptr<EngineBridge> old = bridge_;
    bridge_.reset();
    enginePool().waitForDone();
    auto released = [](const std::function<bool()>& gone) {
      return spinUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return gone();
      });
    };
    if (!released([&] { return old.expired(); })) throw std::runtime_error("the bridge of the first launch is still held after it quit");
    std::weak_ptr<zarodido::DefaultMailEngine> engine = harness_->engine;
    std::weak_ptr<zarodido::SQLiteMailStore> store = harness_->store;
    harness_->restart([&] {
      if (!released([&] { return engine.expired() && store.expired(); }))
        throw std::runtime_error("the first launch's engine (" + std::to_string(engine.use_count()) + " holders) or store (" +
                                 std::to_string(store.use_count()) + " holders) is still held after it quit");
    });
    harness_->engine->start();
    bridge_ = bridgeOver(*harness_);
  }
  void setOnline(bool online) { harness_->reachability->set(online); }
  /// Back on the network: until the list's notice is gone and no account is held offline any
  /// more (the engine's retry waits on its virtual clock, moved on a second a turn meanwhile).
  bool backOnline(AppStore& store) {
    setOnline(true);
    return settle(store, [&] {
      if (!store.syncBanner().has_value() && store.state().syncTrouble.empty()) return true;
      harness_->clock->advance(1.0);
      return false;
    });
  }

  /// Runs the event loop until `done` holds and the list loader is idle, moving the app's clock
  /// only when a list turn is due (as EngineStoreFixture::settleUntil).
  bool settle(AppStore& store, const std::function<bool()>& done) { return settleLists(fixture_.clock, store, done); }

  /// The row of the letter in the loaded list, if loaded.
  static std::optional<int64_t> idOf(AppStore& store, const std::string& subject) {
    for (const auto& email : store.state().emails)
      if (email.subject == subject && email.folder == "inbox") return email.id;
    return std::nullopt;
  }

private:
  static LaunchOptions options() {
    LaunchOptions options;
    options.dataDir = "/unused";
    return options;
  }

  zarodido::testsupport::EngineServers servers_;
  StoreFixture fixture_;
  std::vector<realmail::Letter> letters_;
  std::unique_ptr<zarodido::testsupport::EngineHarness> harness_;
  std::shared_ptr<EngineBridge> bridge_;
};

/// Until the window's reader shows its message whole: no detail loading, every body section
/// either plain or revealed, and every plain text split and measured.
inline bool settleReader(RealMailbox& mailbox, AppStore& store, QWidget& window) {
  return mailbox.settle(store, [&] {
    if (!store.state().loadingDetails.empty()) return false;
    for (auto* section : window.findChildren<MessageBodySection*>()) {
      if (!section->isVisibleTo(&window)) continue;
      const auto phase = section->model().phase();
      if (phase == HTMLMessageModel::Phase::loading) return false;
      if (phase == HTMLMessageModel::Phase::html && !section->model().revealed() && !section->model().viewFailed())
        return false;
    }
    // A long plain body is split and measured in slices between events: until it is whole and
    // the column around it has taken its height (a turn of the loop for each level up).
    for (auto* body : window.findChildren<PlainBodyText*>()) {
      if (!body->isVisibleTo(&window)) continue;
      if (!body->ready() || (body->text() && body->text()->measuring())) return false;
      if (body->text() && body->text()->geometry().bottom() >= body->height()) return false;
    }
    return true;
  });
}

/// Opens the letter as the user does: its row clicked in the list.
inline void openFromList(RealMailbox& mailbox, AppStore& store, QWidget& window, int64_t id) {
  auto* rows = window.findChild<MessageRowsView*>();
  if (!rows) throw std::runtime_error("the mail window shows no list");
  const QModelIndex index = rows->indexOfIdentifier("list.row." + QString::number(id));
  if (!index.isValid()) throw std::runtime_error("the list has no row " + std::to_string(id));
  rows->scrollTo(index);
  rows->clickRow(index.row(), Qt::NoModifier);
  settleScreen();
  if (!settleReader(mailbox, store, window)) throw std::runtime_error("the reader never showed " + std::to_string(id));
}

/// A workflow's digest in the reader, as a workflow posts it: a long subject and a body of many
/// lines, some of them long unbroken addresses.
inline void visitDigest(AppStore& store, ScreenTour& tour, QWidget& window) {
  std::string body = "Twelve newsletters arrived this week; the ones worth reading:\n";
  for (int i = 1; i <= 12; ++i)
    body += "- Issue " + std::to_string(i) + " of the Regional Planning Newsletter, from newsletter-" + std::to_string(i) +
            "@regional-planning-department.example.org: budget, venues and the travel policy\n";
  const zarodido::WorkflowDigest digest("weekly-newsletters", "Weekly newsletters",
                                        "Your newsletters this week: twelve issues from the regional planning "
                                        "department, summarised with the actions they ask of you",
                                        body, 12, store.state().accounts.empty() ? "" : store.state().accounts.front().key,
                                        zarodido::Date::now());
  zarodido::DigestShelf shelf;
  shelf.digests.push_back(digest);
  store.notices().setDigests(shelf);
  store.notices().showDigest(digest.id);
  settleScreen();
  tour.visit("mail-digest", window);
}

/// The reader's offer to show the rest of a body it cut, taken: the whole text, once laid out.
inline void showWholeText(RealMailbox& mailbox, AppStore& store, ScreenTour& tour, QWidget& window) {
  QAbstractButton* show = nullptr;
  for (auto* button : window.findChildren<QAbstractButton*>())
    if (button->objectName().endsWith(".showWhole") && button->isVisibleTo(&window)) show = button;
  if (!show) return; // shown whole already: the check of the letter's screen says whether it is
  show->click();
  if (!mailbox.settle(store, [&] {
        for (auto* button : window.findChildren<QAbstractButton*>())
          if (button->objectName().endsWith(".showWhole") && button->isVisibleTo(&window)) return false;
        for (auto* body : window.findChildren<PlainBodyText*>())
          if (body->isVisibleTo(&window) && (!body->ready() || (body->text() && body->text()->measuring()))) return false;
        return true;
      }))
    throw std::runtime_error("the whole text never showed");
  settleScreen();
  tour.visit("mail-long-log-whole", window);
}

inline void visitMailbox(ScreenTour& tour) {
  RealMailbox mailbox;
  ScopedHook reader(ReaderPane::factory(),
                    [](AppStore& shown, QWidget* parent) -> QWidget* { return new ReaderView(shown, parent); });
  const auto& letters = mailbox.letters();
  std::string lastOpened;
  {
    tour.begin();
    auto store = mailbox.launch();
    // As the app's services run them on a fresh install: the quick reply offers AI suggestions.
    AIFeatures features(*store);
    ScopedHook<AIFeatures*> currentFeatures(AIFeatures::current(), &features);
    MainWindow window(*store, *mailbox.fixture().settings);
    window.show();
    if (!mailbox.settle(*store, [&] {
          for (const auto& letter : letters)
            if (!RealMailbox::idOf(*store, letter.subject)) return false;
          return true;
        }))
      throw std::runtime_error("the letters never reached the list");
    settleScreen();
    tour.visit("mail-list", window);
    // After the switch, the letters opened once per set (Letter::oncePerSet) are left out.
    auto openAll = [&](bool everyLetter) {
      for (const auto& letter : letters) {
        if (letter.kind.empty() || (letter.oncePerSet && !everyLetter)) continue;
        openFromList(mailbox, *store, window, *RealMailbox::idOf(*store, letter.subject));
        tour.visit(QString::fromStdString("mail-" + letter.kind), window);
        lastOpened = letter.kind;
        if (letter.kind == "long-log") showWholeText(mailbox, *store, tour, window);
      }
    };
    openAll(true);
    visitDigest(*store, tour, window);
    openFromList(mailbox, *store, window, *RealMailbox::idOf(*store, letters.back().subject));
    // The end of the reader's column: the quick reply with its chips and Send, scrolled to.
    auto quickReply = [&] {
      auto* readerView = window.findChild<ReaderView*>();
      QWidget* card = readerView ? readerView->findChild<QWidget*>("reader.quickReply") : nullptr;
      if (!card) return;
      readerView->scrollArea()->ensureWidgetVisible(card, 0, 0);
      settleScreen();
      tour.visit("mail-quick-reply", window);
    };
    quickReply();
    // The AI prompt pane in the reader's place.
    store->prompt().openPrompt();
    settleScreen();
    tour.visit("mail-prompt", window);
    store->prompt().closePrompt();
    settleScreen();
    // Without the network: the list's notice says so.
    mailbox.setOnline(false);
    if (!mailbox.settle(*store, [&] { return store->syncBanner().has_value(); }))
      throw std::runtime_error("the offline notice never showed");
    settleScreen();
    tour.visit("mail-offline", window);
    if (!mailbox.backOnline(*store)) throw std::runtime_error("the mail window never came back online");
    // Contacts, and Settings in its own window, both opened before the switch.
    store->screens().showContacts();
    settleScreen();
    tour.visit("contacts", window);
    store->screens().closeScreens();
    settleScreen();
    if (WindowHooks::shared().openSettings) WindowHooks::shared().openSettings();
    settleScreen();
    QPointer<QWidget> settings;
    for (QWidget* top : QApplication::topLevelWidgets())
      if (top->objectName() == "settings.root" && top->isVisible()) settings = top;
    if (settings) {
      tour.visit("settings-general", *settings);
      settings->hide();
    }
    // The switch, with the last letter open and the keyboard in its quick reply.
    activateAndWait(window);
    if (auto* field = window.findChild<QWidget*>("reader.quickReply.field")) field->setFocus(Qt::MouseFocusReason);
    settleScreen();
    tour.switchAppearance(window);
    settleScreen();
    tour.visit(QString::fromStdString("mail-" + lastOpened), window);
    openAll(false);
    visitDigest(*store, tour, window);
    openFromList(mailbox, *store, window, *RealMailbox::idOf(*store, letters.back().subject));
    quickReply();
    store->screens().showContacts();
    settleScreen();
    tour.visit("contacts", window);
    store->screens().closeScreens();
    settleScreen();
    if (settings) {
      settings->show();
      settleScreen();
      tour.visit("settings-general", *settings);
      settings->close();
    }
    // The letter with the widest body is the one read last.
    openFromList(mailbox, *store, window, *RealMailbox::idOf(*store, letters[1].subject));
  }
  settleScreen();
  mailbox.restart();
  tour.begin();
  auto store = mailbox.launch();
  MainWindow window(*store, *mailbox.fixture().settings);
  window.show();
  if (!mailbox.settle(*store, [&] { return store->state().selId.has_value(); }))
    throw std::runtime_error("the new launch never restored the message read last");
  settleScreen();
  if (!settleReader(mailbox, *store, window)) throw std::runtime_error("the restored message never showed");
  visitAcrossSwitch(tour, "mail-restored", window);
}

} // namespace brisvane::testsupport
