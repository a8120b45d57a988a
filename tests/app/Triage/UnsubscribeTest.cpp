// The unsubscribe controller without a network: what each method does (a mailto draft opened once,
// a link handed to the browser, refusals before anything is sent), the record per sender and
// account, the clean-up of the sender's other mail with its toasts and Undo, the failure
// sentences, and the reader's bar in each state. The one-click POST and the mailto send against
// real servers are in tests/app/peer/UnsubscribePeerTest.cpp.

#include "Bridge/EngineBridge.h"
#include "Bridge/InMemoryMailEngine.h"
#include "Desktop/UnsubscribeError.h"
#include "Engine/DefaultAppModelAdapter.h"
#include "Engine/EngineStoreAdapter.h"
#include "MainWindow/MessageListModel.h"
#include "Shell/AppControllers.h"
#include "Shell/ComposeRequest.h"
#include "Shell/EngineCall.h"
#include "Triage/TicketsAndUnsubscribeServices.h"
#include "Triage/UnsubscribeBar.h"
#include "Triage/UnsubscribeController.h"
#include "app/support/AppStateTestAccess.h"
#include "app/support/AppTestSupport.h"
#include "app/support/ScopedHook.h"

#include <QAbstractButton>
#include <QLabel>
#include <QSignalSpy>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>

#include <gtest/gtest.h>

namespace brisvane {
namespace {

using Phase = UnsubscribeController::Phase;
using zarodido::Email;
using zarodido::UnsubscribeError;
using zarodido::UnsubscribeMethod;

// The sender name is fixed at "Deals Weekly" because the bar tests expect it in their sentences. A
// row built without a method offers no way to unsubscribe, which is how the tests make the
// sender's other mail.
Email unsubscribeRow(int64_t id, const std::string& acct, const std::string& address, const std::string& folder,
          std::optional<UnsubscribeMethod> method = std::nullopt) {
  return Email(id, "Deals Weekly", address, acct, "", "", false, false, folder, "Offer " + std::to_string(id), {}, {}, {}, {},
               std::move(method), 0, false);
}

// The controller here gets a sender store without a file, an empty service maker and an opener
// that notes each URL instead of starting a browser. That opener keeps the kit's address, so the
// kit must stay where it was built. The controller is declared last and so is destroyed first,
// while the list and the app store it uses still exist.
struct UnsubscribeKit {
  testsupport::StoreFixture fixture;
  std::unique_ptr<AppStore> store;
  std::vector<std::string> opened;
  std::unique_ptr<UnsubscribeController> controller;

