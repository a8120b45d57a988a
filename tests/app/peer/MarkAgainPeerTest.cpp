// A mark the user makes in the app again while the discard of the first waits, over a real engine
// and Dovecot: read marks and stars are made, every one discarded from the outbox while the
// account's sync lane is held (the discard's take-back waits for it, the rows still showing the
// discarded marks), then the user marks again through the app's own paths: "mark all read",
// opening the conversation, starring the picked rows. Once the outbox has settled, the server
// holds every mark the user made last.

#include "Bridge/EngineBridge.h"
#include "Bridge/EngineDriver.h"
#include "MainWindow/BulkSelection.h"
#include "app/peer/BridgeOverHarness.h"
#include "app/support/AppTestSupport.h"
#include "app/support/EngineStoreFixture.h"
#include "app/support/ShownMainWindow.h"
#include "support/EngineHarness.h"

#include "Engine/AccountRuntime.h"
#include "Engine/EngineCore.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace brisvane::markagain {
namespace {
using namespace zarodido;
using namespace zarodido::testsupport;
using brisvane::testsupport::bridgeOver;
using brisvane::testsupport::EngineStoreFixture;
using brisvane::testsupport::spinUntil;

enum class Again { markAllRead, openConversation, starPicked };

struct MarkCase {
  const char* name;
  const char* user;
  /// The user's act once the first mark is discarded (a star for the picked rows, else a read
  /// mark).
  Again again;
};

void PrintTo(const MarkCase& c, std::ostream* out) { *out << c.name; }

class MarkAgainPeerTest : public ::testing::TestWithParam<MarkCase> {
protected:
  static void SetUpTestSuite() { servers_ = new EngineServers(3); }
  static void TearDownTestSuite() {
    delete servers_;
    servers_ = nullptr;
  }
  static EngineServers* servers_;
};

EngineServers* MarkAgainPeerTest::servers_ = nullptr;

std::string messageText(const std::string& subject, const std::string& id, const std::string& replyTo) {
  std::string text = "From: Ann <ann@example.test>\r\nTo: someone@example.test\r\nSubject: " + subject +
                     "\r\nMessage-ID: <" + id + ">\r\nDate: Tue, 5 Mar 2024 10:00:00 +0000\r\n";
  if (!replyTo.empty()) text += "In-Reply-To: <" + replyTo + ">\r\nReferences: <" + replyTo + ">\r\n";
  return text + "\r\nHello there.\r\n";
}

TEST_P(MarkAgainPeerTest, TheMarkMadeAgainReachesTheServer) {
  const MarkCase& c = GetParam();
  const auto idOf = [&](const std::string& name) { return name + "-" + c.user + "@example.test"; };
  // A conversation of two (alpha and its reply, listed as one row) and beta alone.
  servers_->dovecot().deliverAll(c.user, "INBOX",
                                 {messageText("alpha", idOf("alpha"), ""),
                                  messageText("Re: alpha", idOf("reply"), idOf("alpha")),
                                  messageText("beta", idOf("beta"), "")});
  // The server's flags of the message with this Message-ID in INBOX.
  const auto serverFlags = [&](const std::string& name) {
    const std::string flow = servers_->dovecot().doveadm({"-f", "flow", "fetch", "-u", c.user, "flags", "mailbox",
                                                          "INBOX", "header", "Message-ID", "<" + idOf(name) + ">"});
    std::istringstream lines(flow);
    std::vector<std::string> copies;
    for (std::string line; std::getline(lines, line);)
      if (line.find("flags=") != std::string::npos) copies.push_back(line);
    EXPECT_EQ(copies.size(), 1u) << name;
    return copies.empty() ? std::string() : copies.front();
  };

  EngineHarness harness(*servers_);
  harness.engine->start();
  const AccountID account = harness.engine->addAccount(servers_->request(c.user)).config.id;
  EngineStoreFixture fixture(bridgeOver(harness));
  BulkSelection::installHooks(fixture.environment.hooks);
  auto store = fixture.make();
  auto window = brisvane::testsupport::shownMainWindow(*store, *fixture.settings);
  ASSERT_TRUE(testsupport::engineReady(*store));
  const auto settleUntil = [&](const std::function<bool()>& done) { return fixture.settleUntil(*store, done); };
  const auto row = [&](const std::string& subject) -> std::optional<Email> {
    for (const Email& e : store->visible())
      if (e.folder == "inbox" && e.subject == subject) return e;
    return std::nullopt;
  };
  ASSERT_TRUE(settleUntil([&] { return row("Re: alpha") && row("beta"); }));
  const int64_t conversation = row("Re: alpha")->id;
  const int64_t beta = row("beta")->id;
  const MessageID replyID = store->bridge()->adapter().messageID(conversation);
  std::optional<MessageID> alphaID;
  const std::optional<StoredMessage> stored = harness.store->message(replyID);
  ASSERT_TRUE(stored.has_value());
  for (const MessageDetail& m : harness.engine->thread(stored->threadID, BodyFetchPolicy::cachedOnly).messages)
    if (m.subject == "alpha") alphaID = m.id;
  ASSERT_TRUE(alphaID.has_value()) << "alpha is in the reply's conversation";
  // The first mark: on alpha (inside the conversation row) for the conversation's opening, else on
  // beta, which the user then acts on with the conversation row.
  const MessageID marked = c.again == Again::openConversation ? *alphaID : store->bridge()->adapter().messageID(beta);
  const bool star = c.again == Again::starPicked;

  auto runtime = harness.engine->core().runtime(account);
  ASSERT_NE(runtime, nullptr);
  std::optional<AsyncGate::Guard> lane(runtime->gate(IMAPLane::sync).acquireGuard());
  if (star) harness.engine->setStarred({marked}, true);
  else harness.engine->markRead({marked}, true);
  ASSERT_EQ(harness.store->items(account).size(), 1u);
  for (const OutboxItem& item : harness.store->items(account)) harness.engine->discardOutboxItem(item.id);
  // The rows show the discarded mark while its take-back waits for the lane.
  const auto showsMark = [&] {
    const std::optional<StoredMessage> now = harness.store->message(marked);
    return now && (star ? now->fields.flags.isFlagged() : now->fields.flags.isSeen());
  };
  if (c.again != Again::openConversation) {
    ASSERT_TRUE(settleUntil([&] {
      const auto shown = row("beta");
      return shown && (star ? shown->starred : !shown->unread);
    }));
  }
  ASSERT_TRUE(showsMark());

  switch (c.again) {
  case Again::markAllRead: store->markAllRead(); break;
  case Again::openConversation: store->engineMarkThreadRead(conversation); break;
  case Again::starPicked:
    store->list().setPicked({conversation, beta});
    BulkSelection::bulkStar(*store);
    break;
  }
  // The app hands its marks to the engine on another thread: settled once the engine has the
  // conversation row's.
  ASSERT_TRUE(settleUntil([&] {
    const std::optional<StoredMessage> now = harness.store->message(replyID);
    return now && (star ? now->fields.flags.isFlagged() : now->fields.flags.isSeen());
  }));
  lane.reset();
  ASSERT_TRUE(spinUntil([&] { return harness.store->items(account).empty(); }))
      << harness.store->items(account).size() << " left in the outbox";

  const char* flag = star ? "\\Flagged" : "\\Seen";
  for (const char* name : {"reply", c.again == Again::openConversation ? "alpha" : "beta"}) {
    const std::string flags = serverFlags(name);
    EXPECT_NE(flags.find(flag), std::string::npos) << name << ": the user's last mark lost, the server holds " << flags;
  }
  window.reset();
  store.reset();
  harness.engine->stop();
}

INSTANTIATE_TEST_SUITE_P(
    Marks, MarkAgainPeerTest,
    ::testing::Values(
        // Beta shows read (its read mark discarded), the conversation unread: "mark all read".
        MarkCase{"markAllReadAfterADiscardedRead", "u1", Again::markAllRead},
        // The conversation opened: alpha in it, shown read (its read mark discarded), is read
        // with the reply.
        MarkCase{"conversationOpenedAfterADiscardedRead", "u2", Again::openConversation},
        // Beta shows starred (its star discarded), the conversation not: both picked and starred.
        MarkCase{"pickedStarredAfterADiscardedStar", "u3", Again::starPicked}),
    [](const ::testing::TestParamInfo<MarkCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace brisvane::markagain
