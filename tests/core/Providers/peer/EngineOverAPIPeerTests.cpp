// The mail engine itself over a provider API account: the app's wiring (the routing factory in front
// of the network factory, tokens from the engine's own credential provider and account store) with
// the Gmail and Graph fakes behind it. The engine adds the account, syncs it, marks, stars, moves
// and deletes, saves a draft and sends, as it does over IMAP; the fakes' final state is checked.
// The engine's waits and clock are virtual.

#include "support/EngineHarness.h"
#include "support/EngineOutboxFakes.h"

#include "Providers/APIRoutingConnectionFactory.h"
#include "Providers/AccountAPITokenProvider.h"
#include "Providers/FileAPIAdapterStateStore.h"
#include "ProviderPeerSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace zarodido {
namespace {

using nlohmann::json;
using testsupport::APIFakeServer;

struct EngineProvider {
  APIFakeServer::Kind kind;
  const char* name;
  const char* providerKey;
  ServerEndpoint imap;
  ServerEndpoint smtp;
};

const EngineProvider engineProviders[] = {
    {APIFakeServer::Kind::gmail, "Gmail", "gmail",
     {"imap.gmail.com", 993, TransportSecurity::implicitTLS},
     {"smtp.gmail.com", 465, TransportSecurity::implicitTLS}},
    // "outlook": the key under which the engine knows that the provider files sent mail itself.
    {APIFakeServer::Kind::graph, "Graph", "outlook",
     {"outlook.office365.com", 993, TransportSecurity::implicitTLS},
     {"smtp.office365.com", 587, TransportSecurity::startTLS}},
};

/// One engine whose connections go through the routing factory to a fake.
class APIEngine {
  testsupport::TempFolder folder_;

public:
  explicit APIEngine(const EngineProvider& provider)
      : provider(provider), server(provider.kind, {"engine-token"}) {
    const auto data = folder_.path() / "data";
    std::filesystem::create_directories(data / "attachments");
    store = std::make_shared<SQLiteMailStore>(StoreLocation::file(data / "mail.sqlite"));
    auto credentialStore = std::make_shared<InMemoryCredentialStore>();
    auto credentials = std::make_shared<DefaultCredentialProvider>(
        credentialStore, std::make_shared<testsupport::RefusingTokenRefresher>(),
        std::make_shared<StaticOAuthProviderRegistry>(std::vector<OAuthProviderConfig>{}));
    auto parser = std::make_shared<DefaultMIMEParser>();
    auto builder = std::make_shared<DefaultMessageBuilder>();
    auto network = std::make_shared<NetConnectionFactory>(
        std::make_shared<NWByteStreamFactory>(), parser, builder,
        std::make_shared<DefaultSASLResponseBuilder>(), MIMELimits::standard(), "localhost", nullptr);
    APIAdapterConfiguration configuration{{APIAdapterKind::gmail, APIAdapterKind::graph},
                                          server.baseURL(), server.baseURL(),
                                          testsupport::peerPolicy};
    auto sleeper = std::make_shared<ClockSleeper>(clock);
    // The provider clients' retry waits pass at once on the same virtual clock.
    auto routing = std::make_shared<APIRoutingConnectionFactory>(
        network, std::make_shared<APIMailboxRegistry>(
                     std::make_shared<FileAPIAdapterStateStore>(data / "APIState")),
        testsupport::fakeTransport(server), std::make_shared<AccountAPITokenProvider>(store, credentials),
        configuration, parser, builder, MIMELimits::standard(), std::make_shared<AdvancingSleeper>(clock),
        clock);
    EngineTuning tuning;
    tuning.sleep = [sleeper](double seconds) { sleeper->sleep(seconds); };
    tuning.applyJitter = false;
    EngineDependencies dependencies(
        store, credentialStore, credentials, routing, parser, builder,
        std::make_shared<DefaultPlainTextSanitizer>(), std::make_shared<DefaultHTMLSanitizer>(),
        nullptr, nullptr, std::make_shared<ManualReachability>(true),
        [clock = clock] { return clock->now(); }, data / "attachments",
        ProtocolLimits{65536, 67108864, 100663296, 100000, 500, 16777216},
        ConnectionTimeouts{10, 20, 1500, 20, 40}, MIMELimits::standard());
    engine = DefaultMailEngine::make(std::move(dependencies), std::move(tuning));
  }

