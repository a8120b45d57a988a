/*
 * Runs MCPDraftFiles::resolve against real files in temporary folders and checks both outcomes: a
 * list of MCPOutgoingFile records, or an MCPToolError whose message names the offending path by
 * index. Each test lays out its files first, then resolves, since the result depends on what is on
 * disk at that moment. Refusals go through draftFailure, which turns the exception into text, so
 * changing the wording of an error breaks these tests. The last test calls the size, containment
 * and name helpers directly, without touching the disk.
 */
#include "MCPKit/MCPDraftFiles.h"
#include "MCPKit/MCPToolError.h"
#include "agent/MCPKit/MCPKitTestSupport.h"
#include "support/ScopedVariable.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>

namespace mcpkit {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

// Creates missing parent folders, and replaces the content if the file already exists. The stream
// is a temporary that closes at the end of its statement, so the full size is on disk before the
// caller resolves the path.
void writeDraftFile(const fs::path& path, std::size_t size) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << std::string(size, 'x');
}

// Returns the refusal text, or "no failure" when resolve succeeds. Only MCPToolError is caught, so
// another exception type escapes and fails the test.
std::string draftFailure(const std::vector<std::string>& paths, const std::vector<fs::path>& roots = {},
                    const std::optional<fs::path>& saved = std::nullopt,
                    const MCPDraftFiles::SecretLocations& secrets = {}) {
  try {
    MCPDraftFiles::resolve(paths, roots, saved, secrets);
  } catch (const MCPToolError& error) {
    return error.message();
  }
  return "no failure";
}

TEST(MCPDraftFiles, RefusesEachUnusablePathWithItsOwnText) {
  TempDir temp;
  const fs::path file = temp / "report.pdf";
  writeDraftFile(file, 10);
  fs::create_directories(temp / "folder");
  fs::create_symlink(temp / "nowhere", temp / "dangling");
  // The slash makes this 4096 characters. That length still counts as a usable path and fails only
  // because no such file exists, while one character more is refused for its form.
  const std::string atFour = "/" + std::string(4095, 'a');
  const std::string atFourPlus = atFour + "a";
  // Eleven copies of one path are refused, so the limit of 10 applies before duplicates are
  // merged. The explicit length 4 keeps the embedded NUL in the string, which would otherwise end
  // at "/a". /dev/null gets the "not a file" text rather than the one for /dev, so the file type
  // is judged first.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {std::vector<std::string>(11, file.string()), "A draft can carry at most 10 attachments."},
      {{""}, "attachments[0]: not a usable path."},
      {{file.string(), std::string("/a\0b", 4)}, "attachments[1]: not a usable path."},
      {{atFourPlus}, "attachments[0]: not a usable path."},
      {{atFour}, "attachments[0]: there is no file at that path, or Brisvane may not read it."},
      {{"~/report.pdf"},
       "attachments[0]: give the file's full path (an absolute path), not a relative one."},
      {{"report.pdf"},
       "attachments[0]: give the file's full path (an absolute path), not a relative one."},
      {{(temp / "missing").string()},
       "attachments[0]: there is no file at that path, or Brisvane may not read it."},
      {{(temp / "dangling").string()},
       "attachments[0]: there is no file at that path, or Brisvane may not read it."},
      {{(temp / "folder").string()},
       "attachments[0]: that is not a file. Folders can't be attached; attach the files inside, "
       "or a zip."},
      {{"/dev/null"},
       "attachments[0]: that is not a file. Folders can't be attached; attach the files inside, "
       "or a zip."},
  };
  // The label is cut to 40 characters so that the 4096-character paths don't flood the output.
  for (const auto& [paths, text] : cases)
    EXPECT_EQ(draftFailure(paths), text) << (paths.empty() ? "" : paths.back().substr(0, 40));
}

TEST(MCPDraftFiles, AcceptsFilesWithNormalisedPathsAndSizes) {
  TempDir temp;
  writeDraftFile(temp / "x" / "report.pdf", 1536);
  writeDraftFile(temp / "y" / "report.pdf", 1);
  fs::create_symlink(temp / "x" / "report.pdf", temp / "link.pdf");
  const std::vector<MCPOutgoingFile> files = MCPDraftFiles::resolve(
      {(temp / "x" / ".." / "x" / "report.pdf").string(), (temp / "y/report.pdf").string(),
       (temp / "link.pdf").string()},
      {}, std::nullopt);
  ASSERT_EQ(files.size(), 2u); // the link is the first file again
  const std::string canonical = fs::canonical(temp / "x" / "report.pdf").string();
  // The ".." is gone from the stored path, and 1536 bytes is 1.5 KB, shown as "2 KB".
  EXPECT_EQ(files[0], MCPOutgoingFile({"report.pdf", "2 KB", 1536, canonical, false}));
  // Both files keep the same name: duplicates are recognised by resolved path, not by file name.
  EXPECT_EQ(files[1].name, "report.pdf");
  EXPECT_EQ(files[1].size, "1 bytes");
  EXPECT_TRUE(MCPDraftFiles::resolve({}, {}, std::nullopt).empty());
}

