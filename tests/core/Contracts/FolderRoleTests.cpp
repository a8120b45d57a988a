/*
 * Checks the text form of the folder roles in the order allFolderRoles lists them, through
 * toString, fromString and JSON alike. Matching is exact, so a change of case or a leading space
 * yields nullopt from fromString and a DecodeError from JSON.
 */
#include "Contracts/FolderRole.h"

#include "Support/JSON/Coding.h"

#include <gtest/gtest.h>

namespace zarodido {
namespace {

TEST(FolderRole, TextsInDeclarationOrder) {
  const char* const names[] = {"inbox", "sent", "drafts",  "trash", "archive",
                               "junk",  "all",  "flagged", "custom"};
  ASSERT_EQ(allFolderRoles.size(), std::size(names));
  for (size_t i = 0; i < allFolderRoles.size(); ++i) {
    EXPECT_EQ(toString(allFolderRoles[i]), names[i]);
    EXPECT_EQ(fromString<FolderRole>(names[i]), allFolderRoles[i]);
    EXPECT_EQ(json::write(json::Value(allFolderRoles[i])), std::string("\"") + names[i] + "\"");
  }
  EXPECT_EQ(fromString<FolderRole>("Inbox"), std::nullopt);
  EXPECT_EQ(fromString<FolderRole>(" inbox"), std::nullopt);
  EXPECT_EQ(json::decode<FolderRole>(json::parse(R"("custom")")), FolderRole::custom);
  EXPECT_THROW(json::decode<FolderRole>(json::parse(R"("INBOX")")), json::DecodeError);
  // A role is stored as its word, so a bare number is refused rather than read as an index.
  EXPECT_THROW(json::decode<FolderRole>(json::parse("0")), json::DecodeError);
}

} // namespace
} // namespace zarodido
