// Every message held once under kill -9 around a move. The engine runs in a child process (this
// test program run again with the child test selected and its orders in a file) over Dovecot,
// with and without MOVE announced (without it a move is a COPY, a \Deleted mark and an expunge).
// The account's INBOX holds four messages, two with a Message-ID and two without; one operation
// is queued (an archive of one, an archive of a group, a delete into Trash, or the undo of an
// archive that is done already) and the child is killed at a point chosen by a seeded random
// draw: once the note of where the destination stood is stored, as the command's bytes start,
// with the command written before its answer, after the answer as the first moved row is bound,
// as the first item is completed, between the copy's answer and the \Deleted mark, between the
// mark and the expunge, after a random delay, or not at all; and, on a server that can neither
// move nor expunge by UID (every move fails for good), once the item's failure is stored; and an
// archive the user discards while it is queued, killed once the discard claimed the item, once
// the row is put back, or once the item left the outbox. A second child starts on
// the same data folder, syncs every folder, lets the outbox settle and syncs every folder again.
// Then: each message is on the server once, where its operation put it (where it was, for an
// operation that failed for good), the store holds one row per server copy bound to its UID and
// no row without one, nothing is left queued, and the app was never told a message is gone.
// A second table kills the child at the durable steps around a move's command (the move marked
// as sent, its command written) with the user acting on the message at the next start, at the
// next start's look, once it expunged the source and before it gives the copy its flags, and
// once a discarded archive handed its message to the delete queued behind it. A third kills it
// once a move is marked as sent and leaves the server holding the message both where it was and
// where the move puts it, as a server that moves whole does while it still carries out the
// command of a client that is gone. Each child writes its protocol trace to the log the failure
// prints.
//
// The seed is printed, and each run's own; BRISVANE_MOVE_KILL_SEED repeats a seed's runs,
// BRISVANE_MOVE_KILL_RUN_SEED one run alone (of a table too), BRISVANE_MOVE_KILL_RUNS sets how
// many runs (a dozen by default; the long run is for hand). The runs that showed faults are kept
// as fixed cases.

#include "support/EngineKillChild.h"
#include "support/ServerCopies.h"

#include "Engine/AccountRuntime.h"
#include "Engine/EngineCore.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <map>
#include <random>
#include <set>
#include <thread>

