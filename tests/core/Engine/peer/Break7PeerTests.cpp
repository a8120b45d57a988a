// Probes of the queue's chain of moves and of flag changes taken back, one thread's turns on
// three messages: a move whose attempt may have carried it out (its answer and the look after
// it lost, the move back in the queue) with a move back, a delete, a flag change or a discard
// behind it; a read mark discarded and made again before the discard is carried out. Against
// Dovecot, the answers swapped inside TLS. Each ends with the end check of MoveAnswerLostProbe.h:
// each message held once where the user last put it, read as the user last marked it, its row
// bound to the server's copy, nothing left in the outbox, and the app never told a message is
// gone.

#include "support/EngineFakes.h"
#include "support/EngineFaultyAnswers.h"
#include "support/EngineHarness.h"
#include "support/EngineOutboxPeer.h"
#include "support/MoveAnswerLostProbe.h"
#include "support/ServerCopies.h"

#include "Engine/AccountRuntime.h"
#include "Engine/EngineCore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>

namespace zarodido::break7_peer {

using testsupport::awaitOrEnd;
using testsupport::awaitUntil;
using testsupport::EngineServers;
using testsupport::FaultyAnswers;
using testsupport::garbledAnswer;
using testsupport::OutboxPeer;
using testsupport::ProbeEnd;

/// Connections refused while `refusing` is set, as by a server that is down: no command goes out.
/// A connection made before is lost at its next write (a session kept open would otherwise carry
/// the retry through).
class RefusingStreams final : public ByteStreamFactory {
public:
  explicit RefusingStreams(std::shared_ptr<const ByteStreamFactory> inner)
      : inner_(std::move(inner)) {}
  std::unique_ptr<ByteStream> makeStream(const ServerEndpoint& endpoint,
                                         const ConnectionTimeouts& timeouts) const override {
    if (refusing->load()) return std::make_unique<Refused>();
    return std::make_unique<Dropping>(inner_->makeStream(endpoint, timeouts), refusing);
  }
  std::shared_ptr<std::atomic<bool>> refusing = std::make_shared<std::atomic<bool>>(false);

private:
  struct Dropping final : ByteStream {
    Dropping(std::unique_ptr<ByteStream> inner, std::shared_ptr<std::atomic<bool>> refusing)
        : inner(std::move(inner)), refusing(std::move(refusing)) {}
    void open() override { inner->open(); }
    void upgradeToTLS(const std::string& serverName) override { inner->upgradeToTLS(serverName); }
    void write(const std::vector<uint8_t>& bytes) override {
      if (refusing->load()) {
        inner->close();
        throw MailError::network(NetworkFailureKind::connectionLost, "stream closed");
      }
      inner->write(bytes);
    }
    std::vector<uint8_t> read(int64_t maxLength) override { return inner->read(maxLength); }
    void close() noexcept override { inner->close(); }
    std::unique_ptr<ByteStream> inner;
    std::shared_ptr<std::atomic<bool>> refusing;
  };
  struct Refused final : ByteStream {
    void open() override {
      throw MailError::network(NetworkFailureKind::connectionRefused, "connection refused");
    }
    void upgradeToTLS(const std::string&) override {}
    void write(const std::vector<uint8_t>&) override {
      throw MailError::network(NetworkFailureKind::connectionLost, "stream closed");
    }
    std::vector<uint8_t> read(int64_t) override {
      throw MailError::network(NetworkFailureKind::connectionLost, "stream closed");
    }
    void close() noexcept override {}
  };
  std::shared_ptr<const ByteStreamFactory> inner_;
};

/// The store, whose reads of one folder's record fail while `failing` names it (as a store that is
/// busy or cannot read its file): the move's destination, read to know where to look.
class UnreadableFolderStore final : public SQLiteMailStore {
public:
  using SQLiteMailStore::SQLiteMailStore;
  std::optional<FolderRecord> folder(const FolderID& id) override {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (failing_ && *failing_ == id)
        throw MailError::storage(StorageFailureKind::ioError, "disk I/O error");
    }
    return SQLiteMailStore::folder(id);
  }
  void fail(std::optional<FolderID> id) {
    const std::lock_guard<std::mutex> lock(mutex_);
    failing_ = std::move(id);
  }

private:
  std::mutex mutex_;
  std::optional<FolderID> failing_;
};

/// What the looks that follow the first move's lost answer get: their answers as they come, the
/// connection ended (as a server that said BYE), or an answer beyond reading.
enum class LookFault { none, cut, garbled };