  ~APIEngine() {
    if (engine) engine->stop();
    engine.reset();
  }

  /// Starts the engine, adds the OAuth account and syncs every folder.
  void start() {
    engine->start();
    AddAccountRequest request;
    request.displayName = "Ann";
    request.email = "ann@example.test";
    request.providerKey = provider.providerKey;
    request.username = "ann@example.test";
    request.imap = provider.imap;
    request.smtp = provider.smtp;
    request.authKind = ProviderAuth::oauth;
    request.syncWindow = SyncWindow::everything;
    request.credentials = Credentials::oauth("engine-token", "refresh", Date::now().addingTimeInterval(86400));
    account = engine->addAccount(request).config.id;
    engine->core().sync().syncAndWait(account, SyncScope::allFolders());
  }

  /// Runs the outbox (actions and sends) until nothing queued is left, moving the virtual clock
  /// to each next due item.
  void settle(int rounds = 12) {
    for (int round = 0; round < rounds; ++round) {
      engine->core().outbox().drainOutbox(account, std::nullopt);
      std::optional<Date> next;
      for (const OutboxItem& item : store->items(account))
        if (item.state == OutboxState::queued && item.sendPhase != SendPhase::awaitingSignIn &&
            (!next || item.notBefore < *next))
          next = item.notBefore;
      if (!next) return;
      const double ahead = next->timeIntervalSince(clock->now());
      if (ahead > 0) clock->advance(ahead);
    }
  }

