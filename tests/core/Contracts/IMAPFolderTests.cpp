/*
 * Covers two sides of a folder record: whether it can be selected, judged from its attribute set
 * alone, and its JSON form. The role plays no part in selectability, and in JSON only the
 * delimiter may be left out.
 */
#include "Contracts/IMAPFolder.h"

#include "Support/JSON/Coding.h"

#include <gtest/gtest.h>

namespace zarodido {
namespace {

TEST(IMAPFolder, SelectableUnlessNoselectOrNonexistent) {
  struct Case {
    std::set<std::string> attributes;
    bool selectable;
  };
  const Case cases[] = {
      {{}, true},
      {{"sent", "haschildren"}, true},
      {{"noselect"}, false},
      {{"haschildren", "nonexistent"}, false},
      // Attributes are stored lower-cased; another spelling is not the marker.
      {{"NoSelect"}, true},
  };
  for (const auto& c : cases) {
    IMAPFolder folder{"Box", "/", c.attributes, FolderRole::custom};
    EXPECT_EQ(folder.isSelectable(), c.selectable) << ::testing::PrintToString(c.attributes);
  }
}

TEST(IMAPFolder, CodesFieldNamesAndRoundTrips) {
  IMAPFolder folder{"Archive/2024", "/", {"haschildren", "archive"}, FolderRole::archive};
  std::string text = json::write(json::Value(folder));
  // Attributes sit in a std::set, so they are written sorted: "archive" comes before "haschildren"
  // although they were given the other way round.
  EXPECT_EQ(text, R"({"attributes":["archive","haschildren"],"delimiter":"\/",)"
                  R"("path":"Archive\/2024","role":"archive"})");
  EXPECT_EQ(json::decode<IMAPFolder>(json::parse(text)), folder);

  // A folder without a hierarchy delimiter omits the key, while an empty attribute set is still
  // written as [].
  IMAPFolder flat{"INBOX", std::nullopt, {}, FolderRole::inbox};
  EXPECT_EQ(json::write(json::Value(flat)), R"({"attributes":[],"path":"INBOX","role":"inbox"})");
  // Role names are case sensitive here too: "Sent" is refused where "sent" would be read.
  EXPECT_THROW(
      json::decode<IMAPFolder>(json::parse(R"({"path":"x","attributes":[],"role":"Sent"})")),
      json::DecodeError);
  // Attributes are required even when there are none, so the absent key throws.
  EXPECT_THROW(json::decode<IMAPFolder>(json::parse(R"({"path":"x","role":"sent"})")),
               json::DecodeError);
}

} // namespace
} // namespace zarodido
