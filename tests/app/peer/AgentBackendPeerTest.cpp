// The app's mail backend for agents over a real engine, Dovecot and the SMTP test server, called
// from threads other than the GUI thread as the agent socket calls it: read and search through the
// engine's index, marks and stars, a draft saved with an approved file (it shows in the app and on
// the server, and carries the file as it was when approved), and sends through the user's undo
// window: a draft sent by two requests at once goes out once, and a user's draft keeps its Bcc and
// its formatting. Refreshes during a sync that does not end still leave the engine to the agent.

#include "AgentAccess/MCPAppBackend.h"
#include "Bridge/EngineBridge.h"
#include "Bridge/EngineCache.h"
#include "Contracts/DraftRecord.h"
#include "Contracts/OutgoingMessage.h"
#include "Compose/ComposeRecovery.h"
#include "MCPKit/MCPToolError.h"
#include "Support/Concurrency/Cancellation.h"
#include "Operations/Operations.h"
#include "Reader/AttachmentHandling.h"
#include "Shell/EngineCall.h"
#include "app/peer/BridgeOverHarness.h"
#include "app/support/AppTestSupport.h"
#include "app/support/HoldingMailEngine.h"
#include "app/support/ThreadDump.h"
#include "support/EngineOutboxPeer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <unistd.h>

namespace brisvane {
namespace {
using namespace zarodido;
using namespace zarodido::testsupport;
using brisvane::testsupport::dumpThreads;
using brisvane::testsupport::HoldingMailEngine;
using brisvane::testsupport::spinUntil;
using brisvane::testsupport::StoreFixture;
using mcpkit::MCPOutgoing;
using mcpkit::MCPSendDelivery;
namespace fs = std::filesystem;

/// The app's bridge over the harness's engine, reached through `engine` (which stands in front of
/// it), as the app's own launch would build it.
std::shared_ptr<EngineBridge> bridgeThrough(EngineHarness& harness, std::shared_ptr<MailEngine> engine) {
  EngineBridge::Parts parts;
  parts.engine = std::move(engine);
  parts.extras = harness.engine;
  parts.adapter = std::make_shared<DefaultAppModelAdapter>(harness.engine, EngineStoreAdapter("en_US", TimeZone::utc()));
  parts.dataDir = harness.dataFolder;
  parts.accountStore = harness.store;
  parts.credentialStore = harness.credentialStore;
  return std::make_shared<EngineBridge>(std::move(parts));
}

class AgentBackendPeerTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { servers_ = new EngineServers(4); }
  static void TearDownTestSuite() {
    delete servers_;
    servers_ = nullptr;
  }
  static EngineServers* servers_;

  /// A text no other run of the test (in this process or another) uses.
  static std::string unique(const std::string& prefix) {
    static int runs = 0;
    return prefix + std::to_string(::getpid()) + "r" + std::to_string(++runs);
  }

  static std::vector<std::string> delivered(const std::string& marker) {
    std::vector<std::string> found;
    for (const auto& message : servers_->smtp().receivedMessages())
      if (message.find(marker) != std::string::npos) found.push_back(message);
    return found;
  }
  static std::size_t onServer(const std::string& user, const std::string& mailbox, const std::string& subject) {
    return servers_->dovecot().countWithSubject(user, mailbox, subject);
  }

