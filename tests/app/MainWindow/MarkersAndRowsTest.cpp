// The account marker store (persisted form, time stamps, the rules it applies), the bounded row
// preview cache, and the sidebar's derived texts: folder rows under hidden folders, the
// re-authorisation and digest cards, and the badge.

#include "MainWindow/AccountMarkers.h"
#include "MainWindow/RowPreview.h"
#include "MainWindow/SidebarRow.h"
#include "MainWindow/SidebarView.h"
#include "app/support/AppTestSupport.h"

#include <gtest/gtest.h>

namespace brisvane {
namespace {
using zarodido::AccountMarker;

// This mark is one code point, while the flag below is two that together make one emoji, so
// counting code points would wrongly refuse the flag or cut it in half.
const std::string houseMark = "\U0001F3E0";
const std::string flagMark = "\U0001F1F3\U0001F1F4";

TEST(AccountMarkers, LocalChangesGetStrictlyLaterTimesAndUnchangedOnesNone) {
  MemoryDefaults defaults;
  AccountMarkers markers(defaults);
  // Stamps are whole numbers: the fraction of 1000.7 is dropped and 1000 is kept.
  markers.set(AccountMarker::emoji(houseMark), "a", 1000.7);
  EXPECT_EQ(markers.stamped("a")->second, 1000);
  markers.set(AccountMarker::emoji(houseMark), "a", 2000);
  EXPECT_EQ(markers.stamped("a")->second, 1000) << "the same emoji changes nothing";
  // A local change takes the clock's time only if that is later than the stored stamp. Here 500 is
  // behind 1000, so the stamp becomes 1000 + 1.
  markers.set(AccountMarker::emoji(flagMark), "a", 500);
  EXPECT_EQ(markers.stamped("a")->second, 1001) << "a clock gone back still moves forwards";
  markers.set(AccountMarker::none(), "b", 3000);
  EXPECT_FALSE(markers.stamped("b")) << "clearing an account without a marker writes nothing";
  // Clearing an existing marker keeps the entry, with no marker and a new time, so the removal
  // itself has a stamp.
  markers.set(AccountMarker::none(), "a", 3000);
  EXPECT_EQ(markers.stamped("a"), std::make_optional(std::make_pair(AccountMarker::none(), int64_t{3000})));
  // The time 10 is far below the 3000 already held, yet it replaces it: the rule of strictly later
  // times binds set, not applySynced.
  markers.applySynced(AccountMarker::emoji(houseMark), 10, "a");
  EXPECT_EQ(markers.stamped("a")->second, 10) << "a synced change keeps its own time";
}

TEST(AccountMarkers, RefusedMarkersAreDroppedSilently) {
  MemoryDefaults defaults;
  AccountMarkers markers(defaults);
  // In turn: no emoji, two emoji, and one emoji with a space before it. A marker has to be exactly
  // one emoji and is not trimmed.
  for (const std::string& text : {std::string("A"), houseMark + houseMark, " " + houseMark}) {
    markers.set(AccountMarker::emoji(text), "a", 1000);
    EXPECT_FALSE(markers.stamped("a")) << text;
  }
  std::vector<uint8_t> png = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  png.resize(15, 0);
  markers.set(AccountMarker::picture(png), "a", 1000);
  EXPECT_FALSE(markers.stamped("a")) << "15 bytes";
  png.resize(24001, 0);
  markers.set(AccountMarker::picture(png), "a", 1000);
  EXPECT_FALSE(markers.stamped("a")) << "24,001 bytes";
  // Shrinking keeps the leading bytes, so this is the same start as before at 16 bytes, the
  // shortest length accepted here.
  png.resize(16);
  markers.set(AccountMarker::picture(png), "a", 1000);
  EXPECT_TRUE(markers.stamped("a"));
  // Storing a picture does not require that it decodes, so an account can have a stamp and still
  // give no image.
  EXPECT_FALSE(markers.image("a")) << "signature alone: no picture decodes";
}

TEST(AccountMarkers, TheStoredFormSurvivesAReloadAndABadEntryEmptiesTheStore) {
  MemoryDefaults defaults;
  {
    AccountMarkers markers(defaults);
    markers.set(AccountMarker::emoji(houseMark), "a", 1000);
    markers.set(AccountMarker::none(), "a", 1001);
    markers.set(AccountMarker::emoji(flagMark), "b", 1000);
  }
  const std::string stored = *defaults.string(AccountMarkers::defaultsKey);
  // A cleared marker is written as its time alone, with no emoji key.
  EXPECT_NE(stored.find("\"a\":{\"updatedAt\":1001}"), std::string::npos) << stored;
  AccountMarkers again(defaults);
  EXPECT_EQ(again.marker("b"), AccountMarker::emoji(flagMark));
  EXPECT_EQ(again.stamped("a")->second, 1001);
  // Entry "b" has no updatedAt. The whole store then loads empty, "a" included, rather than
  // keeping part of it.
  defaults.set(AccountMarkers::defaultsKey, R"({"a":{"emoji":"x","updatedAt":1},"b":{"emoji":"y"}})");
  AccountMarkers broken(defaults);
  EXPECT_TRUE(broken.entries().empty());
  int changes = 0;
  QObject::connect(&broken, &AccountMarkers::changed, [&] { ++changes; });
  broken.forget("zzz");
  EXPECT_EQ(changes, 0);
  // The store in memory is empty at this point, so a needless write would replace the text that
  // could not be loaded.
  EXPECT_EQ(*defaults.string(AccountMarkers::defaultsKey), R"({"a":{"emoji":"x","updatedAt":1},"b":{"emoji":"y"}})")
      << "forgetting an unknown account does not rewrite the defaults";
}

TEST(AccountMarkers, TheLastEmojiOfATextOfOnlyEmojiAndSpaces) {
  // Spaces are skipped wherever they stand, but any other character that is not an emoji gives no
  // result, even when an emoji comes last.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {houseMark + flagMark, flagMark},         {" " + houseMark + "  " + flagMark + " ", flagMark}, {houseMark + "a", std::nullopt},
      {"a" + houseMark, std::nullopt}, {"", std::nullopt},                      {"   ", std::nullopt},
      {flagMark, flagMark}};
  for (const auto& [text, last] : cases) EXPECT_EQ(AccountMarkers::lastEmoji(text), last) << text;
}

TEST(RowPreview, ThePreviewCacheIsBoundedAndFollowsChangedBodies) {
  zarodido::Email e(1, "Ann", "", "a", "", "", false, false, "inbox", "s", {"Hello", "How are you doing today?"}, {}, {},
                    {}, std::nullopt, 0, false);
  RowPreview cache(3);
  const std::string first = cache.text(e);
  EXPECT_EQ(cache.text(e), first);
  EXPECT_EQ(cache.derived(), 1u) << "an unchanged body is not derived again";
  // The id stays 1, so the cache has to notice the new body and not go by the id alone.
  e.body = {"Hi", "Something else entirely"};
  EXPECT_NE(cache.text(e), first);
  EXPECT_EQ(cache.derived(), 2u);
  // The bodies are now all alike and only the id differs, yet each id has its own entry. With room
  // for three, id 1 is pushed out early and 98, 99 and 100 remain at the end.
  for (int64_t id = 2; id <= 100; ++id) {
    e.id = id;
    cache.text(e);
    EXPECT_LE(cache.size(), 3u);
  }
  e.id = 99;
  cache.text(e);
  const std::size_t derived = cache.derived();
  e.id = 98;
  cache.text(e);
  EXPECT_EQ(cache.derived(), derived) << "recently used entries stay";
  e.id = 1;
  cache.text(e);
  EXPECT_EQ(cache.derived(), derived + 1) << "the oldest was forgotten";
}

TEST(Sidebar, AFolderInsideAHiddenFolderIsHiddenToo) {
  // The number is the depth, and a row's parent is the nearest earlier row with a smaller one.
  // Hiding "a1" (1) also hides "a11" (2), and "a2", back at depth 1, shows again. The id "gone"
  // matches no row and changes nothing.
  const std::vector<AppStore::FolderRowInfo> tree = {
      {"a", "A", 0}, {"a1", "A1", 1}, {"a11", "A11", 2}, {"a2", "A2", 1}, {"b", "B", 0}, {"b1", "B1", 1}};
  const auto rows = SidebarView::folderRows(tree, {"a1", "b", "gone"});
  std::vector<bool> hidden;
  for (const auto& row : rows) hidden.push_back(row.hidden);
  EXPECT_EQ(hidden, (std::vector<bool>{false, true, true, false, true, true}));
}

TEST(Sidebar, CardTextsNameTheAccountsAndTheDigest) {
  // The flag chooses between the sign-in and the password wording. A single account is named in
  // the title, so names stays empty; with more, the title has the count.
  const auto one = SidebarView::reauthTexts({"Work"}, true);
  EXPECT_EQ(one.title, "Work: sign in again");
  EXPECT_EQ(one.names, "");
  EXPECT_EQ(one.hint, "Sign in again in Settings");
  const auto two = SidebarView::reauthTexts({"A", "B"}, false);
  EXPECT_EQ(two.title, "2 accounts: password rejected");
  EXPECT_EQ(two.names, "A, B");
  EXPECT_EQ(two.hint, "Update it in Settings");
  // Only the first two names are spelled out, and the rest are counted: 5 - 2 = 3.
  EXPECT_EQ(SidebarView::reauthTexts({"A", "B", "C", "D", "E"}, false).names, "A, B and 3 more");
  // Lines of only white space are passed over, and the first line with text is trimmed at both
  // ends.
  EXPECT_EQ(SidebarView::digestPreview("\n  \n\t First line \nsecond"), std::optional<std::string>("First line"));
  EXPECT_FALSE(SidebarView::digestPreview(" \n\t\n"));
  EXPECT_EQ(SidebarRow::badgeText(999), "999");
  EXPECT_EQ(SidebarRow::badgeText(1000), "999+");
  // The spoken label gives the exact count where the badge stops at "999+", and leaves the count
  // out at zero.
  EXPECT_EQ(SidebarRow::spokenLabel("Inbox", 1000), "Inbox, 1000 unread");
  EXPECT_EQ(SidebarRow::spokenLabel("Inbox", 0), "Inbox");
}

} // namespace
} // namespace brisvane
