// The folder counters move by each changed message's own difference, never by a recount: after
// every kind of change, alone, in sequence and from several threads at once, they equal what a
// recount of the folder's messages gives.

#include "MessageIndexTestSupport.h"

#include "Contracts/IMAPFlagDelta.h"
#include "Contracts/MailError.h"
#include "Storage/SQLiteDatabase.h"
#include "Storage/StorageFolders.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zarodido {
namespace {

using message_index_test::MessageIndexFixture;

// The three flags weigh differently in the counters: by the recount below, bit 1 or bit 16 keeps a
// message out of unread only, while bit 8 takes it out of both total and unread.
const MessageFlags seen(MessageFlags::System(1), {});
const MessageFlags deletedFlag(MessageFlags::System(8), {});
const MessageFlags draft(MessageFlags::System(16), {});

/// Every folder's stored counters beside a recount of its messages.
struct Counters {
  int64_t total = 0;
  int64_t unread = 0;
  // EXPECT_EQ on whole vectors needs this comparison, and the stream operator below makes a
  // mismatch print as readable numbers.
  friend bool operator==(const Counters&, const Counters&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Counters& c) {
    return out << "{total " << c.total << ", unread " << c.unread << "}";
  }
};

class FolderCounters : public MessageIndexFixture {
protected:
  /// The stored counters and the recounted ones, folder by folder.
  std::pair<std::vector<Counters>, std::vector<Counters>> storedAndRecounted() {
    // Both lists are ordered by folder id and hold one row per folder, so equal positions mean the
    // same folder. A folder without messages still gives a row, with zeros, because the counts are
    // subqueries of the folder row.
    return store.read([](SQLiteDatabase& db) {
      std::vector<Counters> stored = db.query(
          "SELECT total_count, unread_count FROM folders ORDER BY id", {},
          [](const SQLRow& row) { return Counters{row.int_(0), row.int_(1)}; });
      // A message counts toward total unless it is pending delete or has bit 8, and toward unread
      // if it also has neither bit of 17 (1 + 16). Flags 0 give one total and one unread, flags 16
      // one total and no unread, flags 8 nothing. A change to what the counters mean has to be
      // made here too.
      std::vector<Counters> recounted = db.query(
          "SELECT (SELECT count(*) FROM messages m WHERE m.folder_id = f.id AND m.local_state != "
          "'pendingDelete' AND (m.flags_system & 8) = 0), (SELECT count(*) FROM messages m WHERE "
          "m.folder_id = f.id AND m.local_state != 'pendingDelete' AND (m.flags_system & 8) = 0 "
          "AND (m.flags_system & 17) = 0) FROM folders f ORDER BY f.id",
          {}, [](const SQLRow& row) { return Counters{row.int_(0), row.int_(1)}; });
      return std::make_pair(stored, recounted);
    });
  }

  // The check doesn't stop the test, so a wrong counter can make later steps fail as well; the
  // first label reported points to the change that broke it.
  void expectRecountAgrees(const std::string& after) {
    const auto [stored, recounted] = storedAndRecounted();
    EXPECT_EQ(stored, recounted) << "after " << after;
  }

  // Only folder and flags are set on top of the summary, so a message for another account needs
  // its accountID set by the caller.
  MessageIndexFields inFolder(uint32_t uid, FolderID folder, const MessageFlags& flags,
                              const std::string& messageID = "") const {
    MessageIndexFields fields = summary(uid, messageID, uid);
    fields.folderID = folder;
    fields.flags = flags;
    return fields;
  }