  UnsubscribeKit() {
    store = fixture.make();
    controller = std::make_unique<UnsubscribeController>(UnsubscribedSenderStore(), fixture.defaults,
                                                         UnsubscribeController::ServiceMaker{},
                                                         [this](const std::string& url) { opened.push_back(url); });
  }
  // Replaces the whole list in the state directly, with no engine involved, and names Emails as
  // the changed field so that observers of that field hear of it.
  void setEmails(std::vector<Email> emails) {
    AppStateTestAccess::edit(*store, [&](AppState& s) { s.emails = std::move(emails); }, AppFields::Emails);
  }
  std::optional<Phase> phase(const Email& e) { return controller->phaseOf(e); }
  // A missing phase counts as not settled, so waiting on a request that started nothing ends in a
  // failure instead of passing by accident.
  bool settled(const Email& e) {
    return testsupport::spinUntil([&] { return phase(e) && phase(e)->kind != Phase::Kind::working; });
  }
};

// The key is the account, a separator and the bare address, trimmed and in lower case. Row a, with
// its display name, capitals and outer spaces, therefore gives the same key as row b, while the
// same address in "home" gives another.
TEST(UnsubscribeController, PhaseKeysAreOneSenderPerAccount) {
  const Email a = unsubscribeRow(1, "work", "  Deals <NEWS@Deals.example>  ", "inbox");
  const Email b = unsubscribeRow(2, "work", "news@deals.example", "inbox");
  const Email c = unsubscribeRow(3, "home", "news@deals.example", "inbox");
  // The escape \x1f ends here because "n" is not a hex digit. With an address that starts with a
  // digit or a letter from a to f, the escape would swallow that character, and the literal would
  // have to be split in two.
  EXPECT_EQ(UnsubscribeController::phaseKey(a), "work\x1fnews@deals.example");
  EXPECT_EQ(UnsubscribeController::phaseKey(a), UnsubscribeController::phaseKey(b));
  EXPECT_NE(UnsubscribeController::phaseKey(b), UnsubscribeController::phaseKey(c));
}

TEST(UnsubscribeController, NoMethodOrARecordedSenderStartsNothing) {
  UnsubscribeKit k;
  const Email plain = unsubscribeRow(1, "work", "news@deals.example", "inbox");
  // Both entry points are tried, since request and run each have to turn away a message without a
  // method and leave no phase behind.
  k.controller->request(plain, *k.store);
  k.controller->run(plain, *k.store);
  EXPECT_TRUE(k.controller->phase().empty());

  // Already unsubscribed in this account: nothing goes out, whatever the method.
  const Email offered = unsubscribeRow(2, "work", "news@deals.example", "inbox", UnsubscribeMethod::link("https://deals.example/u"));
  // Without a store the sender is recorded but no phase is set, so the map stays empty. With a
  // store, as in the next test, the same call ends in the done phase with a count.
  k.controller->confirmFinishedOnPage(offered, nullptr);
  EXPECT_TRUE(k.controller->recorded(offered));
  EXPECT_TRUE(k.controller->phase().empty());
  k.controller->request(offered, *k.store);
  EXPECT_TRUE(k.controller->phase().empty());
  EXPECT_TRUE(k.opened.empty());
  // Another account still can.
  const Email elsewhere = unsubscribeRow(3, "home", "news@deals.example", "inbox", UnsubscribeMethod::link("https://deals.example/u"));
  EXPECT_FALSE(k.controller->recorded(elsewhere));
  // The record is kept per account, so the same address in "home" still goes through to the
  // browser.
  k.controller->request(elsewhere, *k.store);
  ASSERT_TRUE(k.settled(elsewhere));
  EXPECT_EQ(k.phase(elsewhere), Phase::browserOpened());
}

TEST(UnsubscribeController, ALinkOpensThePageAndOnlyTheUsersWordRecordsIt) {
  UnsubscribeKit k;
  const Email e = unsubscribeRow(1, "work", "news@deals.example", "inbox", UnsubscribeMethod::link("https://deals.example/leave?id=7"));
  // Traced for row 1: row 2 counts, row 3 is archived, row 4 is from another address, and row 5 is
  // snoozed but belongs to another account. That leaves one message to clean up, hence done(1)
  // below. Row 1 itself is not counted.
  k.setEmails({e, unsubscribeRow(2, "work", "news@deals.example", "inbox"), unsubscribeRow(3, "work", "news@deals.example", "archive"),
               unsubscribeRow(4, "work", "other@deals.example", "inbox"), unsubscribeRow(5, "home", "news@deals.example", "snoozed")});
  k.controller->request(e, *k.store);
  // Looked at before the event loop runs again: request has already stored the working phase when
  // it returns, and the result of opening the page comes in later.
  EXPECT_EQ(k.phase(e), Phase::working());
  ASSERT_TRUE(k.settled(e));
  EXPECT_EQ(k.phase(e), Phase::browserOpened());
  EXPECT_EQ(k.opened, (std::vector<std::string>{"https://deals.example/leave?id=7"}));
  // An opened page does not tell whether the user finished there, so the record waits for the
  // confirmation.
  EXPECT_FALSE(k.controller->recorded(e));
  k.controller->confirmFinishedOnPage(e, k.store.get());
  EXPECT_TRUE(k.controller->recorded(e));
  // Only the same account's other inbox or snoozed rows count.
  EXPECT_EQ(k.phase(e), Phase::done(1));
}

TEST(UnsubscribeController, AMailtoOpensOneDraftAndSendsNothing) {
  UnsubscribeKit k;
  std::vector<ComposeRequest> windows;
  // The hook takes the place of the compose window opener, so drafts land in the vector. The
  // vector is declared before the hook and so outlives the lambda that writes to it.
  testsupport::ScopedHook opener(WindowOpeners::compose(), [&](const ComposeRequest& r) { windows.push_back(r); });
  // Ties the controller's wish for a draft to the compose opener. It has to come before the first
  // request, or that draft would find nobody to open it.
  UnsubscribeConfirm::attach(*k.controller);
  const Email bare = unsubscribeRow(1, "work", "news@deals.example", "inbox", UnsubscribeMethod::mailto("leave@deals.example", {}, {}));
  k.controller->request(bare, *k.store);
  // No waiting is needed, unlike with a link: the draft is opened and the phase set before request
  // returns.
  EXPECT_EQ(k.phase(bare), Phase::draftOpened("leave@deals.example"));
  // The pending draft is taken once it has been opened, so a later change of the controller does
  // not open the same draft a second time.
  EXPECT_FALSE(k.controller->draftToOpen().has_value());
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0].kind, ComposeKind::new_);
  EXPECT_EQ(windows[0].to, (std::vector<std::string>{"leave@deals.example"}));
  // A mailto without a subject gets "unsubscribe" and one without a body gets empty text. The
  // second request below shows that values in the address win over these defaults.
  EXPECT_EQ(windows[0].subject, std::optional<std::string>("unsubscribe"));
  EXPECT_EQ(windows[0].prefilledText, "");
  // The draft goes out from the account that received the mail, since that is the address on the
  // sender's list.
  EXPECT_EQ(windows[0].fromAccount, std::optional<std::string>("work"));
  EXPECT_FALSE(k.controller->recorded(bare));

