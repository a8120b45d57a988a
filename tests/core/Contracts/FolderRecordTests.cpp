/*
 * Checks how a folder's sync cursor is written to JSON and read back: absent fields are left out,
 * large numbers stay exact, and values of the wrong type or range are refused.
 */
#include "Contracts/FolderRecord.h"

#include "Support/JSON/Coding.h"

#include <gtest/gtest.h>

#include <limits>

namespace zarodido {
namespace {

TEST(FolderSyncCursorJSON, WritesOnlyPresentFields) {
  json::Value value;
  to_json(value, FolderSyncCursor{});
  EXPECT_EQ(json::write(value), R"({"initialWindowComplete":false})");
  EXPECT_EQ(json::decode<FolderSyncCursor>(value), FolderSyncCursor{});

  // Uses the largest 32-bit and 64-bit values. The 64-bit one cannot be held exactly by a double,
  // so it must be written and parsed as an integer. The output lists keys alphabetically, not in
  // the order given here.
  const FolderSyncCursor full{UIDValidity(4294967295u),
                              IMAPUID(101),
                              ModSeq(std::numeric_limits<uint64_t>::max()),
                              IMAPUID(1),
                              true,
                              57,
                              Date(12.25)};
  to_json(value, full);
  EXPECT_EQ(json::write(value),
            R"({"highestModSeq":18446744073709551615,"initialWindowComplete":true,)"
            R"("lastSyncedAt":12.25,"lowestSyncedUID":1,"serverExists":57,"uidNext":101,)"
            R"("uidValidity":4294967295})");
  EXPECT_EQ(json::decode<FolderSyncCursor>(json::parse(json::write(value))), full);
}

TEST(FolderSyncCursorJSON, ReadsNullAsAbsentAndRefusesBadValues) {
  // Null counts as absent, and the unknown key "other" is ignored.
  EXPECT_EQ(json::decode<FolderSyncCursor>(
                json::parse(R"({"initialWindowComplete":false,"uidNext":null,"other":3})")),
            FolderSyncCursor{});
  // In turn: the required flag missing, a number in its place, a negative value, 4294967296 as one
  // more than 32 bits can hold, and a fraction where a whole count is needed.
  for (const char* text : {R"({})", R"({"initialWindowComplete":0})",
                           R"({"initialWindowComplete":true,"uidValidity":-1})",
                           R"({"initialWindowComplete":true,"uidNext":4294967296})",
                           R"({"initialWindowComplete":true,"serverExists":1.5})"}) {
    EXPECT_THROW(json::decode<FolderSyncCursor>(json::parse(text)), json::DecodeError) << text;
  }
}

} // namespace
} // namespace zarodido
