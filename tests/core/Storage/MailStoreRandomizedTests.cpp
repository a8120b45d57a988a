// Long random sequences of store operations through the MailStore interface, with the store's
// invariants checked after every step: folder counters match their rows, every message's thread
// exists, and no waiting outbox item points at a missing folder or (while it still names a server
// UID) at a missing message. The seed is fixed; it is printed with the step on every failure, and
// MAILSTORE_RANDOM_SEED replaces it to replay or explore.

#include "MailStoreTestSupport.h"
#include "Storage/ConnectionMirrors.h"
#include "Storage/SQLiteMailStore.h"
#include "Storage/Threading.h"
#include "StorageTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace zarodido {
namespace {

constexpr int randomizedSteps = 3000;
constexpr uint32_t defaultRandomSeed = 20261216;

class RandomStoreRun {
public:
  explicit RandomStoreRun(uint32_t seed) : random_(seed) {
    raw_ = std::make_shared<SQLiteMailStore>(StoreLocation::inMemory(),
                                             [] { return Date(800000000.0); });
    store_ = raw_.get();
    store_->saveAccount(mailstore_test::makeAccount("acct", "me@example.org"));
    reconcile({"INBOX", "Archive", "Trash", "Lists"});
    // The connection's subject mirror, which a sync's chunk would make, from the start: every
    // step's changes must keep it equal to the messages (invariantViolations).
    raw_->write([](SQLiteDatabase& db) { ConnectionMirrors::subjectThreadsReady(db, true); });
  }

  /// One random operation; answers its name. A failure is expected only where the operation's
  /// contract names it for the inputs this step chose (a missing folder or message, a target
  /// with a queued delete); any other failure, a "not found" from a valid call included, fails
  /// the run.
  std::string step() {
    allowed_.clear();
    const std::vector<std::pair<const char*, std::function<void()>>> operations = {
        {"upsertMessages", [&] { upsert(); }},
        {"upsertMessages", [&] { upsert(); }},
        {"applyServerFlags",
         [&] {
           std::vector<IMAPFlagDelta::Update> updates;
           for (int i = pick(1, 4); i > 0; --i)
             updates.push_back(
                 {IMAPUID(static_cast<uint32_t>(pick(1, 40))), flags(), std::nullopt});
           store_->applyServerFlags(folder(), updates);
         }},
        {"removeMessages(uids)",
         [&] {
           store_->removeMessages(folder(), {IMAPUID(static_cast<uint32_t>(pick(1, 40))),
                                             IMAPUID(static_cast<uint32_t>(pick(1, 40)))});
         }},
        {"removeMessages(ids)", [&] { store_->removeMessages(someMessages()); }},
        {"pruneMessages", [&] { store_->pruneMessages(account_, Date(pick(0, 600) * 1.0)); }},
        {"applyLocalFlags",
         [&] { store_->applyLocalFlags(someMessages(), flagOperation(), flags()); }},
        {"relocate",
         [&] {
           const FolderID to = folder();
           if (isMissing(to))
             allow("destination folder not found");
           store_->relocate(someMessages(), to);
         }},
        {"markPendingDelete", [&] { store_->markPendingDelete(someMessages()); }},
        {"bindServerLocation",
         [&] {
           const std::vector<MessageID> ids = someMessages();
           if (ids.empty())
             return;
           const FolderID to = folder();
           if (!isStored(ids[0]))
             allow("message not found");
           else if (isMissing(to))
             allow("folder not found");
           store_->bindServerLocation(ids[0], to, IMAPUID(static_cast<uint32_t>(pick(1, 40))));
         }},
        {"mutateLocally", [&] { mutate(); }},
        {"enqueue",
         [&] {
           const OutboxOperation chosen = operation();
           allowPendingDeletes({chosen});
           store_->enqueue(account_, chosen, Date(0), Date(0));
         }},
        {"outbox lifecycle", [&] { lifecycle(); }},
        {"saveDraft",
         [&] {
           // The store does not check a draft's source (it has no foreign key), so only stored
           // messages are named here; their removal must then clear the link.
           const std::vector<MessageID> all = allMessages();
           std::optional<MessageID> source;
           if (!all.empty() && pick(0, 1) == 0)
             source = all[static_cast<std::size_t>(pick(0, static_cast<int>(all.size()) - 1))];
           store_->saveDraft(DraftRecord{DraftID("D" + std::to_string(pick(1, 5))), account_,
                                         OutgoingMessage{}, source, Date(pick(0, 100) * 1.0)});
         }},
        {"deleteDraft", [&] { store_->deleteDraft(DraftID("D" + std::to_string(pick(1, 5)))); }},
        {"resetFolder",
         [&] {
           if (pick(0, 4) != 0)
             return;
           const FolderID reset = folder();
           if (isMissing(reset))
             allow("folder not found");
           const std::vector<int64_t> dropped = raw_->read([&](SQLiteDatabase& db) {
             return db.query("SELECT id FROM messages WHERE folder_id = ? AND uid IS NOT NULL",
                             {reset}, [](const SQLRow& row) { return row.int_(0); });
           });
           store_->resetFolder(reset, UIDValidity(static_cast<uint32_t>(pick(1, 1000))));
           droppedByReset_.insert(dropped.begin(), dropped.end());
         }},
        {"reconcileFolders",
         [&] {
           if (pick(0, 4) != 0)
             return;
           std::vector<std::string> listed = {"INBOX", "Archive", "Trash"};
           if (pick(0, 1) == 0)
             listed.push_back("Lists");
           reconcile(listed);
         }},
    };
    const auto& chosen =
        operations[static_cast<std::size_t>(pick(0, static_cast<int>(operations.size()) - 1))];
    try {
      chosen.second();
    } catch (const MailError& error) {
      const auto* storage = error.as<MailError::Storage>();
      const bool expected = storage != nullptr && storage->kind == StorageFailureKind::notFound &&
                            allowed_.contains(storage->detail);
      if (!expected)
        ADD_FAILURE() << chosen.first << " failed unexpectedly: " << error.what();
    }
    return chosen.first;
  }

