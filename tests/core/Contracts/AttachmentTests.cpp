/*
 * Tests which file names count as risky and how attachment records get their identity. The risk
 * check looks at the last extension of a name, and a record is judged by the name it stores.
 */
#include "Contracts/Attachment.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarodido {
namespace {

TEST(AttachmentRisk, ExtensionSetIsFixed) {
  const auto& extensions = Attachment::riskyExtensions();
  EXPECT_EQ(extensions.size(), 66u);
  for (const auto& extension : extensions) {
    EXPECT_FALSE(extension.empty());
    // Entries carry no leading dot and no ASCII capitals, so a new entry must be added in that
    // form.
    EXPECT_NE(extension.front(), '.') << extension;
    for (const char c : extension)
      EXPECT_FALSE(c >= 'A' && c <= 'Z') << extension;
  }
  // Each call hands out the same set object by reference, not a copy.
  EXPECT_EQ(&extensions, &Attachment::riskyExtensions());
}

TEST(AttachmentRisk, JudgesTheLastExtension) {
  struct Case {
    std::string name;
    bool risky;
  };
  // Trailing dots and white space, even U+3000, are ignored, so "setup.EXE. " still ends in exe.
  // More than dots and blanks must stand before the extension: ".exe" and "..exe.." are not risky.
  const std::vector<Case> cases = {
      {"Invoice.PDF.exe", true},
      {"archive.tar.gz", false},
      {"README", false},
      {"setup.EXE. ", true},
      {"setup.exe\n", true},
      {"setup.exe\u3000", true},
      {".exe", false},
      {"..exe..", false},
      {" .exe.", false},
      {"report.exe.txt", false},
      {"page.settingcontent-ms", true},
      {"script.jsx", false},
      {"script.Js", true},
      {"Photo.JPG", false},
      {"installer.DMG", true},
      {"macro.docm", true},
      {"trailing.", false},
      {"", false},
      {"...", false},
      {"name.ex e", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Attachment::isRisky(c.name), c.risky) << "'" << c.name << "'";
  }
  for (const auto& extension : Attachment::riskyExtensions()) {
    EXPECT_TRUE(Attachment::isRisky("file." + extension)) << extension;
  }
}

TEST(AttachmentRisk, RecordUsesItsName) {
  EXPECT_TRUE(Attachment("run.BAT", "1 KB", "BAT").isRisky());
  EXPECT_FALSE(Attachment("Itinerary.pdf", "98 KB", "PDF").isRisky());
}

TEST(AttachmentIdentity, EveryRecordMadeHasItsOwnID) {
  const Attachment first("Shot list.pdf", "1.2 MB", "PDF");
  const Attachment second("Shot list.pdf", "1.2 MB", "PDF");
  EXPECT_NE(first.id, second.id);
  EXPECT_NE(first, second);

  // A copy keeps the id, so it equals its source until another member changes.
  Attachment copy = first;
  EXPECT_EQ(copy, first);
  copy.kind = "ZIP";
  EXPECT_NE(copy, first);
  EXPECT_EQ(first.name, "Shot list.pdf");
  EXPECT_EQ(first.size, "1.2 MB");
  EXPECT_EQ(first.kind, "PDF");
}

} // namespace
} // namespace zarodido
