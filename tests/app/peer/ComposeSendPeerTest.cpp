// Writing mail end to end over a real engine, Dovecot and the SMTP test server: a compose window
// sends with a 5 s undo window (the app's and the engine's clocks are virtual), Undo withdraws it
// — the draft reopens and the SMTP server holds nothing — and sending the reopened draft again
// makes one delivery and one copy in the account's Sent folder; the window closes only when the
// engine reports the send. A reply from the reader's quick reply goes the same way.

#include "Bridge/EngineBridge.h"
#include "Bridge/EngineCache.h"
#include "Compose/ComposeRecovery.h"
#include "Compose/ComposerView.h"
#include "Engine/DefaultAppModelAdapter.h"
#include "Engine/EngineStoreAdapter.h"
#include "Operations/Operations.h"
#include "RichText/RichTextEditor.h"
#include "app/peer/BridgeOverHarness.h"
#include "app/support/AppTestSupport.h"
#include "app/support/ScopedHook.h"
#include "support/EngineOutboxPeer.h"

#include <QTextCursor>

#include <gtest/gtest.h>

#include <unistd.h>

namespace brisvane {
namespace {
using namespace zarodido;
using namespace zarodido::testsupport;
using brisvane::testsupport::bridgeOver;
using brisvane::testsupport::spinUntil;
using brisvane::testsupport::StoreFixture;

class ComposeSendPeerTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { servers_ = new EngineServers(3); }
  static void TearDownTestSuite() {
    delete servers_;
    servers_ = nullptr;
  }


  /// The messages the SMTP server took whose text holds `marker`.
  static std::vector<std::string> delivered(const std::string& marker) {
    std::vector<std::string> found;
    for (const auto& message : servers_->smtp().receivedMessages())
      if (message.find(marker) != std::string::npos) found.push_back(message);
    return found;
  }
  /// UIDs of the user's Sent folder's messages with that subject (as Dovecot has them).
  static std::size_t sentCopies(const std::string& user, const std::string& subject) {
    return servers_->dovecot().countWithSubject(user, "Sent", subject);
  }

  static EngineServers* servers_;