  std::vector<std::string> violations() {
    std::vector<std::string> problems;
    // The shared check of waiting items' folders counts items that were started too; that one is
    // made below, per item.
    for (std::string& problem :
         raw_->read([](SQLiteDatabase& db) { return mailstore_test::invariantViolations(db); })) {
      if (problem.rfind("queued outbox item aimed at a missing folder", 0) != 0)
        problems.push_back(std::move(problem));
    }
    // Waiting items must name a stored folder, and a stored message unless a folder reset dropped
    // it (see droppedByReset_). An item that was started may outlive both: removals leave items in
    // flight to their worker, which may give them back to the queue (fail, release, recovery).
    const std::vector<std::string> homeless = raw_->read([](SQLiteDatabase& db) {
      return db.query("SELECT id FROM outbox WHERE state != 'inFlight' AND target_folder_id IS "
                      "NOT NULL AND NOT EXISTS (SELECT 1 FROM folders f WHERE f.id = "
                      "outbox.target_folder_id)",
                      {}, [](const SQLRow& row) { return row.text(0); });
    });
    for (const std::string& item : homeless) {
      if (!startedItems_.contains(item))
        problems.push_back("outbox item " + item + " aimed at a missing folder");
    }
    struct Orphan {
      std::string item;
      int64_t message;
    };
    const std::vector<Orphan> orphans = raw_->read([](SQLiteDatabase& db) {
      return db.query("SELECT id, target_message_id FROM outbox WHERE state != 'inFlight' AND "
                      "target_message_id IS NOT NULL AND NOT EXISTS (SELECT 1 FROM messages m "
                      "WHERE m.id = outbox.target_message_id)",
                      {}, [](const SQLRow& row) {
                        return Orphan{row.text(0), row.int_(1)};
                      });
    });
    for (const Orphan& orphan : orphans) {
      if (startedItems_.contains(orphan.item) || droppedByReset_.contains(orphan.message))
        continue;
      problems.push_back("outbox item " + orphan.item + " aimed at missing message " +
                         std::to_string(orphan.message));
    }
    return problems;
  }

private:
  int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

  void reconcile(const std::vector<std::string>& paths) {
    std::vector<FolderUpsert> listed;
    for (const std::string& path : paths)
      listed.push_back(mailstore_test::listedFolder(path));
    store_->reconcileFolders(account_, listed);
    folders_.clear();
    for (const FolderRecord& record : store_->folders(account_))
      folders_.push_back(record.id);
  }

