// Writing mail end to end over a real engine, Dovecot and the SMTP test server: a compose window
// sends with a 5 s undo window (the app's and the engine's clocks are virtual), Undo withdraws it
// — the draft reopens and the SMTP server holds nothing — and sending the reopened draft again
// makes one delivery and one copy in the account's Sent folder; the window closes only when the
// engine reports the send. A reply from the reader's quick reply goes the same way. What the SMTP
// server takes is what the composer showed: a reply, reply-all or forward of an older message of
// a conversation answers that message, from the address it was sent to (an alias too), and reply
// all to the user's own answer from an alias answers the other party from that alias; an alias
// goes out with the account as Sender and envelope unless the account lets the alias be the
// envelope; a renamed account's name is the From name. Every legal message can be answered: a
// reply to an id as long as a Message-ID line allows folds it onto a line of its own, and one to a
// UTF-8 id goes to a server without SMTPUTF8 without that id.

#include "Bridge/EngineBridge.h"
#include "Bridge/EngineCache.h"
#include "Compose/ComposeRecovery.h"
#include "Compose/ComposerView.h"
#include "Engine/DefaultAppModelAdapter.h"
#include "Engine/EngineStoreAdapter.h"
#include "MIME/MIMEHeaderCodec.h"
#include "Operations/AliasStore.h"
#include "Operations/Operations.h"
#include "RichText/RichTextEditor.h"
#include "app/peer/BridgeOverHarness.h"
#include "Shell/AccountEdits.h"
#include "app/peer/ComposerSend.h"
#include "app/support/AppTestSupport.h"
#include "app/support/ScopedHook.h"
#include "support/EngineOutboxPeer.h"

#include <QTextCursor>

#include <gtest/gtest.h>

#include <functional>

#include <unistd.h>