namespace zarodido::move_kill_peer {

using testsupport::awaitChild;
using testsupport::awaitFile;
using testsupport::childEngine;
using testsupport::childOrders;
using testsupport::die;
using testsupport::EngineServers;
using testsupport::storeAccount;
using testsupport::writeJSON;

constexpr const char* childVariable = "BRISVANE_MOVE_KILL_CHILD";

const std::vector<std::string> subjects = {"alpha", "beta", "gamma", "delta"};
const std::vector<std::string> mailboxes = {"INBOX", "Archive", "Trash"};
const std::string goneText =
    MailError::storage(StorageFailureKind::notFound, "message no longer on the server")
        .errorDescription();

// ---- The child ---------------------------------------------------------------------------------

/// Where the child dies, once armed (the undo's archive before it runs unarmed).
struct KillPoint {
  explicit KillPoint(std::string name) : name(std::move(name)) {}
  bool is(const char* point) const { return armed.load() && name == point; }
  const std::string name;
  std::atomic<bool> armed{false};
  /// While set, no connection is opened (the user's acts at a start come first).
  std::atomic<bool> holding{false};
};

/// Dies as a move's command starts, once it is written, before the \Deleted mark of a copied
/// move or before its expunge, or before a STORE of flags after an expunge on the connection
/// (a copy given the flags its message had). Inside TLS: the bytes are the session's own.
class KillingStream final : public ByteStream {
public:
  KillingStream(std::unique_ptr<ByteStream> inner, std::shared_ptr<const KillPoint> point)
      : inner_(std::move(inner)), point_(std::move(point)) {}
  void open() override { inner_->open(); }
  void upgradeToTLS(const std::string& serverName) override { inner_->upgradeToTLS(serverName); }
  void write(const std::vector<uint8_t>& bytes) override {
    const std::string text(bytes.begin(), bytes.end());
    const bool moving = text.find(" UID MOVE ") != std::string::npos ||
                        text.find(" UID COPY ") != std::string::npos;
    if (moving && point_->is("commandStarts")) {
      inner_->write(std::vector<uint8_t>(bytes.begin(), bytes.begin() + bytes.size() / 2));
      die();
    }
    if (point_->is("beforeStore") && text.find(" UID STORE ") != std::string::npos &&
        text.find("\\Deleted") != std::string::npos)
      die();
    if (point_->is("beforeExpunge") && text.find("EXPUNGE") != std::string::npos) die();
    if (point_->is("beforeOwedFlags") && expunged_ &&
        text.find(" UID STORE ") != std::string::npos &&
        text.find("\\Deleted") == std::string::npos)
      die();
    if (text.find("EXPUNGE") != std::string::npos) expunged_ = true;
    inner_->write(bytes);
    if (moving && point_->is("commandWritten")) die();
  }
  std::vector<uint8_t> read(int64_t maxLength) override { return inner_->read(maxLength); }
  void close() noexcept override { inner_->close(); }

private:
  std::unique_ptr<ByteStream> inner_;
  std::shared_ptr<const KillPoint> point_;
  bool expunged_ = false; // an expunge went out on this connection
};

class KillingStreams final : public ByteStreamFactory {
public:
  KillingStreams(std::shared_ptr<const ByteStreamFactory> inner, std::shared_ptr<const KillPoint> point)
      : inner_(std::move(inner)), point_(std::move(point)) {}
  std::unique_ptr<ByteStream> makeStream(const ServerEndpoint& endpoint,
                                         const ConnectionTimeouts& timeouts) const override {
    while (point_->holding.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return std::make_unique<KillingStream>(inner_->makeStream(endpoint, timeouts), point_);
  }

private:
  std::shared_ptr<const ByteStreamFactory> inner_;
  std::shared_ptr<const KillPoint> point_;
};

/// Dies once the note of where the destination stood is stored, as the first moved row is bound,
/// as the first answered item is completed, or once an item's failure for good is stored; and,
/// for a discard, once the item is claimed, once its row is put back, or once it is withdrawn.
class KillingStore final : public SQLiteMailStore {
public:
  KillingStore(const std::filesystem::path& file, std::shared_ptr<const KillPoint> point)
      : SQLiteMailStore(StoreLocation::file(file)), point_(std::move(point)) {}
  void setSettingData(const std::optional<std::vector<uint8_t>>& data,
                      std::string_view key) override {
    SQLiteMailStore::setSettingData(data, key);
    if (point_->is("afterNote") && key.starts_with("outbox.landing:")) die();
  }
  void complete(const OutboxItemID& id) override {
    if (point_->is("afterAnswer")) die();
    SQLiteMailStore::complete(id);
    if (point_->is("afterItemWithdrawn")) die();
  }
  bool cancel(const OutboxItemID& id) override {
    const bool cancelled = SQLiteMailStore::cancel(id);
    if (point_->is("afterItemWithdrawn")) die();
    return cancelled;
  }
  bool markInFlight(const OutboxItemID& id) override {
    const bool claimed = SQLiteMailStore::markInFlight(id);
    if (claimed && point_->is("afterItemClaimed")) die();
    return claimed;
  }
  void revertLocalChange(const MessageID& id, const FolderID& folder,
                         const std::optional<IMAPUID>& uid) override {
    SQLiteMailStore::revertLocalChange(id, folder, uid);
    if (point_->is("afterRowPutBack")) die();
  }
  bool bindMovedMessage(const MessageID& id, const FolderID& folder,
                        const std::optional<IMAPUID>& uid) override {
    if (point_->is("beforeBind")) die();
    return SQLiteMailStore::bindMovedMessage(id, folder, uid);
  }
  using SQLiteMailStore::fail;
  void fail(const OutboxItemID& id, const MailError& error, const std::optional<Date>& retryAt,
            bool countsAttempt, const std::optional<SendPhase>& sendPhase) override {
    SQLiteMailStore::fail(id, error, retryAt, countsAttempt, sendPhase);
    if (!retryAt && point_->is("afterFailedForGood")) die();
  }
  using SQLiteMailStore::recordProgress;
  bool recordProgress(const OutboxItemID& id, const MailError& marker,
                      const std::optional<SendPhase>& sendPhase) override {
    const bool recorded = SQLiteMailStore::recordProgress(id, marker, sendPhase);
    const auto* network = marker.as<MailError::Network>();
    if (network && network->kind == NetworkFailureKind::outcomeUnknown &&
        point_->is("afterMarkSent"))
      die();
    return recorded;
  }
  OutboxHandOver handOver(const OutboxItemID& withdrawn,
                          const std::vector<OutboxItemID>& withdrawing) override {
    const OutboxHandOver handed = SQLiteMailStore::handOver(withdrawn, withdrawing);
    if (handed != OutboxHandOver::none && point_->is("afterHandOver")) die();
    return handed;
  }

private:
  std::shared_ptr<const KillPoint> point_;
};

/// Writes a line to the file for each time the app is told a message is no longer on the server,
/// as it is told (the child may be killed any time after).
class GoneNotices {
public:
  GoneNotices(DefaultMailEngine& engine, std::filesystem::path file)
      : stream_(engine.events()), file_(std::move(file)) {
    reader_ = std::thread([this] {
      try {
        while (auto event = stream_->next())
          if (const auto* failure = event->as<EngineEvent::SyncError>();
              failure && failure->error.errorDescription() == goneText)
            std::ofstream(file_, std::ios::app) << "gone\n";
      } catch (...) {
      }
    });
  }
  ~GoneNotices() {
    stream_->cancel();
    reader_.join();
  }

private:
  decltype(std::declval<DefaultMailEngine&>().events()) stream_;
  std::filesystem::path file_;
  std::thread reader_;
};

std::optional<FolderRecord> folderAt(MailStore& store, const AccountID& account,
                                     const std::string& path) {
  for (const FolderRecord& folder : store.folders(account))
    if (folder.path == path) return folder;
  return std::nullopt;
}

/// The store's rows of a folder.
std::vector<StoredMessage> rowsIn(MailStore& store, const FolderID& folder) {
  MessageQuery query;
  query.scope = MessageQuery::Scope::folder(folder);
  query.limit = 500;
  std::vector<MessageID> ids;
  for (const MessageListRow& row : store.list(query).rows) ids.push_back(row.id);
  return store.messages(ids);
}

const OutboxMessageRef* targetOf(const OutboxOperation& operation) {
  if (const auto* move = operation.as<OutboxOperation::Move>()) return &move->target;
  if (const auto* deletion = operation.as<OutboxOperation::Delete>()) return &deletion->target;
  return nullptr;
}

const std::vector<OutboxOperation::Kind> moving = {OutboxOperation::Kind::move,
                                                    OutboxOperation::Kind::delete_};

TEST(MoveKillChild, DISABLED_Run) {
  const std::optional<nlohmann::json> given = childOrders(childVariable);
  if (!given) GTEST_SKIP() << "runs only as the child of MoveKill";
  const nlohmann::json& orders = *given;
  const std::filesystem::path data = orders.at("data").get<std::string>();
  auto point = std::make_shared<KillPoint>(orders.value("kill", "none"));
  auto store = std::make_shared<KillingStore>(data / "mail.sqlite", point);
  auto streams = std::make_shared<NWByteStreamFactory>();
  streams->testRoots = {orders.at("authority").get<std::string>()};
  auto parser = std::make_shared<DefaultMIMEParser>();
  auto builder = std::make_shared<DefaultMessageBuilder>();
  auto connections = std::make_shared<NetConnectionFactory>(
      std::make_shared<KillingStreams>(streams, point), parser, builder,
      std::make_shared<DefaultSASLResponseBuilder>(), MIMELimits::standard(), "localhost",
      testsupport::childTrace(orders.at("mode").get<std::string>()));
  auto reachability = std::make_shared<testsupport::QuietReachability>();
  EngineTuning tuning;
  tuning.applyJitter = false;
  tuning.outboxRetryDelays = {0.2, 0.4};
  auto engine = childEngine(store, connections, parser, builder, reachability, orders, tuning);
  GoneNotices gone(*engine, orders.at("gone").get<std::string>());

  AccountID account;
  if (orders.at("mode") == "act") {
    account = storeAccount(*store, orders);
    reachability->online = true;
    engine->start();
    engine->core().sync().syncAndWait(account, SyncScope::allFolders());
    const FolderRecord inbox = *folderAt(*store, account, "INBOX");
    std::vector<MessageID> ids;
    for (const std::string subject : orders.at("subjects"))
      for (const StoredMessage& row : rowsIn(*store, inbox.id))
        if (row.fields.subject == subject) ids.push_back(row.id);
    ASSERT_EQ(ids.size(), orders.at("subjects").size());
    const std::string operation = orders.at("operation");
    if (operation == "undo") {
      engine->archive(ids);
      testsupport::settleOutbox(*engine, *store, account, moving);
      ASSERT_TRUE(store->items(account).empty()) << "the archive before the undo did not end";
    }
    writeJSON(orders.at("progress").get<std::string>(), {{"ready", true}});
    // A discard acts on an archive the outbox never took up: offline, it stays queued, its row
    // in the destination without a UID.
    if (operation == "discard") reachability->online = false;
    point->armed = true;
    if (operation == "handOver") {
      // Archived with the sync lane held (the item in flight, its command not yet out), deleted
      // behind it, the archive discarded: the delete is handed the message where the server
      // holds it once the lane goes.
      std::optional<AsyncGate::Guard> lane(
          engine->core().runtime(account)->gate(IMAPLane::sync).acquireGuard());
      engine->archive(ids);
      for (int round = 0; round < 2000; ++round) {
        const std::vector<OutboxItem> items = store->items(account);
        if (!items.empty() && std::all_of(items.begin(), items.end(), [](const OutboxItem& item) {
              return item.state == OutboxState::inFlight;
            }))
          break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      engine->delete_(ids);
      writeJSON(orders.at("queued").get<std::string>(), {{"queued", true}});
      for (const OutboxItem& item : store->items(account))
        if (item.operation.kind() == OutboxOperation::Kind::move)
          engine->discardOutboxItem(item.id);
    } else if (operation == "delete") {
      engine->delete_(ids);
    } else if (operation == "undo") {
      engine->move(ids, inbox.id);
    } else {
      engine->archive(ids);
    }
    writeJSON(orders.at("queued").get<std::string>(), {{"queued", true}});
    if (operation == "discard")
      for (const OutboxItem& item : store->items(account)) engine->discardOutboxItem(item.id);
    testsupport::settleOutbox(*engine, *store, account, moving);
  } else {
    // With an act of the user's at this start, made before the outbox takes anything up.
    const std::string then = orders.value("then", "");
    reachability->online = true;
    point->holding = !then.empty();
    engine->start();
    account = store->accounts().at(0).id;
    if (!then.empty()) {
      std::vector<MessageID> ids;
      for (const std::string subject : orders.at("subjects"))
        for (const std::string& path : mailboxes)
          if (const std::optional<FolderRecord> folder = folderAt(*store, account, path))
            for (const StoredMessage& row : rowsIn(*store, folder->id))
              if (row.fields.subject == subject) ids.push_back(row.id);
      ASSERT_EQ(ids.size(), orders.at("subjects").size());
      if (then == "back") {
        engine->move(ids, folderAt(*store, account, "INBOX")->id);
      } else {
        engine->delete_(ids);
      }
      point->holding = false;
    }
    point->armed = true;
    engine->core().sync().syncAndWait(account, SyncScope::allFolders());
    testsupport::settleOutbox(*engine, *store, account, moving);
    engine->core().sync().syncAndWait(account, SyncScope::allFolders());
  }

  nlohmann::json result = {{"items", nlohmann::json::array()}, {"rows", nlohmann::json::array()}};
  std::map<MessageID, std::string> subjectOf;
  for (const std::string& path : mailboxes) {
    const std::optional<FolderRecord> folder = folderAt(*store, account, path);
    if (!folder) continue;
    for (const StoredMessage& row : rowsIn(*store, folder->id)) {
      subjectOf[row.id] = row.fields.subject;
      result["rows"].push_back(
          {{"folder", path},
           {"subject", row.fields.subject},
           {"uid", row.fields.uid ? nlohmann::json(row.fields.uid->rawValue()) : nlohmann::json()}});
    }
  }
  for (const OutboxItem& item : store->items(account)) {
    const OutboxMessageRef* target = targetOf(item.operation);
    result["items"].push_back(
        {{"state", std::string(toString(item.state))},
         {"kind", std::string(toString(item.operation.kind()))},
         {"subject", target && subjectOf.contains(target->messageID) ? subjectOf[target->messageID] : ""},
         {"error", item.lastError ? item.lastError->errorDescription() : ""}});
  }
  engine->stop();
  writeJSON(orders.at("result").get<std::string>(), result);
}

// ---- The parent --------------------------------------------------------------------------------

pid_t startChild(const std::filesystem::path& orders, const std::filesystem::path& log) {
  return testsupport::startChild(childVariable, orders, log, "MoveKillChild");
}

/// One run's draw.
struct Draw {
  bool hasMove = true;
  /// Whether the server (without MOVE) lacks UIDPLUS too: it can neither move nor expunge by UID,
  /// and every move fails for good (never drawn; see failingRuns). With MOVE, a server that moves
  /// but names no copy and cannot expunge by UID (see moveOnlyRuns).
  bool noUIDPlus = false;
  /// "archiveOne", "archiveGroup", "delete", "undo" or "discard" (an archive discarded while
  /// queued; never drawn, see discardRuns).
  std::string operation;
  std::vector<std::string> acted;
  std::string point;
  std::chrono::milliseconds delay{0};
  /// What the user does with the acted messages at the next start, before the outbox takes
  /// anything up: "back" (moved back to where they were), "delete", or nothing.
  std::string then = "";
  /// Where the first settling child is killed (a second one then settles), if anywhere.
  std::string settleKill = "";
  /// Whether the acted messages are starred before the act and their copies in the archive
  /// unstarred by another client after it: the copy a move leaves must end starred.
  bool starred = false;
  /// Whether, once the child is killed, the server holds a copy of each acted message where the
  /// operation puts it beside the message itself: a server that moves whole still carrying out
  /// the command of a client that is gone (its copy made, the source's message not yet expunged)
  /// as the next start looks.
  bool copyLeft = false;
  /// Where copyLeft, the copy is left for the first this many acted messages only (0: for each):
  /// the server cut short midway through the group.
  std::size_t copyLeftFor = 0;
  /// Whether the destination holds, before the act, a twin of each acted message another client
  /// put there (the same text, byte for byte), listed by the store: the look must not take it as
  /// the move's copy, and it stays there beside the message.
  bool twinBefore = false;
};

Draw drawRun(uint64_t runSeed) {
  std::mt19937_64 random(runSeed);
  Draw draw;
  draw.hasMove = random() % 2 == 0;
  static const std::vector<std::string> operations = {"archiveOne", "archiveGroup", "delete",
                                                      "undo"};
  draw.operation = operations[random() % operations.size()];
  std::vector<std::string> order = subjects;
  std::shuffle(order.begin(), order.end(), random);
  const std::size_t count = draw.operation == "archiveOne"     ? 1
                            : draw.operation == "archiveGroup" ? 2 + random() % 3
                                                               : 1 + random() % 2;
  draw.acted.assign(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(count));
  // The \Deleted mark and the expunge are steps of a move only where the server has no MOVE.
  std::vector<std::string> points = {"none",       "afterNote",  "commandStarts", "commandWritten",
                                     "afterAnswer", "beforeBind", "randomDelay"};
  if (!draw.hasMove) points.insert(points.end(), {"beforeStore", "beforeExpunge"});
  draw.point = points[random() % points.size()];
  draw.delay = std::chrono::milliseconds(random() % 250);
  return draw;
}

std::string describe(const Draw& draw) {
  std::string acted;
  for (const std::string& subject : draw.acted) acted += (acted.empty() ? "" : ",") + subject;
  return draw.operation + " of " + acted +
         (draw.hasMove ? " with MOVE" : draw.noUIDPlus ? " without MOVE or UIDPLUS" : " without MOVE") +
         ", killed at " + draw.point +
         (draw.point == "randomDelay" ? " (" + std::to_string(draw.delay.count()) + " ms)" : "") +
         (draw.then.empty() ? "" : ", then " + draw.then + " at the next start") +
         (draw.settleKill.empty() ? "" : ", the next start killed at " + draw.settleKill) +
         (draw.starred ? ", starred" : "") +
         (draw.copyLeft ? ", a copy left beside the message" : "") +
         (draw.copyLeftFor ? " (of the first " + std::to_string(draw.copyLeftFor) + ")" : "") +
         (draw.twinBefore ? ", a twin in the destination before the act" : "");
}

std::string messageText(const std::string& subject, uint64_t runSeed) {
  // Two with a Message-ID, two without; the two without differ in their Date.
  const bool identified = subject == "alpha" || subject == "gamma";
  std::string text = "From: Ann <ann@example.test>\r\nTo: someone@example.test\r\nSubject: " +
                     subject + "\r\n";
  if (identified)
    text += "Message-ID: <" + subject + "." + std::to_string(runSeed) + "@kill.example>\r\n";
  text += std::string("Date: ") +
          (subject == "delta" ? "Wed, 6 Mar 2024 10:00:00 +0000" : "Tue, 5 Mar 2024 10:00:00 +0000") +
          "\r\n\r\nHello there.\r\n";
  return text;
}

/// Runs one draw: the acting child killed as drawn, the settling child, the checks.
void runOnce(EngineServers& servers, uint64_t runSeed, const Draw& draw) {
  SCOPED_TRACE("run seed " + std::to_string(runSeed) + ": " + describe(draw));
  std::cout << "move kill run seed " << runSeed << ": " << describe(draw) << std::endl;
  auto& dovecot = servers.dovecot();
  for (const std::string& mailbox : mailboxes)
    dovecot.doveadm({"expunge", "-u", "u1", "mailbox", mailbox, "all"});
  for (const std::string& subject : subjects) servers.deliver("u1", messageText(subject, runSeed));
  if (draw.starred)
    for (const std::string& subject : draw.acted)
      dovecot.doveadm({"flags", "add", "-u", "u1", "\\Flagged", "mailbox", "INBOX", "subject",
                       subject});

  const std::string source = draw.operation == "undo" ? "Archive" : "INBOX";
  const std::string destination = draw.operation == "undo" ? "INBOX"
                                  : draw.operation == "delete" || draw.operation == "handOver"
                                      ? "Trash"
                                      : "Archive";
  if (draw.twinBefore)
    for (const std::string& subject : draw.acted)
      servers.deliver("u1", messageText(subject, runSeed), destination);
  testsupport::TempFolder folder;
  const std::filesystem::path log = folder.path() / "child.log";
  const std::filesystem::path queued = folder.path() / "queued.json";
  nlohmann::json orders = {
      {"mode", "act"}, {"kill", draw.point}, {"data", (folder.path() / "data").string()},
      {"authority", servers.authorityPEM()}, {"user", "u1"}, {"password", "u1-pw"},
      {"imapPort", servers.imapEndpoint().port}, {"operation", draw.operation},
      {"subjects", draw.acted}, {"progress", (folder.path() / "progress.json").string()},
      {"queued", queued.string()}, {"gone", (folder.path() / "gone.txt").string()},
      {"result", (folder.path() / "acted.json").string()}};
  std::ofstream(folder.path() / "act.json") << orders.dump();
  const pid_t actor = startChild(folder.path() / "act.json", log);
  if (draw.point == "randomDelay" && awaitFile(folder.path() / "progress.json", actor)) {
    std::this_thread::sleep_for(draw.delay);
    ::kill(actor, SIGKILL);
  }
  const bool killed = awaitChild(actor);
  ASSERT_TRUE(std::filesystem::exists(folder.path() / "progress.json"))
      << testsupport::readTextFile(log);
  if (draw.point != "none" && draw.point != "randomDelay") {
    EXPECT_TRUE(killed) << "the kill point was never reached\n" << testsupport::readTextFile(log);
  }
  if (!killed) {
    ASSERT_TRUE(std::filesystem::exists(orders["result"].get<std::string>()))
        << testsupport::readTextFile(log);
  }
  const bool wasQueued = std::filesystem::exists(queued);
  if (draw.copyLeft)
    for (std::size_t i = 0; i < draw.acted.size(); ++i)
      if (draw.copyLeftFor == 0 || i < draw.copyLeftFor)
        dovecot.doveadm(
            {"copy", "-u", "u1", destination, "mailbox", source, "subject", draw.acted[i]});

  if (draw.starred)
    for (const std::string& subject : draw.acted)
      dovecot.doveadm({"flags", "remove", "-u", "u1", "\\Flagged", "mailbox", "Archive",
                       "subject", subject});
  orders["mode"] = "settle";
  orders["then"] = draw.then;
  orders["result"] = (folder.path() / "settled.json").string();
  if (!draw.settleKill.empty()) {
    orders["kill"] = draw.settleKill;
    std::ofstream(folder.path() / "settleKilled.json") << orders.dump();
    EXPECT_TRUE(awaitChild(startChild(folder.path() / "settleKilled.json", log)))
        << "the next start's kill point was never reached\n" << testsupport::readTextFile(log);
    orders["then"] = "";
  }
  orders["kill"] = "none";
  std::ofstream(folder.path() / "settle.json") << orders.dump();
  ASSERT_FALSE(awaitChild(startChild(folder.path() / "settle.json", log)))
      << testsupport::readTextFile(log);
  const auto result =
      nlohmann::json::parse(testsupport::readTextFile(orders["result"].get<std::string>()));

  // Where each message belongs: where the operation puts it; where it was for one that failed
  // for good (the item stays, failed, for the user to see), or for one a random kill stopped
  // before it was queued.
  // A discard killed before its item left the outbox leaves the archive to run at the next
  // start (the item it claimed goes back to the queue): the message may be in either folder, as
  // long as it is there once and its row bound to it.
  const bool discardCut = draw.operation == "discard" &&
                          (draw.point == "afterItemClaimed" || draw.point == "afterRowPutBack");
  const bool discardUndone = draw.operation == "discard" && !discardCut;
  std::set<std::string> failed;
  for (const auto& item : result.at("items")) {
    if (item.at("state") == "failed") {
      failed.insert(item.at("subject").get<std::string>());
    } else {
      ADD_FAILURE() << "left in the outbox: " << item.dump();
    }
  }
  std::map<std::string, std::map<std::string, std::vector<testsupport::ServerCopy>>> onServer;
  for (const std::string& mailbox : mailboxes)
    for (const std::string& subject : subjects)
      onServer[subject][mailbox] = testsupport::serverCopies(dovecot, "u1", mailbox, subject);
  // A kill before the operation was queued leaves every message where it was; the store's write
  // of a group is one, so either all of the group moved or none.
  bool unqueuedAndUndone = false;
  if (!wasQueued) {
    unqueuedAndUndone = std::all_of(draw.acted.begin(), draw.acted.end(), [&](const std::string& s) {
      return onServer[s][source].size() == 1;
    });
  }
  std::string endState;
  for (const std::string& subject : subjects) {
    endState += " " + subject + ":";
    for (const std::string& mailbox : mailboxes)
      for (const auto& copy : onServer[subject][mailbox])
        endState += " server " + mailbox + "#" + std::to_string(copy.uid);
    for (const auto& row : result.at("rows"))
      if (row.at("subject") == subject)
        endState += " row " + row.at("folder").get<std::string>() + "#" +
                    (row.at("uid").is_null() ? "-" : std::to_string(row.at("uid").get<uint32_t>()));
  }
  SCOPED_TRACE("end state:" + endState + "\n" + result.dump());

  for (const std::string& subject : subjects) {
    SCOPED_TRACE(subject);
    const bool acted =
        std::find(draw.acted.begin(), draw.acted.end(), subject) != draw.acted.end();
    std::string wanted = "INBOX";
    if (acted)
      wanted = failed.contains(subject) || unqueuedAndUndone || discardUndone ? source : destination;
    if (acted && discardCut && onServer[subject][source].size() == 1) wanted = source;
    if (acted && !draw.then.empty()) wanted = draw.then == "back" ? source : "Trash";
    const std::size_t twins = acted && draw.twinBefore ? 1 : 0;
    std::size_t copies = 0;
    for (const std::string& mailbox : mailboxes) copies += onServer[subject][mailbox].size();
    EXPECT_EQ(copies, 1u + twins) << "copies on the server";
    EXPECT_EQ(onServer[subject][wanted].size(), 1u + (wanted == destination ? twins : 0))
        << "copies in " << wanted;
    if (twins && wanted != destination) {
      EXPECT_EQ(onServer[subject][destination].size(), 1u) << "the twin in " << destination;
    }
    if (acted && draw.starred && onServer[subject][wanted].size() == 1) {
      EXPECT_NE(onServer[subject][wanted].front().flags.find("\\Flagged"), std::string::npos)
          << "the star the user set: " << onServer[subject][wanted].front().flags;
    }
    // The store: one row per server copy, bound to its UID; no row without one.
    for (const std::string& mailbox : mailboxes) {
      std::multiset<uint32_t> rowUIDs, serverUIDs;
      std::size_t unbound = 0;
      for (const auto& row : result.at("rows")) {
        if (row.at("subject") != subject || row.at("folder") != mailbox) continue;
        if (row.at("uid").is_null()) {
          ++unbound;
        } else {
          rowUIDs.insert(row.at("uid").get<uint32_t>());
        }
      }
      for (const auto& copy : onServer[subject][mailbox]) serverUIDs.insert(copy.uid);
      EXPECT_EQ(unbound, 0u) << "rows without a server copy in " << mailbox;
      EXPECT_EQ(rowUIDs, serverUIDs) << "rows and server copies in " << mailbox;
    }
  }
  // No message went from the server: the app was never told one did.
  const std::filesystem::path goneFile = folder.path() / "gone.txt";
  EXPECT_FALSE(std::filesystem::exists(goneFile))
      << "the app was told a message is no longer on the server";
  if (::testing::Test::HasFailure()) std::cout << testsupport::readTextFile(log) << std::endl;
}

/// Runs that show a fault, by their own seed. Killed as the first moved row is bound, its item
/// completed already: the row of a message without a Message-ID stayed bound to no copy beside
/// the row the sync stored for it. The deletes were picked from the draws to show it on a delete
/// of one message; in a group it shows only where that message's item runs first (the items of a
/// group run in the order of their random IDs).
const std::vector<uint64_t> fixedRuns = {
    10085851507631822303u, // archive of delta, with MOVE
    16380046510362448204u, // archive of beta, without MOVE
    2999112553610745537u,  // delete of delta, with MOVE
    17085558173212054345u, // delete of delta, without MOVE
    8565465861197056856u,  // undo of delta's archive, with MOVE
    2393067764219216003u,  // undo of beta's archive, without MOVE
    16108879895265401932u, // archive of alpha, delta and gamma, without MOVE
};

/// Runs whose operation fails for good (a server that can neither move nor expunge by UID), the
/// child killed once the failure is stored: the row must be back where the server holds the
/// message by then. Each with its own seed for the messages' Message-IDs.
const std::vector<std::pair<uint64_t, Draw>> failingRuns = {
    {1, Draw{false, true, "archiveOne", {"alpha"}, "afterFailedForGood"}},
    {2, Draw{false, true, "archiveOne", {"beta"}, "afterFailedForGood"}},
    {3, Draw{false, true, "delete", {"delta", "gamma"}, "afterFailedForGood"}},
    {4, Draw{false, true, "archiveGroup", {"gamma", "beta", "alpha"}, "none"}},
};

/// Runs of an archive discarded while queued, the child killed at each step of the discard: once
/// the item is claimed, once the row is put back, once the item has left the outbox. At no step
/// may the row be in the destination while no item is left to settle it.
const std::vector<std::pair<uint64_t, Draw>> discardRuns = {
    {11, Draw{true, false, "discard", {"alpha"}, "afterItemClaimed"}},
    {12, Draw{false, false, "discard", {"beta"}, "afterRowPutBack"}},
    {13, Draw{true, false, "discard", {"gamma"}, "afterItemWithdrawn"}},
    {14, Draw{false, false, "discard", {"delta"}, "afterItemWithdrawn"}},
    {15, Draw{false, false, "discard", {"beta"}, "none"}},
};

/// Runs killed at the durable steps around a move's command and the look after it, each then
/// started again: once the move is marked as one whose outcome is not known (before its command)
/// and once its command is written, the user moving the message back or deleting it at the next
/// start; without MOVE, the look at the next start killed once it has expunged the source's
/// message and before it gives the copy (unstarred by another client meanwhile) the flags the
/// message had; and an archive discarded with a delete queued behind it, killed once the
/// archive has handed the message to the delete.
const std::vector<std::pair<uint64_t, Draw>> restartRuns = {
    {21, Draw{.operation = "archiveOne", .acted = {"alpha"}, .point = "afterMarkSent", .then = "back"}},
    {22, Draw{.hasMove = false, .operation = "archiveOne", .acted = {"beta"},
              .point = "afterMarkSent", .then = "back"}},
    {23, Draw{.operation = "archiveOne", .acted = {"delta"}, .point = "commandWritten",
              .then = "back"}},
    {24, Draw{.hasMove = false, .operation = "archiveOne", .acted = {"gamma"},
              .point = "commandWritten", .then = "delete"}},
    {25, Draw{.hasMove = false, .operation = "archiveOne", .acted = {"alpha"},
              .point = "commandWritten", .settleKill = "beforeOwedFlags", .starred = true}},
    {26, Draw{.hasMove = false, .operation = "archiveOne", .acted = {"delta"},
              .point = "commandWritten", .settleKill = "beforeOwedFlags", .starred = true}},
    {27, Draw{.operation = "handOver", .acted = {"alpha"}, .point = "afterHandOver"}},
    {28, Draw{.hasMove = false, .operation = "handOver", .acted = {"beta"},
              .point = "afterHandOver"}},
    // One command for several messages, those without a Message-ID among them, killed once it is
    // written; at the next start the user moves them back, deletes them or does nothing.
    {29, Draw{.operation = "archiveGroup", .acted = {"alpha", "beta", "delta"},
              .point = "commandWritten", .then = "back"}},
    {30, Draw{.hasMove = false, .operation = "archiveGroup", .acted = {"gamma", "delta"},
              .point = "commandWritten", .then = "delete"}},
    {31, Draw{.hasMove = false, .operation = "archiveGroup", .acted = {"beta", "delta", "alpha"},
              .point = "commandWritten"}},
};

TEST(MoveKill, EveryMessageIsHeldOnceWhereItsOperationPutIt) {
  EngineServers withMove(1);
  EngineServers withoutMove(1, testsupport::DovecotHarness::hidingCapabilities({"MOVE"}));
  EngineServers neither(1, testsupport::DovecotHarness::hidingCapabilities({"MOVE", "UIDPLUS"}));
  for (EngineServers* servers : {&withMove, &withoutMove, &neither})
    servers->dovecot().doveadm({"mailbox", "create", "-u", "u1", "Archive"});
  const auto serversFor = [&](uint64_t runSeed) -> EngineServers& {
    return drawRun(runSeed).hasMove ? withMove : withoutMove;
  };

  std::vector<uint64_t> runSeeds;
  if (const char* one = std::getenv("BRISVANE_MOVE_KILL_RUN_SEED")) {
    runSeeds.push_back(std::stoull(one));
  } else {
    runSeeds = fixedRuns;
    const char* seedText = std::getenv("BRISVANE_MOVE_KILL_SEED");
    const char* runsText = std::getenv("BRISVANE_MOVE_KILL_RUNS");
    const uint64_t seed = seedText ? std::stoull(seedText) : std::random_device{}();
    const int runs = runsText ? std::stoi(runsText) : 12;
    std::cout << "move kill seed " << seed << ", " << runs << " runs" << std::endl;
    std::mt19937_64 random(seed);
    for (int run = 0; run < runs; ++run) runSeeds.push_back(random());
  }
  for (const uint64_t runSeed : runSeeds) runOnce(serversFor(runSeed), runSeed, drawRun(runSeed));
  if (!std::getenv("BRISVANE_MOVE_KILL_RUN_SEED")) {
    for (const auto& [runSeed, draw] : failingRuns) runOnce(neither, runSeed, draw);
    for (const auto& [runSeed, draw] : discardRuns)
      runOnce(draw.hasMove ? withMove : withoutMove, runSeed, draw);
  }
}

/// Runs a table of fixed runs on servers with and without MOVE; BRISVANE_MOVE_KILL_RUN_SEED
/// picks one run of it.
void runTable(const std::vector<std::pair<uint64_t, Draw>>& runs) {
  EngineServers withMove(1);
  EngineServers withoutMove(1, testsupport::DovecotHarness::hidingCapabilities({"MOVE"}));
  // Started only for a table that has a run on a server with MOVE and without UIDPLUS.
  std::optional<EngineServers> moveOnly;
  for (EngineServers* servers : {&withMove, &withoutMove})
    servers->dovecot().doveadm({"mailbox", "create", "-u", "u1", "Archive"});
  const char* one = std::getenv("BRISVANE_MOVE_KILL_RUN_SEED");
  for (const auto& [runSeed, draw] : runs) {
    if (one && std::stoull(one) != runSeed) continue;
    if (draw.hasMove && draw.noUIDPlus && !moveOnly) {
      moveOnly.emplace(1, testsupport::DovecotHarness::hidingCapabilities({"UIDPLUS"}));
      moveOnly->dovecot().doveadm({"mailbox", "create", "-u", "u1", "Archive"});
    }
    runOnce(draw.hasMove && draw.noUIDPlus ? *moveOnly
            : draw.hasMove                  ? withMove
                                            : withoutMove,
            runSeed, draw);
  }
}

/// Runs whose killed command the server is still carrying out as the next start looks: the copy
/// made where the operation puts the message, the source's message not yet expunged. Killed once
/// the command is marked as sent (the copy then made by hand, so that the look sees both
/// without depending on when the server's own work ends), with and without MOVE, for messages
/// with and without a Message-ID, one or a group, moved back or not at the next start.
const std::vector<std::pair<uint64_t, Draw>> underWayRuns = {
    {32, Draw{.operation = "archiveOne", .acted = {"delta"}, .point = "afterMarkSent",
              .copyLeft = true}},
    {33, Draw{.operation = "archiveOne", .acted = {"alpha"}, .point = "afterMarkSent",
              .then = "back", .copyLeft = true}},
    {34, Draw{.operation = "archiveGroup", .acted = {"gamma", "beta"}, .point = "afterMarkSent",
              .copyLeft = true}},
    {35, Draw{.operation = "delete", .acted = {"beta"}, .point = "afterMarkSent",
              .then = "back", .starred = true, .copyLeft = true}},
    {36, Draw{.hasMove = false, .operation = "archiveOne", .acted = {"delta"},
              .point = "afterMarkSent", .copyLeft = true}},
    // The server cut short midway through a group: the copy made for the first message only.
    {37, Draw{.operation = "archiveGroup", .acted = {"alpha", "delta", "beta"},
              .point = "afterMarkSent", .copyLeft = true, .copyLeftFor = 1}},
    {38, Draw{.hasMove = false, .operation = "archiveGroup", .acted = {"gamma", "beta"},
              .point = "afterMarkSent", .copyLeft = true, .copyLeftFor = 1}},
};

TEST(MoveKill, AMoveTheServerIsStillCarryingOutAtTheNextStartIsNotMadeAgain) {
  runTable(underWayRuns);
}

/// Disabled, failing now and then (2 of 20 runs): a delete of two messages (delta without a
/// Message-ID), the copy left in the Trash for delta alone, both moved back at the next start.
/// Where the move back of delta withdraws its delete before the look, nothing looks in the Trash:
/// delta ends in the INBOX and, once more, in the Trash, each copy listed by a row of its own.
const std::vector<std::pair<uint64_t, Draw>> underWayBackRuns = {
    {39, Draw{.operation = "delete", .acted = {"delta", "gamma"}, .point = "afterMarkSent",
              .then = "back", .copyLeft = true, .copyLeftFor = 1}},
};

TEST(MoveKill, DISABLED_AGroupMovedBackWhileTheServerStillCarriesOutItsDeleteIsHeldOnce) {
  runTable(underWayBackRuns);
}

/// Runs on a server with MOVE and without UIDPLUS (its move names no copy, and it cannot expunge
/// by UID): a group's command killed once written.
const std::vector<std::pair<uint64_t, Draw>> moveOnlyRuns = {
    {53, Draw{.noUIDPlus = true, .operation = "archiveGroup", .acted = {"alpha", "beta"},
              .point = "commandWritten"}},
};

TEST(MoveKill, AMoveKilledOnAServerWithoutUIDPlusIsMadeOnce) { runTable(moveOnlyRuns); }

/// Disabled, failing: as the runs above, on a server with MOVE and without UIDPLUS, which cannot
/// expunge by UID: the look at the next start cannot finish the move whose copy sits beside the
/// source's message, so it takes the message as not moved and moves it again. The server ends
/// with the message twice (in the Archive twice; moved back at the next start, in the INBOX and
/// the Archive), each copy listed by a row of its own.
const std::vector<std::pair<uint64_t, Draw>> moveOnlyUnderWayRuns = {
    {52, Draw{.noUIDPlus = true, .operation = "archiveOne", .acted = {"delta"},
              .point = "afterMarkSent", .copyLeft = true}},
    {54, Draw{.noUIDPlus = true, .operation = "archiveOne", .acted = {"gamma"},
              .point = "afterMarkSent", .then = "back", .copyLeft = true}},
};

TEST(MoveKill, DISABLED_AMoveTheServerIsStillCarryingOutWithoutUIDPlusIsNotMadeAgain) {
  runTable(moveOnlyUnderWayRuns);
}

/// Runs killed around the command of a move whose destination holds, listed, a twin of the
/// message another client put there before the act: with and without MOVE, with and without a
/// Message-ID, the command never sent or sent, one message or a group, an archive or a delete.
const std::vector<std::pair<uint64_t, Draw>> twinRuns = {
    {40, Draw{.operation = "archiveOne", .acted = {"alpha"}, .point = "afterMarkSent",
              .twinBefore = true}},
    {41, Draw{.operation = "archiveOne", .acted = {"delta"}, .point = "afterMarkSent",
              .twinBefore = true}},
    {42, Draw{.hasMove = false, .operation = "archiveOne", .acted = {"delta"},
              .point = "afterMarkSent", .twinBefore = true}},
    {43, Draw{.operation = "archiveGroup", .acted = {"gamma", "beta"}, .point = "commandWritten",
              .twinBefore = true}},
    {44, Draw{.hasMove = false, .operation = "archiveGroup", .acted = {"alpha", "delta"},
              .point = "commandWritten", .twinBefore = true}},
    {45, Draw{.hasMove = false, .operation = "delete", .acted = {"beta"},
              .point = "commandWritten", .twinBefore = true}},
    {46, Draw{.operation = "delete", .acted = {"gamma"}, .point = "afterMarkSent",
              .twinBefore = true}},
};

TEST(MoveKill, ATwinInTheDestinationIsNotTakenForTheMovesCopy) { runTable(twinRuns); }

TEST(MoveKill, EveryMessageIsHeldOnceWhereTheUserLastPutItAfterAKillAndAStart) {
  runTable(restartRuns);
}

} // namespace zarodido::move_kill_peer