  void allow(const std::string& detail) { allowed_.insert(detail); }

  static bool isMissing(const FolderID& folder) { return folder == missingFolder; }

  bool isStored(const MessageID& id) {
    const std::vector<MessageID> all = allMessages();
    return std::find(all.begin(), all.end(), id) != all.end();
  }

  // Enqueueing work on a message whose delete is queued fails by contract: a delete queued before
  // the call, or one this batch queues ahead of it.
  void allowPendingDeletes(const std::vector<OutboxOperation>& operations) {
    std::set<MessageID> deleting;
    for (const OutboxOperation& operation : operations) {
      std::optional<MessageID> target;
      if (const auto* flags = operation.as<OutboxOperation::SetFlags>())
        target = flags->target.messageID;
      else if (const auto* move = operation.as<OutboxOperation::Move>())
        target = move->target.messageID;
      else if (const auto* deletion = operation.as<OutboxOperation::Delete>())
        target = deletion->target.messageID;
      if (!target)
        continue;
      const bool queued = raw_->read([&](SQLiteDatabase& db) {
        return db.exists("SELECT 1 FROM outbox WHERE account_id = ? AND target_message_id = ? "
                         "AND kind = 'delete' AND state = 'queued'",
                         {account_, *target});
      });
      if (queued || deleting.contains(*target))
        allow("message has a pending delete");
      if (operation.as<OutboxOperation::Delete>())
        deleting.insert(*target);
    }
  }

  FolderID folder() {
    if (pick(0, 30) == 0)
      return missingFolder;
    return folders_[static_cast<std::size_t>(pick(0, static_cast<int>(folders_.size()) - 1))];
  }

  MessageFlags flags() {
    std::set<std::string> keywords;
    if (pick(0, 3) == 0)
      keywords.insert(pick(0, 1) == 0 ? "$Label1" : "$label1");
    return MessageFlags(MessageFlags::System(pick(0, 31)), keywords);
  }

  FlagOperation flagOperation() {
    const int which = pick(0, 2);
    return which == 0   ? FlagOperation::add
           : which == 1 ? FlagOperation::remove
                        : FlagOperation::replace;
  }

  InternetMessageID messageID(int n) {
    return InternetMessageID("m" + std::to_string(n) + "@example.org");
  }

  void upsert() {
    std::vector<MessageIndexFields> batch;
    for (int i = pick(1, 4); i > 0; --i) {
      MessageIndexFields fields;
      fields.accountID = account_;
      fields.folderID = folder();
      if (isMissing(fields.folderID))
        allow("folder not found");
      if (pick(0, 5) != 0)
        fields.uid = IMAPUID(static_cast<uint32_t>(pick(1, 40)));
      fields.threading.messageID = messageID(pick(1, 60));
      if (pick(0, 1) == 0)
        fields.threading.references = {messageID(pick(1, 60))};
      fields.subject = "Topic " + std::to_string(pick(1, 6));
      fields.threading.normalizedSubject = Threading::normalizeSubject(fields.subject);
      fields.from = {
          MailAddress(std::string("Peer"), "peer" + std::to_string(pick(1, 3)) + "@example.org")};
      fields.to = {MailAddress("me@example.org")};
      fields.date = Date(pick(0, 600) * 1.0);
      fields.flags = flags();
      batch.push_back(fields);
    }
    store_->upsertMessages(batch);
  }

  std::vector<MessageID> allMessages() {
    return raw_->read([](SQLiteDatabase& db) {
      return db.query("SELECT id FROM messages ORDER BY id", {},
                      [](const SQLRow& row) { return MessageID(row.int_(0)); });
    });
  }

  std::vector<MessageID> someMessages() {
    const std::vector<MessageID> all = allMessages();
    std::vector<MessageID> chosen;
    for (int i = pick(0, 3); i > 0; --i) {
      if (pick(0, 10) == 0 || all.empty())
        chosen.emplace_back(pick(1, 100000)); // no such row
      else
        chosen.push_back(all[static_cast<std::size_t>(pick(0, static_cast<int>(all.size()) - 1))]);
    }
    return chosen;
  }