namespace brisvane {
namespace {
using namespace zarodido;
using namespace zarodido::testsupport;
using brisvane::testsupport::bridgeOver;
using brisvane::testsupport::headerValue;
using brisvane::testsupport::spinUntil;
using brisvane::testsupport::StoreFixture;

class ComposeSendPeerTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { servers_ = new EngineServers(9); }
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
  /// The envelope sender (MAIL FROM) and the text of each message the SMTP server took whose text
  /// holds `marker`.
  static std::vector<std::pair<std::string, std::string>> deliveredWithSender(const std::string& marker) {
    std::vector<std::pair<std::string, std::string>> found;
    for (const auto& entry : servers_->smtp().transcript()) {
      if (entry.at("cmd") != "DATA") continue;
      const auto bytes = base64::decode(entry.at("data").get<std::string>());
      if (!bytes) continue;
      std::string text(bytes->begin(), bytes->end());
      if (text.find(marker) != std::string::npos) found.emplace_back(entry.at("sender").get<std::string>(), std::move(text));
    }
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
    /// `smtpPort`, when given, is the outgoing server the account sends through.
    explicit App(const std::string& user, std::optional<uint16_t> smtpPort = std::nullopt)
        : peer(*servers_, user),
          folder(std::filesystem::temp_directory_path() / ("brisvane-compose-peer-" + user + "-" + std::to_string(::getpid()))) {
      peer.start([smtpPort](AddAccountRequest& request) {
        if (smtpPort) request.smtp.port = *smtpPort;
      });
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
    /// The inbox's row that `matches` takes, once the inbox shows it.
    std::optional<Email> awaitRow(const std::function<bool(const Email&)>& matches) {
      std::optional<Email> row;
      spinUntil([&] {
        fixture->clock.advance(0.2);
        for (const auto& e : store->visible())
          if (matches(e)) row = e;
        return row.has_value();
      });
      return row;
    }
    /// Opens the row and waits until it shows its messages (what a reply is built from).
    bool openThread(const Email& row) {
      store->open(row);
      return spinUntil([&] {
        fixture->clock.advance(0.2);
        for (const auto& e : store->state().emails)
          if (e.id == row.id && !e.thread.empty()) return true;
        return false;
      });
    }
    bool ready() { return testsupport::engineReady(*store); }
    /// The engine holds a send (not only the draft's save) for the account.
    bool heldSend() {
      for (const auto& item : peer.harness.store->items(peer.account))
        if (item.sendPhase) return true;
      return false;
    }
    /// Opens a composer for the request, adds the recipient `to` when given, types `text` and
    /// sends at once; `shown` gets what the composer showed before the typing. True when the
    /// engine reported the send.
    bool send(const ComposeRequest& request, const std::string& text, QWidget& host,
              const std::optional<std::string>& to = std::nullopt, ComposerState* shown = nullptr) {
      return brisvane::testsupport::sendFromComposer(*store, request, text, host, to, shown, [this] {
        peer.settle();
        fixture->clock.advance(0.5);
      });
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
  const std::optional<Email> row = app.awaitRow([&](const Email& e) { return e.subject == "Lunch question " + marker; });
  ASSERT_TRUE(row);
  store->open(*row);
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
  const std::optional<Email> row = app.awaitRow([&](const Email& e) { return e.subject == "Offsite " + marker; });
  ASSERT_TRUE(row);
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

/// The bare addresses of an address header's value, in order.
std::vector<std::string> addressesOf(const std::string& value) {
  std::vector<std::string> out;
  for (const auto& address : MIMEHeaderCodec::parseAddressList(value)) out.push_back(address.email);
  return out;
}

TEST_F(ComposeSendPeerTest, ReplyReplyAllAndForwardOfAnOlderMessageInAConversationUseThatMessage) {
  const std::string marker = std::to_string(::getpid());
  const std::string id1 = "trip1-" + marker + "@example.test", id2 = "trip2-" + marker + "@example.test",
                    id3 = "trip3-" + marker + "@example.test";
  servers_->deliver("u4", "From: Ann <ann@example.test>\r\nTo: u4@example.test\r\nCc: carl@example.test\r\n"
                          "Subject: Trip " + marker + "\r\nMessage-ID: <" + id1 + ">\r\n"
                          "Date: Tue, 5 Mar 2024 10:00:00 +0000\r\n\r\nFirst: which dates suit you?\r\n");
  servers_->deliver("u4", "From: Bob <bob@example.test>\r\nTo: u4@example.test, ann@example.test\r\n"
                          "Cc: dan@example.test\r\nSubject: Re: Trip " + marker + "\r\nMessage-ID: <" + id2 + ">\r\n"
                          "In-Reply-To: <" + id1 + ">\r\nReferences: <" + id1 + ">\r\n"
                          "Date: Tue, 5 Mar 2024 11:00:00 +0000\r\n\r\nSecond: March works for me.\r\n");
  servers_->deliver("u4", "From: Carl <carl@example.test>\r\nTo: u4@example.test, ann@example.test\r\n"
                          "Subject: Re: Trip " + marker + "\r\nMessage-ID: <" + id3 + ">\r\n"
                          "In-Reply-To: <" + id2 + ">\r\nReferences: <" + id1 + "> <" + id2 + ">\r\n"
                          "Date: Tue, 5 Mar 2024 12:00:00 +0000\r\n\r\nThird: tickets are booked.\r\n");
  App app("u4");
  ASSERT_TRUE(app.ready());
  app.fixture->settings->setUndoSendSeconds(0);
  auto& store = app.store;
  const std::optional<Email> row =
      app.awaitRow([&](const Email& e) { return e.subject.find("Trip " + marker) != std::string::npos; });
  ASSERT_TRUE(row);
  store->open(*row);
  std::vector<ThreadMsg> thread;
  ASSERT_TRUE(spinUntil([&] {
    app.fixture->clock.advance(0.2);
    for (const auto& e : store->state().emails)
      if (e.id == row->id) thread = e.thread;
    return thread.size() == 3;
  })) << thread.size();
  auto indexOf = [&](const std::string& sender) -> int64_t {
    for (std::size_t i = 0; i < thread.size(); ++i)
      if (thread[i].email == sender) return static_cast<int64_t>(i);
    ADD_FAILURE() << "no message from " << sender;
    return 0;
  };

  struct Case {
    ComposeKind kind;
    std::string answered;  // the sender of the message picked in the conversation
    std::string to;        // who a reply goes to
    std::string inReplyTo; // "" for a forward
    std::string references;
    std::string quoted;    // that message's text, in the quote or the forwarded text
  } cases[] = {
      {ComposeKind::reply, "ann@example.test", "ann@example.test", id1, "<" + id1 + ">", "First: which dates suit you?"},
      {ComposeKind::replyAll, "ann@example.test", "ann@example.test", id1, "<" + id1 + ">", "First: which dates suit you?"},
      {ComposeKind::reply, "bob@example.test", "bob@example.test", id2, "<" + id1 + "> <" + id2 + ">", "Second: March works for me."},
      {ComposeKind::replyAll, "bob@example.test", "bob@example.test", id2, "<" + id1 + "> <" + id2 + ">", "Second: March works for me."},
      {ComposeKind::forward, "ann@example.test", "", "", "", "First: which dates suit you?"},
  };
  int sent = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.kind)) + " to the message of " + c.answered);
    ComposeRequest request;
    request.kind = c.kind;
    request.emailID = std::to_string(row->id);
    request.messageIndex = indexOf(c.answered);
    const std::string text = "Answer to an older message " + std::to_string(sent++) + " " + marker;
    QWidget host;
    // What the composer shows is what must go out: its recipients, checked against the sink.
    ComposerState shown;
    ASSERT_TRUE(app.send(request, text, host,
                         c.kind == ComposeKind::forward ? std::optional<std::string>("eve@example.test") : std::nullopt,
                         &shown))
        << store->toast();
    if (c.kind != ComposeKind::forward) {
      ASSERT_FALSE(shown.list(RecipientField::to).empty());
      EXPECT_EQ(shown.list(RecipientField::to).front().email, c.to);
    }
    const auto messages = delivered(text);
    ASSERT_EQ(messages.size(), 1u);
    const std::string& message = messages[0];
    std::vector<std::string> to, cc;
    for (const auto& r : shown.list(RecipientField::to)) to.push_back(r.email);
    for (const auto& r : shown.list(RecipientField::cc)) cc.push_back(r.email);
    EXPECT_EQ(addressesOf(headerValue(message, "To")), to) << message;
    EXPECT_EQ(addressesOf(headerValue(message, "Cc")), cc) << message;
    EXPECT_EQ(headerValue(message, "In-Reply-To"), c.inReplyTo.empty() ? "" : "<" + c.inReplyTo + ">") << message;
    EXPECT_EQ(headerValue(message, "References"), c.references) << message;
    EXPECT_NE(message.find(c.quoted), std::string::npos) << "the picked message is quoted\n" << message;
    EXPECT_EQ(message.find("Third: tickets are booked."), std::string::npos) << "not the newest\n" << message;
  }
}

/// The messages `smtp` took whose text holds `marker`.
std::vector<std::string> deliveredBy(const SMTPServerHarness& smtp, const std::string& marker) {
  std::vector<std::string> found;
  for (const auto& message : smtp.receivedMessages())
    if (message.find(marker) != std::string::npos) found.push_back(message);
  return found;
}

/// Why the header block is not well folded: a line over 998 octets, a bare CR or LF, a
/// continuation line that does not begin with white space, 8-bit bytes; "" when it is.
std::string foldingProblem(const std::string& message) {
  const std::string head = message.substr(0, message.find("\r\n\r\n") + 2);
  std::size_t start = 0;
  for (int line = 0; start < head.size(); ++line) {
    const std::size_t end = head.find("\r\n", start);
    const std::string text = head.substr(start, end - start);
    if (text.size() > 998) return "line " + std::to_string(line) + " has " + std::to_string(text.size()) + " octets";
    if (text.find_first_of("\r\n") != std::string::npos) return "a bare line break in line " + std::to_string(line);
    if (text.empty() || (line > 0 && text.find(':') == std::string::npos && text[0] != ' ' && text[0] != '\t'))
      return "line " + std::to_string(line) + " is neither a field nor a continuation";
    for (const char c : text)
      if (static_cast<unsigned char>(c) >= 0x80) return "8-bit bytes in line " + std::to_string(line);
    start = end + 2;
  }
  return "";
}

TEST_F(ComposeSendPeerTest, RepliesToALongIdAndToAUTF8IdGoThroughAServerWithoutSMTPUTF8) {
  nlohmann::json config = servers_->smtpConfig();
  config["smtputf8"] = false;
  SMTPServerHarness plainServer(config);
  const std::string marker = std::to_string(::getpid());
  // 984 characters: its Message-ID line is 998 octets, the most a line may hold.
  const std::string domain = "@example.test";
  const std::string longID = "long-" + marker + "-" + std::string(984 - 6 - marker.size() - domain.size(), 'x') + domain;
  ASSERT_EQ(longID.size(), 984u);
  const std::string utf8ID = "caf\xC3\xA9-" + marker + "@ex\xC3\xA4mple.test";
  servers_->deliver("u7", plainMessage("Long id " + marker, longID));
  servers_->deliver("u7", "From: Ann <ann@example.test>\r\nTo: u7@example.test\r\nSubject: Utf8 id " + marker +
                              "\r\nMessage-ID: <" + utf8ID + ">\r\nReferences: <root-" + marker +
                              "@example.test>\r\nDate: Tue, 5 Mar 2024 10:00:00 +0000\r\n\r\nHola.\r\n");
  App app("u7", plainServer.port());
  ASSERT_TRUE(app.ready());
  app.fixture->settings->setUndoSendSeconds(0);

  struct Case {
    std::string subject;
    std::vector<InternetMessageID> inReplyTo;
    std::vector<InternetMessageID> references;
  } cases[] = {
      {"Long id " + marker, {InternetMessageID(longID)}, {InternetMessageID(longID)}},
      // The UTF-8 id is left out (the server could not take it); the ASCII one it refers to stays.
      {"Utf8 id " + marker, {}, {InternetMessageID("root-" + marker + "@example.test")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.subject);
    const std::optional<Email> row = app.awaitRow([&](const Email& e) { return e.subject == c.subject; });
    ASSERT_TRUE(row);
    ASSERT_TRUE(app.openThread(*row));
    ComposeRequest request;
    request.kind = ComposeKind::reply;
    request.emailID = std::to_string(row->id);
    const std::string text = "Answer to " + c.subject;
    QWidget host;
    ASSERT_TRUE(app.send(request, text, host)) << app.store->toast();
    const auto messages = deliveredBy(plainServer, text);
    ASSERT_EQ(messages.size(), 1u) << app.store->toast();
    const std::string& message = messages[0];
    EXPECT_EQ(foldingProblem(message), "") << message.substr(0, 3000);
    EXPECT_EQ(MIMEHeaderCodec::parseMessageIDs(headerValue(message, "In-Reply-To")), c.inReplyTo);
    EXPECT_EQ(MIMEHeaderCodec::parseMessageIDs(headerValue(message, "References")), c.references);
    EXPECT_EQ(sentCopies("u7", "Re: " + c.subject), 1u) << "saved to Sent as it went";
  }
  EXPECT_TRUE(app.peer.harness.engine->drafts(app.peer.account).empty()) << "no draft left to come back";
}

TEST_F(ComposeSendPeerTest, AReplyToAnOlderMessageSentToAnAliasGoesFromThatAlias) {
  const std::string marker = std::to_string(::getpid());
  const std::string first = "desk1-" + marker + "@example.test", second = "desk2-" + marker + "@example.test";
  // The conversation's older message went to the alias, the newer one to the account's address.
  servers_->deliver("u8", "From: Ann <ann@example.test>\r\nTo: Sales <sales@example.test>\r\nSubject: Desk " + marker +
                              "\r\nMessage-ID: <" + first + ">\r\nDate: Tue, 5 Mar 2024 10:00:00 +0000\r\n\r\n"
                              "To the desk: a quote please.\r\n");
  servers_->deliver("u8", "From: Bob <bob@example.test>\r\nTo: u8@example.test\r\nCc: ann@example.test\r\nSubject: Re: Desk " + marker +
                              "\r\nMessage-ID: <" + second + ">\r\nIn-Reply-To: <" + first + ">\r\nReferences: <" +
                              first + ">\r\nDate: Tue, 5 Mar 2024 11:00:00 +0000\r\n\r\nTo you: lunch?\r\n");
  App app("u8");
  ASSERT_TRUE(app.ready());
  app.fixture->settings->setUndoSendSeconds(0);
  const AccountDef account = app.store->state().accounts.front();
  AliasStore::save(app.fixture->defaults, account.email, {SendAlias("a1", "Sales Desk", "sales@example.test", "")});
  const std::optional<Email> row = app.awaitRow([&](const Email& e) { return e.subject.find("Desk " + marker) != std::string::npos; });
  ASSERT_TRUE(row);
  app.store->open(*row);
  std::vector<ThreadMsg> thread;
  ASSERT_TRUE(spinUntil([&] {
    app.fixture->clock.advance(0.2);
    for (const auto& e : app.store->state().emails)
      if (e.id == row->id) thread = e.thread;
    return thread.size() == 2;
  })) << thread.size();

  struct Case {
    std::string sender; // of the answered message
    std::string from;   // the reply's From
  } cases[] = {
      {"ann@example.test", "Sales Desk <sales@example.test>"},
      // The account's own address, under no name: its label ("Test u8") is none.
      {"bob@example.test", "u8@example.test"},
  };
  int sent = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE("the message of " + c.sender);
    ComposeRequest request;
    request.kind = ComposeKind::reply;
    request.emailID = std::to_string(row->id);
    for (std::size_t i = 0; i < thread.size(); ++i)
      if (thread[i].email == c.sender) request.messageIndex = static_cast<int64_t>(i);
    ASSERT_TRUE(request.messageIndex);
    const std::string text = "Alias answer " + std::to_string(sent++) + " " + marker;
    QWidget host;
    ASSERT_TRUE(app.send(request, text, host)) << app.store->toast();
    const auto messages = deliveredWithSender(text);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(addressesOf(headerValue(messages[0].second, "To")), std::vector<std::string>{c.sender});
    EXPECT_EQ(headerValue(messages[0].second, "From"), c.from) << messages[0].second;
    EXPECT_EQ(messages[0].first, "u8@example.test") << "the account is the envelope";
  }
}

TEST_F(ComposeSendPeerTest, ReplyAllTwiceInAnAliasConversationAnswersTheOtherPartyFromTheAlias) {
  const std::string marker = std::to_string(::getpid());
  servers_->deliver("u9", "From: Client Person <client@example.test>\r\nTo: Alias Person <sales@example.test>\r\n"
                          "Subject: Offer " + marker + "\r\nMessage-ID: <offer-" + marker +
                              "@example.test>\r\nDate: Tue, 5 Mar 2024 10:00:00 +0000\r\n\r\nYour best price?\r\n");
  App app("u9");
  ASSERT_TRUE(app.ready());
  app.fixture->settings->setUndoSendSeconds(0);
  const AccountDef account = app.store->state().accounts.front();
  AliasStore::save(app.fixture->defaults, account.email, {SendAlias("a1", "Alias Person", "sales@example.test", "")});
  const std::optional<Email> row =
      app.awaitRow([&](const Email& e) { return e.subject.find("Offer " + marker) != std::string::npos; });
  ASSERT_TRUE(row);

  // Twice Reply All on the conversation: the first answers the client's message, the second the
  // user's own answer, which went from the alias.
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("reply all " + std::to_string(round));
    app.store->open(*row);
    ASSERT_TRUE(spinUntil([&] {
      app.fixture->clock.advance(0.2);
      for (const auto& e : app.store->state().emails)
        if (e.id == row->id) return static_cast<int>(e.thread.size()) == round;
      return false;
    })) << "the conversation holds the answers sent so far";
    ComposeRequest request;
    request.kind = ComposeKind::replyAll;
    request.emailID = std::to_string(row->id);
    const std::string text = "Alias reply all " + std::to_string(round) + " " + marker;
    QWidget host;
    ComposerState shown;
    ASSERT_TRUE(app.send(request, text, host, std::nullopt, &shown)) << app.store->toast();
    const auto messages = deliveredWithSender(text);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(addressesOf(headerValue(messages[0].second, "To")), std::vector<std::string>{"client@example.test"});
    EXPECT_EQ(addressesOf(headerValue(messages[0].second, "Cc")), std::vector<std::string>{});
    EXPECT_EQ(headerValue(messages[0].second, "From"), "Alias Person <sales@example.test>") << messages[0].second;
    ASSERT_TRUE(shown.quote);
    EXPECT_EQ(shown.quote->email, round == 1 ? "client@example.test" : "sales@example.test");
  }
}