  const Email full = unsubscribeRow(2, "home", "list@x.example", "inbox", UnsubscribeMethod::mailto("off@x.example", "remove me", "please"));
  k.controller->request(full, *k.store);
  ASSERT_EQ(windows.size(), 2u);
  EXPECT_EQ(windows[1].subject, std::optional<std::string>("remove me"));
  EXPECT_EQ(windows[1].prefilledText, "please");
}

TEST(UnsubscribeController, RefusesPlainHTTPAndLocalHostsBeforeSending) {
  // The app's own service: these never reach the proxy or the network.
  testsupport::StoreFixture fixture;
  auto store = fixture.make();
  UnsubscribeController controller(UnsubscribedSenderStore(), fixture.defaults);
  struct Row {
    std::string url;
    std::string sentence;
  };
  int id = 1;
  // Each row has one thing wrong. The first has an ordinary host but plain HTTP. The others use
  // HTTPS but name this machine or the local network: an IPv4 loopback address, a .local name, and
  // a bracketed IPv6 loopback address with a port.
  for (const Row& r : std::vector<Row>{
           {"http://deals.example/one-click", "Refused: the unsubscribe address is not HTTPS."},
           {"https://127.0.0.1/one-click", "Refused: the unsubscribe address points at this computer or a private network."},
           {"https://printer.local/u", "Refused: the unsubscribe address points at this computer or a private network."},
           {"https://[::1]:8443/u", "Refused: the unsubscribe address points at this computer or a private network."},
       }) {
    SCOPED_TRACE(r.url);
    // Every row has its own sender, s1 to s4, because phases are kept per sender and account. With
    // a shared address a row could pass on the phase left by the row before.
    const Email e = unsubscribeRow(id, "work", "s" + std::to_string(id) + "@x.example", "inbox", UnsubscribeMethod::oneClickPost(r.url));
    ++id;
    controller.request(e, *store);
    // Dereferencing the phase at once relies on request storing one before it returns.
    ASSERT_TRUE(testsupport::spinUntil([&] { return controller.phaseOf(e)->kind != Phase::Kind::working; }));
    EXPECT_EQ(controller.phaseOf(e), Phase::failed(r.sentence));
    // A refusal shows in the phase alone: the sender is not recorded, so the user can try again,
    // and no toast appears.
    EXPECT_FALSE(controller.recorded(e));
    EXPECT_EQ(store->toast(), "");
  }
}