  // Enqueue does not check that its target message exists (the engine only queues work for
  // stored messages), so the targets are stored messages, as the engine's would be.
  std::optional<OutboxMessageRef> targetRef() {
    const std::vector<MessageID> all = allMessages();
    if (all.empty())
      return std::nullopt;
    const MessageID id = all[static_cast<std::size_t>(pick(0, static_cast<int>(all.size()) - 1))];
    const StoredMessage stored = *store_->message(id);
    return OutboxMessageRef{id, stored.fields.folderID, stored.fields.uid};
  }

  OutboxOperation operation() {
    const int which = pick(0, 4);
    const std::optional<OutboxMessageRef> target = which <= 2 ? targetRef() : std::nullopt;
    if (which == 0 && target)
      return OutboxOperation::setFlags(*target, flagOperation(), flags());
    if (which == 1 && target)
      return OutboxOperation::move(*target, folder());
    if (which == 2 && target)
      return OutboxOperation::delete_(*target);
    if (which == 3)
      return OutboxOperation::saveDraft(DraftID("D" + std::to_string(pick(1, 5))));
    return OutboxOperation::send(
        OutboxSend{OutgoingMessage{}, DraftID("D" + std::to_string(pick(1, 5))), true});
  }

  void mutate() {
    const std::vector<MessageID> ids = someMessages();
    std::vector<OutboxOperation> operations;
    for (int i = pick(0, 3); i > 0; --i)
      operations.push_back(operation());
    allowPendingDeletes(operations);
    const int which = pick(0, 2);
    const FolderID to = folder();
    if (which == 1 && isMissing(to))
      allow("destination folder not found");
    const LocalMutation mutation = which == 0 ? LocalMutation::flags(ids, flagOperation(), flags())
                                   : which == 1 ? LocalMutation::relocate(ids, to)
                                                : LocalMutation::markPendingDelete(ids);
    store_->mutateLocally(account_, mutation, operations, Date(0), Date(0));
  }

  void lifecycle() {
    const std::vector<OutboxItem> items = store_->items(std::nullopt);
    if (items.empty())
      return;
    const OutboxItem& item =
        items[static_cast<std::size_t>(pick(0, static_cast<int>(items.size()) - 1))];
    const MailError error = MailError::network(NetworkFailureKind::timeout, "t");
    switch (pick(0, 6)) {
    case 0:
      if (store_->markInFlight(item.id))
        startedItems_.insert(item.id.rawValue());
      break;
    case 1:
      store_->complete(item.id);
      break;
    case 2:
      store_->fail(item.id, error, pick(0, 1) == 0 ? std::optional<Date>(Date(1)) : std::nullopt);
      break;
    case 3:
      store_->cancel(item.id);
      break;
    case 4:
      store_->retry(item.id, Date(2));
      break;
    case 5:
      store_->recoverInFlight();
      break;
    default:
      store_->dueItems(std::nullopt, Date(1000), 5);
      break;
    }
  }

  static inline const FolderID missingFolder{99999};

  std::mt19937 random_;
  // The "not found" details the current step's contract allows for the inputs it chose.
  std::set<std::string> allowed_;
  std::shared_ptr<SQLiteMailStore> raw_;
  MailStore* store_ = nullptr;
  AccountID account_{"acct"};
  std::vector<FolderID> folders_;
  // Messages a folder reset dropped: the reset keeps the outbox items aimed at them on purpose
  // (the engine finds the message again by its Message-ID).
  std::set<int64_t> droppedByReset_;
  std::set<std::string> startedItems_;
};

TEST(MailStoreRandomized, InvariantsHoldAfterEveryOperation) {
  uint32_t seed = defaultRandomSeed;
  if (const char* text = std::getenv("MAILSTORE_RANDOM_SEED"))
    seed = static_cast<uint32_t>(std::strtoul(text, nullptr, 10));
  RandomStoreRun run(seed);
  for (int step = 1; step <= randomizedSteps; ++step) {
    const std::string name = run.step();
    const std::vector<std::string> problems = run.violations();
    if (!problems.empty() || testing::Test::HasFailure()) {
      std::string joined;
      for (const std::string& problem : problems)
        joined += "\n  " + problem;
      FAIL() << "seed " << seed << ", step " << step << " (" << name << ")" << joined;
    }
  }
}

} // namespace
} // namespace zarodido
