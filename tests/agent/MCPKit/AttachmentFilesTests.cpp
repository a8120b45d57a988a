/*
 * Checks the on-disk folders that hold saved attachments, one per key under a common base.
 * Constructing the object clears the base, so tests that need folders create them afterwards. Ages
 * are simulated by setting modification times, and pruning runs while the caller holds the
 * object's lock.
 */
#include "MCPKit/MCPAttachmentFiles.h"
#include "agent/MCPKit/MCPKitTestSupport.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>

namespace mcpkit {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

// Sets the modification time in whole seconds and leaves the access time alone. A symbolic link is
// changed itself, not its target.
void setModified(const fs::path& path, zarodido::Date date) {
  timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(date.unixSeconds());
  times[1].tv_nsec = 0;
  ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

TEST(MCPAttachmentFiles, NamesFoldersByTheKeysDigest) {
  TempDir temp;
  const MCPAttachmentFiles files(temp / "base");
  const fs::path folder = files.folder("agent|conn-1");
  EXPECT_EQ(folder.parent_path(), temp / "base");
  // The name is 24 lowercase hex digits, so characters of the key such as the bar never reach the
  // path.
  EXPECT_EQ(folder.filename().string().size(), 24u);
  EXPECT_EQ(folder.filename().string().find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(files.folder("agent|conn-1"), folder);
  EXPECT_NE(files.folder("agent|conn-2"), folder);
  // A match at position 0 is a prefix test; the rest of the folder name is left open.
  EXPECT_EQ(MCPAttachmentFiles::defaultBase().filename().string().rfind("brisvane-mcp-attachments", 0),
            0u);
}

TEST(MCPAttachmentFiles, StartsByRemovingWhatAnEarlierRunLeft) {
  TempDir temp;
  fs::create_directories(temp / "base" / "old");
  std::ofstream(temp / "base" / "old" / "file") << "x";
  MCPAttachmentFiles files(temp / "base");
  EXPECT_FALSE(fs::exists(temp / "base"));
  files.end("never saved"); // nothing there: no failure
}

TEST(MCPAttachmentFiles, PrunesWhatHasBeenQuietForTwelveHours) {
  TempDir temp;
  MCPAttachmentFiles files(temp / "base");
  const zarodido::Date now = zarodido::Date::fromUnixSeconds(1740823200);
  const fs::path kept = files.folder("mine");
  const fs::path stale = temp / "base" / "stale";
  const fs::path fresh = temp / "base" / "fresh";
  const fs::path stray = temp / "base" / "stray-file";
  for (const fs::path& folder : {kept, stale, fresh})
    fs::create_directories(folder);
  std::ofstream(stray) << "x";
  // A full day old, yet it must survive because its key is the one passed to prune.
  setModified(kept, now.addingTimeInterval(-86400));
  // Twelve hours are 43,200 seconds. One second more is removed, and exactly that age stays.
  setModified(stale, now.addingTimeInterval(-43201));
  setModified(fresh, now.addingTimeInterval(-43200));
  setModified(stray, now.addingTimeInterval(-50000));
  {
    std::lock_guard guard(files.lock());
    files.prune(now, "mine");
  }
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(fresh));
  EXPECT_FALSE(fs::exists(stray));
  files.end("mine");
  EXPECT_FALSE(fs::exists(kept));
}

TEST(MCPAttachmentFiles, MakesNamesSafeAsOneComponent) {
  const MCPAttachmentFiles files(fs::temp_directory_path() / "mcpkit-safe-names-unused");
  // Outer spaces are trimmed first and leading dots dropped after, which is why ". x" keeps its
  // space. In "../../etc/passwd" the slashes become underscores and the first two dots go, giving
  // "_.._etc_passwd". A name with nothing left becomes "attachment", and long ones are cut to 120
  // characters.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a/b:c\\d", "a_b_c_d"},
      {"  ..  ", "attachment"},
      {"..notes.txt", "notes.txt"},
      {std::string(200, 'n'), std::string(120, 'n')},
      {"   .hidden", "hidden"},
      {". x", " x"},
      {"in\u200Bvoice.pdf", "invoice.pdf"},
      {"tab\there\nline", "tab_here_line"},
      {"../../etc/passwd", "_.._etc_passwd"},
      {"", "attachment"},
  };
  for (const auto& [name, safe] : cases)
    EXPECT_EQ(files.safe(name), safe) << name;
}

} // namespace
} // namespace mcpkit
