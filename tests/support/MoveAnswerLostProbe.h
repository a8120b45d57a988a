#pragma once

// The steps the probes of moves whose answer is lost share (MoveAnswerLost*PeerTests): the move
// or delete started while the sync lane is held (so that it is in flight when what follows is
// queued behind it), and the end check after the last sync: every message held once where the
// user last put it, one row per server copy bound to its UID with the server's flags, the
// engine's folders counting what the server holds, and nothing left in the outbox. Messages are
// told by subject on the server (ServerCopies.h) and in the store. Header-only.

#include "support/EngineHarness.h"
#include "support/EngineOutboxPeer.h"
#include "support/ServerCopies.h"

#include "Engine/AccountRuntime.h"
#include "Engine/EngineCore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace zarodido::testsupport {

/// What a probe puts in place of a move's answer: one the client cannot read, and a refusal.
inline constexpr const char* garbledAnswer = "$T ZZZ garbled beyond reading";
inline constexpr const char* refusedAnswer = "$T NO [SERVERBUG] internal error";

/// A plain message of the subject, from Ann, with the peer's Message-ID for it.
inline std::string probeMessageText(const OutboxPeer& peer, const std::string& subject) {
  return plainMessageText(subject, peer.messageID(subject));
}

/// Waits for `done` (the hang guard of awaitUntil); a hang ends the process, its threads still
/// inside the engine, rather than hanging the run.
inline void awaitOrEnd(const std::function<bool()>& done, const char* what) {
  if (!awaitUntil(done)) {
    std::cout << "HANG: " << what << std::endl;
    std::_Exit(3);
  }
}

/// The fixture of a table of move probes: each case runs on the Dovecot of its kind, one that
/// moves (MOVE) or, for a case with noMove, one that hides MOVE and so moves by copying; each
/// started on first use and stopped with the suite.
template <class Case>
class MoveProbeTest : public ::testing::TestWithParam<Case> {
protected:
  static EngineServers& serversFor(const Case& c) {
    return servers_.get(32, c.noMove ? DovecotHarness::hidingCapabilities({"MOVE"}) : "");
  }
  static void TearDownTestSuite() { servers_.clear(); }
  inline static ServersOnFirstUse servers_;
};

/// The mailboxes a probe looks in.
inline const std::vector<std::string>& probeMailboxes() {
  static const std::vector<std::string> mailboxes = {"INBOX", "Archive", "Trash", "Other"};
  return mailboxes;
}

/// The store's rows in the mailboxes, by subject, read once: for a check over many subjects.
inline std::map<std::string, std::vector<StoredMessage>>
rowsBySubjects(OutboxPeer& peer, const std::vector<std::string>& mailboxes) {
  std::map<std::string, std::vector<StoredMessage>> rows;
  for (const std::string& mailbox : mailboxes) {
    std::vector<MessageID> ids;
    for (const LocalUIDEntry& entry :
         peer.harness.store->localEntries(peer.folder(mailbox).id, std::nullopt))
      ids.push_back(entry.id);
    for (StoredMessage& row : peer.harness.store->messages(ids))
      rows[row.fields.subject].push_back(std::move(row));
  }
  return rows;
}

/// The store's rows in the mailboxes whose subject is `subject`.
inline std::vector<StoredMessage> rowsBySubject(OutboxPeer& peer,
                                                const std::vector<std::string>& mailboxes,
                                                const std::string& subject) {
  auto rows = rowsBySubjects(peer, mailboxes);
  const auto found = rows.find(subject);
  return found == rows.end() ? std::vector<StoredMessage>{} : std::move(found->second);
}

/// What the server holds in the probe's mailboxes, read once (one doveadm run a mailbox): an end
/// check over a hundred subjects then reads the server four times, not a thousand. A mailbox
/// beyond the probe's is read when first asked for.
class ServerHolding {
public:
  ServerHolding(const DovecotHarness& dovecot, std::string user)
      : dovecot_(dovecot), user_(std::move(user)) {
    for (const std::string& mailbox : probeMailboxes()) read(mailbox);
  }

  const std::vector<ServerCopy>& copies(const std::string& mailbox, const std::string& subject) {
    static const std::vector<ServerCopy> none;
    auto held = held_.find(mailbox);
    if (held == held_.end()) held = read(mailbox);
    const auto found = held->second.find(subject);
    return found == held->second.end() ? none : found->second;
  }

private:
  using Held = std::map<std::string, std::map<std::string, std::vector<ServerCopy>>>;
  Held::iterator read(const std::string& mailbox) {
    return held_.insert_or_assign(mailbox, serverCopiesBySubject(dovecot_, user_, mailbox)).first;
  }

  const DovecotHarness& dovecot_;
  std::string user_;
  Held held_;
};