struct Case {
  const char* name;
  const char* user;
  bool noMove = false;
  /// Whether the first move command's answer is lost (garbled).
  bool moveLost = true;
  /// Whether the first move command's answer is held back (the server carried it out) until
  /// the connection closes.
  bool moveHeld = false;
  /// Whether the first flags fetch after a discard ('f', 'q') is cut (the connection ended as by
  /// a server's BYE): the look at what the server holds before a flag change is taken back.
  bool flagLookCut = false;
  /// The first two looks' searches.
  LookFault lookFault = LookFault::none;
  /// One thread's steps on the three, the sync lane held from the start: 'a' archive, 'b' move
  /// back to INBOX, 'o' move to Other, 'd' delete, 'r' mark read, 'u' mark unread, 'q' discard
  /// every queued item, 'f' discard every item, 'w' wait until every item is in flight, 'K' let
  /// the lane go and wait until a move is back in the queue after a failed attempt, 'L' let the
  /// lane go and settle, 'T' let the lane go, settle and take it again, 'O' store the queued
  /// deletes' rows as they were stored before a delete said whether it was for good.
  const char* steps = "";
  /// Whether the first move command is kept from the server, its garbled answer hiding that it
  /// moved nothing.
  bool moveWithheld = false;
  /// Whether the second move command (the retry after the lost answer) is answered NO, kept
  /// from the server.
  bool retryRefused = false;
  /// Whether the app must be told, once for the account, that where the moves went could not be
  /// asked at their last attempt (every attempt refused before a command went out).
  bool toldUnsettled = false;
  /// Whether the store's reads of the first move's destination fail while connections are
  /// refused ('R' to 'A'): the engine cannot read where to look for the messages.
  bool landingUnread = false;
  /// Capabilities the server hides (none: the fixture's own choice).
  const char* hide = nullptr;
  /// How many of the first reports of every flag change (CHANGEDSINCE 0) are cut: the pass
  /// that reads the guessed rows' flags fails midway.
  int readAgainCut = 0;
  /// Times the app must be told a move could not be settled, where toldUnsettled.
  int toldTimes = 1;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

/// Rewrites a queued delete's row as it was stored before a delete said whether it was for
/// good: its payload without the field.
void storeAsBeforeForGood(SQLiteMailStore& store, const OutboxItem& item) {
  json::Value payload = item.operation;
  const std::function<void(json::Value&)> strip = [&](json::Value& value) {
    if (!value.is_object()) return;
    value.erase("forGood");
    for (auto& [key, inner] : value.items()) strip(inner);
  };
  strip(payload);
  const std::string text = payload.dump();
  ASSERT_EQ(text.find("forGood"), std::string::npos);
  store.write([&](SQLiteDatabase& db) {
    db.run("UPDATE outbox SET payload = ? WHERE id = ?",
           {std::vector<uint8_t>(text.begin(), text.end()), item.id});
  });
  std::cout << "STORED AS BEFORE: " << text << std::endl;
}

class Break7PeerTest : public testsupport::MoveProbeTest<Case> {
protected:
  static EngineServers& serversFor(const Case& c) {
    if (!c.hide) return testsupport::MoveProbeTest<Case>::serversFor(c);
    std::vector<std::string> hidden;
    for (std::string rest = c.hide; !rest.empty();) {
      const std::size_t comma = rest.find(',');
      hidden.push_back(rest.substr(0, comma));
      rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
    }
    return servers_.get(32, testsupport::DovecotHarness::hidingCapabilities(hidden));
  }
};

TEST_P(Break7PeerTest, EveryMessageIsHeldOnceWhereTheUserLastPutIt) {
  const Case& c = GetParam();
  EngineServers& servers = serversFor(c);
  const std::string user = c.user;
  auto& dovecot = servers.dovecot();
  dovecot.doveadm({"mailbox", "create", "-u", user, "Archive"});
  dovecot.doveadm({"mailbox", "create", "-u", user, "Other"});
  const std::string moving = c.noMove ? " UID COPY " : " UID MOVE ";
  // Set by 'Z': the move command after that many is lost again, and the two looks after it cut.
  auto againAfter = std::make_shared<std::atomic<int>>(0);
  auto looksAgainAfter = std::make_shared<std::atomic<int>>(0);
  auto answers = std::make_shared<FaultyAnswers>(FaultyAnswers::Rule{
      [moving](const std::string& command) { return command.find(moving) != std::string::npos; },
      [lost = c.moveLost || c.moveHeld, againAfter](int n) {
        return (lost && n == 1) || (againAfter->load() > 0 && n == againAfter->load() + 1);
      }, garbledAnswer, true,
      false, c.moveHeld, c.moveWithheld});
  // The archive's own commands only: a later move of the user's is never the one refused.
  auto retries = std::make_shared<FaultyAnswers>(FaultyAnswers::Rule{
      [moving](const std::string& command) {
        return command.find(moving) != std::string::npos &&
               command.find("Archive") != std::string::npos;
      },
      [refused = c.retryRefused](int n) { return refused && n == 2; },
      testsupport::refusedAnswer, true, false, false, true});
  auto looks = std::make_shared<FaultyAnswers>(FaultyAnswers::Rule{
      [fault = c.lookFault](const std::string& command) {
        return fault != LookFault::none && command.find("HEADER Message-ID") != std::string::npos;
      },
      [looksAgainAfter](int n) {
        const int after = looksAgainAfter->load();
        return n <= 2 || (after > 0 && n > after && n <= after + 2);
      },
      c.lookFault == LookFault::cut ? "* BYE going away" : garbledAnswer, true,
      c.lookFault == LookFault::cut, false});
  auto armed = std::make_shared<std::atomic<bool>>(false);
  auto flagLooks = std::make_shared<FaultyAnswers>(FaultyAnswers::Rule{
      [armed, cut = c.flagLookCut](const std::string& command) {
        return cut && armed->load() && command.find(" UID FETCH ") != std::string::npos &&
               command.find("FLAGS") != std::string::npos;
      },
      [](int n) { return n == 1; }, "* BYE going away", true, true, false});
  auto refusing = std::make_shared<std::atomic<bool>>(false);
  auto readAgain = std::make_shared<FaultyAnswers>(FaultyAnswers::Rule{
      [cut = c.readAgainCut](const std::string& command) {
        return cut > 0 && command.find("(CHANGEDSINCE 0") != std::string::npos;
      },
      [cut = c.readAgainCut](int n) { return n <= cut; }, "* BYE going away", true, true, false});
  OutboxPeer peer(servers, user, testsupport::noBackgroundBodies(),
                  [answers, looks, flagLooks, retries, readAgain,
                   refusing](std::shared_ptr<const ByteStreamFactory> inner) {
                    auto refused = std::make_shared<RefusingStreams>(testsupport::faultyStreams(
                        testsupport::faultyStreams(testsupport::faultyStreams(
                            testsupport::faultyStreams(
                                testsupport::faultyStreams(std::move(inner), answers), looks),
                            flagLooks),
                        retries), readAgain));
                    refused->refusing = refusing;
                    return refused;
                  });
  const std::vector<std::string> subjects = {"alpha", "m101", "m102"};
  std::vector<std::string> texts;
  for (const std::string& subject : subjects) texts.push_back(testsupport::probeMessageText(peer, subject));
  dovecot.deliverAll(user, "INBOX", texts);
  std::shared_ptr<UnreadableFolderStore> unreadable;
  if (c.landingUnread) {
    // Opened before the engine first starts, in place of the harness's own.
    peer.harness.makeStore = [&unreadable](const std::filesystem::path& file) {
      unreadable = std::make_shared<UnreadableFolderStore>(StoreLocation::file(file));
      return unreadable;
    };
    peer.harness.restart();
    ASSERT_TRUE(unreadable);
  }
  peer.start();
  DefaultMailEngine* engine = peer.harness.engine.get();
  auto runtime = engine->core().runtime(peer.account);
  std::vector<MessageID> ids;
  {
    const auto rows = testsupport::rowsBySubjects(peer, {"INBOX"});
    for (const std::string& subject : subjects) {
      const auto found = rows.find(subject);
      ASSERT_TRUE(found != rows.end() && found->second.size() == 1) << subject;
      ids.push_back(found->second.front().id);
    }
  }
  auto events = engine->events();
  while (events->tryNext()) {
  }
  auto told = engine->events();
  // What the app was told, read as the steps go (a long run of refusals would push the first
  // notices out of the channel's buffer).
  int unsettledTold = 0;
  const auto readTold = [&] {
    while (auto event = told->tryNext())
      if (const auto* failure = event->as<EngineEvent::SyncError>()) {
        std::cout << "TOLD: " << failure->error << std::endl;
        unsettledTold += failure->error.errorDescription().find(
                             "could not be asked whether a move was carried out") !=
                         std::string::npos;
      }
  };
  const FolderID inbox = peer.folder("INBOX").id;
  const FolderID other = peer.folder("Other").id;

  // Where the user last put them and how they last marked them.
  // "?" where a discard leaves it open (held once wherever the server has it).
  std::string last = "INBOX";
  std::optional<bool> seen = false;
  std::optional<bool> starred = false;
  bool letGo = false;
  bool moved = false;
  std::optional<AsyncGate::Guard> lane(runtime->gate(IMAPLane::sync).acquireGuard());
  auto discard = [&](bool queuedOnly) {
    *armed = true;
    // With the lane held from the start, every item is withdrawn before its command is written:
    // the rows go back to what the server holds.
    if (!queuedOnly && !letGo) {
      last = "INBOX";
      seen = false;
    } else {
      if (moved) last = "?";
      seen = std::nullopt;
      starred = std::nullopt;
    }
    for (const OutboxItem& item : peer.harness.store->items(peer.account)) {
      if (queuedOnly && item.state != OutboxState::queued) continue;
      try {
        engine->discardOutboxItem(item.id);
      } catch (const MailError& error) {
        std::cout << "DISCARD REFUSED: " << error << std::endl;
      }
    }
  };
  for (const char* step = c.steps; *step; ++step) {
    switch (*step) {
    case 'a': engine->archive(ids); last = "Archive"; moved = true; break;
    case 'b': engine->move(ids, inbox); last = "INBOX"; moved = true; break;
    case 'o': engine->move(ids, other); last = "Other"; moved = true; break;
    case 'd':
      engine->delete_(ids);
      last = last == "Trash" ? "" : "Trash";
      moved = true;
      break;
    case 'r': engine->markRead(ids, true); seen = true; break;
    case 'u': engine->markRead(ids, false); seen = false; break;
    case 's': engine->setStarred(ids, true); starred = true; break;
    case 'S': engine->setStarred(ids, false); starred = false; break;
    case 'Y':
      // A pass of every folder, the lane let go for it.
      lane.reset();
      try {
        engine->core().sync().syncAndWait(peer.account, SyncScope::allFolders());
      } catch (const MailError& error) {
        std::cout << "PASS FAILED: " << error << std::endl;
      }
      lane.emplace(runtime->gate(IMAPLane::sync).acquireGuard());
      break;
    case 'Z':
      *againAfter = std::max(1, answers->matched());
      *looksAgainAfter = std::max(2, looks->matched());
      std::cout << "FAULT AGAIN AFTER: " << answers->matched() << " moves, " << looks->matched()
                << " looks" << std::endl;
      break;
    case 'U':
      ASSERT_TRUE(unreadable);
      unreadable->fail(peer.folder(last).id);
      break;
    case 'G':
      ASSERT_TRUE(unreadable);
      unreadable->fail(std::nullopt);
      break;
    case 'W': {
      // Another UIDVALIDITY for the INBOX, as a server that rebuilt it.
      const FolderRecord folder = peer.folder("INBOX");
      dovecot.setUIDValidity(user, "INBOX", folder.cursor.uidValidity->rawValue() + 1000);
      break;
    }
    case 'I': {
      // The rows the INBOX now lists, by subject (after a renumbering's pass).
      const auto rows = testsupport::rowsBySubjects(peer, {"INBOX"});
      for (std::size_t i = 0; i < subjects.size(); ++i) {
        const auto found = rows.find(subjects[i]);
        ASSERT_TRUE(found != rows.end() && found->second.size() == 1) << subjects[i];
        ids[i] = found->second.front().id;
      }
      break;
    }
    case 'P':
      for (const std::string& subject : subjects)
        std::cout << "STATE " << subject << ":"
                  << testsupport::subjectState(peer, dovecot, user, subject) << std::endl;
      break;
    case 'V':
      for (const char* path : {"INBOX", "Other", "Archive"}) {
        const FolderRecord folder = peer.folder(path);
        std::cout << "CURSOR " << path << ": modseq "
                  << (folder.cursor.highestModSeq
                          ? std::to_string(folder.cursor.highestModSeq->rawValue())
                          : std::string("none"))
                  << std::endl;
      }
      break;
    case 'q': discard(true); break;
    case 'f': discard(false); break;
    case 'w':
      ASSERT_TRUE(awaitUntil([&] { return testsupport::outboxAllInFlight(peer); }));
      break;
    case 'K':
      letGo = true;
      lane.reset();
      awaitOrEnd(
          [&] {
            for (const OutboxItem& item : peer.harness.store->items(peer.account))
              if (item.operation.kind() == OutboxOperation::Kind::move &&
                  item.state == OutboxState::queued && item.lastError)
                return true;
            return false;
          },
          "the move back in the queue");
      for (const OutboxItem& item : peer.harness.store->items(peer.account))
        if (item.lastError) std::cout << "BACK IN THE QUEUE: " << *item.lastError << std::endl;
      break;
    case 'R':
      *refusing = true;
      if (unreadable) unreadable->fail(peer.folder(last).id);
      for (int round = 0; round < 40; ++round) {
        bool refused = false;
        for (const OutboxItem& item : peer.harness.store->items(peer.account)) {
          const auto* network = item.lastError ? item.lastError->as<MailError::Network>() : nullptr;
          refused = refused || (item.operation.kind() == OutboxOperation::Kind::move && network &&
                                network->kind == NetworkFailureKind::connectionRefused);
        }
        // Or held at the last attempt, the move kept for a look when the server is back.
        bool atLast = true;
        for (const OutboxItem& item : peer.harness.store->items(peer.account))
          atLast = atLast && (item.operation.kind() != OutboxOperation::Kind::move ||
                              item.attemptCount >= EngineTuning().maxOperationAttempts);
        if (refused || atLast) break;
        peer.harness.clock->advance(600);
        peer.settle();
        readTold();
      }
      for (const OutboxItem& item : peer.harness.store->items(peer.account))
        if (item.lastError)
          std::cout << "TRIED AGAIN: " << static_cast<int>(item.state) << "/" << item.attemptCount
                    << " " << *item.lastError << std::endl;
      break;
    case 'A': {
      // While the server could not be asked, each row stays where the user last put it: taken
      // back, it would show in its source while the server may hold the message where it went.
      for (std::size_t i = 0; i < ids.size(); ++i) {
        const std::optional<StoredMessage> row = peer.harness.store->message(ids[i]);
        ASSERT_TRUE(row) << subjects[i];
        EXPECT_EQ(row->fields.folderID, peer.folder(last).id)
            << subjects[i] << " not in " << last << " while the server could not be asked";
      }
      if (unreadable) unreadable->fail(std::nullopt);
      *refusing = false;
      break;
    }
    case 'H':
      letGo = true;
      lane.reset();
      awaitOrEnd([&] { return answers->faulted() >= 1; }, "the first move's command");
      break;
    case 'X':
      lane.reset();
      runtime.reset();
      events.reset();
      told.reset();
      peer.harness.restart();
      answers->release();
      engine = peer.harness.engine.get();
      events = engine->events();
      told = engine->events();
      engine->start();
      runtime = engine->core().runtime(peer.account);
      lane.emplace(runtime->gate(IMAPLane::sync).acquireGuard());
      for (const OutboxItem& item : peer.harness.store->items(peer.account))
        std::cout << "AFTER RESTART: attempts " << item.attemptCount << ", error "
                  << (item.lastError ? item.lastError->errorDescription() : "none") << std::endl;
      break;
    case 'L':
      letGo = true;
      lane.reset();
      peer.settle();
      break;
    case 'T':
      lane.reset();
      peer.settle();
      lane.emplace(runtime->gate(IMAPLane::sync).acquireGuard());
      break;
    case 'O':
      for (const OutboxItem& item : peer.harness.store->items(peer.account))
        if (item.operation.kind() == OutboxOperation::Kind::delete_)
          storeAsBeforeForGood(*peer.harness.store, item);
      break;
    default: FAIL() << "unknown step " << *step;
    }
    std::cout << "AFTER " << *step << ":";
    for (const OutboxItem& item : peer.harness.store->items(peer.account))
      std::cout << " " << static_cast<int>(item.operation.kind()) << "/"
                << static_cast<int>(item.state) << "/" << item.attemptCount;
    std::cout << std::endl;
  }
  lane.reset();
  *refusing = false;
  peer.settle();
  // After refused connections the account's reconnect waits out its back-off on the clock.
  for (int round = 0; round < 3 && std::string(c.steps).find('R') != std::string::npos; ++round) {
    peer.harness.clock->advance(600);
    peer.settle();
  }
  for (int round = 0; round < 40 && !peer.harness.store->items(peer.account).empty(); ++round) {
    peer.harness.clock->advance(600);
    peer.settle();
  }
  std::vector<ProbeEnd> ends;
  if (last == "?")
    engine->core().sync().syncAndWait(peer.account, SyncScope::allFolders());
  for (const std::string& subject : subjects) {
    std::string where = last;
    if (where == "?") {
      where = "";
      for (const char* mailbox : {"INBOX", "Archive", "Other", "Trash"})
        if (!testsupport::serverCopies(dovecot, user, mailbox, subject).empty()) where = mailbox;
      EXPECT_NE(where, "") << subject << " held nowhere";
    }
    ends.push_back(ProbeEnd{subject, where, where.empty() ? 0 : 1,
                            where.empty() ? std::nullopt : seen});
  }
  testsupport::checkProbeEnd(peer, dovecot, user, c.name, ends, {events.get(), false});
  if (starred) {
    for (const ProbeEnd& end : ends)
      for (const char* mailbox : {"INBOX", "Archive", "Other", "Trash"})
        for (const auto& copy : testsupport::serverCopies(dovecot, user, mailbox, end.subject))
          EXPECT_EQ(copy.flags.find("\\Flagged") != std::string::npos, *starred)
              << end.subject << " starred on the server, in " << mailbox << ": " << copy.flags;
  }
  if (c.readAgainCut) std::cout << "READ AGAIN CUT: " << readAgain->faulted() << std::endl;
  if (c.flagLookCut) std::cout << "FLAG LOOKS CUT: " << flagLooks->faulted() << std::endl;
  readTold();
  if (c.retryRefused) {
    // A retry after a lost answer looks first: one goes out, to be refused, only where the look
    // finds the messages unmoved.
    EXPECT_EQ(retries->faulted(), c.moveWithheld ? 1 : 0) << "the retry refused";
  }
  if (c.toldUnsettled) {
    EXPECT_EQ(unsettledTold, c.toldTimes)
        << "times the app was told the moves could not be settled";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Break7Chain, Break7PeerTest,
    ::testing::Values(
        // The archive's answer and the looks after it cut: it may have been carried out and
        // stays queued; the user's later acts are queued behind it.
        Case{.name = "cutLookThenBack", .user = "u1", .lookFault = LookFault::cut,
             .steps = "awKb"},
        Case{.name = "cutLookThenBackRead", .user = "u2", .lookFault = LookFault::cut,
             .steps = "awKbr"},
        Case{.name = "cutLookThenDelete", .user = "u3", .lookFault = LookFault::cut,
             .steps = "awKd"},
        Case{.name = "cutLookThenBackArchive", .user = "u4", .lookFault = LookFault::cut,
             .steps = "awKba"},
        Case{.name = "cutLookThenOtherBack", .user = "u5", .lookFault = LookFault::cut,
             .steps = "awKob"},
        Case{.name = "cutLookThenRead", .user = "u6", .lookFault = LookFault::cut,
             .steps = "awKr"},
        Case{.name = "copyCutLookThenBack", .user = "u7", .noMove = true,
             .lookFault = LookFault::cut, .steps = "awKb"},
        Case{.name = "copyCutLookThenBackRead", .user = "u8", .noMove = true,
             .lookFault = LookFault::cut, .steps = "awKbr"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Break7Garbled, Break7PeerTest,
    ::testing::Values(
        // The looks' answers garbled rather than cut: the attempt may as well have moved it.
        Case{.name = "garbledLookThenBack", .user = "u9", .lookFault = LookFault::garbled,
             .steps = "awKb"},
        Case{.name = "garbledLookThenBackRead", .user = "u10", .lookFault = LookFault::garbled,
             .steps = "awKbr"},
        Case{.name = "garbledLookThenOther", .user = "u11", .lookFault = LookFault::garbled,
             .steps = "awKo"},
        Case{.name = "copyGarbledLookThenBack", .user = "u12", .noMove = true,
             .lookFault = LookFault::garbled, .steps = "awKb"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Break7Marks, Break7PeerTest,
    ::testing::Values(
        // A read mark discarded, then made again before the worker has taken it back.
        Case{.name = "readDiscardRead", .user = "u13", .moveLost = false, .steps = "rfr"},
        Case{.name = "readWaitDiscardRead", .user = "u14", .moveLost = false, .steps = "rwfr"},
        Case{.name = "readDiscardQueuedRead", .user = "u15", .moveLost = false, .steps = "rqr"},
        Case{.name = "readDiscardLetGoRead", .user = "u16", .moveLost = false, .steps = "rfLr"},
        // An archive and a read mark behind it, both discarded, then marked read again.
        Case{.name = "archiveReadDiscardRead", .user = "u17", .moveLost = false,
             .steps = "awrfr"},
        // A read mark discarded, the look at the server's flags before it is taken back cut.
        Case{.name = "readDiscardLookCut", .user = "u30", .moveLost = false, .flagLookCut = true,
             .steps = "rwfL"},
        Case{.name = "readDiscardQueuedLookCut", .user = "u31", .moveLost = false,
             .flagLookCut = true, .steps = "rqL"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Break7Refused, Break7PeerTest,
    ::testing::Values(
        // The archive may have been carried out; its next attempts are refused before any
        // command goes out until its last, which keeps it for a look (the user told once), then
        // the user acts on the message and the server is reached again.
        Case{.name = "refusedAllThenBack", .user = "u18", .lookFault = LookFault::cut,
             .steps = "awKRbA", .toldUnsettled = true},
        Case{.name = "refusedAllThenOther", .user = "u19", .lookFault = LookFault::cut,
             .steps = "awKRoA", .toldUnsettled = true},
        Case{.name = "refusedAllThenDelete", .user = "u20", .lookFault = LookFault::cut,
             .steps = "awKRdA", .toldUnsettled = true},
        Case{.name = "refusedAllThenBackRead", .user = "u21", .lookFault = LookFault::cut,
             .steps = "awKRbrA", .toldUnsettled = true},
        Case{.name = "copyRefusedAllThenBack", .user = "u22", .noMove = true,
             .lookFault = LookFault::cut, .steps = "awKRbA", .toldUnsettled = true}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Break7RefusedUnread, Break7PeerTest,
    ::testing::Values(
        // As above, and where the archive put the messages cannot be read from the store while
        // connections are refused: nowhere to look, the archive is kept all the same.
        Case{.name = "refusedUnreadLanding", .user = "u23", .lookFault = LookFault::cut,
             .steps = "awKRA", .toldUnsettled = true, .landingUnread = true},
        Case{.name = "refusedUnreadLandingThenOther", .user = "u24", .lookFault = LookFault::cut,
             .steps = "awKRoA", .toldUnsettled = true, .landingUnread = true},
        Case{.name = "copyRefusedUnreadLanding", .user = "u25", .noMove = true,
             .lookFault = LookFault::cut, .steps = "awKRA", .toldUnsettled = true,
             .landingUnread = true}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Break7Restart, Break7PeerTest,
    ::testing::Values(
        // The archive carried out by the server, its answer not yet in when the app quits; at the
        // next start the user acts before the archive is tried again.
        Case{.name = "restartThenBack", .user = "u23", .moveLost = false, .moveHeld = true,
             .steps = "aHXb"},
        Case{.name = "restartThenOther", .user = "u24", .moveLost = false, .moveHeld = true,
             .steps = "aHXo"},
        Case{.name = "restartThenDelete", .user = "u25", .moveLost = false, .moveHeld = true,
             .steps = "aHXd"},
        Case{.name = "copyRestartThenBack", .user = "u26", .noMove = true, .moveLost = false,
             .moveHeld = true, .steps = "aHXb"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Break7PurgeQueued, Break7PeerTest,
    ::testing::Values(
        // Deleted into the Trash with the lane held, then deleted from there for good while the
        // move into the Trash is still queued: expunged, in no folder, nothing told.
        Case{.name = "deleteThenDeleteForGood", .user = "u1", .moveLost = false, .steps = "dd"},
        Case{.name = "copyDeleteThenDeleteForGood", .user = "u2", .noMove = true,
             .moveLost = false, .steps = "dd"},
        // Archived first, all three queued behind one another.
        Case{.name = "archiveDeleteThenDeleteForGood", .user = "u3", .moveLost = false,
             .steps = "add"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Break7OldDeleteRows, Break7PeerTest,
    ::testing::Values(
        // A delete's row stored before a delete said whether it was for good: decided by the
        // folder it deletes from, from the Trash for good, elsewhere into the Trash.
        Case{.name = "oldRowDeleteFromTrash", .user = "u1", .moveLost = false,
             .steps = "dTdO"},
        Case{.name = "copyOldRowDeleteFromTrash", .user = "u2", .noMove = true,
             .moveLost = false, .steps = "dTdO"},
        Case{.name = "oldRowDeleteFromInbox", .user = "u3", .moveLost = false, .steps = "dO"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Break7RetryRefused, Break7PeerTest,
    ::testing::Values(
        // The archive's answer and the looks after it lost, the server having moved nothing; its
        // retry is refused and the look after the refusal finds the messages where they were:
        // the user's later act takes them from there.
        Case{.name = "withheldRetryRefusedThenOther", .user = "u27", .lookFault = LookFault::cut,
             .steps = "awKo", .moveWithheld = true, .retryRefused = true},
        Case{.name = "withheldRetryRefusedThenBack", .user = "u28", .lookFault = LookFault::cut,
             .steps = "awKb", .moveWithheld = true, .retryRefused = true},
        Case{.name = "copyWithheldRetryRefusedThenOther", .user = "u32", .noMove = true,
             .lookFault = LookFault::cut, .steps = "awKo", .moveWithheld = true,
             .retryRefused = true},
        // The server did move them: the retry's look finds them moved, and no command goes out
        // to be refused.
        Case{.name = "retryRefusedThenOther", .user = "u29", .lookFault = LookFault::cut,
             .steps = "awKo", .retryRefused = true}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Break7MarksMoving, Break7PeerTest,
    ::testing::Values(
        // A read mark discarded beside a move of the message, then made again while the discard
        // waits: the row, on its way, still shows the discarded mark.
        Case{.name = "archiveReadDiscardQueuedRead", .user = "u27", .moveLost = false,
             .steps = "arqr"},
        Case{.name = "archiveInFlightReadDiscardQueuedRead", .user = "u28", .moveLost = false,
             .steps = "awrqr"},
        Case{.name = "archiveReadDiscardAllRead", .user = "u29", .moveLost = false,
             .steps = "arfr"},
        Case{.name = "readArchiveDiscardAllRead", .user = "u32", .moveLost = false,
             .steps = "rafr"},
        // Read and unread folded into one unread mark (when the worker has not taken the read
        // mark first), discarded, the look before its take-back cut: taken back blind, the row
        // shows read while the server has it unread; then marked read. On the server without
        // MOVE, whose users are apart from those of the cases above (a move plays no part).
        Case{.name = "readUnreadDiscardLookCutRead", .user = "u13", .noMove = true,
             .moveLost = false, .flagLookCut = true, .steps = "ruqLr"},
        // As that, the app restarted before the mark, or no mark made: the row shows read, and
        // no change report of the folder names the message; its next pass reads its flags.
        Case{.name = "readUnreadDiscardLookCutRestartRead", .user = "u14", .noMove = true,
             .moveLost = false, .flagLookCut = true, .steps = "ruqLXr"},
        Case{.name = "readUnreadDiscardLookCutRestart", .user = "u15", .noMove = true,
             .moveLost = false, .flagLookCut = true, .steps = "ruqLX"},
        Case{.name = "readUnreadDiscardLookCut", .user = "u16", .noMove = true,
             .moveLost = false, .flagLookCut = true, .steps = "ruqL"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace zarodido::break7_peer

namespace zarodido::break7_peer {

// Probes of a flag change taken back blind (read and unread folded into one unread mark,
// discarded, the look at the server's flags cut) across what may follow before the folder's next
// pass reads the server's flags: a move out of the folder, a restart, a pass cut midway, a star
// in place of the read mark, a folder other than the inbox, a server without change reports.
INSTANTIATE_TEST_SUITE_P(
    Break8Guess, Break7PeerTest,
    ::testing::Values(
        Case{.name = "guessOtherRestartRead", .user = "u1", .noMove = true, .moveLost = false,
             .flagLookCut = true, .steps = "ruqLVoXr"},
        Case{.name = "inOtherGuessRestartRead", .user = "u3", .noMove = true, .moveLost = false,
             .flagLookCut = true, .steps = "oTruqLVXr"},
        Case{.name = "inOtherGuessRestart", .user = "u4", .noMove = true, .moveLost = false,
             .flagLookCut = true, .steps = "oTruqLVX"},
        Case{.name = "starGuessRestartStar", .user = "u5", .noMove = true, .moveLost = false,
             .flagLookCut = true, .steps = "sSqLVXs"},
        Case{.name = "starGuessRestart", .user = "u6", .noMove = true, .moveLost = false,
             .flagLookCut = true, .steps = "sSqLVX"},
        Case{.name = "guessRestartPassCutRestartRead", .user = "u7", .noMove = true,
             .moveLost = false, .flagLookCut = true, .steps = "ruqLVXVYVXr", .readAgainCut = true},
        Case{.name = "guessPassCutRead", .user = "u8", .noMove = true, .moveLost = false,
             .flagLookCut = true, .steps = "ruqLVVYVr", .readAgainCut = true},
        Case{.name = "guessPassRead", .user = "u9", .noMove = true, .moveLost = false,
             .flagLookCut = true, .steps = "ruqLVVYVr"},
        Case{.name = "guessOtherPassRestartRead", .user = "u10", .noMove = true,
             .moveLost = false, .flagLookCut = true, .steps = "ruqLVoLYVXr"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Break8GuessNoCondstore, Break7PeerTest,
    ::testing::Values(
        Case{.name = "guessRestartRead", .user = "u1", .noMove = true, .moveLost = false,
             .flagLookCut = true, .steps = "ruqLVXr", .hide = "MOVE,CONDSTORE,QRESYNC"},
        Case{.name = "guessRestart", .user = "u2", .noMove = true, .moveLost = false,
             .flagLookCut = true, .steps = "ruqLVX", .hide = "MOVE,CONDSTORE,QRESYNC"},
        Case{.name = "inOtherGuessRestartRead", .user = "u3", .noMove = true, .moveLost = false,
             .flagLookCut = true, .steps = "oTruqLVXr", .hide = "MOVE,CONDSTORE,QRESYNC"},
        Case{.name = "inOtherGuessRestart", .user = "u4", .noMove = true, .moveLost = false,
             .flagLookCut = true, .steps = "oTruqLVX", .hide = "MOVE,CONDSTORE,QRESYNC"},
        Case{.name = "guessOtherRestartRead", .user = "u5", .noMove = true, .moveLost = false,
             .flagLookCut = true, .steps = "ruqLVoXr", .hide = "MOVE,CONDSTORE,QRESYNC"},
        Case{.name = "inOtherGuessPassRead", .user = "u6", .noMove = true, .moveLost = false,
             .flagLookCut = true, .steps = "oTruqLVVYVr", .hide = "MOVE,CONDSTORE,QRESYNC"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace zarodido::break7_peer

namespace zarodido::break7_peer {

// Probes of the notice that a move could not be settled: a second outage after the server
// answered tells again; the store failing to read the destination while the server answers
// keeps the move (it is not failed for good).
INSTANTIATE_TEST_SUITE_P(
    Break8Told, Break7PeerTest,
    ::testing::Values(
        Case{.name = "outageAnsweredOutageAgain", .user = "u1", .lookFault = LookFault::cut,
             .steps = "awKRATZbwKRA", .toldUnsettled = true, .toldTimes = 2},
        Case{.name = "outageAnsweredOutageAgainUnread", .user = "u2",
             .lookFault = LookFault::cut, .steps = "awKRATZbwKRA", .toldUnsettled = true,
             .landingUnread = true, .toldTimes = 2},
        Case{.name = "unreadWhileAnswering", .user = "u3", .lookFault = LookFault::cut,
             .steps = "awKUTG", .landingUnread = true},
        Case{.name = "unreadWhileAnsweringThenBack", .user = "u4", .lookFault = LookFault::cut,
             .steps = "awKUTbG", .landingUnread = true},
        Case{.name = "copyUnreadWhileAnswering", .user = "u5", .noMove = true,
             .lookFault = LookFault::cut, .steps = "awKUTG", .landingUnread = true},
        Case{.name = "outageRestartOutage", .user = "u6", .lookFault = LookFault::cut,
             .steps = "awKRXRA", .toldUnsettled = true, .toldTimes = 1}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace zarodido::break7_peer

namespace zarodido::break7_peer {

// A flag change taken back blind, the app restarted (or not), then the message moved out of the
// folder, archived or deleted into the Trash (the move carried out) and marked: the row shows the
// guessed flags where it went, which no pass has read and no guess kept in memory names, and the
// mark that matches them must still reach the server.
INSTANTIATE_TEST_SUITE_P(
    Break8GuessMovedAfterRestart, Break7PeerTest,
    ::testing::Values(
        Case{.name = "copyGuessRestartOtherRead", .user = "u1", .noMove = true,
             .moveLost = false, .flagLookCut = true, .steps = "ruqLVXoLPr"},
        Case{.name = "guessRestartOtherRead", .user = "u2", .moveLost = false,
             .flagLookCut = true, .steps = "ruqLVXoLr"},
        Case{.name = "noCondstoreGuessRestartOtherRead", .user = "u3", .noMove = true,
             .moveLost = false, .flagLookCut = true, .steps = "ruqLVXoLr",
             .hide = "MOVE,CONDSTORE,QRESYNC"},
        Case{.name = "copyGuessOtherRead", .user = "u4", .noMove = true, .moveLost = false,
             .flagLookCut = true, .steps = "ruqLVoLr"},
        Case{.name = "copyGuessRestartOtherPassRead", .user = "u5", .noMove = true,
             .moveLost = false, .flagLookCut = true, .steps = "ruqLVXoLYVr"},
        Case{.name = "copyGuessRestartArchiveRead", .user = "u6", .noMove = true,
             .moveLost = false, .flagLookCut = true, .steps = "ruqLVXaLr"},
        Case{.name = "copyStarGuessRestartOtherStar", .user = "u7", .noMove = true,
             .moveLost = false, .flagLookCut = true, .steps = "sSqLVXoLs"},
        // Deleted into the Trash rather than moved.
        Case{.name = "copyGuessRestartDeleteRead", .user = "u8", .noMove = true,
             .moveLost = false, .flagLookCut = true, .steps = "ruqLVXdLr"},
        Case{.name = "guessRestartDeleteRead", .user = "u9", .moveLost = false,
             .flagLookCut = true, .steps = "ruqLVXdLr"},
        // The move's first attempt kept from the server, its answer and the looks after it lost:
        // while it waits to be tried again, a pass of every folder reads every flag of both but
        // not the row's, on its way. Then the move is carried out, or discarded (the row back
        // where the server holds it), and the message marked; the app restarted before the move
        // and after it is settled, or between the move and its carrying out.
        Case{.name = "copyGuessRestartOtherWaitPassRestartRead", .user = "u10", .noMove = true,
             .flagLookCut = true, .lookFault = LookFault::cut, .steps = "ruqLVXowKVYVLVXr",
             .moveWithheld = true},
        Case{.name = "copyGuessRestartOtherWaitPassDiscardRestartRead", .user = "u11",
             .noMove = true, .flagLookCut = true, .lookFault = LookFault::cut,
             .steps = "ruqLVXowKVYVqLVXr", .moveWithheld = true},
        Case{.name = "copyGuessOtherRestartWaitPassRead", .user = "u12", .noMove = true,
             .flagLookCut = true, .lookFault = LookFault::cut, .steps = "ruqLVoXwKVYVLr",
             .moveWithheld = true},
        // Brought back before the mark: moved back to the INBOX (also before the move was
        // carried out, or into an INBOX the server renumbered meanwhile), or restored from the
        // Trash.
        Case{.name = "copyGuessRestartOtherBackRead", .user = "u13", .noMove = true,
             .moveLost = false, .flagLookCut = true, .steps = "ruqLVXoLbLr"},
        Case{.name = "guessRestartOtherBackRead", .user = "u14", .moveLost = false,
             .flagLookCut = true, .steps = "ruqLVXoLbLr"},
        Case{.name = "copyGuessRestartDeleteRestoreRead", .user = "u15", .noMove = true,
             .moveLost = false, .flagLookCut = true, .steps = "ruqLVXdLbLr"},
        Case{.name = "guessRestartDeleteRestoreRestartRead", .user = "u16", .moveLost = false,
             .flagLookCut = true, .steps = "ruqLVXdLbLXr"},
        Case{.name = "guessOtherBackAtOnceRead", .user = "u17", .moveLost = false,
             .flagLookCut = true, .steps = "ruqLVobLr"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Disabled, hanging now and then (3 of 20 runs): the move back into an INBOX renumbered meanwhile.
// The end's pass of every folder waits on a sync that sleeps on the virtual clock, which nothing
// advances then.
INSTANTIATE_TEST_SUITE_P(
    DISABLED_Break8GuessMovedBackRenumbered, Break7PeerTest,
    ::testing::Values(Case{.name = "copyGuessRestartOtherRenumberedBackRead", .user = "u1",
                           .noMove = true, .moveLost = false, .flagLookCut = true,
                           .steps = "ruqLVXoLWbLr"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace zarodido::break7_peer

namespace zarodido::break7_peer {

// A flag change taken back blind, then the INBOX renumbered by the server, or the pass that reads
// the guessed flags cut twice.
INSTANTIATE_TEST_SUITE_P(
    Break8GuessRenumbered, Break7PeerTest,
    ::testing::Values(
        Case{.name = "guessRenumberedRestart", .user = "u1", .noMove = true, .moveLost = false,
             .flagLookCut = true, .steps = "ruqLVWXPYVP"},
        Case{.name = "guessRenumberedPassRead", .user = "u2", .noMove = true, .moveLost = false,
             .flagLookCut = true, .steps = "ruqLVWXYIPr"},
        Case{.name = "guessRenumberedRestartRead", .user = "u3", .noMove = true,
             .moveLost = false, .flagLookCut = true, .steps = "ruqLVWXr"},
        Case{.name = "guessPassCutTwiceRestartRead", .user = "u4", .noMove = true,
             .moveLost = false, .flagLookCut = true, .steps = "ruqLVYVXPr", .readAgainCut = 2},
        Case{.name = "guessPassCutThriceRestartRead", .user = "u5", .noMove = true,
             .moveLost = false, .flagLookCut = true, .steps = "ruqLVYVXPr", .readAgainCut = 3}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace zarodido::break7_peer
