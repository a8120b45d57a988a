/*
 * Checks two values used for fetching message lists: the page cursor, made of a date and an ID,
 * and the scope of a query, which holds one of several cases with its own payload.
 */
#include "Contracts/MessageListRow.h"

#include "Contracts/MessageQuery.h"
#include "Support/JSON/Coding.h"

#include <gtest/gtest.h>

namespace zarodido {
namespace {

// The date is written as a plain number with its fraction kept. Losing the half second would make
// the decoded cursor unequal to the original.
TEST(PageCursorJSON, CodesDateAndID) {
  const PageCursor cursor{Date(800000000.5), MessageID(42)};
  json::Value value;
  to_json(value, cursor);
  EXPECT_EQ(json::write(value), R"({"date":800000000.5,"id":42})");
  EXPECT_EQ(json::decode<PageCursor>(value), cursor);
  EXPECT_THROW(json::decode<PageCursor>(json::parse(R"({"date":1})")), json::DecodeError);
  EXPECT_THROW(json::decode<PageCursor>(json::parse(R"({"date":"x","id":1})")), json::DecodeError);
}

TEST(PageCursorHash, EqualCursorsHashAlike) {
  const std::hash<PageCursor> hash;
  EXPECT_EQ(hash({Date(5), MessageID(1)}), hash({Date(5), MessageID(1)}));
  // Unequal values are in general allowed to share a hash. This line shows that the ID takes part
  // in it, so cursors with the same date do not all collide.
  EXPECT_NE(hash({Date(5), MessageID(1)}), hash({Date(5), MessageID(2)}));
}

TEST(MessageQueryScope, CasesAndPayloadsAreDistinct) {
  using Scope = MessageQuery::Scope;
  EXPECT_EQ(Scope::role(FolderRole::inbox), Scope::role(FolderRole::inbox, std::nullopt));
  EXPECT_NE(Scope::role(FolderRole::inbox), Scope::role(FolderRole::inbox, AccountID("A")));
  // Both scopes carry the number 5, so only the case tells them apart.
  EXPECT_NE(Scope::folder(FolderID(5)), Scope::thread(ThreadID(5)));
  EXPECT_EQ(Scope::account(AccountID("A")).as<Scope::Account>()->accountID, AccountID("A"));
  // A query built without arguments has the starred scope and no cursor; changing either default
  // breaks this test.
  EXPECT_EQ(MessageQuery{}.scope.kind(), Scope::Case::starred);
  EXPECT_EQ(MessageQuery{}.cursor, std::nullopt);
}

} // namespace
} // namespace zarodido