  /// The app on a real engine for one user: the account synced, the send undo window 5 s,
  /// crash recovery in a private folder, and reopened drafts collected.
  struct App {
    explicit App(const std::string& user)
        : peer(*servers_, user),
          folder(std::filesystem::temp_directory_path() / ("brisvane-compose-peer-" + user + "-" + std::to_string(::getpid()))) {
      peer.start();
      std::filesystem::remove_all(folder);
      LaunchOptions options;
      options.dataDir = folder;
      options.isolated = true;
      fixture = std::make_unique<StoreFixture>(options);
      fixture->settings->setUndoSendSeconds(5);
      auto bridge = bridgeOver(peer.harness);
      fixture->environment.makeBridge = [bridge](const LaunchOptions&) { return bridge; };
      store = fixture->make();
      ComposeRecovery::install(std::make_unique<ComposeRecovery>(folder / "ComposeRecovery", fixture->clock));
    }
    ~App() {
      ComposeRecovery::install(nullptr);
      store.reset();
      peer.harness.engine->stop();
      std::filesystem::remove_all(folder);
    }
    bool ready() {
      return spinUntil([&] { return !store->state().isDemo && !store->engineCache().summaries.empty(); });
    }
    /// The engine holds a send (not only the draft's save) for the account.
    bool heldSend() {
      for (const auto& item : peer.harness.store->items(peer.account))
        if (item.sendPhase) return true;
      return false;
    }
    OutboxPeer peer;
    std::filesystem::path folder;
    std::unique_ptr<StoreFixture> fixture;
    std::unique_ptr<AppStore> store;
    std::vector<ComposeRequest> reopened;
    brisvane::testsupport::ScopedHook<std::function<void(const ComposeRequest&)>> opener{
        WindowOpeners::compose(), [this](const ComposeRequest& request) { reopened.push_back(request); }};
  };
};

EngineServers* ComposeSendPeerTest::servers_ = nullptr;

TEST_F(ComposeSendPeerTest, SendUndoThenSendAgainDeliversOnceWithASentCopy) {
  App app("u1");
  ASSERT_TRUE(app.ready());
  auto& peer = app.peer;
  auto& fixture = *app.fixture;
  auto& store = app.store;
  auto& reopened = app.reopened;
  auto heldSend = [&] { return app.heldSend(); };
  const std::string subject = "Peer plan " + std::to_string(::getpid());
  auto openAndSend = [&](const ComposeRequest& request, QWidget& host) {
    auto* view = new ComposerView(request, *store, [] {}, &host);
    view->setHostWindow(&host);
    host.show();
    if (view->draft().cmp().list(RecipientField::to).empty()) view->draft().addRecipient(RecipientField::to, "u2@example.test");
    view->setSubject(QString::fromStdString(subject));
    if (view->draft().cmp().body.find("Lunch at noon") == std::string::npos) {
      QTextCursor cursor(view->editor()->document());
      cursor.insertText("Lunch at noon?");
    }
    QCoreApplication::processEvents();
    view->sendNow();
    return view;
  };

  // Send, then Undo within the window: the draft comes back, nothing reaches the SMTP server.
  {
    ComposeRequest request;
    request.fromAddress = "u1@example.test";
    QWidget host;
    openAndSend(request, host);
    ASSERT_FALSE(host.isVisible()) << store->toast();
    ASSERT_TRUE(spinUntil(heldSend));
    store->undo();
    ASSERT_TRUE(spinUntil([&] { return !reopened.empty(); })) << store->toast();
    peer.settle();
    EXPECT_TRUE(delivered(subject).empty()) << "an undone send never reaches the server";
    ASSERT_TRUE(spinUntil([&] { return !host.isVisible(); }));
  }
  ASSERT_EQ(reopened.size(), 1u);
  EXPECT_EQ(reopened[0].subject, std::optional<std::string>(subject));

  // Sending the reopened draft: one delivery, one Sent copy, and the window closes on the report.
  QWidget host;
  auto* view = openAndSend(reopened[0], host);
  ASSERT_FALSE(host.isVisible()) << store->toast();
  ASSERT_TRUE(spinUntil(heldSend));
  const bool settled = spinUntil([&] {
    peer.settle();
    fixture.clock.advance(0.5);
    return !store->operations().sendInFlight(view->draft().requestID);
  });
  std::string items;
  for (const auto& item : peer.harness.store->items(peer.account))
    items += std::string(toString(item.state)) + "/" + (item.sendPhase ? std::string(toString(*item.sendPhase)) : "-") + " ";
  ASSERT_TRUE(settled) << "delivered " << delivered(subject).size() << ", outbox: " << items << ", toast: " << store->toast();
  EXPECT_EQ(delivered(subject).size(), 1u);
  EXPECT_EQ(sentCopies("u1", subject), 1u);
}

TEST_F(ComposeSendPeerTest, AQuickReplyUndoesAndSendsTheSameWay) {
  const std::string marker = std::to_string(::getpid());
  servers_->deliver("u3", plainMessage("Lunch question " + marker, "lunch-" + marker + "@example.test"));
  App app("u3");
  ASSERT_TRUE(app.ready());
  auto& store = app.store;
  ASSERT_TRUE(spinUntil([&] {
    app.fixture->clock.advance(0.2);
    for (const auto& e : store->visible())
      if (e.subject == "Lunch question " + marker) {
        store->open(e);
        return true;
      }
    return false;
  }));
  const std::string subject = "Re: Lunch question " + marker;
  ASSERT_TRUE(store->operations().quickReply("Ann", "ann@example.test", subject, "Noon works.", {}));
  ASSERT_TRUE(spinUntil([&] { return app.heldSend(); }));
  store->undo();
  ASSERT_TRUE(spinUntil([&] { return !app.reopened.empty(); })) << store->toast();
  app.peer.settle();
  EXPECT_TRUE(delivered(subject).empty());

  ASSERT_TRUE(store->operations().quickReply("Ann", "ann@example.test", subject, "Noon works.", {}));
  ASSERT_TRUE(spinUntil([&] { return app.heldSend(); }));
  ASSERT_TRUE(spinUntil([&] {
    app.peer.settle();
    return !delivered(subject).empty();
  }));
  const auto messages = delivered(subject);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("In-Reply-To: <lunch-" + marker + "@example.test>"), std::string::npos) << messages[0];
  EXPECT_NE(messages[0].find("Noon works."), std::string::npos);
  EXPECT_EQ(sentCopies("u3", subject), 1u);
}

