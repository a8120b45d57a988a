/*
 * Covers the message flags, which pair a 64-bit set of system bits with a set of free-form
 * keywords, and the operations that change them. The tests go from reading single bits, through
 * set arithmetic, to equality, JSON and applying an add, remove or replace. Keyword case is the
 * point to watch: equality respects it, while applying an operation matches existing keywords
 * without it.
 */
#include "Contracts/MessageFlags.h"

#include "Support/JSON/Coding.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace zarodido {
namespace {

using System = MessageFlags::System;

// The value 21 is 1 + 4 + 16, so it reads as seen, flagged and draft. 32 has no property of its
// own and must leave all five false, while -1 has every bit set and turns all of them on. The
// keyword resembles a flag name to show that keywords do not influence the properties.
TEST(MessageFlags, PropertiesReadTheirBitsOnly) {
  struct Row {
    int64_t system;
    bool seen, answered, flagged, deleted, draft;
  };
  const Row rows[] = {
      {0, false, false, false, false, false},   {21, true, false, true, false, true},
      {2 | 8, false, true, false, true, false}, {32, false, false, false, false, false},
      {-1, true, true, true, true, true},
  };
  for (const auto& row : rows) {
    MessageFlags flags(System(row.system), {"$Seen-Like"});
    EXPECT_EQ(flags.isSeen(), row.seen) << row.system;
    EXPECT_EQ(flags.isAnswered(), row.answered) << row.system;
    EXPECT_EQ(flags.isFlagged(), row.flagged) << row.system;
    EXPECT_EQ(flags.isDeleted(), row.deleted) << row.system;
    EXPECT_EQ(flags.isDraft(), row.draft) << row.system;
  }
}

// The set starts as seen and flagged, 1 + 4 = 5. Exclusive or with seen and answered, which is 3,
// drops the shared bit and gives 6. A set is contained only if all of its bits are present, so
// seen with draft is not.
TEST(MessageFlags, SystemSetOperations) {
  System s{System::seen, System::flagged};
  EXPECT_EQ(s.rawValue, 5);
  EXPECT_TRUE(s.contains(System::seen));
  EXPECT_FALSE(s.contains(System{System::seen, System::draft}));
  EXPECT_EQ((s | System::draft).rawValue, 21);
  EXPECT_EQ((s - System::seen).rawValue, 4);
  EXPECT_EQ((s ^ System{System::seen, System::answered}).rawValue, 6);
  EXPECT_EQ((s & System(0x20 | 4)).rawValue, 4);
  EXPECT_TRUE(System::seen.isSubset(s));
  EXPECT_TRUE(s.isSuperset(System::flagged));
  EXPECT_TRUE(s.isDisjoint(System::deleted));
  EXPECT_TRUE(System().isEmpty());

  // The return values tell what changed. Starting from 5, inserting seen reports false, and
  // inserting deleted reports true and gives 13. Removing answered finds nothing; removing
  // answered with deleted returns only deleted, the part that was present, and leaves 5. Updating
  // with seen and draft returns the overlap, seen, and ends at 21.
  System t = s;
  EXPECT_FALSE(t.insert(System::seen));
  EXPECT_TRUE(t.insert(System::deleted));
  EXPECT_EQ(t.remove(System::answered), std::nullopt);
  EXPECT_EQ(t.remove(System{System::answered, System::deleted}), System::deleted);
  EXPECT_EQ(t.update(System{System::seen, System::draft}), System::seen);
  EXPECT_EQ(t.rawValue, 1 | 4 | 16);
}

TEST(MessageFlags, EqualityAndHashIgnoreKeywordOrderButNotCase) {
  MessageFlags a(System::seen, {"Work", "$Label1"});
  MessageFlags b(System::seen, {"$Label1", "Work"});
  MessageFlags c(System::seen, {"$label1", "Work"});
  EXPECT_EQ(a, b);
  // Equal values must hash alike or unordered containers would lose them, so the hash may not
  // depend on the order in which keywords were given.
  EXPECT_EQ(std::hash<MessageFlags>{}(a), std::hash<MessageFlags>{}(b));
  EXPECT_NE(a, c);
  EXPECT_NE(a, MessageFlags(System(3), {"Work", "$Label1"}));
}

TEST(MessageFlags, JSONForm) {
  EXPECT_EQ(json::write(json::Value(MessageFlags())), R"({"keywords":[],"system":0})");
  // Keywords are written sorted, whatever order they were given in, so equal flags produce
  // identical text.
  EXPECT_EQ(json::write(json::Value(MessageFlags(System(21), {"b", "a"}))),
            R"({"keywords":["a","b"],"system":21})");

  // Bits without a name survive a round trip unchanged.
  const int64_t high = (int64_t{1} << 32) | 1;
  auto decoded =
      json::decode<MessageFlags>(json::parse(R"({"system":4294967297,"keywords":["x"]})"));
  EXPECT_EQ(decoded, MessageFlags(System(high), {"x"}));
  EXPECT_EQ(json::write(json::Value(decoded)), R"({"keywords":["x"],"system":4294967297})");
  // The smallest 64-bit integer has to decode as well, since the raw value is signed.
  EXPECT_EQ(
      json::decode<MessageFlags>(json::parse(R"({"system":-9223372036854775808,"keywords":[]})"))
          .system.rawValue,
      std::numeric_limits<int64_t>::min());

  // Both keys are required and nothing is converted: a fraction, a numeric string and null are
  // refused as system. 9223372036854775808 is one more than the largest signed 64-bit value, so it
  // must fail rather than wrap around.
  const char* const invalid[] = {
      R"({"system":1})",
      R"({"keywords":[]})",
      R"({"system":1.5,"keywords":[]})",
      R"({"system":"1","keywords":[]})",
      R"({"system":9223372036854775808,"keywords":[]})",
      R"({"system":1,"keywords":[1]})",
      R"({"system":1,"keywords":"a"})",
      R"({"system":null,"keywords":[]})",
  };
  for (const char* text : invalid) {
    EXPECT_THROW(json::decode<MessageFlags>(json::parse(text)), json::DecodeError) << text;
  }
}

// Every case starts from the same constant message, and applying returns a new value. Adding
// "work" changes nothing because "Work" is already there, and the existing spelling stays. "New"
// and "new" are both added, since neither matches a keyword the message had. Removing "WORK" takes
// out "Work", and removing the unset draft bit has no effect. Replace drops all earlier bits and
// keywords.
TEST(MessageFlags, ApplyingAnOperation) {
  const MessageFlags message(System{System::seen, System::answered}, {"Work", "$Junk"});
  struct Case {
    FlagOperation operation;
    MessageFlags flags;
    MessageFlags expected;
  };
  const Case cases[] = {
      {FlagOperation::add, MessageFlags(System::flagged, {"work", "Later"}),
       MessageFlags(System{System::seen, System::answered, System::flagged},
                    {"Work", "$Junk", "Later"})},
      {FlagOperation::add, MessageFlags(System(), {"New", "new"}),
       MessageFlags(message.system, {"Work", "$Junk", "New", "new"})},
      {FlagOperation::remove, MessageFlags(System{System::seen, System::draft}, {"WORK"}),
       MessageFlags(System::answered, {"$Junk"})},
      {FlagOperation::remove, MessageFlags(System(), {"other"}), message},
      {FlagOperation::replace, MessageFlags(System::draft, {"x"}),
       MessageFlags(System::draft, {"x"})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(message.applying(c.operation, c.flags), c.expected) << c.operation;
  }
}

// An operation is coded as a bare JSON string, and its text is case-sensitive: "Add" fails to
// decode and gives nullopt from fromString.
TEST(FlagOperation, TextAndJSON) {
  EXPECT_EQ(json::write(json::Value(FlagOperation::replace)), R"("replace")");
  EXPECT_EQ(json::decode<FlagOperation>(json::parse(R"("remove")")), FlagOperation::remove);
  EXPECT_THROW(json::decode<FlagOperation>(json::parse(R"("Add")")), json::DecodeError);
  EXPECT_EQ(fromString<FlagOperation>("add"), FlagOperation::add);
  EXPECT_EQ(fromString<FlagOperation>("Add"), std::nullopt);
}

} // namespace
} // namespace zarodido