TEST_F(ComposeSendPeerTest, AnAliasSendsWithTheAccountAsSenderUnlessItMayBeTheEnvelope) {
  const std::string marker = std::to_string(::getpid());
  App app("u5");
  ASSERT_TRUE(app.ready());
  app.fixture->settings->setUndoSendSeconds(0);
  ASSERT_FALSE(app.store->state().accounts.empty());
  const AccountDef account = app.store->state().accounts.front();
  AliasStore::save(app.fixture->defaults, account.email, {SendAlias("a1", "Sales Desk", "sales@example.test", "")});

  struct Case {
    bool aliasEnvelope;
    std::string envelope;
    std::string senderHeader;
  } cases[] = {
      {false, "u5@example.test", "u5@example.test"},
      {true, "sales@example.test", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.aliasEnvelope ? "alias envelope allowed" : "alias envelope off");
    AliasStore::setAliasEnvelopeAllowed(app.fixture->defaults, account.email, c.aliasEnvelope);
    ComposeRequest request;
    request.fromAccount = account.key;
    request.fromAddress = "sales@example.test";
    const std::string text = "From the desk " + std::string(c.aliasEnvelope ? "on " : "off ") + marker;
    QWidget host;
    ASSERT_TRUE(app.send(request, text, host, "client@example.test")) << app.store->toast();
    const auto messages = deliveredWithSender(text);
    ASSERT_EQ(messages.size(), 1u);
    const auto& [envelope, message] = messages[0];
    EXPECT_EQ(envelope, c.envelope);
    EXPECT_EQ(headerValue(message, "From"), "Sales Desk <sales@example.test>") << message;
    EXPECT_EQ(headerValue(message, "Sender"), c.senderHeader) << message;
  }
}

