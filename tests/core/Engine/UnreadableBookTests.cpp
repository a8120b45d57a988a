// The book's counts of unreadable messages per folder, which it keeps between account summaries:
// every change the book makes shows in the next counts, and what the store failed to give is
// asked for again rather than kept.

#include "Engine/Sync/UnreadableMessages.h"

#include "Contracts/MailError.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace zarodido::unreadable_book_test {

/// Settings in memory whose reads can be made to fail.
class FlakySettings : public SettingsStore {
public:
  // Kept apart from failingListings so that a test can let the key listing succeed and fail only
  // when a listed record is then read.
  bool failingReads = false;
  bool failingListings = false;
  // Counts calls to settingKeys, failed ones too, since it is raised before the throw. Tests read
  // it to tell counts fetched from the store from counts the book already held.
  int listings = 0;
  // The transparent std::less<> lets find take a string_view key without building a std::string
  // first.
  std::map<std::string, std::vector<uint8_t>, std::less<>> values;

  std::optional<std::vector<uint8_t>> settingData(std::string_view key) override {
    if (failingReads) throw MailError::storage(StorageFailureKind::other, "read failed");
    auto found = values.find(key);
    if (found == values.end()) return std::nullopt;
    return found->second;
  }
  // Empty data removes the key, and removing a key that is absent does nothing, so a removed
  // setting reads back as nullopt and is no longer listed.
  void setSettingData(const std::optional<std::vector<uint8_t>>& data,
                      std::string_view key) override {
    if (data)
      values[std::string(key)] = *data;
    else if (auto found = values.find(key); found != values.end())
      values.erase(found);
  }
  std::vector<std::string> settingKeys(std::string_view prefix) override {
    ++listings;
    if (failingListings) throw MailError::storage(StorageFailureKind::other, "read failed");
    std::vector<std::string> keys;
    for (const auto& [key, value] : values) {
      if (key.starts_with(prefix)) keys.push_back(key);
    }
    return keys;
  }
};

using Counts = std::vector<std::pair<FolderID, std::size_t>>;

const AccountID account("acct-1");
const AccountID other("acct-2");
const FolderID inbox(1);
const FolderID projects(2);
const Date due = Date::fromUnixSeconds(1'800'000'000);

std::vector<IMAPUID> uids(std::initializer_list<uint32_t> raw) {
  std::vector<IMAPUID> list;
  for (uint32_t uid : raw) list.emplace_back(uid);
  return list;
}

TEST(UnreadableBook, EveryChangeShowsInTheNextCounts) {
  struct Case {
    const char* name;
    std::function<void(UnreadableBook&)> change;
    Counts expected;
  };
  // Each case starts from UIDs 7 and 8 unreadable in the inbox, so a count of 2. Keeping only UID
  // 8 leaves 1, while forgetting the folder leaves no entry at all rather than an entry of zero.
  const std::vector<Case> cases = {
      {"add to a new folder",
       [](UnreadableBook& book) {
         book.add(account, projects, UnreadablePart::body, uids({4}), due);
       },
       {{inbox, 2}, {projects, 1}}},
      {"add to the same folder",
       [](UnreadableBook& book) {
         // UID 9 is added under another part than 7 and 8, yet the folder has a single count: 2
         // summaries and 1 body make 3.
         book.add(account, inbox, UnreadablePart::body, uids({9}), due);
       },
       {{inbox, 3}}},
      {"remove",
       [](UnreadableBook& book) {
         book.remove(account, inbox, UnreadablePart::summary, uids({7}));
       },
       {{inbox, 1}}},
      {"keep only what is stored",
       [](UnreadableBook& book) { book.keepOnly(account, inbox, {IMAPUID(8)}); },
       {{inbox, 1}}},
      {"forget the folder",
       [](UnreadableBook& book) { book.forget(account, inbox); },
       {}},
      {"forget the account",
       [](UnreadableBook& book) { book.forgetAccount(account); },
       {}},
      {"another account's change",
       [](UnreadableBook& book) {
         book.add(other, projects, UnreadablePart::summary, uids({1}), due);
       },
       {{inbox, 2}}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    FlakySettings settings;
    UnreadableBook book(settings);
    book.add(account, inbox, UnreadablePart::summary, uids({7, 8}), due);
    // Asking before the change matters: the book now holds counts for the account, so a change
    // that failed to drop them would show as a stale 2 below.
    ASSERT_EQ(book.counts(account), (Counts{{inbox, 2}}));
    test.change(book);
    EXPECT_EQ(book.counts(account), test.expected);
  }
}

TEST(UnreadableBook, CountsAreReadFromTheStoreOnceUntilARecordChanges) {
  FlakySettings settings;
  UnreadableBook book(settings);
  book.add(account, inbox, UnreadablePart::summary, uids({7}), due);
  book.counts(account);
  book.counts(account);
  // One listing covers the add and both calls: the second is answered from what the first one
  // read.
  EXPECT_EQ(settings.listings, 1);
  // A retry leaves the UIDs as they were, so the count stays 1, but it changes the record, and the
  // next call has to list the keys again.
  book.retried(account, inbox, due.addingTimeInterval(3600));
  EXPECT_EQ(book.counts(account), (Counts{{inbox, 1}}));
  EXPECT_EQ(settings.listings, 2);
}

TEST(UnreadableBook, WhatTheStoreFailedToGiveIsAskedForAgain) {
  for (const bool listingFails : {true, false}) {
    SCOPED_TRACE(listingFails ? "the listing fails" : "the record's read fails");
    FlakySettings settings;
    UnreadableBook book(settings);
    // Recorded while the store still works; the failure is switched on only for the read that
    // follows.
    book.add(account, inbox, UnreadablePart::summary, uids({7}), due);
    (listingFails ? settings.failingListings : settings.failingReads) = true;
    // The store's error doesn't reach the caller: the counts come back empty instead.
    EXPECT_EQ(book.counts(account), Counts{});
    settings.failingListings = settings.failingReads = false;
    // Had the empty answer been kept, it would be returned here too, although the record was in
    // the store all along.
    EXPECT_EQ(book.counts(account), (Counts{{inbox, 1}}));
  }
}

} // namespace zarodido::unreadable_book_test