TEST(UnsubscribeController, FailureSentences) {
  // The sentences are chosen from an exception pointer, the form in which a failure is caught on
  // one thread and handed to another. The parameter has the concrete error type, so that type is
  // what gets stored.
  auto of = [](const UnsubscribeError& error) { return UnsubscribeController::message(std::make_exception_ptr(error)); };
  EXPECT_EQ(of(UnsubscribeError::badStatus(404)), "The sender's server answered 404. You are probably still subscribed.");
  EXPECT_EQ(of(UnsubscribeError::transport("The network guard is unavailable")), "Network error: The network guard is unavailable");
  EXPECT_EQ(of(UnsubscribeError::mailUnavailable("No mail sender is connected")),
            "Couldn't send the unsubscribe email: No mail sender is connected");
  EXPECT_EQ(of(UnsubscribeError::notAutomatable()), "Unsubscribe failed.");
  // An exception of another type gives the general sentence, and its own text, here "boom", is not
  // shown to the user.
  EXPECT_EQ(UnsubscribeController::message(std::make_exception_ptr(std::runtime_error("boom"))), "Unsubscribe failed.");
}

TEST(UnsubscribeController, CleanUpMovesTheOthersWithUndoOnTheDemoMailbox) {
  UnsubscribeKit k;
  const Email shown = unsubscribeRow(1, "work", "news@deals.example", "inbox", UnsubscribeMethod::link("https://deals.example/u"));
  // Rows 2, 3 and 4 move, which makes the toast say 3. Row 3 matches although its address is
  // written with a name and capitals, and although it is snoozed. Row 1 is the message being read
  // and stays, and row 5 is already out of the inbox.
  k.setEmails({shown, unsubscribeRow(2, "work", "news@deals.example", "inbox"), unsubscribeRow(3, "work", "News <NEWS@deals.example>", "snoozed"),
               unsubscribeRow(4, "work", "news@deals.example", "inbox"), unsubscribeRow(5, "work", "news@deals.example", "archive")});
  k.store->setBox("inbox");
  k.store->setSelId(2);
  k.controller->cleanUp(shown, "trash", *k.store);
  EXPECT_EQ(k.store->toast(), "Moved 3 to Trash");
  for (const Email& e : k.store->state().emails)
    EXPECT_EQ(e.folder, e.id == 1 ? "inbox" : e.id == 5 ? "archive" : "trash") << e.id;
  // The selected message moved: the first visible one is selected.
  EXPECT_EQ(k.store->state().selId, std::optional<int64_t>(1));
  k.store->undo();
  // Undo puts each message back in the folder it came from, not all of them in the inbox: the
  // element at index 2 is row 3, which returns to snoozed.
  EXPECT_EQ(k.store->state().emails[1].folder, "inbox");
  EXPECT_EQ(k.store->state().emails[2].folder, "snoozed");
  EXPECT_EQ(k.store->state().emails[3].folder, "inbox");

  // One left: "Archived 1"; none left: nothing, no toast.
  k.setEmails({shown, unsubscribeRow(2, "work", "news@deals.example", "inbox")});
  k.controller->cleanUp(shown, "archive", *k.store);
  EXPECT_EQ(k.store->toast(), "Archived 1");
  k.store->undo();
  k.setEmails({shown});
  // Toasts from the steps above may still be in the queue, so the test compares its length before
  // and after instead of expecting it to be empty.
  const auto toasts = k.store->state().toastQueue.entries.size();
  k.controller->cleanUp(shown, "archive", *k.store);
  EXPECT_EQ(k.store->state().toastQueue.entries.size(), toasts);
}

TEST(UnsubscribeController, LegacyListMovesIntoTheAccountsOnlyWithAFile) {
  UnsubscribeKit k;
  k.fixture.defaults.set(UnsubscribedSenderStore::legacyKey, R"(["News <news@deals.example>"])");
  // The kit's store has no file. If the old list were dropped now, its senders would be known only
  // until the process ends, so the key must stay in the defaults.
  k.controller->migrateLegacy({"work"});
  EXPECT_TRUE(k.controller->store().entries.empty());  // memory only: the list stays
  EXPECT_TRUE(k.fixture.defaults.contains(UnsubscribedSenderStore::legacyKey));
}

// ---- the reader's bar ----

