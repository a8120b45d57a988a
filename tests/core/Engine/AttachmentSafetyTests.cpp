/*
 * Checks how attachment names are reduced to one path component, how saved files are marked and
 * lose their execute bits, and how account folders are joined and removed. The name and account ID
 * tests are tables of input and result, while the others work on real files in a temporary folder
 * and read the outcome back. Symbolic links recur because following one would change or delete
 * something outside the folder at hand.
 */
#include "Engine/AttachmentSafety.h"

#include "support/TLSServerHarness.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

namespace zarodido::safety_test {

using AttachmentSafety::leafName;

TEST(AttachmentSafetyLeafName, HostileNamesBecomeSafeLeaves) {
  // Each of these characters takes four bytes in UTF-8, so with ".pdf" the name has 204 bytes. It
  // is kept whole, which shows that the length limit does not count bytes.
  const std::string fiftyWide = [] {
    std::string text;
    for (int i = 0; i < 50; ++i) text += "\U0001F600";
    return text;
  }();
  // Rows hold name, fallback and result. In the first, slashes become underscores, giving
  // ".._.._etc_passwd", and then the leading dots go. On length, 116 + 4 = 120 characters stay
  // whole, while 196 + 4 = 200 are cut to 80 plus the extension. The 13-letter extension is
  // dropped in the cut.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"../../etc/passwd", "", "_.._etc_passwd"},
      {"C:\\Temp\\x.exe", "", "C__Temp_x.exe"},
      {"CON.txt", "", "_CON.txt"},
      {"lpt9", "", "_lpt9"},
      {"Clock$.log", "", "_Clock$.log"},
      {"com10.txt", "", "com10.txt"},
      {"console.log", "", "console.log"},
      {"invoice\u202Efdp.exe", "", "invoicefdp.exe"},
      {" .hidden. ", "", "hidden"},
      {"...\x01\x02 . ", "fallback.pdf", "fallback.pdf"},
      {"...", " . ", "attachment"},
      {"a\u200Bb\uFEFFc\U000E0041.txt", "", "abc.txt"},
      {std::string(196, 'a') + ".pdf", "", std::string(80, 'a') + ".pdf"},
      {std::string(117, 'b') + ".abcdefghijklm", "", std::string(80, 'b')},
      {std::string(116, 'c') + ".pdf", "", std::string(116, 'c') + ".pdf"},
      {fiftyWide + ".pdf", "", fiftyWide + ".pdf"},
  };
  for (const auto& [name, fallback, expected] : cases)
    EXPECT_EQ(leafName(name, fallback), expected) << name;
  EXPECT_EQ(AttachmentSafety::reservedStems().size(), 23u);
}

TEST(AttachmentSafetyQuarantine, ValueFields) {
  // The time is written as whole seconds in hex: 1700000000 is 6553f100, and the .7 is cut off,
  // not rounded up. A time before 1970 becomes 0.
  EXPECT_EQ(AttachmentSafety::quarantineValue("Brisvane", Date::fromUnixSeconds(1'700'000'000.7),
                                              "6F9619FF-8B86-D011-B42D-00C04FC964FF"),
            "0083;6553f100;Brisvane;6F9619FF-8B86-D011-B42D-00C04FC964FF");
  EXPECT_TRUE(AttachmentSafety::quarantineValue("Brisvane", Date::fromUnixSeconds(-10), "U")
                  .starts_with("0083;0;"));
}

TEST(AttachmentSafetyQuarantine, SavedFilesLoseEveryExecuteBitAndLinksAreRefused) {
  testsupport::TempFolder folder;
  const std::filesystem::path file = folder.path() / "run.sh";
  std::ofstream(file) << "#!/bin/sh\necho hi\n";
  // Set-user-ID and set-group-ID are on as well, so the 0644 below shows that they go together
  // with the execute bits.
  ASSERT_EQ(::chmod(file.c_str(), 06755), 0);
  EXPECT_TRUE(AttachmentSafety::markQuarantined(file, "Brisvane", Date::now()));
  struct stat status {};
  ASSERT_EQ(::stat(file.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0644u);

  const std::filesystem::path link = folder.path() / "link";
  std::filesystem::create_symlink(file, link);
  // The execute bits are put back first; otherwise a change made through the link would leave no
  // trace in the mode.
  ASSERT_EQ(::chmod(file.c_str(), 0755), 0);
  EXPECT_FALSE(AttachmentSafety::markQuarantined(link, "Brisvane", Date::now()));
  ASSERT_EQ(::stat(file.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0755u); // the target was not touched through the link
  EXPECT_FALSE(
      AttachmentSafety::markQuarantined(folder.path() / "missing", "Brisvane", Date::now()));
}

TEST(AttachmentSafetyPaths, OnlyTheEnginesOwnAccountIDsAreJoined) {
  const std::filesystem::path root = "/data/attachments";
  // Just the upper-case form is accepted. The last row has the right length, 36, with a slash in
  // place of the final digit, so a length check would not be enough.
  const std::vector<std::pair<std::string, bool>> ids = {
      {"6F9619FF-8B86-D011-B42D-00C04FC964FF", true},
      {"6f9619ff-8b86-d011-b42d-00c04fc964ff", false},
      {"..", false},
      {"../../home", false},
      {"/etc", false},
      {"", false},
      {"6F9619FF-8B86-D011-B42D-00C04FC964F/", false},
  };
  for (const auto& [raw, accepted] : ids) {
    auto folder = AttachmentSafety::accountFolder(root, AccountID(raw));
    EXPECT_EQ(folder.has_value(), accepted) << raw;
    if (folder) {
      EXPECT_EQ(*folder, root / raw);
    }
  }
}

TEST(AttachmentSafetyPaths, RemovingATreeNeverFollowsLinks) {
  testsupport::TempFolder folder;
  const std::filesystem::path outside = folder.path() / "outside";
  std::filesystem::create_directories(outside);
  std::ofstream(outside / "keep.txt") << "keep";
  const std::filesystem::path tree = folder.path() / "tree";
  std::filesystem::create_directories(tree / "sub");
  std::ofstream(tree / "sub" / "cached.bin") << "x";
  std::filesystem::create_directory_symlink(outside, tree / "sub" / "escape");
  EXPECT_TRUE(AttachmentSafety::removeTree(tree));
  EXPECT_FALSE(std::filesystem::exists(tree));
  EXPECT_TRUE(std::filesystem::exists(outside / "keep.txt"));

  // A tree that is itself a link: only the link goes.
  std::filesystem::create_directory_symlink(outside, folder.path() / "linked");
  EXPECT_TRUE(AttachmentSafety::removeTree(folder.path() / "linked"));
  EXPECT_TRUE(std::filesystem::exists(outside / "keep.txt"));
  // A tree that does not exist counts as removed, so a repeated removal still succeeds.
  EXPECT_TRUE(AttachmentSafety::removeTree(folder.path() / "never-there"));
}

} // namespace zarodido::safety_test