  /// The app on a real engine for one user, with a 5 s undo window and the agent backend over it.
  struct App {
    explicit App(const std::string& user)
        : user(user), peer(*servers_, user),
          folder(fs::temp_directory_path() / ("brisvane-agent-peer-" + user + "-" + std::to_string(::getpid()))) {
      peer.start();
      fs::remove_all(folder);
      LaunchOptions options;
      options.dataDir = folder;
      options.isolated = true;
      fixture = std::make_unique<StoreFixture>(options);
      fixture->settings->setUndoSendSeconds(5);
      holding = std::make_shared<HoldingMailEngine>(peer.harness.engine);
      auto bridge = bridgeThrough(peer.harness, holding);
      fixture->environment.makeBridge = [bridge](const LaunchOptions&) { return bridge; };
      store = fixture->make();
      ComposeRecovery::install(std::make_unique<ComposeRecovery>(folder / "ComposeRecovery", fixture->clock));
      WindowOpeners::compose() = [](const ComposeRequest&) {};
      AttachmentCopies::folderOverride() = folder / "copies";
      backend = std::make_unique<MCPAppBackend>(*store);
    }
    ~App() {
      backend.reset();
      AttachmentCopies::folderOverride().reset();
      WindowOpeners::compose() = nullptr;
      ComposeRecovery::install(nullptr);
      store.reset();
      peer.harness.engine->stop();
      fs::remove_all(folder);
    }
    bool ready() { return testsupport::engineReady(*store); }
    std::string address() const { return user + "@example.test"; }
    /// Runs `call` on a thread of its own, as the agent socket does, while the GUI thread turns
    /// and the app's clock and the engine's outbox move on.
    template <class F> auto agent(F call) -> decltype(call()) {
      // The call runs under a stop token of its own: when the test gives up on it, the stop ends
      // the agent's wait for the GUI thread, so that its thread can be joined.
      auto stop = std::make_shared<std::stop_source>();
      auto running = std::async(std::launch::async, [call, stop] {
        zarodido::StopTokenScope scope(stop->get_token());
        return call();
      });
      const bool done = spinUntil([&] {
        fixture->clock.advance(0.25);
        peer.settle(1);
        return running.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
      });
      if (!done) {
        dumpThreads("the agent call did not end");
        stop->request_stop();
        throw std::runtime_error("the agent call did not end");
      }
      return running.get();
    }
    std::string user;
    OutboxPeer peer;
    fs::path folder;
    std::unique_ptr<StoreFixture> fixture;
    std::unique_ptr<AppStore> store;
    std::unique_ptr<MCPAppBackend> backend;
    /// The app's way to the engine: the real engine, which a test may hold at one point.
    std::shared_ptr<HoldingMailEngine> holding;
  };
};

EngineServers* AgentBackendPeerTest::servers_ = nullptr;

TEST_F(AgentBackendPeerTest, ReadsSearchesMarksAndSavesADraftWithTheApprovedFile) {
  const std::string marker = unique("zq");
  servers_->deliver("u1", plainMessage("Invoice " + marker, "invoice-" + marker + "@example.test", "",
                                       "Please pay invoice " + marker + " by Friday."));
  App app("u1");
  ASSERT_TRUE(app.ready());
  MCPAppBackend& backend = *app.backend;

  const auto accounts = app.agent([&] { return backend.accounts(); });
  ASSERT_EQ(accounts.size(), 1u);
  EXPECT_EQ(accounts[0].email, app.address());
  const auto folders = app.agent([&] { return backend.folders("U1@Example.TEST"); });
  ASSERT_EQ(folders.size(), 6u);
  EXPECT_EQ(folders[0].id, "inbox");
  EXPECT_THROW(app.agent([&] { return backend.folders("nobody@example.test"); }), mcpkit::MCPToolError);

  mcpkit::MCPSearchQuery query;
  query.accounts = {app.address()};
  query.text = "  " + marker + " ";
  query.limit = 5;
  mcpkit::MCPMailBackend::SearchPage page;
  ASSERT_TRUE(spinUntil([&] {
    page = app.agent([&] { return backend.search(query); });
    return page.total == 1;
  }));
  ASSERT_EQ(page.items.size(), 1u);
  const std::string handle = page.items[0].id;
  EXPECT_EQ(page.items[0].subject, "Invoice " + marker);
  query.accounts = {};
  EXPECT_EQ(app.agent([&] { return backend.search(query); }).total, 0) << "no account allowed, nothing found";

  uint64_t eventsBefore = app.store->driver().eventsHandled();
  const mcpkit::MCPMessage message = app.agent([&] { return backend.readMessage(handle); });
  EXPECT_NE(message.bodyText.find("Please pay invoice " + marker), std::string::npos) << message.bodyText;
  // Read again with nothing changed since the read before, the message is not loaded again (a
  // message with attachments costs tens of milliseconds a load). An engine event that came at any
  // point after the read before began may make this one load it: the event may have come after
  // that read had looked at its copy, and then this read rightly takes the message afresh. So a
  // read is quiet when no event came from the start of the read before to its own end (events
  // are handled only while the GUI thread turns, inside the agent calls).
  int quietReads = 0;
  for (int i = 0; i < 50 && quietReads < 3; ++i) {
    const uint64_t eventsAtStart = app.store->driver().eventsHandled();
    const int loads = app.holding->detailReads();
    EXPECT_EQ(app.agent([&] { return backend.readMessage(handle); }).bodyText, message.bodyText);
    const bool quiet = app.store->driver().eventsHandled() == eventsBefore;
    eventsBefore = eventsAtStart;
    if (!quiet) continue;
    ++quietReads;
    EXPECT_EQ(app.holding->detailReads(), loads) << "read " << i;
  }
  EXPECT_GT(quietReads, 0) << "every read met an engine event";
  EXPECT_NE(message.from.find("ann@example.test"), std::string::npos);
  for (const std::string bad : {"msg_", "msg_abc", "MSG_12", "12", "msg_999999999"})
    EXPECT_THROW(app.agent([&] { return backend.readMessage(bad); }), mcpkit::MCPToolError) << bad;

  app.agent([&] {
    backend.setRead(handle, true);
    backend.applyLabel(handle, std::nullopt, true);
    return 0;
  });
  const int64_t row = *MCPAppBackend::rowID(handle);
  auto rowOf = [&] {
    for (const auto& e : app.store->state().emails)
      if (e.id == row) return std::optional<Email>(e);
    return std::optional<Email>();
  };
  // The marks show in the app's rows (a reload in between may show the engine's state first).
  EXPECT_TRUE(spinUntil([&] {
    app.fixture->clock.advance(0.25);
    return rowOf() && !rowOf()->unread && rowOf()->starred;
  }));
  EXPECT_THROW(app.agent([&] {
    backend.applyLabel(handle, std::string("Bills"), std::nullopt);
    return 0;
  }), mcpkit::MCPToolError) << "without the app's label list a label is refused, never silently dropped";

  // A draft with a file from the computer: the file the user approved goes out, not what the
  // path holds later.
  fs::create_directories(app.folder);
  const fs::path file = app.folder / "plan.txt";
  std::ofstream(file) << "approved text";
  ASSERT_EQ(fs::file_size(file), 13u);
  MCPOutgoing draft;
  draft.account = "U1@example.test";
  draft.to = {"u2@example.test"};
  draft.subject = "Agent draft " + marker;
  draft.body = "Draft body " + marker;
  draft.attachments = {mcpkit::MCPOutgoingFile::make("plan.txt", 13, file.string(), false)};
  std::optional<std::string> saved;
  {
    auto running = std::async(std::launch::async, [&] { return backend.createDraft(draft, handle); });
    // The copy is made before the draft is saved: a change to the file afterwards is not sent.
    ASSERT_TRUE(spinUntil([&] {
      app.fixture->clock.advance(0.25);
      return running.wait_for(std::chrono::seconds(0)) == std::future_status::ready ||
             fs::exists(app.folder / "copies");
    }));
    ASSERT_TRUE(spinUntil([&] {
      app.fixture->clock.advance(0.25);
      return running.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }));
    saved = running.get();
  }
  ASSERT_TRUE(saved) << "the draft shows in the app's Drafts";
  EXPECT_TRUE(spinUntil([&] {
    app.peer.settle(1);
    return onServer("u1", "Drafts", "Agent draft " + marker) == 1;
  })) << "and on the server";
  std::ofstream(file) << "swapped afterwards!";
  const MCPOutgoing contents = app.agent([&] { return backend.draftContents(*saved); });
  EXPECT_EQ(contents.to, std::vector<std::string>{"u2@example.test"});
  ASSERT_EQ(contents.attachments.size(), 1u);
  EXPECT_EQ(contents.attachments[0].name, "plan.txt");

  // A file that changed between the confirmation and the save is refused.
  MCPOutgoing changed = draft;
  changed.attachments = {mcpkit::MCPOutgoingFile::make("plan.txt", 13, file.string(), false)};
  EXPECT_THROW(app.agent([&] { return backend.createDraft(changed, std::nullopt); }), mcpkit::MCPToolError);

  // Two requests send the same draft at once: it goes out once, both hear "sent".
  auto first = std::async(std::launch::async, [&] { return backend.sendDraft(*saved); });
  auto second = std::async(std::launch::async, [&] { return backend.sendDraft(*saved); });
  ASSERT_TRUE(spinUntil([&] {
    app.fixture->clock.advance(0.5);
    app.peer.settle(1);
    return first.wait_for(std::chrono::seconds(0)) == std::future_status::ready &&
           second.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }));
  EXPECT_EQ(first.get(), MCPSendDelivery::sent);
  EXPECT_EQ(second.get(), MCPSendDelivery::sent);
  const auto sent = delivered("Agent draft " + marker);
  ASSERT_EQ(sent.size(), 1u);
  // The file as approved ("approved text"), in whichever transfer encoding it went.
  EXPECT_TRUE(sent[0].find("approved text") != std::string::npos ||
              sent[0].find("YXBwcm92ZWQgdGV4dA") != std::string::npos)
      << sent[0];
  EXPECT_EQ(sent[0].find("swapped afterwards!"), std::string::npos);
  EXPECT_EQ(sent[0].find("c3dhcHBlZCBhZnRlcndhcmRz"), std::string::npos);
  EXPECT_NE(sent[0].find("In-Reply-To: <invoice-" + marker + "@example.test>"), std::string::npos);
}

TEST_F(AgentBackendPeerTest, AUsersDraftKeepsItsBccAndFormatting) {
  const std::string marker = unique("bc");
  App app("u3");
  ASSERT_TRUE(app.ready());
  MCPAppBackend& backend = *app.backend;

  // The user's own draft, with a Bcc and a formatted body, saved as the composer saves it.
  ComposerState cmp = MCPAppBackend::composer(MCPOutgoing{app.address(), {"u4@example.test"}, {}, "Board " + marker,
                                                          "Plain words " + marker, {}});
  cmp.lists[RecipientField::bcc] = {Recipient{QUuid::createUuid(), "", "hidden-" + marker + "@example.test"}};
  cmp.showBcc = true;
  OutgoingMessage formatted;
  formatted.textBody = "Plain words " + marker;
  formatted.htmlBody = "<p>Plain words " + marker + " <b>bold part</b></p>";
  std::optional<std::optional<DraftRecord>> saved;
  ASSERT_TRUE(app.store->operations().engineSend(cmp, formatted, true, nullptr,
                                                 [&](std::optional<DraftRecord> record) { saved = record; }));
  ASSERT_TRUE(spinUntil([&] { return saved.has_value(); }));
  ASSERT_TRUE(*saved);
  // The draft's row, as the app lists it now: a draft's row is replaced when the engine stores
  // the server's copy, so each call looks it up again and retries once a replaced row is gone.
  auto draftRow = [&] {
    std::optional<int64_t> id;
    int turns = 0;
    spinUntil([&] {
      if (turns++ % 50 == 0) app.store->refreshNow();
      app.fixture->clock.advance(0.25);
      for (const auto& e : app.store->state().emails)
        if (e.folder == "drafts" && e.subject == "Board " + marker) id = e.id;
      return id.has_value();
    });
    return id;
  };
  auto onDraft = [&](auto call) {
    for (int attempt = 0;; ++attempt) {
      const std::optional<int64_t> id = draftRow();
      if (!id) {
        dumpThreads("the draft is not listed");
        throw std::runtime_error("the draft is not listed");
      }
      try {
        return app.agent([&] { return call(MCPAppBackend::handle(*id)); });
      } catch (const mcpkit::MCPToolError& error) {
        if (error.message() != "Message not found." || attempt == 20) throw;
      }
    }
  };
  const MCPOutgoing contents = onDraft([&](const std::string& id) { return backend.draftContents(id); });
  EXPECT_EQ(contents.bcc, std::vector<std::string>{"hidden-" + marker + "@example.test"})
      << "the confirmation shows who gets a blind copy";

  // Sent: once, to the Bcc too, with its formatting.
  EXPECT_EQ(onDraft([&](const std::string& id) { return backend.sendDraft(id); }), MCPSendDelivery::sent);
  const auto sent = delivered("Board " + marker);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find("<b>bold part</b>"), std::string::npos) << sent[0];
  EXPECT_EQ(sent[0].find("hidden-" + marker), std::string::npos) << "no Bcc header goes out";
  bool blindCopy = false;
  for (const auto& entry : servers_->smtp().transcript())
    if (entry.value("cmd", "") == "RCPT")
      blindCopy = blindCopy || entry.value("arg", "").find("hidden-" + marker + "@example.test") != std::string::npos;
  EXPECT_TRUE(blindCopy) << "the Bcc recipient still gets the message";