/// A one-click client that holds its request until the test lets it go (fault injection: the
/// real POST is in the peer test).
struct HeldClient final : zarodido::UnsubscribeHTTPClient {
  // Guards go, which the test's thread sets while a pool thread waits on it.
  std::mutex lock;
  std::condition_variable released;
  bool go = false;
  int status = 200;
  int send(const zarodido::http::Request&) override {
    std::unique_lock guard(lock);
    // The condition is checked before sleeping, so a release that comes before the request is not
    // lost. Since go is never set back, later requests pass straight through. The call blocks its
    // thread, so it must not run on the thread that is to call release.
    released.wait(guard, [&] { return go; });
    return status;
  }
  void release() {
    std::lock_guard guard(lock);
    go = true;
    released.notify_all();
  }
};

// Gives null when there is no such child, which the tests use to check that a part of the bar is
// absent.
template <class W> W* findIn(QWidget& root, const QString& name) { return root.findChild<W*>(name); }

// The bar is given no controller when it is made; it finds this one through the current hook,
// which is therefore set up before any bar. The bar is declared last so that it is destroyed
// before the controller, the client and the store.
struct BarKit {
  testsupport::StoreFixture fixture;
  std::unique_ptr<AppStore> store = fixture.make();
  std::shared_ptr<HeldClient> client = std::make_shared<HeldClient>();
  std::vector<std::string> opened;
  // Each service made shares the one held client, so a single release frees whatever request is
  // waiting.
  UnsubscribeController controller{UnsubscribedSenderStore(), fixture.defaults,
                                   [this] { return zarodido::UnsubscribeService{client}; },
                                   [this](const std::string& url) { opened.push_back(url); }};
  testsupport::ScopedHook<UnsubscribeController*> current{UnsubscribeController::current(), &controller};
  std::unique_ptr<UnsubscribeBar> bar;

  // The order matters. A test that stops early may leave a request held, and waiting for the pool
  // would then hang, so the client is released first. Results that the finished work has queued
  // are delivered last, while the controller and the store still exist.
  ~BarKit() {
    client->release();
    enginePool().waitForDone();
    QCoreApplication::processEvents();
  }
  void show(const Email& e) {
    // The result may be null, when there is nothing to show. The bar has no parent widget, so the
    // kit owns it. The new bar is built before reset deletes the old one, so for a moment both
    // exist.
    bar.reset(UnsubscribeBar::forReader(*store, e, nullptr));
    if (bar) bar->show();
    flush();
  }
  static void flush() {
    QCoreApplication::processEvents();
  }
  // Handles pending events first, so that a change of phase has reached the widgets. No banner
  // gives an empty string. The bar itself must exist.
  QString bannerText() {
    flush();
    auto* banner = findIn<QWidget>(*bar, "unsubscribe.banner");
    return banner ? banner->accessibleName() : QString();
  }
  // Lists the names in child order, so the expected lists also fix the order of the buttons. It
  // does not handle events itself; the tests call bannerText first.
  QStringList actions() {
    QStringList ids;
    for (auto* b : bar->findChildren<QAbstractButton*>())
      if (b->objectName().startsWith("unsubscribe.action.")) ids << b->objectName();
    return ids;
  }
  QAbstractButton* button(const QString& name) { return findIn<QAbstractButton>(*bar, name); }
  void setEmails(std::vector<Email> emails) {
    AppStateTestAccess::edit(*store, [&](AppState& s) { s.emails = std::move(emails); }, AppFields::Emails);
  }
};

TEST(UnsubscribeBar, NoMethodAndNoRecordShowsNoBar) {
  BarKit k;
  k.show(unsubscribeRow(9, "work", "a@b.example", "inbox"));
  EXPECT_EQ(k.bar, nullptr);
}

