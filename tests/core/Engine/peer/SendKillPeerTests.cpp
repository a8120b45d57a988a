// Exactly one delivery under kill -9. The engine runs in a child process (this test program run
// again with a child test selected and its orders in a file) over Dovecot and the SMTP test
// server, sends one message and is killed at a point of the send chosen by a seeded random draw:
// before DATA, as the message data starts, with the data written but the end-of-data marker not
// (before and after the committing mark is stored), after the end-of-data marker before the
// server's reply (the server holds its reply; this process kills the child when the server has
// recorded the message), after the reply before the commit, during and after the Sent APPEND,
// after a random delay, or not at all. Sometimes the server files the message in Sent by itself.
// A second child starts on the same data folder and lets the outbox settle. Then: the server
// holds at most one delivery, a message reported sent was delivered (with one copy in Sent), and
// a send that was not reported sent is shown as "may have been sent" and is not submitted again
// by a further start.
//
// The seed is printed; BRISVANE_SEND_KILL_SEED repeats a run, BRISVANE_SEND_KILL_RUNS sets how
// many runs (a few dozen by default; the long run is for hand or for the benchmark tree).

#include "support/EngineKillChild.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <random>

#include <spawn.h>
#include <sys/wait.h>

namespace zarodido::send_kill_peer {

using testsupport::awaitChild;
using testsupport::awaitFile;
using testsupport::childEngine;
using testsupport::childOrders;
using testsupport::die;
using testsupport::EngineServers;
using testsupport::EngineTraceLog;
using testsupport::EventLog;
using testsupport::FixedPassword;
using testsupport::settleOutbox;
using testsupport::storeAccount;
using testsupport::writeJSON;

constexpr const char* childVariable = "BRISVANE_SEND_KILL_CHILD";
/// The header that makes the SMTP test server hold its reply to the end of data.
constexpr const char* holdHeader = "X-Hold-Reply: until-killed";

const std::vector<std::string> killPoints = {
    "none",          "beforeData",  "dataStarts", "beforeMark", "afterMark", "afterEndOfData",
    "afterReply",    "duringAppend", "afterAppend", "randomDelay"};

// ---- The child ---------------------------------------------------------------------------------

/// Kills this process at the commit points of a submission.
class KillingSubmission final : public SMTPSession {
public:
  KillingSubmission(std::unique_ptr<SMTPSession> inner, std::string point)
      : inner_(std::move(inner)), point_(std::move(point)) {}
  SMTPServerInfo connect() override { return inner_->connect(); }
  void authenticate(const std::string& username, const Credentials& credentials) override {
    inner_->authenticate(username, credentials);
  }
  using SMTPSession::send;
  SMTPSendReceipt send(const OutgoingMessage& message) override { return inner_->send(message); }
  SMTPSendReceipt send(const OutgoingMessage& message, const CommitAction& beforeCommit) override {
    SMTPSendReceipt receipt = inner_->send(message, [&] {
      if (point_ == "beforeMark") die();
      beforeCommit();
      if (point_ == "afterMark") die();
    });
    if (point_ == "afterReply") die();
    return receipt;
  }
  void quit() noexcept override { inner_->quit(); }

private:
  std::unique_ptr<SMTPSession> inner_;
  std::string point_;
};

class KillingConnections final : public ConnectionFactory {
public:
  KillingConnections(std::shared_ptr<ConnectionFactory> inner, std::string point)
      : inner_(std::move(inner)), point_(std::move(point)) {}
  std::unique_ptr<IMAPSession> makeIMAPSession(const ServerEndpoint& endpoint,
                                               const ProtocolLimits& limits,
                                               const ConnectionTimeouts& timeouts) const override {
    return inner_->makeIMAPSession(endpoint, limits, timeouts);
  }
  std::unique_ptr<SMTPSession> makeSMTPSession(const ServerEndpoint& endpoint,
                                               const ProtocolLimits& limits,
                                               const ConnectionTimeouts& timeouts) const override {
    return std::make_unique<KillingSubmission>(inner_->makeSMTPSession(endpoint, limits, timeouts),
                                               point_);
  }

private:
  std::shared_ptr<ConnectionFactory> inner_;
  std::string point_;
};

nlohmann::json itemsAsJSON(MailStore& store) {
  nlohmann::json items = nlohmann::json::array();
  for (const OutboxItem& item : store.items(std::nullopt)) {
    items.push_back({{"state", std::string(toString(item.state))},
                     {"phase", item.sendPhase ? std::string(toString(*item.sendPhase)) : ""},
                     {"error", item.lastError ? item.lastError->errorDescription() : ""},
                     {"kind", std::string(toString(item.operation.kind()))}});
  }
  return items;
}
TEST(SendKillChild, DISABLED_Run) {
  const std::optional<nlohmann::json> given = childOrders(childVariable);
  if (!given) GTEST_SKIP() << "runs only as the child of SendKill";
  const nlohmann::json& orders = *given;
  const std::string point = orders.value("kill", "none");
  const std::filesystem::path data = orders.at("data").get<std::string>();

  auto trace = std::make_shared<EngineTraceLog>();
  auto appending = std::make_shared<std::atomic<bool>>(false);
  trace->observer = [point, appending](ProtocolTraceDirection direction, const std::string& line) {
    const bool out = direction == ProtocolTraceDirection::clientToServer;
    if (point == "beforeData" && out && line == "DATA") die();
    if (point == "dataStarts" && out && line.rfind("<message data", 0) == 0) die();
    if (out && line.find(" APPEND ") != std::string::npos) {
      if (point == "duringAppend") die();
      *appending = true;
    }
    // The tagged answer that ends the APPEND: the copy is filed, the commit not finished.
    if (point == "afterAppend" && !out && *appending && line.find(" OK ") != std::string::npos &&
        line.rfind("* ", 0) != 0)
      die();
  };
  auto store = std::make_shared<SQLiteMailStore>(StoreLocation::file(data / "mail.sqlite"));
  auto streams = std::make_shared<NWByteStreamFactory>();
  streams->testRoots = {orders.at("authority").get<std::string>()};
  auto parser = std::make_shared<DefaultMIMEParser>();
  auto builder = std::make_shared<DefaultMessageBuilder>();
  auto connections = std::make_shared<KillingConnections>(
      std::make_shared<NetConnectionFactory>(streams, parser, builder,
                                             std::make_shared<DefaultSASLResponseBuilder>(),
                                             MIMELimits::standard(), "localhost", trace),
      point);
  // Started seeing the device offline, so that no push task or sync runs beside the send; the
  // outbox then sees it online.
  auto reachability = std::make_shared<testsupport::QuietReachability>();
  EngineTuning tuning;
  tuning.applyJitter = false;
  tuning.outboxRetryDelays = {0.2, 0.4};
  tuning.sentVerifyDelay = 0.1;
  auto engine = childEngine(store, connections, parser, builder, reachability, orders, tuning);
  EventLog events(*engine);

  nlohmann::json result;
  AccountID account;
  if (orders.at("mode") == "send") {
    account = storeAccount(*store, orders);
    engine->start();
    reachability->online = true;
    engine->core().sync().refreshFolders(account);
    DraftRecord draft = engine->compose(ComposeKind::new_(), account);
    draft.message.to = {MailAddress("friend@example.test")};
    draft.message.subject = "Exactly once";
    draft.message.textBody = "One delivery, whatever happens.";
    if (point == "afterEndOfData") {
      const std::string header = holdHeader;
      draft.message.extraHeaders.push_back(
          HeaderField{header.substr(0, header.find(':')), header.substr(header.find(':') + 2)});
    }
    store->saveDraft(draft);
    writeJSON(orders.at("progress").get<std::string>(),
              {{"messageID", draft.message.messageID.value()}});
    engine->send(draft.id, 0);
  } else {
    engine->start();
    reachability->online = true;
    account = store->accounts().at(0).id;
  }
  settleOutbox(*engine, *store, account, {OutboxOperation::Kind::send});
  // What the next sync pass would do first: retry the Sent copies still waiting.
  if (orders.at("mode") == "settle") engine->core().send().retryPendingSentCopies(account);
  result["pendingCopies"] = engine->pendingSentCopies(std::nullopt).size();
  bool sent = false;
  bool maybeSent = false;
  for (const SendResult& r : events.of<SendResult>()) {
    if (r.outcome.kind() == SendResult::Outcome::Case::sent) sent = true;
    if (const auto* failed = r.outcome.as<SendResult::Outcome::Failed>())
      maybeSent = maybeSent || isOutcomeUnknown(failed->error);
  }
  result["sent"] = sent;
  result["maybeSent"] = maybeSent;
  result["items"] = itemsAsJSON(*store);
  engine->stop();
  writeJSON(orders.at("result").get<std::string>(), result);
}

// ---- The parent --------------------------------------------------------------------------------

/// Starts this program as a child running the child test with its orders; output to log.
pid_t startChild(const std::filesystem::path& orders, const std::filesystem::path& log,
                 const std::string& child = "SendKillChild") {
  return testsupport::startChild(childVariable, orders, log, child);
}

std::size_t deliveries(const testsupport::SMTPServerHarness& smtp, const std::string& messageID) {
  std::size_t count = 0;
  for (const std::string& message : smtp.receivedMessages())
    count += message.find("<" + messageID + ">") != std::string::npos ? 1 : 0;
  return count;
}

/// The Message-ID the child wrote down before its kill points; none when it wrote nothing.
std::optional<std::string> progressMessageID(const std::filesystem::path& folder) {
  const std::filesystem::path file = folder / "progress.json";
  if (!std::filesystem::exists(file)) return std::nullopt;
  return nlohmann::json::parse(testsupport::readTextFile(file)).at("messageID").get<std::string>();
}

/// The messages of the mailbox with the Message-ID (and, when given, a subject containing text).
std::size_t copiesIn(EngineServers& servers, const std::string& mailbox,
                     const std::string& messageID, const std::string& subject = "") {
  std::vector<std::string> query = {"-f",      "flow",    "fetch",      "-u",
                                    "u1",      "uid",     "mailbox",    mailbox,
                                    "header",  "Message-ID", "<" + messageID + ">"};
  if (!subject.empty()) query.insert(query.end(), {"header", "Subject", subject});
  const std::string found = servers.dovecot().doveadm(query);
  return static_cast<std::size_t>(std::count(found.begin(), found.end(), '\n'));
}

std::size_t sentCopies(EngineServers& servers, const std::string& messageID) {
  return copiesIn(servers, "Sent", messageID);
}

TEST(SendKill, EveryMessageIsDeliveredAtMostOnceAndNeverReportedSentWhenItWasNot) {
  EngineServers servers(1);
  // The held reply waits long past the kill that ends it.
  nlohmann::json config = servers.smtpConfig();
  config["hold_header"] = holdHeader;
  config["hold_seconds"] = 30;
  testsupport::SMTPServerHarness smtp(config);

  const char* seedText = std::getenv("BRISVANE_SEND_KILL_SEED");
  const char* runsText = std::getenv("BRISVANE_SEND_KILL_RUNS");
  const uint64_t seed = seedText ? std::stoull(seedText) : std::random_device{}();
  const int runs = runsText ? std::stoi(runsText) : 20;
  std::cout << "send kill seed " << seed << ", " << runs << " runs" << std::endl;
  std::mt19937_64 random(seed);

  for (int run = 0; run < runs; ++run) {
    const std::string point = killPoints[random() % killPoints.size()];
    const bool serverFiles = random() % 2 == 0;
    const auto delay = std::chrono::milliseconds(random() % 400);
    SCOPED_TRACE("run " + std::to_string(run) + " (seed " + std::to_string(seed) + "): " + point +
                 (serverFiles ? ", the server files sent mail" : ""));
    testsupport::TempFolder folder;
    const std::filesystem::path log = folder.path() / "child.log";
    nlohmann::json orders = {
        {"mode", "send"}, {"kill", point}, {"data", (folder.path() / "data").string()},
        {"authority", servers.authorityPEM()}, {"user", "u1"}, {"password", "u1-pw"},
        {"imapPort", servers.imapEndpoint().port}, {"smtpPort", smtp.port()},
        {"progress", (folder.path() / "progress.json").string()},
        {"result", (folder.path() / "sent.json").string()}};
    std::ofstream(folder.path() / "send.json") << orders.dump();
    const std::size_t before = smtp.receivedMessages().size();
    const pid_t sender = startChild(folder.path() / "send.json", log);
    if (point == "afterEndOfData") {
      // The server has the whole message and holds its reply: the kill falls between them.
      for (;;) {
        if (smtp.receivedMessages().size() > before) break;
        int status = 0;
        if (::waitpid(sender, &status, WNOHANG) == sender) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      ::kill(sender, SIGKILL);
    } else if (point == "randomDelay") {
      if (awaitFile(folder.path() / "progress.json", sender)) {
        std::this_thread::sleep_for(delay);
        ::kill(sender, SIGKILL);
      }
    }
    const bool killed = awaitChild(sender);
    const std::optional<std::string> written = progressMessageID(folder.path());
    ASSERT_TRUE(written) << testsupport::readTextFile(log);
    const std::string messageID = *written;
    if (point != "none" && point != "randomDelay") {
      EXPECT_TRUE(killed) << testsupport::readTextFile(log);
    }
    bool sent = false;
    if (!killed) {
      const auto result =
          nlohmann::json::parse(testsupport::readTextFile(folder.path() / "sent.json"));
      sent = result.at("sent").get<bool>();
    }
    // A server that files sent mail itself has the copy once it has the message; only for the
    // points before the engine's own copy could be filed.
    if (serverFiles && (point == "afterEndOfData" || point == "afterReply") &&
        deliveries(smtp, messageID) > 0)
      servers.deliver("u1", "Message-ID: <" + messageID + ">\r\nSubject: filed\r\n\r\nx\r\n",
                      "Sent");

    // Restart on the same data folder and let it settle, twice: the second start must not
    // submit anything again.
    for (int restart = 0; restart < 2; ++restart) {
      orders["mode"] = "settle";
      orders["kill"] = "none";
      orders["result"] = (folder.path() / ("settle" + std::to_string(restart) + ".json")).string();
      std::ofstream(folder.path() / "settle.json", std::ios::trunc) << orders.dump();
      ASSERT_FALSE(awaitChild(startChild(folder.path() / "settle.json", log)))
          << testsupport::readTextFile(log);
      const auto result =
          nlohmann::json::parse(testsupport::readTextFile(orders["result"].get<std::string>()));
      sent = sent || result.at("sent").get<bool>();
      if (restart == 1) {
        EXPECT_FALSE(result.at("sent").get<bool>());
        const std::size_t delivered = deliveries(smtp, messageID);
        EXPECT_LE(delivered, 1u);
        if (sent) {
          EXPECT_EQ(delivered, 1u);
          EXPECT_EQ(sentCopies(servers, messageID), 1u);
          EXPECT_TRUE(result.at("items").empty()) << result.dump();
          EXPECT_EQ(result.at("pendingCopies"), 0) << result.dump();
        } else if (result.at("items").empty()) {
          // Killed before the send was queued (nothing went out), or after its commit was done
          // but before the app was told (it went out once and has its copy in Sent).
          EXPECT_EQ(point, "randomDelay");
          if (delivered == 1) {
            EXPECT_EQ(sentCopies(servers, messageID), 1u);
            EXPECT_EQ(result.at("pendingCopies"), 0) << result.dump();
          }
        } else {
          // Not reported sent: it stays shown as "may have been sent" until the user decides.
          ASSERT_EQ(result.at("items").size(), 1u) << result.dump();
          const auto& item = result.at("items").at(0);
          EXPECT_EQ(item.at("state"), "failed") << result.dump();
          EXPECT_NE(item.at("error").get<std::string>().find("the message may have been sent"),
                    std::string::npos)
              << result.dump();
          EXPECT_LE(sentCopies(servers, messageID), 1u);
        }
      }
    }
  }
}

// ---- Drafts under kill -9 ----------------------------------------------------------------------
//
// The engine stores an edited draft in a child process and is killed: before the account's
// folders were ever listed, as the draft's row is written (where the upload would be queued by a
// write of its own), once the save has returned, or after the upload reached the server but
// before the engine recorded it. A second child starts on the same data folder, syncs and lets
// the outbox settle: the draft as saved is in the server's Drafts folder exactly once.

/// Dies where the engine queues a draft's upload, or where it records an upload as done.
class KillingDraftStore final : public SQLiteMailStore {
public:
  KillingDraftStore(const std::filesystem::path& file, std::string point)
      : SQLiteMailStore(StoreLocation::file(file)), point_(std::move(point)) {}
  std::optional<OutboxItem> enqueue(const AccountID& accountID, const OutboxOperation& operation,
                                    Date notBefore, Date now) override {
    if (point_ == "betweenWrites" && operation.kind() == OutboxOperation::Kind::saveDraft) die();
    return SQLiteMailStore::enqueue(accountID, operation, notBefore, now);
  }
  void complete(const OutboxItemID& id) override {
    if (point_ == "afterUpload") die(); // only the draft's upload completes anything here
    SQLiteMailStore::complete(id);
  }

private:
  std::string point_;
};

TEST(DraftKillChild, DISABLED_Run) {
  const std::optional<nlohmann::json> given = childOrders(childVariable);
  if (!given) GTEST_SKIP() << "runs only as the child of DraftKill";
  const nlohmann::json& orders = *given;
  const std::string point = orders.value("kill", "none");
  auto store = std::make_shared<KillingDraftStore>(
      std::filesystem::path(orders.at("data").get<std::string>()) / "mail.sqlite", point);
  auto streams = std::make_shared<NWByteStreamFactory>();
  streams->testRoots = {orders.at("authority").get<std::string>()};
  auto parser = std::make_shared<DefaultMIMEParser>();
  auto builder = std::make_shared<DefaultMessageBuilder>();
  auto connections = std::make_shared<NetConnectionFactory>(
      streams, parser, builder, std::make_shared<DefaultSASLResponseBuilder>(),
      MIMELimits::standard(), "localhost", std::make_shared<EngineTraceLog>());
  auto reachability = std::make_shared<testsupport::QuietReachability>();
  EngineTuning tuning;
  tuning.applyJitter = false;
  tuning.outboxRetryDelays = {0.2, 0.4};
  auto engine = childEngine(store, connections, parser, builder, reachability, orders, tuning);

  nlohmann::json result;
  AccountID account;
  if (orders.at("mode") == "save") {
    account = storeAccount(*store, orders);
    // Started offline, so that nothing runs beside the save but what the kill point asks for.
    engine->start();
    if (point != "beforeFolderList") {
      reachability->online = true;
      engine->core().sync().refreshFolders(account);
      reachability->online = point == "afterUpload";
    }
    DraftRecord draft = engine->compose(ComposeKind::new_(), account);
    draft.message.to = {MailAddress("friend@example.test")};
    draft.message.subject = "Kept through a kill";
    draft.message.textBody = "Written by the user, never to be lost.";
    writeJSON(orders.at("progress").get<std::string>(),
              {{"messageID", draft.message.messageID.value()}});
    engine->saveDraft(draft);
    if (point != "afterUpload") die();
    settleOutbox(*engine, *store, account, {OutboxOperation::Kind::saveDraft});
  } else {
    reachability->online = true;
    engine->start();
    account = store->accounts().at(0).id;
    engine->core().sync().syncAndWait(account, SyncScope::allFolders());
    settleOutbox(*engine, *store, account, {OutboxOperation::Kind::saveDraft});
  }
  result["items"] = itemsAsJSON(*store);
  result["drafts"] = store->drafts(std::nullopt).size();
  engine->stop();
  writeJSON(orders.at("result").get<std::string>(), result);
}

TEST(DraftKill, ADraftStoredBeforeAKillReachesTheServerOnce) {
  EngineServers servers(1);
  for (const std::string point : {"beforeFolderList", "betweenWrites", "afterSave", "afterUpload"}) {
    SCOPED_TRACE(point);
    testsupport::TempFolder folder;
    const std::filesystem::path log = folder.path() / "child.log";
    nlohmann::json orders = {
        {"mode", "save"}, {"kill", point}, {"data", (folder.path() / "data").string()},
        {"authority", servers.authorityPEM()}, {"user", "u1"}, {"password", "u1-pw"},
        {"imapPort", servers.imapEndpoint().port},
        {"progress", (folder.path() / "progress.json").string()},
        {"result", (folder.path() / "saved.json").string()}};
    std::ofstream(folder.path() / "save.json") << orders.dump();
    EXPECT_TRUE(awaitChild(startChild(folder.path() / "save.json", log, "DraftKillChild")))
        << testsupport::readTextFile(log);
    const std::optional<std::string> written = progressMessageID(folder.path());
    ASSERT_TRUE(written) << testsupport::readTextFile(log);
    const std::string messageID = *written;

    orders["mode"] = "settle";
    orders["kill"] = "none";
    std::ofstream(folder.path() / "settle.json") << orders.dump();
    ASSERT_FALSE(awaitChild(startChild(folder.path() / "settle.json", log, "DraftKillChild")))
        << testsupport::readTextFile(log);
    const auto result =
        nlohmann::json::parse(testsupport::readTextFile(orders["result"].get<std::string>()));
    EXPECT_EQ(result.at("drafts"), 1) << result.dump();
    EXPECT_TRUE(result.at("items").empty()) << result.dump();
    EXPECT_EQ(copiesIn(servers, "Drafts", messageID), 1u) << testsupport::readTextFile(log);
    EXPECT_EQ(copiesIn(servers, "Drafts", messageID, "Kept through a kill"), 1u);
  }
}

} // namespace zarodido::send_kill_peer