  FolderRecord folderWithRole(FolderRole role) {
    for (const FolderRecord& folder : store->folders(account))
      if (folder.role == role) return folder;
    ADD_FAILURE() << "no folder with the role";
    return FolderRecord{};
  }
  /// The message's local row in the folder (Gmail lists a message in every folder of a label it
  /// carries, All Mail included), or nothing.
  std::optional<StoredMessage> row(const std::string& messageID, const FolderRecord& folder) {
    for (const StoredMessage& message : store->messages(account, InternetMessageID(messageID)))
      if (message.fields.folderID == folder.id) return message;
    return std::nullopt;
  }
  MessageID local(const std::string& messageID) {
    const auto found = row(messageID, folderWithRole(FolderRole::inbox));
    EXPECT_TRUE(found) << messageID;
    return found ? found->id : MessageID(0);
  }
  /// The fake's copy of the message with this Message-ID, or null.
  json onServer(const std::string& messageID) {
    const json state = server.state();
    for (const json& message : state["messages"])
      if (message["messageID"] == "<" + messageID + ">") return message;
    return nullptr;
  }
  /// Puts messages into the inbox; delivered ones are recorded as new mail in the provider's
  /// change history (Gmail), as mail arriving later would be.
  void seedInbox(const std::vector<std::string>& names, bool delivered = false) {
    json items = json::array();
    int minute = 10;
    for (const std::string& name : names) {
      const std::string raw = testsupport::rawMessage(name, name + "@example.test");
      if (provider.kind == APIFakeServer::Kind::gmail)
        items.push_back({{"raw", raw}, {"labels", {"INBOX", "UNREAD"}},
                         {"internalDate", 1'700'000'000'000LL + 60'000LL * minute++}});
      else
        items.push_back({{"raw", raw}, {"folder", "inbox"},
                         {"received", "2024-05-01T08:" + std::to_string(minute++) + ":00Z"}});
    }
    server.command({{delivered && provider.kind == APIFakeServer::Kind::gmail ? "deliver" : "seed", items}});
  }

  const EngineProvider& provider;
  APIFakeServer server;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(Date::now());
  std::shared_ptr<SQLiteMailStore> store;
  std::shared_ptr<DefaultMailEngine> engine;
  AccountID account;
};

class EngineOverAPIPeerTest : public ::testing::TestWithParam<const EngineProvider*> {};

INSTANTIATE_TEST_SUITE_P(Providers, EngineOverAPIPeerTest,
                         ::testing::Values(&engineProviders[0], &engineProviders[1]),
                         [](const auto& info) { return std::string(info.param->name); });

TEST_P(EngineOverAPIPeerTest, TheEngineSyncsMarksMovesDeletesAndSendsThroughTheProvider) {
  APIEngine f(*GetParam());
  const bool gmail = GetParam()->kind == APIFakeServer::Kind::gmail;
  f.seedInbox({"one", "two", "three", "four"});
  f.start();

  // The first sync brought the inbox in, with the provider's unread state.
  const FolderRecord inbox = f.folderWithRole(FolderRole::inbox);
  for (const char* name : {"one", "two", "three", "four"}) {
    const auto found = f.row(std::string(name) + "@example.test", inbox);
    ASSERT_TRUE(found) << name;
    EXPECT_FALSE(found->fields.flags.isSeen()) << name;
  }

  f.engine->markRead({f.local("one@example.test")}, true);
  f.engine->setStarred({f.local("two@example.test")}, true);
  f.engine->archive({f.local("three@example.test")});
  f.engine->delete_({f.local("four@example.test")});
  f.settle();

  // A draft saved and then sent.
  DraftRecord draft = f.engine->compose(ComposeKind::new_(), f.account);
  draft.message.to.push_back(MailAddress("bob@example.test"));
  draft.message.subject = "Through the API";
  draft.message.textBody = "Sent by the engine.";
  f.engine->saveDraft(draft);
  f.settle();
  // The draft's server copy was appended through the provider.
  const json draftCopy = f.onServer(draft.message.messageID.value());
  ASSERT_TRUE(draftCopy.is_object());
  if (gmail) {
    EXPECT_NE(draftCopy["labels"].dump().find("DRAFT"), std::string::npos) << draftCopy.dump();
  }
  testsupport::EventLog events(*f.engine);
  const OutboxItemID id = f.engine->send(draft.id, 0);
  f.settle();
  const auto result = events.await<SendResult>([&](auto& r) { return r.outboxItemID == id; });
  ASSERT_TRUE(result);
  EXPECT_EQ(result->outcome, SendResult::Outcome::sent({}));
  f.settle();
  f.engine->core().sync().syncAndWait(f.account, SyncScope::allFolders());

  // What the provider holds now.
  const json state = f.server.state();
  ASSERT_EQ(state["sent"].size(), 1u) << state["sent"].dump();
  EXPECT_NE(state["sent"][0].get<std::string>().find("Subject: Through the API"), std::string::npos);
  const json one = f.onServer("one@example.test");
  const json two = f.onServer("two@example.test");
  const json three = f.onServer("three@example.test");
  const json four = f.onServer("four@example.test");
  const auto has = [](const json& message, const char* label) {
    return std::find(message["labels"].begin(), message["labels"].end(), label) != message["labels"].end();
  };
  if (gmail) {
    EXPECT_FALSE(has(one, "UNREAD")) << one.dump();
    EXPECT_TRUE(has(two, "STARRED")) << two.dump();
    EXPECT_FALSE(has(three, "INBOX")) << three.dump(); // archived: All Mail only
    ASSERT_TRUE(four.is_object());
    EXPECT_TRUE(has(four, "TRASH")) << four.dump(); // shown in Trash only, whatever else it carries
  } else {
    EXPECT_EQ(one["isRead"], true);
    EXPECT_EQ(two["flagged"], true);
    const std::string inboxID = one["folder"];
    EXPECT_NE(three["folder"], inboxID);
    // Deleting moves to Deleted Items (or removes it outright).
    EXPECT_TRUE(four.is_null() || four["folder"] != inboxID) << four.dump();
  }
  // One copy of the sent message is kept by the provider, none left as a draft.
  int sentCopies = 0;
  for (const json& message : state["messages"])
    if (message["subject"] == "Through the API") {
      ++sentCopies;
      if (gmail) {
        EXPECT_FALSE(has(message, "DRAFT")) << message.dump();
      }
    }
  EXPECT_LE(sentCopies, 1) << state["messages"].dump();
  EXPECT_TRUE(f.engine->drafts(f.account).empty());

  // The local store agrees with the provider after a fresh sync.
  const auto localOne = f.row("one@example.test", inbox);
  ASSERT_TRUE(localOne);
  EXPECT_TRUE(localOne->fields.flags.isSeen());
  EXPECT_FALSE(f.row("three@example.test", inbox));
  EXPECT_FALSE(f.row("four@example.test", inbox));
}

// The provider stored the draft but its answer was empty, or (Graph) the flag change that
// follows the store failed: the engine must see a stored copy, not a failure that it retries into
// a second copy.
TEST_P(EngineOverAPIPeerTest, AStoreTheProviderCarriedOutIsNeverRepeated) {
  const bool gmail = GetParam()->kind == APIFakeServer::Kind::gmail;
  struct Case {
    const char* name;
    json fault;
    const char* faultedMethod;
    const char* faultedPath; // the request that met the fault starts with this
  };
  const std::vector<Case> cases =
      gmail ? std::vector<Case>{{"empty answer to the draft store",
                                 {{"method", "POST"}, {"path", "^drafts"}, {"status", 200}, {"body", ""},
                                  {"carryOut", true}},
                                 "POST", "drafts"}}
            : std::vector<Case>{{"empty answer to the store",
                                 {{"method", "POST"}, {"path", "messages$"}, {"status", 201}, {"body", ""},
                                  {"carryOut", true}},
                                 "POST", "mailFolders/"},
                                {"failed flag change after the store",
                                 {{"method", "PATCH"}, {"path", "^messages/"}, {"status", 503}, {"times", 3}},
                                 "PATCH", "messages/"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    APIEngine f(*GetParam());
    f.start();
    f.server.fault(c.fault);
    DraftRecord draft = f.engine->compose(ComposeKind::new_(), f.account);
    draft.message.to.push_back(MailAddress("bob@example.test"));
    draft.message.subject = "Stored once";
    f.engine->saveDraft(draft);
    f.settle();
    f.clock->advance(600);
    f.settle();
    f.engine->core().sync().syncAndWait(f.account, SyncScope::allFolders());

    EXPECT_FALSE(f.server.requestsTo(c.faultedMethod, c.faultedPath).empty()); // the fault was met
    int copies = 0;
    const json state = f.server.state();
    for (const json& message : state["messages"])
      copies += message["subject"] == "Stored once" ? 1 : 0;
    EXPECT_EQ(copies, 1) << state["messages"].dump();
    for (const OutboxItem& item : f.store->items(f.account))
      EXPECT_NE(item.state, OutboxState::failed);
  }
}

TEST_P(EngineOverAPIPeerTest, ChangesMadeAtTheProviderReachTheEngineOnTheNextSync) {
  APIEngine f(*GetParam());
  f.seedInbox({"early"});
  f.start();
  f.seedInbox({"late"}, true);
  f.clock->advance(60); // past the backends' refresh interval
  f.engine->core().sync().syncAndWait(f.account, SyncScope::allFolders());
  EXPECT_TRUE(f.row("late@example.test", f.folderWithRole(FolderRole::inbox)));
}

} // namespace
} // namespace zarodido