TEST(UnsubscribeBar, OneClickRunsThenOffersTheCleanUp) {
  BarKit k;
  const Email e = unsubscribeRow(1, "work", "news@deals.example", "inbox", UnsubscribeMethod::oneClickPost("https://deals.example/u"));
  // Row 2 is the one other message of this sender, which puts the 1 in the archive button's name
  // and in the "Moved 1 to Trash" toast below.
  k.setEmails({e, unsubscribeRow(2, "work", "news@deals.example", "inbox")});
  k.show(e);
  ASSERT_NE(k.bar, nullptr);
  EXPECT_EQ(k.button("reader.unsubscribe")->accessibleName(), "Unsubscribe from Deals Weekly");
  EXPECT_EQ(k.button("reader.unsubscribe")->toolTip(), "Unsubscribe from this sender");
  EXPECT_EQ(findIn<QLabel>(*k.bar, "unsubscribe.linkOnly"), nullptr);
  // The held client keeps the request open, so the working state can be checked without racing
  // against the answer.
  k.button("reader.unsubscribe")->click();
  k.flush();
  // Working: the spinner row, the button disabled, no banner.
  EXPECT_NE(findIn<QWidget>(*k.bar, "unsubscribe.working"), nullptr);
  EXPECT_FALSE(k.button("reader.unsubscribe")->isEnabled());
  EXPECT_EQ(k.bannerText(), "");
  k.client->release();
  ASSERT_TRUE(testsupport::spinUntil([&] { return k.controller.phaseOf(e) != Phase::working(); }));
  EXPECT_EQ(k.bannerText(), "You're unsubscribed from Deals Weekly.");
  EXPECT_EQ(k.actions(), (QStringList{"unsubscribe.action.archiveThe1ExistingEmailFromThisSender",
                                      "unsubscribe.action.deleteThem", "unsubscribe.action.done"}));
  EXPECT_NE(findIn<QWidget>(*k.bar, "unsubscribe.done"), nullptr);
  EXPECT_EQ(k.store->toast(), "Unsubscribed from Deals Weekly");
  k.button("unsubscribe.action.deleteThem")->click();
  EXPECT_EQ(k.store->toast(), "Moved 1 to Trash");
  // Done clears the phase, which closes the banner, but leaves the record. That is why the mark
  // still shows on the next message.
  k.button("unsubscribe.action.done")->click();
  EXPECT_EQ(k.bannerText(), "");
  EXPECT_FALSE(k.controller.phaseOf(e).has_value());
  // The mark stays on the sender's message without a method.
  k.show(unsubscribeRow(7, "work", "news@deals.example", "inbox"));
  // Compare the first bar test: a message without a method normally gets no bar, but a recorded
  // sender is reason enough to show one.
  ASSERT_NE(k.bar, nullptr);
  EXPECT_NE(findIn<QWidget>(*k.bar, "unsubscribe.done"), nullptr);
}

TEST(UnsubscribeBar, ManualStepsAndFailuresEachHaveTheirBanner) {
  BarKit k;
  struct Row {
    UnsubscribeMethod method;
    QString banner;
    QStringList actions;
  };
  int id = 1;
  for (const Row& r : std::vector<Row>{
           {UnsubscribeMethod::mailto("leave@deals.example", {}, {}),
            "We opened a draft to leave@deals.example. Nothing has been sent yet. Send it to finish unsubscribing.",
            {"unsubscribe.action.iSentIt", "unsubscribe.action.dismiss"}},
           {UnsubscribeMethod::link("https://deals.example/u"),
            "Opened the sender's page in your browser. This is not a one-click unsubscribe, so we can't tell whether it worked.",
            {"unsubscribe.action.iFinishedUnsubscribing", "unsubscribe.action.dismiss"}},
           {UnsubscribeMethod::oneClickPost("http://deals.example/u"), "Refused: the unsubscribe address is not HTTPS.",
            {"unsubscribe.action.dismiss"}},
       }) {
    SCOPED_TRACE(r.banner.toStdString());
    // A new sender for each row keeps the phase and record of one case out of the next.
    const Email e = unsubscribeRow(id, "work", "s" + std::to_string(id) + "@deals.example", "inbox", r.method);
    ++id;
    k.show(e);
    // The note that this is only a link shows before any click, and just for the link row.
    EXPECT_EQ(findIn<QLabel>(*k.bar, "unsubscribe.linkOnly") != nullptr, r.method.asLink() != nullptr);
    k.button("reader.unsubscribe")->click();
    // The one-click row also gets here without a release: it is refused for its plain HTTP address
    // before the held client is asked.
    ASSERT_TRUE(testsupport::spinUntil([&] { return k.controller.phaseOf(e) != Phase::working(); }));
    EXPECT_EQ(k.bannerText(), r.banner);
    EXPECT_EQ(k.actions(), r.actions);
    // Dismissing closes the banner; the button is back and the sender not recorded.
    k.button("unsubscribe.action.dismiss")->click();
    EXPECT_EQ(k.bannerText(), "");
    EXPECT_TRUE(k.button("reader.unsubscribe")->isEnabled());
    EXPECT_FALSE(k.controller.recorded(e));
  }
  // "I finished unsubscribing" records the sender: the mark replaces the button and the note.
  const Email link = unsubscribeRow(50, "work", "page@deals.example", "inbox", UnsubscribeMethod::link("https://deals.example/p"));
  k.show(link);
  k.button("reader.unsubscribe")->click();
  ASSERT_TRUE(testsupport::spinUntil([&] { return k.controller.phaseOf(link) == Phase::browserOpened(); }));
  k.flush();
  k.button("unsubscribe.action.iFinishedUnsubscribing")->click();
  EXPECT_EQ(k.bannerText(), "You're unsubscribed from Deals Weekly.");
  // The list holds no other mail from this sender, so there is nothing to archive or delete and
  // Done stands alone.
  EXPECT_EQ(k.actions(), QStringList{"unsubscribe.action.done"});
  EXPECT_NE(findIn<QWidget>(*k.bar, "unsubscribe.done"), nullptr);
  EXPECT_EQ(k.button("reader.unsubscribe"), nullptr);
  EXPECT_EQ(findIn<QLabel>(*k.bar, "unsubscribe.linkOnly"), nullptr);
  // One page from the link row in the loop and one from here. The mailto opened a draft and the
  // refused address opened nothing.
  EXPECT_EQ(k.opened.size(), 2u);
}