TEST_F(ComposeSendPeerTest, SentMailCarriesTheNameGivenForMessagesNeverTheAccountsLabel) {
  const std::string marker = std::to_string(::getpid());
  App app("u6");
  ASSERT_TRUE(app.ready());
  app.fixture->settings->setUndoSendSeconds(0);
  ASSERT_FALSE(app.store->state().accounts.empty());
  const AccountDef account = app.store->state().accounts.front();
  const auto senderName = [&] { return app.store->engineCache().summaries.front().config.senderName; };
  // The account's label ("Work") names the account in the app; the name shown on messages, typed
  // in the account sheet, is what sent mail carries.
  struct Step {
    const char* what;
    std::function<void()> act;
    std::string label;
    std::optional<std::string> sender;
    std::string from;
  } steps[] = {
      {"renamed to a label", [&] { app.store->renameAccount(account.key, "Work", std::nullopt); }, "Work", std::nullopt,
       "u6@example.test"},
      {"a name typed in the sheet",
       [&] {
         AccountEdits edits = AccountEditStore(app.fixture->defaults).load(account.key).value();
         edits.name = "Ana Renamed";
         app.store->updateAccount(account.key, edits);
       },
       "Ana Renamed", "Ana Renamed", "Ana Renamed <u6@example.test>"},
      {"renamed to a label again", [&] { app.store->renameAccount(account.key, "Work", std::nullopt); }, "Work",
       "Ana Renamed", "Ana Renamed <u6@example.test>"},
  };
  int sent = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    ASSERT_TRUE(spinUntil([&] {
      app.fixture->clock.advance(0.2);
      return senderName() == step.sender && app.store->engineCache().summaries.front().config.displayName == step.label;
    })) << senderName().value_or("(none)");
    ComposeRequest request;
    request.fromAccount = account.key;
    const std::string text = "Named " + std::to_string(++sent) + " " + marker;
    QWidget host;
    ASSERT_TRUE(app.send(request, text, host, "client@example.test")) << app.store->toast();
    const auto messages = deliveredWithSender(text);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].first, "u6@example.test");
    EXPECT_EQ(headerValue(messages[0].second, "From"), step.from) << messages[0].second;
    EXPECT_EQ(headerValue(messages[0].second, "Sender"), "");
  }
}

} // namespace
} // namespace brisvane
