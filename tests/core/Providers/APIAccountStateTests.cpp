/*
 * Checks how APIAccountState gives messages, known by string ids, IMAP-style UIDs and modification
 * sequences. The tests build a fresh state, drive it with upsert, remove or a reconcile call, then
 * read the public folder map or ask changes, status, expand and ids. One counter, state.modSeq,
 * serves the whole account, while UIDs count up per folder. Expected numbers therefore depend on
 * the order of calls: creating the folder takes 2, so the first message takes 3.
 */
#include "Providers/APIAccountState.h"

#include "ProviderTestSupport.h"

#include <gtest/gtest.h>

namespace zarodido {
namespace {

using System = MessageFlags::System;
using testsupport::flags;


// Returns a state with one empty folder and modSeq 2. A later ensureFolder with another id for the
// same path replaces the map.
APIAccountState withFolder(const std::string& path = "INBOX", const std::string& id = "L1") {
  APIAccountState state;
  state.ensureFolder(path, id);
  return state;
}

std::vector<uint32_t> raw(const std::vector<IMAPUID>& uids) {
  std::vector<uint32_t> values;
  for (IMAPUID uid : uids)
    values.push_back(uid.rawValue());
  return values;
}

// An insert takes the next modSeq and copies it to the folder's highestModSeq, here 3. An upsert
// into a path without a folder returns nothing and must not use up a number.
TEST(APIAccountStateTest, TheFirstMessageOfANewFolderGetsUIDOne) {
  APIAccountState state = withFolder();
  EXPECT_EQ(state.modSeq, 2u); // the folder's creation took one
  EXPECT_EQ(state.upsert("INBOX", "m1", flags(1), Date(5), 100), IMAPUID(1));
  const APIFolderMap& folder = state.folders.at("INBOX");
  EXPECT_EQ(folder.uidNext, 2u);
  EXPECT_EQ(state.modSeq, 3u);
  EXPECT_EQ(folder.highestModSeq, 3u);
  EXPECT_NE(folder.uidValidity, 0u);
  EXPECT_EQ(state.upsert("Other", "m1", flags(1), std::nullopt, std::nullopt), std::nullopt);
  EXPECT_EQ(state.modSeq, 3u);
}

// Which upserts of a known message take a modification sequence.
TEST(APIAccountStateTest, UpsertTakesAModSeqOnlyForAChangeOfKnownFlags) {
  // stored goes into the first upsert and given into the second, where nullopt means not supplied
  // and erases nothing. A number is taken just when known flags are replaced by different ones;
  // learning flags for the first time, nullopt to flags(4), keeps the number from the insert.
  struct Case {
    std::string name;
    std::optional<MessageFlags> stored;
    std::optional<MessageFlags> given;
    std::optional<Date> date;
    std::optional<int64_t> size;
    bool takesModSeq;
    std::optional<MessageFlags> after;
  };
  const std::vector<Case> cases = {
      {"same flags", flags(1), flags(1), std::nullopt, std::nullopt, false, flags(1)},
      {"nothing given", flags(1), std::nullopt, std::nullopt, std::nullopt, false, flags(1)},
      {"date and size only", flags(1), std::nullopt, Date(9), 7, false, flags(1)},
      {"flags learnt", std::nullopt, flags(4), std::nullopt, std::nullopt, false, flags(4)},
      {"flags changed", flags(1), flags(5), std::nullopt, std::nullopt, true, flags(5)},
      {"keyword changed", flags(1), flags(1, {"$x"}), std::nullopt, std::nullopt, true, flags(1, {"$x"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    APIAccountState state = withFolder();
    state.upsert("INBOX", "m", c.stored, Date(1), 1);
    // The insert has already taken 3, so a real change moves the entry to 4 and the other cases
    // leave it at 3.
    const uint64_t before = state.modSeq;
    EXPECT_EQ(state.upsert("INBOX", "m", c.given, c.date, c.size), IMAPUID(1));
    EXPECT_EQ(state.modSeq, before + (c.takesModSeq ? 1 : 0));
    const APIMessageEntry entry = *state.entry("INBOX", IMAPUID(1));
    EXPECT_EQ(entry.flags, c.after);
    EXPECT_EQ(entry.modSeq, c.takesModSeq ? before + 1 : before);
    EXPECT_EQ(entry.date, c.date.value_or(Date(1)));
    EXPECT_EQ(entry.size, c.size.value_or(1));
    EXPECT_EQ(state.folders.at("INBOX").highestModSeq, entry.modSeq);
    // changes reports entries numbered above the cursor, not at it, so an entry still at before
    // stays out.
    const auto delta = state.changes("INBOX", before);
    EXPECT_EQ(delta.updates.size(), c.takesModSeq ? 1u : 0u);
  }
}

// UIDs are not reused, even for the same id. The cursor is 3, the removal takes 4 and the new
// insert 5, so the delta since 3 lists UID 1 as vanished and UID 2 as updated. Removing an absent
// id returns nothing and takes no number.
TEST(APIAccountStateTest, ARemovedMessageComesBackUnderANewUIDAndItsOldOneVanishes) {
  APIAccountState state = withFolder();
  state.upsert("INBOX", "m", flags(1), std::nullopt, std::nullopt);
  const uint64_t cursor = state.modSeq;
  EXPECT_EQ(state.remove("INBOX", "m"), IMAPUID(1));
  EXPECT_EQ(state.remove("INBOX", "m"), std::nullopt);
  const uint64_t afterRemove = state.modSeq;
  EXPECT_EQ(state.upsert("INBOX", "m", flags(1), std::nullopt, std::nullopt), IMAPUID(2));
  const auto delta = state.changes("INBOX", cursor);
  EXPECT_EQ(raw(delta.vanished), (std::vector<uint32_t>{1}));
  ASSERT_EQ(delta.updates.size(), 1u);
  EXPECT_EQ(delta.updates[0].uid, IMAPUID(2));
  EXPECT_FALSE(delta.vanishedIncomplete);
  EXPECT_EQ(state.remove("INBOX", "unknown"), std::nullopt);
  EXPECT_EQ(state.modSeq, afterRemove + 1);
}

// Tombstones may grow to 21,000; one more cuts them back to the newest 20,000, so pruning runs in
// batches. The floor keeps the modSeq of the newest pruned tombstone, which lets changes tell
// whether a cursor reaches back past the lost ones.
TEST(APIAccountStateTest, TombstonesArePrunedToTheNewestAndTheFloorMarksTheGap) {
  APIAccountState state = withFolder();
  // Message m0 gets UID 1, so the 1,001 pruned UIDs belong to m0 up to m1000, whose removal is
  // removedAt[1000].
  for (int i = 0; i < 21001; ++i)
    state.upsert("INBOX", "m" + std::to_string(i), flags(0), std::nullopt, std::nullopt);
  const uint64_t beforeRemovals = state.modSeq;
  std::vector<uint64_t> removedAt;
  for (int i = 0; i < 21000; ++i) {
    state.remove("INBOX", "m" + std::to_string(i));
    removedAt.push_back(state.modSeq);
  }
  const APIFolderMap* folder = &state.folders.at("INBOX");
  EXPECT_EQ(folder->tombstones.size(), 21000u);
  EXPECT_FALSE(folder->tombstoneFloor);
  state.remove("INBOX", "m21000"); // the 21,001st
  folder = &state.folders.at("INBOX");
  EXPECT_EQ(folder->tombstones.size(), 20000u);
  ASSERT_TRUE(folder->tombstoneFloor);
  EXPECT_EQ(*folder->tombstoneFloor, removedAt[1000]); // the newest of the 1,001 pruned
  EXPECT_FALSE(folder->tombstones.contains(1001));
  EXPECT_TRUE(folder->tombstones.contains(1002));

  // A cursor below the floor still gets the 20,000 surviving tombstones, marked incomplete. One
  // equal to the floor already covers the pruned removals, so its list is complete.
  const auto below = state.changes("INBOX", beforeRemovals);
  EXPECT_TRUE(below.vanishedIncomplete);
  EXPECT_EQ(below.vanished.size(), 20000u);
  const auto atFloor = state.changes("INBOX", *folder->tombstoneFloor);
  EXPECT_FALSE(atFloor.vanishedIncomplete);
  EXPECT_EQ(atFloor.vanished.size(), 20000u);
}

// Removing a takes 5, the folder's highest number. A cursor at 5 or beyond gets nothing, and the
// answer's highestModSeq stays 5 instead of echoing the larger cursor.
TEST(APIAccountStateTest, ChangesSinceTheHighestModSeqAreEmpty) {
  APIAccountState state = withFolder();
  state.upsert("INBOX", "a", flags(1), std::nullopt, std::nullopt);
  state.upsert("INBOX", "b", std::nullopt, std::nullopt, std::nullopt);
  state.remove("INBOX", "a");
  const uint64_t highest = state.folders.at("INBOX").highestModSeq;
  for (uint64_t since : {highest, highest + 5}) {
    const auto delta = state.changes("INBOX", since);
    EXPECT_TRUE(delta.updates.empty());
    EXPECT_TRUE(delta.vanished.empty());
    EXPECT_EQ(delta.highestModSeq, ModSeq(highest));
  }
  // An entry with unknown flags is never reported.
  EXPECT_TRUE(state.changes("INBOX", 0).updates.empty());
  EXPECT_EQ(state.changes("Nowhere", 0), IMAPFlagDelta());
}

// The same path and id leave the map untouched, deltaLink and tombstones included, and take no
// modSeq. A new id at the same path means a different folder: the map starts over, and a new
// uidValidity tells IMAP clients that their old UIDs no longer apply.
TEST(APIAccountStateTest, EnsureFolderKeepsOrReplacesTheMap) {
  APIAccountState state = withFolder("INBOX", "L1");
  state.upsert("INBOX", "m", flags(1), std::nullopt, std::nullopt);
  state.remove("INBOX", "m");
  state.folders.at("INBOX").enumerated = true;
  state.folders.at("INBOX").deltaLink = "link";
  // This has to be a copy, since a reference into folders would not keep the old values once the
  // map is replaced.
  const APIFolderMap before = state.folders.at("INBOX");
  const uint64_t modSeq = state.modSeq;
  state.ensureFolder("INBOX", "L1");
  EXPECT_EQ(state.folders.at("INBOX"), before);
  EXPECT_EQ(state.modSeq, modSeq);

  state.ensureFolder("INBOX", "L2");
  const APIFolderMap& after = state.folders.at("INBOX");
  EXPECT_NE(after.uidValidity, before.uidValidity);
  EXPECT_EQ(after.providerID, "L2");
  EXPECT_EQ(after.uidNext, 1u);
  EXPECT_TRUE(after.entries.empty());
  EXPECT_TRUE(after.tombstones.empty());
  EXPECT_FALSE(after.enumerated);
  EXPECT_FALSE(after.deltaLink);
  EXPECT_EQ(after.highestModSeq, modSeq + 1);
}

// Children are matched by the path plus a slash, so AB, which merely shares the first letter,
// stays. Dropping folders takes no modSeq.
TEST(APIAccountStateTest, DropFoldersTakesThePathAndItsChildrenOnly) {
  APIAccountState state;
  for (const char* path : {"A", "A/B", "A/B/C", "AB", "B/A"})
    state.ensureFolder(path, path);
  const uint64_t modSeq = state.modSeq;
  state.dropFolders("A");
  std::vector<std::string> left;
  for (const auto& [path, folder] : state.folders)
    left.push_back(path);
  EXPECT_EQ(left, (std::vector<std::string>{"AB", "B/A"}));
  EXPECT_EQ(state.modSeq, modSeq);
}

// Messages missing from the listing are removed with a tombstone, known ones keep their UID, and
// new ones get UIDs in listing order. With old at 1 and kept at 2, n1 becomes 3 and n2 becomes 4.
TEST(APIAccountStateTest, ReconcileMakesTheFolderMatchAListing) {
  APIAccountState state = withFolder();
  state.upsert("INBOX", "old", flags(1), std::nullopt, std::nullopt);
  state.upsert("INBOX", "kept", flags(1), std::nullopt, std::nullopt);
  state.reconcile("INBOX", {{"n1", std::nullopt, Date(1), std::nullopt},
                            {"kept", std::nullopt, Date(2), 20},
                            {"n2", flags(0), std::nullopt, std::nullopt}});
  const APIFolderMap& folder = state.folders.at("INBOX");
  EXPECT_TRUE(folder.enumerated);
  EXPECT_EQ(folder.idToUID.at("n1"), 3u);
  EXPECT_EQ(folder.idToUID.at("kept"), 2u);
  EXPECT_EQ(folder.idToUID.at("n2"), 4u);
  EXPECT_TRUE(folder.tombstones.contains(1));
  EXPECT_EQ(folder.entries.at(2).size, 20);

  // An empty listing is a valid answer: it removes everything and still sets enumerated.
  APIAccountState empty = withFolder();
  empty.upsert("INBOX", "x", flags(0), std::nullopt, std::nullopt);
  empty.reconcile("INBOX", {});
  EXPECT_TRUE(empty.folders.at("INBOX").entries.empty());
  EXPECT_TRUE(empty.folders.at("INBOX").enumerated);
  EXPECT_EQ(empty.folders.at("INBOX").tombstones.size(), 1u);
}

// Once flags are known, a provider decides just seen and flagged; answered and the keywords stay
// as stored. So answered, flagged and $label meeting a report of seen become answered, seen and
// $label. Where flags are still unknown there is nothing local to keep, and the report is taken
// whole.
TEST(APIAccountStateTest, ProviderListingsAndFlagReportsKeepLocalBits) {
  const int64_t answered = System::answered.rawValue;
  const int64_t seen = System::seen.rawValue;
  const int64_t flagged = System::flagged.rawValue;
  APIAccountState state = withFolder();
  state.upsert("INBOX", "m", flags(answered | flagged, {"$label"}), std::nullopt, std::nullopt);
  state.upsert("INBOX", "u", std::nullopt, std::nullopt, std::nullopt);
  state.reconcileProvider("INBOX", {{"m", flags(seen, {"ignored"}), std::nullopt, std::nullopt},
                                    {"u", flags(flagged, {"kept"}), std::nullopt, std::nullopt}});
  EXPECT_EQ(state.entry("INBOX", IMAPUID(1))->flags, flags(answered | seen, {"$label"}));
  EXPECT_EQ(state.entry("INBOX", IMAPUID(2))->flags, flags(flagged, {"kept"}));

  state.ensureFolder("Work", "L2");
  state.upsert("Work", "m", std::nullopt, std::nullopt, std::nullopt);
  // No path is passed: the report reaches m in both folders. UIDs count per folder, so m is UID 1
  // in both.
  state.setProviderFlags("m", flags(flagged, {"dropped"}));
  EXPECT_EQ(state.entry("INBOX", IMAPUID(1))->flags, flags(answered | flagged, {"$label"}));
  EXPECT_EQ(state.entry("Work", IMAPUID(1))->flags, flags(flagged, {"dropped"}));
}

// Messages with unknown flags count towards exists but not unseen, so a folder listed without
// flags shows 0 unseen. Of the known ones, flags(0) counts and flags(1) does not.
TEST(APIAccountStateTest, StatusCountsOnlyKnownUnseenMessages) {
  APIAccountState state = withFolder();
  state.upsert("INBOX", "a", std::nullopt, std::nullopt, std::nullopt);
  state.upsert("INBOX", "b", std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(state.status("INBOX")->unseen, 0);
  state.upsert("INBOX", "c", flags(0), std::nullopt, std::nullopt);
  state.upsert("INBOX", "d", flags(1), std::nullopt, std::nullopt);
  const FolderStatus status = *state.status("INBOX");
  EXPECT_EQ(status.exists, 4);
  EXPECT_EQ(status.unseen, 1);
  EXPECT_EQ(status.uidNext, IMAPUID(5));
  EXPECT_EQ(status.highestModSeq, ModSeq(state.folders.at("INBOX").highestModSeq));
  EXPECT_FALSE(status.permanentFlags);
  EXPECT_FALSE(state.status("Nowhere"));
}

// An open range ends at the highest existing UID, and a range's ends may come in either order.
// With 3 as the highest, 5:* therefore means 3 to 5 and still finds UID 3. Overlapping ranges give
// a UID once, in ascending order, and removed UIDs are skipped.
TEST(APIAccountStateTest, ExpandFollowsTheSequenceSetRules) {
  APIAccountState state = withFolder();
  for (const char* id : {"a", "b", "c"})
    state.upsert("INBOX", id, std::nullopt, std::nullopt, std::nullopt);
  state.remove("INBOX", "b"); // UIDs 1 and 3 remain
  const APIFolderMap& folder = state.folders.at("INBOX");
  const auto expand = [&](std::vector<UIDRange> ranges) {
    return raw(APIAccountState::expand(UIDSet(std::move(ranges)), folder));
  };
  EXPECT_EQ(expand({UIDRange::from(IMAPUID(5))}), (std::vector<uint32_t>{3}));
  EXPECT_EQ(expand({UIDRange(IMAPUID(7), IMAPUID(2))}), (std::vector<uint32_t>{3}));
  EXPECT_EQ(expand({UIDRange::from(IMAPUID(1))}), (std::vector<uint32_t>{1, 3}));
  EXPECT_EQ(expand({UIDRange(IMAPUID(3)), UIDRange(IMAPUID(1), IMAPUID(3))}),
            (std::vector<uint32_t>{1, 3}));
  EXPECT_EQ(expand({UIDRange(IMAPUID(2))}), (std::vector<uint32_t>{}));
  EXPECT_EQ(expand({}), (std::vector<uint32_t>{}));
  // An empty folder has no highest UID, so even 1:* matches nothing.
  EXPECT_TRUE(APIAccountState::expand(UIDSet({UIDRange::from(IMAPUID(1))}), APIFolderMap()).empty());
  const auto pairs = state.ids("INBOX", UIDSet({UIDRange::from(IMAPUID(1))}));
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[1], (std::pair<IMAPUID, std::string>(IMAPUID(3), "c")));
}

// With uidNext at the 32-bit maximum, upsert replaces the whole map under a new uidValidity and
// begins again at UID 1. The earlier message is gone from the map, and enumerated is false.
TEST(APIAccountStateTest, AFolderOutOfUIDsStartsAfreshInsteadOfReusingOne) {
  APIAccountState state = withFolder();
  state.upsert("INBOX", "last", flags(1), std::nullopt, std::nullopt);
  APIFolderMap& folder = state.folders.at("INBOX");
  folder.uidNext = std::numeric_limits<uint32_t>::max();
  // Copied before the upsert, because the path has another uidValidity afterwards.
  const uint32_t validity = folder.uidValidity;
  EXPECT_EQ(state.upsert("INBOX", "new", flags(1), std::nullopt, std::nullopt), IMAPUID(1));
  const APIFolderMap& fresh = state.folders.at("INBOX");
  EXPECT_NE(fresh.uidValidity, validity);
  EXPECT_EQ(fresh.entries.size(), 1u);
  EXPECT_FALSE(fresh.enumerated);
}

} // namespace
} // namespace zarodido