  // A new message: once, through the same window.
  MCPOutgoing fresh{app.address(), {"u4@example.test"}, {}, "Fresh " + marker, "Hello " + marker, {}};
  EXPECT_EQ(app.agent([&] { return backend.sendNew(fresh); }), MCPSendDelivery::sent);
  EXPECT_EQ(delivered("Fresh " + marker).size(), 1u);
}

// A sync that does not end (an engine waiting out a retry delay) holds up no one else: however
// often the user refreshes meanwhile, more often than the engine pool has threads, the refreshes
// join the account's running sync, and the agent's calls on the engine are still answered.
TEST_F(AgentBackendPeerTest, RefreshesDuringASyncThatDoesNotEndLeaveTheEngineToTheAgent) {
  App app("u1");
  ASSERT_TRUE(app.ready());
  MCPAppBackend& backend = *app.backend;
  ASSERT_TRUE(spinUntil([&] { return app.store->engineCache().syncRuns.empty(); })) << "the first sync is over";
  app.holding->holdSyncs(true);
  // The held syncs end whatever the outcome, before the app goes.
  struct Release {
    HoldingMailEngine& engine;
    ~Release() { engine.holdSyncs(false); }
  } release{*app.holding};
  const int refreshes = enginePool().maxThreadCount() + 8;
  for (int refresh = 0; refresh < refreshes; ++refresh) {
    app.store->refreshNow();
    QCoreApplication::processEvents();
  }
  ASSERT_TRUE(spinUntil([&] { return app.holding->heldSyncs() > 0; }));

  mcpkit::MCPSearchQuery query;
  query.accounts = {app.address()};
  query.text = unique("nowhere");
  EXPECT_EQ(app.agent([&] { return backend.search(query); }).total, 0) << "the agent is answered";
  EXPECT_EQ(app.holding->heldSyncs(), 1u) << "the refreshes joined the one running sync";
  app.holding->holdSyncs(false);
  EXPECT_TRUE(spinUntil([&] { return app.store->engineCache().syncRuns.empty(); }))
      << "every refresh ends with that sync";
}