TEST(UnsubscribeRows, RecordingASenderRepaintsItsRowsInTheListAndNoOthers) {
  testsupport::StoreFixture fixture;
  auto store = fixture.make();
  // Waits for the mailbox that the store starts with, so that its arrival cannot replace the rows
  // put in below.
  ASSERT_TRUE(testsupport::spinUntil([&] { return !store->state().emails.empty(); }));
  // The app's wiring: the services make the controller and give the list its answer.
  TicketsAndUnsubscribeServices services(fixture.defaults);
  services.start(*store);
  UnsubscribeController* controller = UnsubscribeController::current();
  ASSERT_NE(controller, nullptr);
  const Email offer = unsubscribeRow(1, "work", "news@deals.example", "inbox", UnsubscribeMethod::link("https://deals.example/u"));
  AppStateTestAccess::edit(
      *store,
      [&](AppState& s) {
        s.emails = {offer, unsubscribeRow(2, "work", "other@deals.example", "inbox"), unsubscribeRow(3, "home", "news@deals.example", "inbox"),
                    unsubscribeRow(4, "work", "Deals <NEWS@deals.example>", "inbox"), unsubscribeRow(5, "work", "news@deals.example", "inbox")};
      },
      AppFields::Emails);
  store->setBox("inbox");
  MessageListModel model(*store);
  ASSERT_EQ(model.rowCount(), 5);
  // Attached after the model has been filled, so only later changes are counted.
  QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
  const auto repainted = [&] {
    std::set<int64_t> ids;
    for (const auto& change : changes) {
      // Naming exactly this role lets a view leave the rest of the row alone; a change without
      // roles would mean that everything may differ.
      EXPECT_EQ(change.at(2).value<QList<int>>(), QList<int>{MessageListModel::UnsubscribedRole});
      const int first = change.at(0).toModelIndex().row();
      const int last = change.at(1).toModelIndex().row();
      // A change covers an inclusive range, so rows 4 and 5 may arrive as one signal or as two.
      // Collecting ids makes the check independent of that grouping.
      for (int r = first; r <= last; ++r) ids.insert(model.email(r).id);
    }
    // Emptied on each call, so every answer covers just the changes since the one before.
    changes.clear();
    return ids;
  };

  controller->confirmFinishedOnPage(offer, nullptr);
  // The sender's rows in this account, however the address is written; not the other account's.
  EXPECT_EQ(repainted(), (std::set<int64_t>{1, 4, 5}));
  for (int r = 0; r < model.rowCount(); ++r) {
    const int64_t id = model.email(r).id;
    EXPECT_EQ(model.data(model.index(r), MessageListModel::UnsubscribedRole).toBool(), id == 1 || id == 4 || id == 5)
        << id;
  }
  // A change that leaves every row's answer as it was repaints nothing.
  controller->confirmFinishedOnPage(offer, nullptr);
  EXPECT_TRUE(repainted().empty());
  controller->confirmFinishedOnPage(unsubscribeRow(3, "home", "news@deals.example", "inbox"), nullptr);
  EXPECT_EQ(repainted(), std::set<int64_t>{3});
}

