/*
 * Checks the rules for folder names and paths, and how a server's folder listing becomes rows for
 * the store. Paths are plain strings split by the account's delimiter, which may be absent or
 * empty; both mean that there is no hierarchy to split. FolderNaming judges a typed name and finds
 * prefixes, subtrees and siblings, while FolderRoleResolver guesses a role from a name.
 * SyncUnit::upserts brings these together: it drops folders that cannot be opened and settles a
 * role for the rest.
 */
#include "Engine/Sync/SyncUnit.h"
#include "Engine/FolderNaming.h"
#include "Engine/FolderRoleResolver.h"

#include <gtest/gtest.h>

namespace zarodido::naming_test {

using Delimiter = std::optional<std::string>;

struct ProblemCase {
  const char* name;
  std::string typed;
  Delimiter delimiter;
  std::vector<std::string> siblings;
  // The message for the user, or nullopt when the name is acceptable.
  std::optional<std::string> sentence;
};

TEST(FolderNamingProblem, SentencesInCheckOrder) {
  // The name is trimmed first, so a trailing line break is fine and an inner one is not. The
  // explicit length in innerNul keeps the NUL, where a plain literal would end at "a". STRASSE
  // matches straße only under full case folding, which turns ß into ss; lowercasing letter by
  // letter would miss it.
  const std::vector<ProblemCase> cases = {
      {"fine", "Projects", "/", {"Work"}, std::nullopt},
      {"trimmedFine", "  Projects \n", "/", {}, std::nullopt},
      {"empty", "", "/", {}, "Enter a folder name."},
      {"onlyBlanks", " \n\t ", "/", {}, "Enter a folder name."},
      {"delimiter", "a/b", "/", {}, "Folder names can't contain \u201C/\u201D on this account."},
      {"dotDelimiter",
       "v1.2",
       ".",
       {},
       "Folder names can't contain \u201C.\u201D on this account."},
      {"emptyDelimiterIgnored", "a/b", "", {}, std::nullopt},
      {"noDelimiter", "a/b", std::nullopt, {}, std::nullopt},
      {"innerLineBreak", "a\nb", "/", {}, "Folder names can't contain line breaks."},
      {"innerNul", std::string("a\0b", 3), "/", {}, "Folder names can't contain line breaks."},
      {"lineSeparator", "a\u2028b", "/", {}, "Folder names can't contain line breaks."},
      {"nextLine", "a\u0085b", "/", {}, "Folder names can't contain line breaks."},
      {"inbox", "inbox", "/", {}, "\u201CINBOX\u201D is reserved."},
      {"inboxMixed", " InBoX ", ".", {}, "\u201CINBOX\u201D is reserved."},
      {"sibling", "work", "/", {"Work"}, "A folder named \u201Cwork\u201D already exists here."},
      {"siblingUnicodeCase",
       "STRASSE",
       "/",
       {"straße"},
       "A folder named \u201CSTRASSE\u201D already exists here."},
      {"delimiterBeforeInbox",
       "INBOX/x",
       "/",
       {},
       "Folder names can't contain \u201C/\u201D on this account."},
  };
  for (const ProblemCase& c : cases)
    EXPECT_EQ(FolderNaming::problem(c.typed, c.delimiter, c.siblings), c.sentence) << c.name;
}

struct PrefixCase {
  const char* name;
  std::vector<std::string> paths;
  Delimiter delimiter;
  std::string expected;
};

TEST(FolderNamingTopLevelPrefix, BelowInboxOnlyWhenEveryFolderIs) {
  // The inbox itself does not count as evidence: alone it gives no prefix, and one folder outside
  // it, such as Archive, is enough to give none. The prefix keeps the server's own spelling,
  // "Inbox." as well as "INBOX.".
  const std::vector<PrefixCase> cases = {
      {"flat", {"INBOX", "Sent", "Work"}, "/", ""},
      {"dotNamespace", {"INBOX", "INBOX.Sent", "INBOX.Work"}, ".", "INBOX."},
      {"spelledInbox", {"Inbox", "Inbox.Sent", "Inbox.Drafts"}, ".", "Inbox."},
      {"oneOutside", {"INBOX", "INBOX.Sent", "Archive"}, ".", ""},
      {"onlyInbox", {"INBOX"}, ".", ""},
      {"noFolders", {}, ".", ""},
      {"noDelimiter", {"INBOX", "INBOX.Sent"}, std::nullopt, ""},
      {"emptyDelimiter", {"INBOX", "INBOX.Sent"}, "", ""},
  };
  for (const PrefixCase& c : cases)
    EXPECT_EQ(FolderNaming::topLevelPrefix(c.paths, c.delimiter), c.expected) << c.name;
}

TEST(FolderNamingSubtree, DeepestFirstAndOnlyRealChildren) {
  // A child must begin with the parent and the delimiter, "A/", so neither AB nor B/A belongs. The
  // longest path comes first, which puts children ahead of their parent.
  EXPECT_EQ(FolderNaming::subtree("A", "/", {"A", "A/B", "AB", "A/B/C", "B/A"}),
            (std::vector<std::string>{"A/B/C", "A/B", "A"}));
  // Without a delimiter nothing can be a child, and "A/B" is just another name.
  EXPECT_EQ(FolderNaming::subtree("A", std::nullopt, {"A", "A/B"}), std::vector<std::string>{"A"});
  // Equally long paths keep their given order.
  EXPECT_EQ(FolderNaming::subtree("A", "/", {"A/y", "A", "A/x"}),
            (std::vector<std::string>{"A/y", "A/x", "A"}));
}

TEST(FolderNamingSiblings, OnlyDirectChildrenOfThePrefix) {
  const std::vector<std::string> paths = {"INBOX", "Work", "Work/Deep/work", "Work/Plans",
                                          "Workshop"};
  // "Work/Deep/work" still holds a delimiter after the prefix, so it is a grandchild and left out;
  // "Workshop" does not begin with "Work/".
  EXPECT_EQ(FolderNaming::siblings(paths, "Work/", "/"), (std::vector<std::string>{"Plans"}));
  EXPECT_EQ(FolderNaming::siblings(paths, "", "/"),
            (std::vector<std::string>{"INBOX", "Work", "Workshop"}));
}

TEST(FolderNamingProtected, StandardRolesAndInbox) {
  EXPECT_TRUE(FolderNaming::isProtected(FolderRole::sent, "Whatever"));
  EXPECT_TRUE(FolderNaming::isProtected(FolderRole::flagged, "Starred"));
  // A custom role does not unprotect the inbox: its name is matched whole and without regard to
  // case, so "Inboxes" below stays free.
  EXPECT_TRUE(FolderNaming::isProtected(FolderRole::custom, "inbox"));
  EXPECT_FALSE(FolderNaming::isProtected(FolderRole::custom, "Inboxes"));
}

TEST(FolderRoleResolverTest, NamesAndLastComponents) {
  // Names match whole and in any case, with outer spaces ignored but not a line break, so "Junk\n"
  // stays custom. "Inbox" gets no role here; the listing conversion assigns that one itself.
  const std::vector<std::pair<std::string, FolderRole>> names = {
      {"Sent Items", FolderRole::sent},  {" Junk E-mail ", FolderRole::junk},
      {"Sent Items Old", FolderRole::custom}, {"DRAFT", FolderRole::drafts},
      {"Deleted Messages", FolderRole::trash}, {"Archives", FolderRole::archive},
      {"All Mail", FolderRole::all},      {"Inbox", FolderRole::custom},
      {"Junk\n", FolderRole::custom},     {"Spam", FolderRole::junk},
  };
  for (const auto& [name, role] : names) EXPECT_EQ(FolderRoleResolver::role(name), role) << name;

  EXPECT_EQ(FolderRoleResolver::lastComponent("[Gmail]/Sent Mail", "/"), "Sent Mail");
  EXPECT_EQ(FolderRoleResolver::lastComponent("A.B", std::nullopt), "A.B");
  EXPECT_EQ(FolderRoleResolver::lastComponent("A.B", ""), "A.B");
  // A trailing delimiter would leave an empty last component, so the whole path is returned
  // instead.
  EXPECT_EQ(FolderRoleResolver::lastComponent("A/B/", "/"), "A/B/");
  EXPECT_EQ(FolderRoleResolver::lastComponent("Plain", "/"), "Plain");
}

IMAPFolder listed(std::string path, Delimiter delimiter, FolderRole role = FolderRole::custom,
                  std::set<std::string> attributes = {}) {
  return IMAPFolder{std::move(path), std::move(delimiter), std::move(attributes), role};
}

TEST(FolderListingConversion, RolesAndSelectableFolders) {
  // Eight folders go in and six rows come out, in listing order: the noselect and nonexistent ones
  // are dropped.
  const std::vector<IMAPFolder> listing = {
      listed("inbox", "/", FolderRole::archive),
      listed("[Gmail]", "/", FolderRole::custom, {"noselect"}),
      listed("Gone", "/", FolderRole::custom, {"nonexistent"}),
      listed("[Gmail]/Sent Mail", "/"),
      listed("Archive", std::nullopt),
      listed("Trash/", "/"),
      listed("Papierkorb", "/", FolderRole::trash),
      listed("Sent Items Old", "/"),
  };
  const std::vector<FolderUpsert> rows = SyncUnit::upserts(listing);
  // Fatal, because the lines below index the rows.
  ASSERT_EQ(rows.size(), 6u);
  // The path decides for the inbox, even over the archive role given in the listing, and keeps its
  // spelling.
  EXPECT_EQ(rows[0], (FolderUpsert{"inbox", "/", FolderRole::inbox, {}}));
  EXPECT_EQ(rows[1].role, FolderRole::sent);
  // With no delimiter the whole path is taken as the name, and "Archive" is a known one.
  EXPECT_EQ(rows[2].role, FolderRole::archive);
  EXPECT_EQ(rows[3].role, FolderRole::custom); // "Trash/" is resolved as a whole
  // The listed role stands, though the name "Papierkorb" is not needed to find it.
  EXPECT_EQ(rows[4].role, FolderRole::trash);
  EXPECT_EQ(rows[5].role, FolderRole::custom);
  EXPECT_TRUE(SyncUnit::upserts({}).empty());
}

} // namespace zarodido::naming_test