/// What the server (as `server` read it) and the store hold of a subject, for a probe's end-state
/// line: each server copy as " server Archive#3[\\Seen ]", each row as " row Archive#3[seen]".
inline std::string subjectState(OutboxPeer& peer, ServerHolding& server,
                                const std::vector<StoredMessage>& rows,
                                const std::string& subject) {
  const std::vector<std::string>& mailboxes = probeMailboxes();
  std::ostringstream state;
  for (const std::string& mailbox : mailboxes)
    for (const ServerCopy& copy : server.copies(mailbox, subject))
      state << " server " << mailbox << "#" << copy.uid << "[" << copy.flags << "]";
  for (const StoredMessage& row : rows) {
    std::string folderPath = "?";
    for (const std::string& mailbox : mailboxes)
      if (peer.folder(mailbox).id == row.fields.folderID) folderPath = mailbox;
    state << " row " << folderPath << "#"
          << (row.fields.uid ? std::to_string(row.fields.uid->rawValue()) : "-")
          << (row.fields.flags.isSeen() ? "[seen]" : "")
          << (row.fields.flags.isFlagged() ? "[flagged]" : "");
  }
  return state.str();
}

/// The same, the server read now.
inline std::string subjectState(OutboxPeer& peer, const DovecotHarness& dovecot,
                                const std::string& user, const std::string& subject) {
  ServerHolding server(dovecot, user);
  return subjectState(peer, server, rowsBySubject(peer, probeMailboxes(), subject), subject);
}

/// Whether an item of the account is in flight.
inline bool outboxInFlight(OutboxPeer& peer) {
  for (const OutboxItem& item : peer.harness.store->items(peer.account))
    if (item.state == OutboxState::inFlight) return true;
  return false;
}

/// Whether the outbox holds items and all of them are in flight.
inline bool outboxAllInFlight(OutboxPeer& peer) {
  const std::vector<OutboxItem> items = peer.harness.store->items(peer.account);
  return !items.empty() && std::all_of(items.begin(), items.end(), [](const OutboxItem& item) {
           return item.state == OutboxState::inFlight;
         });
}

/// Settles the account, then runs the virtual clock on ten minutes at a time while the outbox
/// holds items (their retries wait out a back-off), at most forty times.
inline void settleOutbox(OutboxPeer& peer) {
  peer.settle();
  for (int round = 0; round < 40 && !peer.harness.store->items(peer.account).empty(); ++round) {
    peer.harness.clock->advance(600);
    peer.settle();
  }
}

/// Archives (or deletes) the messages while the account's sync lane is held, waits until the
/// outbox claimed the item, and, with markRead, marks them read behind it before the lane is let
/// go: the move's command then goes out with the read mark queued after it.
inline void startHeldMove(OutboxPeer& peer, const std::vector<MessageID>& ids, bool deletion,
                          bool markRead) {
  DefaultMailEngine& engine = *peer.harness.engine;
  const auto runtime = engine.core().runtime(peer.account);
  AsyncGate::Guard lane = runtime->gate(IMAPLane::sync).acquireGuard();
  if (deletion) {
    engine.delete_(ids);
  } else {
    engine.archive(ids);
  }
  ASSERT_TRUE(awaitUntil([&] { return outboxInFlight(peer); }));
  if (markRead) engine.markRead(ids, true);
}

/// Where a probe expects a subject at its end.
struct ProbeEnd {
  std::string subject;
  /// The mailbox that holds it, "" for none.
  std::string where;
  /// How many copies it holds.
  int copies = 1;
  /// Whether it is read on the server, when the probe says.
  std::optional<bool> seen = std::nullopt;
  /// A mailbox that holds as many copies besides, each with its row (copies a move may have
  /// left there, the user told); "" for none.
  std::string copiesIn = "";
};

/// What the app was told during a probe: the events of the engine's channel taken since the
/// probe began, and whether a message may rightly have been reported gone from the server
/// (another client moved or expunged one).
struct ProbeNotices {
  Channel<EngineEvent>* events = nullptr;
  bool goneAllowed = false;
};

