/*
 * Exercises a folder's status record in two ways: whether the server will keep a given keyword,
 * and how the record travels through JSON. Keyword answers depend only on permanentFlags, where an
 * absent list counts as permission and an empty list as refusal. The coding tests fix the field
 * names and the checks made on decoding.
 */
#include "Contracts/FolderStatus.h"

#include "Support/JSON/Coding.h"

#include <gtest/gtest.h>

namespace zarodido {
namespace {

TEST(FolderStatus, KeepsKeywordFollowsPermanentFlags) {
  using Flags = std::optional<std::vector<std::string>>;
  struct Case {
    const char* name;
    Flags permanentFlags;
    const char* keyword;
    bool kept;
  };
  const Case cases[] = {
      {"unknown", std::nullopt, "$MDNSent", true},
      {"wildcard", Flags({"\\Seen", "\\*"}), "$MDNSent", true},
      {"sameKeywordOtherCase", Flags({"\\Seen", "$mdnsent"}), "$MDNSent", true},
      {"onlySystemFlags", Flags({"\\Seen", "\\Flagged"}), "$MDNSent", false},
      {"empty", Flags(std::vector<std::string>{}), "$MDNSent", false},
      {"prefixIsNotEqual", Flags({"$MDN"}), "$MDNSent", false},
      // "*" without the backslash is an ordinary keyword, not the wildcard.
      {"bareStar", Flags({"*"}), "$MDNSent", false},
  };
  for (const auto& c : cases) {
    // The initialiser is positional: validity, next UID, highest mod-sequence, exists, unseen,
    // permanent flags. Only the last one varies between cases.
    FolderStatus status{UIDValidity(1), IMAPUID(10),     std::nullopt, 3,
                        std::nullopt,   c.permanentFlags};
    EXPECT_EQ(status.keepsKeyword(c.keyword), c.kept) << c.name;
  }
}

TEST(FolderStatus, CodesFieldNamesAndLeavesOutAbsentOptionals) {
  FolderStatus selected{UIDValidity(7), IMAPUID(42),
                        ModSeq(900),    5,
                        std::nullopt,   std::vector<std::string>{"\\Seen", "\\*"}};
  std::string text = json::write(json::Value(selected));
  // Keys come out in alphabetical order, not in member order, and the absent unseen leaves no key
  // behind.
  EXPECT_EQ(text, R"({"exists":5,"highestModSeq":900,"permanentFlags":["\\Seen","\\*"],)"
                  R"("uidNext":42,"uidValidity":7})");
  EXPECT_EQ(json::decode<FolderStatus>(json::parse(text)), selected);

  // Zero messages is still written as "exists":0, because only absent optionals are left out.
  FolderStatus status{UIDValidity(7), IMAPUID(42), std::nullopt, 0, 2, std::nullopt};
  EXPECT_EQ(json::write(json::Value(status)),
            R"({"exists":0,"uidNext":42,"uidValidity":7,"unseen":2})");
}

TEST(FolderStatus, DecodingRefusesMissingOrOutOfRangeValues) {
  // The first three texts each lack one required key. Then 4294967296 is one more than 32 bits can
  // hold, -1 is below the unsigned range, and a single string is not taken as a one-element flag
  // list.
  for (const char* text : {
           R"({"uidNext":42,"exists":0})",
           R"({"uidValidity":7,"exists":0})",
           R"({"uidValidity":7,"uidNext":42})",
           R"({"uidValidity":4294967296,"uidNext":42,"exists":0})",
           R"({"uidValidity":7,"uidNext":-1,"exists":0})",
           R"({"uidValidity":7,"uidNext":42,"exists":0,"permanentFlags":"\\Seen"})",
       }) {
    EXPECT_THROW(json::decode<FolderStatus>(json::parse(text)), json::DecodeError) << text;
  }
}

} // namespace
} // namespace zarodido