// Needs a case-sensitive file system; elsewhere the second write would replace the first file.
TEST(MCPDraftFiles, KeepsFilesThatDifferOnlyInCaseApart) {
  TempDir temp;
  writeDraftFile(temp / "Notes.txt", 3);
  writeDraftFile(temp / "notes.txt", 4);
  const std::vector<MCPOutgoingFile> files = MCPDraftFiles::resolve(
      {(temp / "Notes.txt").string(), (temp / "notes.txt").string()}, {}, std::nullopt);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].bytes, 3);
  EXPECT_EQ(files[1].bytes, 4);
  // A protected folder protects exactly its own spelling: another case is another folder.
  writeDraftFile(temp / "Data" / "a.txt", 1);
  writeDraftFile(temp / "data" / "b.txt", 1);
  // The root's trailing slash must not stop it from matching.
  EXPECT_EQ(draftFailure({(temp / "Data/a.txt").string()}, {temp / "Data/"}),
            "attachments[0]: files inside Brisvane's own data can't be attached.");
  EXPECT_EQ(MCPDraftFiles::resolve({(temp / "data/b.txt").string()}, {temp / "Data"}, std::nullopt)
                .size(),
            1u);
}

TEST(MCPDraftFiles, CountsTheTotalOnceAndStopsAtTwentyFiveMegabytes) {
  TempDir temp;
  // The limit is 25 * 1024 * 1024 = 26214400 bytes, so a and b together reach it exactly and are
  // accepted. Listing a twice must add its size once, or the total would be 52428790. Adding c
  // gives 26214401, which is refused.
  writeDraftFile(temp / "a", 26214400 - 10);
  writeDraftFile(temp / "b", 10);
  writeDraftFile(temp / "c", 1);
  EXPECT_EQ(MCPDraftFiles::resolve({(temp / "a").string(), (temp / "a").string(),
                                    (temp / "b").string()},
                                   {}, std::nullopt)
                .size(),
            2u);
  EXPECT_EQ(draftFailure({(temp / "a").string(), (temp / "b").string(), (temp / "c").string()}),
            "The attachments are larger than 25 MB together. Attach fewer or smaller files.");
}

TEST(MCPDraftFiles, SavedFilesPassProtectionAndLoseTheirPrefix) {
  TempDir temp;
  const fs::path data = temp / "data";
  // The saved folder lies inside the protected data folder, so its files are accepted only because
  // the exemption for saved files wins over the protected root.
  const fs::path saved = data / "saved" / "abc";
  writeDraftFile(saved / "msg_12-0-invoice.pdf", 5);
  // This name is nothing but prefix. Stripping it would leave an empty name, so it is kept whole.
  writeDraftFile(saved / "msg_12-0-", 5);
  writeDraftFile(data / "store.sqlite", 5);
  const std::vector<MCPOutgoingFile> files =
      MCPDraftFiles::resolve({(saved / "msg_12-0-invoice.pdf").string(), (saved / "msg_12-0-").string()},
                             {data}, saved);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].name, "invoice.pdf");
  EXPECT_TRUE(files[0].temporary);
  EXPECT_EQ(files[1].name, "msg_12-0-");
  // The exemption ends at the saved folder: a file elsewhere in the data folder is still refused.
  EXPECT_EQ(draftFailure({(data / "store.sqlite").string()}, {data}, saved),
            "attachments[0]: files inside Brisvane's own data can't be attached.");
}