/// Fails for each item left in the outbox; syncs every folder; prints the end state (on stdout,
/// and as the test's property "endState"); checks each subject as ends says, that the engine's
/// folders count what the server holds of them, and that the app was not told a message is no
/// longer on the server where none went.
inline void checkProbeEnd(OutboxPeer& peer, const DovecotHarness& dovecot, const std::string& user,
                          const std::string& name, const std::vector<ProbeEnd>& ends,
                          const ProbeNotices& notices) {
  std::ostringstream endState;
  for (const OutboxItem& item : peer.harness.store->items(peer.account)) {
    static const char* const kinds[] = {"setFlags", "move", "delete", "send", "saveDraft"};
    const std::string left = std::string(kinds[static_cast<int>(item.operation.kind())]) + " " +
                             std::string(toString(item.state)) + " after " +
                             std::to_string(item.attemptCount) + " attempts, due in " +
                             std::to_string(static_cast<int64_t>(
                                 item.notBefore.timeIntervalSince(peer.harness.clock->now()))) +
                             " s, last error: " +
                             (item.lastError ? (std::ostringstream() << *item.lastError).str()
                                             : std::string("none"));
    ADD_FAILURE() << "left in the outbox: " << left;
    endState << "outbox: " << left << "; ";
  }
  DefaultMailEngine& engine = *peer.harness.engine;
  engine.core().sync().syncAndWait(peer.account, SyncScope::allFolders());

  const std::vector<std::string>& mailboxes = probeMailboxes();
  // The outbox is done and every folder synced: nothing changes the server from here on.
  ServerHolding server(dovecot, user);
  const auto onServer = [&](const std::string& mailbox, const std::string& subject) {
    return server.copies(mailbox, subject);
  };
  const auto stored = rowsBySubjects(peer, mailboxes);
  const auto rowsOf = [&](const std::string& subject) {
    const auto found = stored.find(subject);
    return found == stored.end() ? std::vector<StoredMessage>{} : found->second;
  };
  for (const ProbeEnd& end : ends) {
    endState << end.subject << ":" << subjectState(peer, server, rowsOf(end.subject), end.subject)
             << "; ";
  }
  for (const auto& folder : engine.folders(std::nullopt))
    if (folder.totalCount) endState << "listed " << folder.path << " " << folder.totalCount << "; ";
  int goneNotices = 0;
  if (notices.events) {
    const std::string gone =
        MailError::storage(StorageFailureKind::notFound, "message no longer on the server")
            .errorDescription();
    while (auto event = notices.events->tryNext())
      if (const auto* failure = event->as<EngineEvent::SyncError>())
        goneNotices += failure->error.errorDescription() == gone;
    endState << "told gone " << goneNotices << "; ";
  }
  ::testing::Test::RecordProperty("endState", endState.str());
  std::cout << "END STATE " << name << ": " << endState.str() << std::endl;

  int64_t held = 0;
  for (const ProbeEnd& end : ends) {
    const int wanted = end.where.empty() ? 0 : end.copies;
    const int besides = end.copiesIn.empty() ? 0 : wanted;
    held += wanted + besides;
    int copies = 0;
    for (const std::string& mailbox : mailboxes)
      copies += static_cast<int>(onServer(mailbox, end.subject).size());
    const auto rows = rowsOf(end.subject);
    SCOPED_TRACE(end.subject);
    EXPECT_EQ(copies, wanted + besides) << "copies on the server";
    if (end.where.empty()) {
      EXPECT_TRUE(rows.empty()) << "rows in the store";
      continue;
    }
    auto there = onServer(end.where, end.subject);
    if (there.size() != static_cast<std::size_t>(wanted)) {
      ADD_FAILURE() << "copies in " << end.where << ": " << there.size() << ", wanted " << wanted;
      continue;
    }
    std::vector<std::pair<FolderID, ServerCopy>> bound;
    for (const ServerCopy& copy : there) bound.emplace_back(peer.folder(end.where).id, copy);
    if (!end.copiesIn.empty()) {
      const auto also = onServer(end.copiesIn, end.subject);
      if (also.size() != static_cast<std::size_t>(besides)) {
        ADD_FAILURE() << "copies in " << end.copiesIn << ": " << also.size() << ", wanted "
                      << besides;
        continue;
      }
      for (const ServerCopy& copy : also) bound.emplace_back(peer.folder(end.copiesIn).id, copy);
    }
    EXPECT_EQ(rows.size(), bound.size()) << "rows in the store";
    // Read once: a folder holding thousands of copies is checked copy by copy.
    for (const auto& entry : bound) {
      const FolderID& whereID = entry.first;
      const ServerCopy& copy = entry.second;
      const auto row = std::find_if(rows.begin(), rows.end(), [&](const StoredMessage& r) {
        return r.fields.folderID == whereID &&
               r.fields.uid == std::optional<IMAPUID>(IMAPUID(copy.uid));
      });
      if (row == rows.end()) {
        ADD_FAILURE() << "no row bound to the server's copy #" << copy.uid;
        continue;
      }
      const bool serverSeen = copy.flags.find("\\Seen") != std::string::npos;
      const bool serverFlagged = copy.flags.find("\\Flagged") != std::string::npos;
      EXPECT_EQ(row->fields.flags.isSeen(), serverSeen) << copy.flags;
      EXPECT_EQ(row->fields.flags.isFlagged(), serverFlagged) << copy.flags;
      if (end.seen) {
        EXPECT_EQ(serverSeen, *end.seen) << "read on the server";
      }
    }
  }
  int64_t counted = 0;
  for (const auto& folder : engine.folders(std::nullopt)) counted += folder.totalCount;
  EXPECT_EQ(counted, held) << "messages the engine's folders count";
  if (!notices.goneAllowed) {
    EXPECT_EQ(goneNotices, 0) << "times the app was told a message is no longer on the server";
  }
}

} // namespace zarodido::testsupport