// The first run: the app starts with its engine and data folder and no account (never on the demo
// mailbox), the user adds the first account and unsubscribes at once. The record is in the data
// folder's file from that moment, so a restart (a record read from the file) still knows the
// sender.
TEST(UnsubscribeRecord, TheFirstRunsUnsubscribeIsWrittenToTheDataFolderAtOnce) {
  namespace fs = std::filesystem;
  // The process id keeps test processes that run at the same time apart. The folder is removed
  // first in case an earlier process with the same id left one behind.
  const fs::path dataDir = fs::temp_directory_path() / ("unsub-first-run-" + std::to_string(::getpid()));
  fs::remove_all(dataDir);
  fs::create_directories(dataDir);
  LaunchOptions options;
  options.dataDir = dataDir.string();
  options.isolated = true;
  testsupport::StoreFixture fixture(options);
  auto engine = std::make_shared<InMemoryMailEngine>(InMemoryMailEngine::Contents{});
  EngineBridge::Parts parts;
  parts.engine = engine;
  // The adapter has to wrap the same engine that the bridge holds, or the account added later
  // would not show up in the store.
  parts.adapter = std::make_shared<zarodido::DefaultAppModelAdapter>(
      engine, zarodido::EngineStoreAdapter("en_US", zarodido::TimeZone::utc()));
  parts.dataDir = dataDir;
  auto bridge = std::make_shared<EngineBridge>(std::move(parts));
  // Must be set before the store is made, since the store gets its bridge through this hook.
  fixture.environment.makeBridge = [bridge](const LaunchOptions&) { return bridge; };
  auto store = fixture.make();
  // An empty account list alone proves nothing, as it is also empty before the engine has
  // answered. Waiting for engineAccountsSeen gives the two checks below their meaning.
  ASSERT_TRUE(testsupport::spinUntil([&] { return store->bridge() != nullptr && store->state().engineAccountsSeen; }));
  EXPECT_FALSE(store->state().isDemo) << "no account yet, and no demo mailbox either";
  EXPECT_TRUE(store->state().accounts.empty());
  TicketsAndUnsubscribeServices services(fixture.defaults);
  services.start(*store);
  UnsubscribeController* controller = UnsubscribeController::current();

  zarodido::AddAccountRequest request;
  request.displayName = "Me";
  request.email = "me@example.test";
  request.username = "me@example.test";
  request.providerKey = "custom";
  (void)engine->addAccount(request);
  ASSERT_TRUE(testsupport::spinUntil([&] {
    // Reloads are timed by the virtual clock, which stands still unless the test moves it, so each
    // turn of the wait pushes it on a little.
    fixture.clock.advance(0.2);
    return !store->state().accounts.empty();
  }));
  // The key is read back from the store because the request above does not set one.
  const std::string account = store->state().accounts.front().key;
  const fs::path file = dataDir / UnsubscribedSenderStore::fileName;
  EXPECT_EQ(controller->store().fileURL, std::optional<fs::path>(file));
  controller->confirmFinishedOnPage(unsubscribeRow(2, account, "Deals <news@deals.example>", "inbox"), nullptr);
  ASSERT_TRUE(fs::exists(file)) << "written at once";
  // A second store built from the path alone shares no memory with the controller's, so finding
  // the sender proves that it is in the file. The lookup uses the bare address although the row
  // carried a display name.
  const UnsubscribedSenderStore restarted(file);
  EXPECT_TRUE(restarted.contains(account, "news@deals.example"));
  store.reset();
  fs::remove_all(dataDir);
}

} // namespace
} // namespace brisvane