// An agent's draft is waited for as long as the engine takes to get it to the server: while the
// engine holds the draft (its upload listed as queued), the app's clock runs five minutes on and
// the agent still has no answer; once the engine has stored the server's copy, the answer names
// the draft's row. While the account is offline the agent hears at once that the draft was
// saved and will appear once it reaches the server.
TEST_F(AgentBackendPeerTest, ADraftIsWaitedForWhileTheEngineUploadsItHoweverFarTheClockRuns) {
  const std::string marker = unique("sl");
  App app("u4");
  ASSERT_TRUE(app.ready());
  MCPAppBackend& backend = *app.backend;
  auto stop = std::make_shared<std::stop_source>();
  auto agentCall = [&](const MCPOutgoing& draft) {
    return std::async(std::launch::async, [&backend, draft, stop] {
      zarodido::StopTokenScope scope(stop->get_token());
      return backend.createDraft(draft, std::nullopt);
    });
  };
  auto answered = [](auto& running) { return running.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };

  const std::string subject = "Slow draft " + marker;
  app.holding->holdDrafts(true);
  auto running = agentCall(MCPOutgoing{app.address(), {"u1@example.test"}, {}, subject, "Body " + marker, {}});
  // The app has seen the upload queued at least once before its clock runs on; each second then
  // gives the app's work on the GUI thread a few turns.
  ASSERT_TRUE(spinUntil([&] { return app.holding->heldLooks() > 0 || answered(running); }));
  for (int second = 0; second < 300 && !answered(running); ++second) {
    app.fixture->clock.advance(1);
    for (int turn = 0; turn < 5; ++turn) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  EXPECT_FALSE(answered(running)) << "the answer waits for the engine, not for the app's clock";
  app.holding->holdDrafts(false);
  const bool done = spinUntil([&] {
    app.peer.settle(1);
    app.fixture->clock.advance(0.25);
    return answered(running);
  });
  if (!done) stop->request_stop();
  ASSERT_TRUE(done);
  const std::optional<std::string> handle = running.get();
  ASSERT_TRUE(handle) << "the answer names the draft once the engine has it";
  const int64_t row = *MCPAppBackend::rowID(*handle);
  bool listed = false;
  ASSERT_TRUE(spinUntil([&] {
    app.fixture->clock.advance(0.25);
    for (const auto& e : app.store->state().emails)
      listed = listed || (e.id == row && e.folder == "drafts" && e.subject == subject);
    return listed;
  }));
  EXPECT_EQ(onServer("u4", "Drafts", subject), 1u);

  // Offline: the upload waits for the network, so the agent is answered at once, without a row.
  const std::string offlineSubject = "Offline draft " + marker;
  app.peer.harness.reachability->set(false);
  ASSERT_TRUE(spinUntil([&] {
    for (const auto& summary : app.store->engineCache().summaries)
      if (summary.status.kind() == AccountStatus::Case::offline) return true;
    return false;
  })) << "the app sees the account offline";
  auto offline = agentCall(MCPOutgoing{app.address(), {"u1@example.test"}, {}, offlineSubject, "Later", {}});
  const bool offlineDone = spinUntil([&] { return answered(offline); });
  if (!offlineDone) stop->request_stop();
  ASSERT_TRUE(offlineDone);
  EXPECT_FALSE(offline.get()) << "saved, to appear once it reaches the server";
  app.peer.harness.reachability->set(true);
  EXPECT_TRUE(spinUntil([&] {
    app.peer.harness.clock->advance(1);
    app.peer.settle(1);
    return onServer("u4", "Drafts", offlineSubject) == 1;
  })) << "and it reaches the server once the account is back online";
}

TEST_F(AgentBackendPeerTest, AnUndoneAgentSendSendsNothingAndADraftHandleOutlivesItsServerCopy) {
  const std::string marker = unique("ud");
  App app("u2");
  ASSERT_TRUE(app.ready());
  MCPAppBackend& backend = *app.backend;
  auto draftRows = [&](const std::string& subject) {
    std::vector<int64_t> rows;
    for (const auto& e : app.store->state().emails)
      if (e.folder == "drafts" && e.subject == subject) rows.push_back(e.id);
    return rows;
  };

  // An agent's draft; then its server copy is replaced, as every later save of a draft replaces
  // it: the new copy has a new UID and so becomes a new row, and the row the handle named goes.
  const std::string subject = "Undo draft " + marker;
  const MCPOutgoing draft{app.address(), {"u4@example.test"}, {}, subject, "Body " + marker, {}};
  const std::optional<std::string> handle = app.agent([&] { return backend.createDraft(draft, std::nullopt); });
  ASSERT_TRUE(handle);
  const int64_t firstRow = *MCPAppBackend::rowID(*handle);
  auto engine = app.peer.harness.engine;
  std::optional<DraftRecord> record;
  for (const DraftRecord& stored : engine->drafts(app.peer.account))
    if (stored.message.subject == subject) record = stored;
  ASSERT_TRUE(record);
  engine->saveDraft(*record);
  int turns = 0;
  ASSERT_TRUE(spinUntil([&] {
    app.peer.settle(1);
    if (turns++ % 20 == 0) app.store->refreshNow();
    app.fixture->clock.advance(0.25);
    const auto rows = draftRows(subject);
    return rows.size() == 1 && rows[0] != firstRow;
  })) << "the replaced copy is listed under a new row";
  EXPECT_EQ(onServer("u2", "Drafts", subject), 1u);
  const MCPOutgoing contents = app.agent([&] { return backend.draftContents(*handle); });
  EXPECT_EQ(contents.subject, subject) << "the agent's handle still names its draft";

  // The user confirmed the agent's send, then pressed Undo in the countdown: the agent hears
  // "undone" and nothing goes out, then or later. The app's clock stands still until Undo.
  auto sendThenUndo = [&](const std::function<MCPSendDelivery()>& call) {
    auto running = std::async(std::launch::async, call);
    auto finished = [&] { return running.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
    std::optional<QUuid> countdown;
    spinUntil([&] {
      for (const auto& entry : app.store->state().toastQueue.entries)
        if (entry.holdsSend) countdown = entry.id;
      return countdown.has_value() || finished();
    });
    EXPECT_TRUE(countdown) << "the send waits in the undo window";
    if (countdown) app.store->undo(*countdown);
    // The outbox is not run meanwhile: running it moves the engine's clock to the held send's
    // due time, which would end the window before the withdrawal reaches the engine.
    EXPECT_TRUE(spinUntil(finished));
    return running.get();
  };
  EXPECT_EQ(sendThenUndo([&] { return backend.sendDraft(*handle); }), MCPSendDelivery::undone);
  const MCPOutgoing fresh{app.address(), {"u4@example.test"}, {}, "Undo new " + marker, "Hello " + marker, {}};
  EXPECT_EQ(sendThenUndo([&] { return backend.sendNew(fresh); }), MCPSendDelivery::undone);
  // Well past the 5 s window, with the outbox run: still nothing.
  for (int step = 0; step < 40; ++step) {
    app.fixture->clock.advance(0.5);
    app.peer.settle(1);
    QCoreApplication::processEvents();
  }
  EXPECT_TRUE(delivered(marker).empty());
  EXPECT_EQ(onServer("u2", "Sent", subject), 0u);
  EXPECT_EQ(onServer("u2", "Sent", "Undo new " + marker), 0u);
}

} // namespace
} // namespace brisvane