TEST_F(ComposeSendPeerTest, ReplyReplyAllAndForwardAreAddressedAndThreaded) {
  const std::string marker = std::to_string(::getpid());
  servers_->deliver("u2", "From: Ann <ann@example.test>\r\nTo: u2@example.test, Bob <bob@example.test>\r\n"
                          "Cc: carl@example.test\r\nSubject: Offsite " + marker + "\r\nMessage-ID: <offsite-" + marker +
                          "@example.test>\r\nDate: Tue, 5 Mar 2024 10:00:00 +0000\r\n\r\nShall we meet on Friday?\r\n");
  App app("u2");
  ASSERT_TRUE(app.ready());
  app.fixture->settings->setUndoSendSeconds(0);
  auto& store = app.store;
  std::optional<Email> row;
  ASSERT_TRUE(spinUntil([&] {
    app.fixture->clock.advance(0.2);
    for (const auto& e : store->visible())
      if (e.subject == "Offsite " + marker) row = e;
    return row.has_value();
  }));
  store->open(*row);
  ASSERT_TRUE(spinUntil([&] {
    app.fixture->clock.advance(0.2);
    for (const auto& e : store->state().emails)
      if (e.id == row->id && !e.thread.empty()) return true;
    return false;
  }));

  struct Case {
    ComposeKind kind;
    std::vector<std::string> to;
    std::vector<std::string> cc;
    const char* subjectStart;
  } cases[] = {
      {ComposeKind::reply, {"ann@example.test"}, {}, "Re: "},
      // Reply all answers the sender; every other recipient but the user is copied.
      {ComposeKind::replyAll, {"ann@example.test"}, {"bob@example.test", "carl@example.test"}, "Re: "},
      {ComposeKind::forward, {}, {}, "Fwd: "},
  };
  int sent = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    ComposeRequest request;
    request.kind = c.kind;
    request.emailID = std::to_string(row->id);
    QWidget host;
    auto* view = new ComposerView(request, *store, [] {}, &host);
    view->setHostWindow(&host);
    host.show();
    auto emails = [&](RecipientField field) {
      std::vector<std::string> out;
      for (const auto& r : view->draft().cmp().list(field)) out.push_back(r.email);
      return out;
    };
    EXPECT_EQ(emails(RecipientField::to), c.to);
    EXPECT_EQ(emails(RecipientField::cc), c.cc) << "the user's own address stays out";
    EXPECT_EQ(view->draft().cmp().subject.rfind(c.subjectStart, 0), 0u) << view->draft().cmp().subject;
    if (c.kind == ComposeKind::forward) view->draft().addRecipient(RecipientField::to, "dan@example.test");
    const std::string subject = view->draft().cmp().subject;
    QTextCursor cursor(view->editor()->document());
    cursor.insertText(QString::fromStdString("Answer " + std::to_string(sent) + " " + marker));
    view->sendNow();
    ASSERT_FALSE(host.isVisible()) << store->toast();
    ++sent;
    ASSERT_TRUE(spinUntil([&] {
      app.peer.settle();
      app.fixture->clock.advance(0.5);
      return !store->operations().sendInFlight(view->draft().requestID);
    }));
    const auto messages = delivered("Answer " + std::to_string(sent - 1) + " " + marker);
    ASSERT_EQ(messages.size(), 1u);
    if (c.kind != ComposeKind::forward) {
      EXPECT_NE(messages[0].find("In-Reply-To: <offsite-" + marker + "@example.test>"), std::string::npos) << messages[0];
    } else {
      EXPECT_NE(messages[0].find("Shall we meet on Friday?"), std::string::npos) << "the forwarded text goes along";
    }
    EXPECT_EQ(sentCopies("u2", subject), static_cast<std::size_t>(c.kind == ComposeKind::reply ? 1 : c.kind == ComposeKind::replyAll ? 2 : 1));
  }
}

} // namespace
} // namespace brisvane