  // The folder is part of the lookup because UIDs repeat across folders: UID 1 exists in both the
  // inbox and the archive.
  MessageID idOf(FolderID folder, uint32_t uid) {
    return MessageID(count("SELECT id FROM messages WHERE folder_id = ? AND uid = ?",
                           {folder, IMAPUID(uid)}));
  }
};

TEST_F(FolderCounters, EveryKindOfChangeMovesThemAsARecountWould) {
  struct Step {
    std::string name;
    // The lookups inside each change run when the step runs, not when the table is built; at that
    // point the store has none of these messages yet.
    std::function<void()> change;
  };
  // Ten messages in the inbox, half seen; two in the archive; then one change after another, each
  // compared with a recount. The steps run in order on one store: each starts from what the ones
  // before it left.
  const std::vector<Step> steps = {
      {"insert of unseen and seen messages",
       [&] {
         // One batch spans two folders: the inbox should reach total 10 and unread 5, the archive
         // total 2 and unread 1.
         std::vector<MessageIndexFields> batch;
         for (uint32_t uid = 1; uid <= 10; ++uid)
           batch.push_back(inFolder(uid, inbox, uid % 2 == 0 ? seen : MessageFlags()));
         batch.push_back(inFolder(1, archive, MessageFlags()));
         batch.push_back(inFolder(2, archive, seen));
         store.upsertMessages(batch);
       }},
      {"insert of a deleted-flagged and a draft message",
       [&] {
         store.upsertMessages({inFolder(11, inbox, deletedFlag), inFolder(12, inbox, draft)});
       }},
      {"a batch naming one UID twice (a duplicate summary)",
       [&] {
         // The two entries differ in the seen flag, so counting both as new messages would leave
         // the total one too high.
         store.upsertMessages({inFolder(13, inbox, MessageFlags()), inFolder(13, inbox, seen)});
       }},
      {"the same message again, unchanged", [&] { store.upsertMessages({inFolder(1, inbox, {})}); }},
      {"flag seen", [&] { store.applyLocalFlags({idOf(inbox, 1)}, FlagOperation::add, seen); }},
      {"flag seen on an already seen message",
       [&] { store.applyLocalFlags({idOf(inbox, 2)}, FlagOperation::add, seen); }},
      {"unflag seen", [&] { store.applyLocalFlags({idOf(inbox, 4)}, FlagOperation::remove, seen); }},
      {"replace the flags (seen and draft)",
       [&] {
         // 17 is 1 + 16, so the message stays in total and is not unread.
         store.applyLocalFlags({idOf(inbox, 3)}, FlagOperation::replace,
                               MessageFlags(MessageFlags::System(17), {}));
       }},
      {"the deleted flag set and cleared",
       [&] {
         // UID 5 is unseen and leaves both counts; UID 11 carried only the deleted flag, so
         // clearing it brings the message into both.
         store.applyLocalFlags({idOf(inbox, 5)}, FlagOperation::add, deletedFlag);
         store.applyLocalFlags({idOf(inbox, 11)}, FlagOperation::remove, deletedFlag);
       }},
      {"server flags: one seen, one unseen, one unknown UID",
       [&] {
         // UID 6 was seen and UID 7 unseen, so the two swap and unread should end where it began.
         // UID 404 has no message and must move nothing.
         store.applyServerFlags(inbox, {{IMAPUID(6), MessageFlags(), std::nullopt},
                                        {IMAPUID(7), seen, std::nullopt},
                                        {IMAPUID(404), seen, std::nullopt}});
       }},
      {"move to the archive", [&] { store.relocate({idOf(inbox, 7), idOf(inbox, 8)}, archive); }},
      {"a move's server place bound", [&] { store.bindServerLocation(idOf(archive, 1), archive, IMAPUID(1)); }},
      {"delete (pending)", [&] { store.markPendingDelete({idOf(inbox, 9), idOf(inbox, 10)}); }},
      {"a pending delete reverted to its place",
       [&] { store.revertLocalChange(idOf(inbox, 9), inbox, IMAPUID(9)); }},
      {"expunge by UID (one unknown)",
       [&] { store.removeMessages(inbox, {IMAPUID(10), IMAPUID(2), IMAPUID(999)}); }},
      {"removal by id", [&] { store.removeMessages(std::vector<MessageID>{idOf(archive, 2)}); }},
      {"a UIDVALIDITY reset", [&] { store.resetFolder(archive, UIDValidity(77)); }},
      {"the archive gone from the listing",
       [&] {
         // The listing leaves out the archive but keeps the inbox, which the checks after the loop
         // still read.
         store.reconcileFolders(account,
                                {mailstore_test::listedFolder("INBOX", FolderRole::inbox),
                                 mailstore_test::listedFolder("Trash", FolderRole::trash),
                                 mailstore_test::listedFolder("Junk", FolderRole::junk)});
       }},
      {"the other account deleted with its messages",
       [&] {
         store.upsertMessages({[&] {
           MessageIndexFields fields = inFolder(1, otherInbox, MessageFlags());
           fields.accountID = otherAccount;
           return fields;
         }()});
         store.deleteAccount(otherAccount);
       }},
  };
  for (const Step& step : steps) {
    step.change();
    expectRecountAgrees(step.name);
  }
  // Not all zero: the steps left read and unread mail behind.
  const FolderRecord stored = *store.folder(inbox);
  // If each step does what its name says, UIDs 4, 6, 9 and 11 end unread, while 1, 3 and 12 count
  // toward total only. This guards against a pass where every count is zero.
  EXPECT_GT(stored.totalCount, stored.unreadCount);
  EXPECT_GT(stored.unreadCount, 0);
  expectInvariants();
}

TEST_F(FolderCounters, AChangeRolledBackLeavesThemAsTheyWere) {
  // Both messages are unseen, so the update alone would take unread from 2 to 0 and the delete
  // would take total from 2 to 1; either one surviving the rollback shows.
  store.upsertMessages({inFolder(1, inbox, MessageFlags()), inFolder(2, inbox, MessageFlags())});
  const FolderRecord before = *store.folder(inbox);
  struct Undo {};
  // The callback throws after both statements have run, and its own exception type is expected to
  // reach the caller as a MailError.
  EXPECT_THROW(store.write([&](SQLiteDatabase& db) {
    db.run("UPDATE messages SET flags_system = 1");
    db.run("DELETE FROM messages WHERE uid = 2");
    throw Undo{};
  }),
               MailError);
  EXPECT_EQ(store.folder(inbox)->unreadCount, before.unreadCount);
  EXPECT_EQ(store.folder(inbox)->totalCount, before.totalCount);
  expectRecountAgrees("a rolled back write");
}

TEST_F(FolderCounters, WritesFromSeveralThreadsAtOnceKeepThemExact) {
  std::vector<MessageIndexFields> batch;
  for (uint32_t uid = 1; uid <= 200; ++uid)
    batch.push_back(inFolder(uid, inbox, MessageFlags()));
  store.upsertMessages(batch);
  std::vector<MessageID> ids;
  // The ids are collected before any thread starts and only read afterwards, so the vector needs
  // no lock.
  for (uint32_t uid = 1; uid <= 200; ++uid)
    ids.push_back(idOf(inbox, uid));

  // Each thread flags, moves, deletes and stores mail of its own and of the others, at random.
  std::vector<std::thread> writers;
  for (int writer = 0; writer < 4; ++writer) {
    // The writer number is captured by value because the loop variable changes while the threads
    // run.
    writers.emplace_back([&, writer] {
      // Fixed seeds, 11 to 14, repeat each thread's choices from run to run, though not how the
      // threads interleave.
      std::mt19937 random(static_cast<uint32_t>(writer) + 11);
      for (int i = 0; i < 150; ++i) {
        // All threads draw from the same ids, so a message may already have been moved or marked
        // for deletion by another thread.
        const MessageID id = ids[random() % ids.size()];
        switch (random() % 6) {
        case 0:
          store.applyLocalFlags({id}, FlagOperation::add, seen);
          break;
        case 1:
          store.applyLocalFlags({id}, FlagOperation::remove, seen);
          break;
        case 2:
          store.relocate({id}, random() % 2 == 0 ? archive : inbox);
          break;
        case 3:
          store.markPendingDelete({id});
          break;
        case 4:
          // The new UIDs never collide: writer 0 uses 1000 to 1149 and writer 3 uses 4000 to 4149,
          // all clear of the first 200.
          store.upsertMessages(
              {inFolder(1000 + static_cast<uint32_t>(writer * 1000 + i), inbox,
                        random() % 2 == 0 ? seen : MessageFlags())});
          break;
        default:
          // The UID falls between 1 and 200, but that message may have left the inbox by now.
          store.applyServerFlags(inbox, {{IMAPUID(1 + random() % 200),
                                          random() % 2 == 0 ? seen : MessageFlags(),
                                          std::nullopt}});
          break;
        }
      }
    });
  }
  // Every writer must finish before the recount, and destroying a thread that was not joined would
  // end the process.
  for (std::thread& writer : writers)
    writer.join();
  // The interleaving makes the final numbers unpredictable, so agreement with the recount is
  // checked instead of fixed values.
  expectRecountAgrees("four writers");
  expectInvariants();
}

} // namespace
} // namespace zarodido