TEST(MCPDraftFiles, RefusesKeysPasswordsAndAgentTokens) {
  TempDir temp;
  const fs::path home = temp / "home";
  // The user's data and config folders are the usual ones under this home.
  const zarodido::testsupport::ScopedVariable data("XDG_DATA_HOME", (home / ".local/share").string());
  const zarodido::testsupport::ScopedVariable config("XDG_CONFIG_HOME", (home / ".config").string());
  const std::vector<fs::path> secrets = {
      home / ".ssh/id_ed25519",
      home / ".gnupg/private-keys-v1.d/key.key",
      home / ".local/share/keyrings/login.keyring",
      home / ".mozilla/firefox/abc.default/logins.json",
      home / ".config/chromium/Default/Login Data",
      home / ".claude.json",
      home / ".claude.json.brisvane-backup-20250301-100000",
      home / ".codex/config.toml",
      home / ".cursor/mcp.json",
      home / ".password-store/mail/work.gpg",
      home / ".netrc",
  };
  // Must come after both variables are set, so that the locations are worked out under the
  // temporary home.
  const MCPDraftFiles::SecretLocations locations = MCPDraftFiles::secretLocations(home);
  for (const fs::path& secret : secrets) {
    writeDraftFile(secret, 3);
    // No protected roots are passed, so only the secret locations can cause this refusal.
    EXPECT_EQ(draftFailure({secret.string()}, {}, std::nullopt, locations),
              "attachments[0]: files that hold keys, passwords or agent tokens can't be attached.")
        << secret;
  }
  // Neighbours of those files are ordinary files.
  for (const fs::path& ordinary : {home / ".claude.jsonl", home / ".sshkeys.txt", home / ".netrcs", home / "notes.txt"}) {
    // Three of these names merely extend a secret one, such as ".claude.jsonl" after
    // ".claude.json", so a bare string-prefix match would wrongly refuse them.
    writeDraftFile(ordinary, 3);
    EXPECT_EQ(MCPDraftFiles::resolve({ordinary.string()}, {}, std::nullopt, locations).size(), 1u)
        << ordinary;
  }
  // A link into a secret folder is refused by where it leads.
  fs::create_symlink(home / ".ssh/id_ed25519", home / "harmless.txt");
  // Checks only that the link is refused, not with which text. Its target was written by the loop
  // over the secrets.
  EXPECT_NE(draftFailure({(home / "harmless.txt").string()}, {}, std::nullopt, locations), "no failure");
}

TEST(MCPDraftFiles, RefusesTheKernelsOwnFiles) {
  // Files there report a size of 0 whatever they hold (another process's environment, a
  // device's stream), so no size check stops them; a link to one is refused by where it leads.
  TempDir temp;
  // /dev/shm is shared by the whole machine, so the process id keeps parallel runs apart.
  const fs::path shared = fs::path("/dev/shm") / ("draft-files-" + std::to_string(::getpid()));
  writeDraftFile(shared, 3);
  fs::create_symlink("/proc/self/environ", temp / "environ");
  const std::vector<std::string> paths = {"/proc/self/environ", "/proc/1/status",
                                          "/sys/kernel/mm/transparent_hugepage/enabled",
                                          (temp / "environ").string(), shared.string()};
  for (const std::string& path : paths) {
    // Skips entries that this system doesn't have as regular files. The check follows links, so
    // the link to environ is judged by its target.
    if (!fs::is_regular_file(path))
      continue;
    EXPECT_EQ(draftFailure({path}),
              "attachments[0]: files under /proc, /sys and /dev can't be attached.")
        << path;
  }
  // Repeated outside the loop, where nothing can skip it, so at least one kernel file is always
  // tested.
  EXPECT_EQ(draftFailure({"/proc/self/environ"}),
            "attachments[0]: files under /proc, /sys and /dev can't be attached.");
  // The file lies outside the TempDir and must be removed by hand. The checks above are EXPECTs,
  // which don't leave the test early, so a failed one still reaches this line.
  fs::remove(shared);
}

TEST(MCPDraftFiles, SizeTextsAndHelpers) {
  // The unit is chosen from the byte count before rounding: 1048575 is one byte short of a
  // megabyte, so it stays in KB and rounds up to "1024 KB". KB values round to whole numbers (1535
  // gives 1, 1536 gives 2), and MB values keep one decimal.
  const std::vector<std::pair<int64_t, std::string>> sizes = {
      {0, "0 bytes"},       {1023, "1023 bytes"},     {1024, "1 KB"},       {1535, "1 KB"},
      {1536, "2 KB"},       {1048575, "1024 KB"},     {1048576, "1.0 MB"}, {26214400, "25.0 MB"}};
  for (const auto& [bytes, text] : sizes)
    EXPECT_EQ(MCPDraftFiles::sizeText(bytes), text) << bytes;
  EXPECT_TRUE(MCPDraftFiles::isInside("/a/b/c", "/a/b//"));
  // A folder counts as inside itself.
  EXPECT_TRUE(MCPDraftFiles::isInside("/a/b", "/a/b"));
  // Whole path components are compared, so "/a/bc" is not inside "/a/b" although the text begins
  // the same.
  EXPECT_FALSE(MCPDraftFiles::isInside("/a/bc", "/a/b"));
  EXPECT_FALSE(MCPDraftFiles::isInside("/A/b/c", "/a/b"));
  // The prefix is "msg_", a number, a dash, a number and a dash. A letter in place of the first
  // number, or a missing last dash, leaves the name unchanged.
  EXPECT_EQ(MCPDraftFiles::savedName("msg_1-2-x"), "x");
  EXPECT_EQ(MCPDraftFiles::savedName("msg_a-2-x"), "msg_a-2-x");
  EXPECT_EQ(MCPDraftFiles::savedName("msg_1-2"), "msg_1-2");
}

} // namespace
} // namespace mcpkit
