/*
 * Checks where MCPPaths puts the agent-access folder and its socket, and how it prepares folders
 * and writes files. The location tests mostly compare computed paths; the others work on real
 * files in a TempDir and look at modes, owners, links and attributes. Environment variables and
 * the umask belong to the whole process, so the tests that change them clear or restore them
 * before they end.
 */
#include "MCPKit/MCPPaths.h"
#include "MCPKit/MCPSocketError.h"
#include "MCPKitTestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <fstream>

namespace mcpkit {
namespace {

namespace fs = std::filesystem;
using test::modeOf;
using test::TempDir;

TEST(MCPPaths, PutsTheAgentAccessFolderInTheDataFolderOrTheUsersDataHome) {
  EXPECT_EQ(MCPPaths::baseDirectory(fs::path("/data/dir"), "/home/u"), fs::path("/data/dir/mcp"));
  ::unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(MCPPaths::baseDirectory(std::nullopt, "/home/u"),
            fs::path("/home/u/.local/share/Brisvane/mcp"));
  ::setenv("XDG_DATA_HOME", "/xdg/data", 1);
  EXPECT_EQ(MCPPaths::baseDirectory(std::nullopt, "/home/u"), fs::path("/xdg/data/Brisvane/mcp"));
  ::setenv("XDG_DATA_HOME", "relative/data", 1);
  // A relative XDG_DATA_HOME counts as unset, so the result does not depend on the current folder.
  EXPECT_EQ(MCPPaths::baseDirectory(std::nullopt, "/home/u"),
            fs::path("/home/u/.local/share/Brisvane/mcp"));
  ::unsetenv("XDG_DATA_HOME");
}

TEST(MCPPaths, PlacesTheSocketInTheRuntimeFolderOrTheAgentAccessFolderNeverInTmp) {
  const fs::path base = "/home/u/.local/share/Brisvane/mcp";
  // The hash of the agent-access folder names the subfolder, which keeps the sockets of two data
  // folders apart inside one runtime folder.
  const std::string hash = MCPPaths::socketFolderHash(base);
  EXPECT_EQ(MCPPaths::socketURL(base, fs::path("/run/user/1000")),
            fs::path("/run/user/1000/brisvane-" + hash + "/brisvane.sock"));
  EXPECT_EQ(MCPPaths::socketURL(base, std::nullopt), base / "brisvane.sock");
  // Two agent-access folders never share a socket.
  EXPECT_NE(MCPPaths::socketURL("/other/mcp", fs::path("/run/user/1000")),
            MCPPaths::socketURL(base, fs::path("/run/user/1000")));

  // The candidate in the agent-access folder is used up to 100 bytes; beyond, it is still the
  // agent-access folder (the server then refuses the path as too long), never a shared folder.
  const std::string suffix = "/brisvane.sock";
  // The suffix has 14 bytes, so the folder gets a slash and 85 letters: 86 + 14 = 100, the longest
  // path still within the limit.
  const fs::path at100 = "/" + std::string(100 - suffix.size() - 1, 'a');
  EXPECT_EQ(MCPPaths::socketURL(at100, std::nullopt).string().size(), 100u);
  // This folder has 91 bytes; "/brisvane-" adds 10 and the socket name 14, which makes 115 before
  // the hash is counted. The runtime candidate is too long and the agent-access folder takes its
  // place.
  const fs::path longRuntime = "/" + std::string(90, 'r');
  EXPECT_EQ(MCPPaths::socketURL(at100, longRuntime), at100 / "brisvane.sock");
  const fs::path at101 = "/" + std::string(101 - suffix.size() - 1, 'a');
  EXPECT_EQ(MCPPaths::socketURL(at101, std::nullopt), at101 / "brisvane.sock");
  for (const std::optional<fs::path>& runtime :
       {std::optional<fs::path>(), std::optional<fs::path>("/run/user/1")})
    EXPECT_FALSE(MCPPaths::socketURL(at101, runtime).string().starts_with("/tmp"));
}

TEST(MCPPaths, HashesTheFolderPathWithTheSeededFNV) {
  // FNV-1a from 0x14650fb0739d0383 over "/a": two rounds of xor then multiply.
  uint64_t h = 0x14650fb0739d0383ULL;
  // The first round turns the low byte 0x83 into 0xac by xor with '/' (0x2f). The product wraps
  // modulo 2^64, which unsigned arithmetic guarantees.
  for (unsigned char c : std::string("/a"))
    h = (h ^ c) * 0x100000001b3ULL;
  char expected[32];
  // %llx writes no leading zeros, so the hash text can be shorter than 16 digits.
  std::snprintf(expected, sizeof expected, "%llx", static_cast<unsigned long long>(h));
  EXPECT_EQ(MCPPaths::socketFolderHash("/a"), expected);
}

TEST(MCPPaths, UsesOnlyAPrivateRuntimeFolderOfTheUser) {
  TempDir temp;
  const fs::path runtime = temp / "runtime";
  fs::create_directory(runtime);
  ::chmod(runtime.c_str(), 0700);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  EXPECT_EQ(MCPPaths::runtimeDirectory(), runtime);
  ::chmod(runtime.c_str(), 0777); // a shared folder is not the user's runtime folder
  // The check rules out this folder and leaves open what is returned in its place.
  EXPECT_NE(MCPPaths::runtimeDirectory(), runtime);
  ::unsetenv("XDG_RUNTIME_DIR");
}

TEST(MCPPaths, PrepareMakesAFolderPrivateAndRefusesLinksAndStrangers) {
  TempDir temp;
  // Neither level exists yet, so the call has to create the parent as well.
  const fs::path fresh = temp / "a" / "b";
  MCPPaths::preparePrivateDirectory(fresh);
  EXPECT_EQ(modeOf(fresh), 0700u);

  // An existing folder of the user that is too open is tightened, not refused.
  const fs::path open = temp / "open";
  fs::create_directory(open);
  ::chmod(open.c_str(), 0755);
  MCPPaths::preparePrivateDirectory(open);
  EXPECT_EQ(modeOf(open), 0700u);

  // The link leads to a folder that was just prepared and would pass by itself, so the refusal
  // comes from the link.
  const fs::path link = temp / "link";
  fs::create_directory_symlink(fresh, link);
  EXPECT_THROW(MCPPaths::preparePrivateDirectory(link), MCPSocketError);

  // Giving a folder away needs root, so other users skip this part. The mode is already 0700,
  // which leaves the owner as the one reason to refuse.
  if (::geteuid() == 0) {
    const fs::path foreign = temp / "foreign";
    fs::create_directory(foreign);
    ::chmod(foreign.c_str(), 0700);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    try {
      MCPPaths::preparePrivateDirectory(foreign);
      ADD_FAILURE() << "a folder of another user was accepted";
    } catch (const MCPSocketError& error) {
      EXPECT_EQ(error, MCPSocketError::insecureDirectory(foreign.string()));
    }
  }
}

TEST(MCPPaths, WritesAFileWithItsModeWhateverTheUmask) {
  TempDir temp;
  // With a mask of 0 the process takes nothing away from a new file's mode, so 0600 must come from
  // the call.
  const mode_t previous = ::umask(0);
  MCPPaths::writeFileAtomically("secret", temp / "open-umask", 0600, false);
  ::umask(0277);
  // The mask 0277 would cut 0644 down to 0400 at creation, so the mode has to be set apart from
  // the umask.
  MCPPaths::writeFileAtomically("shared", temp / "tight-umask", 0644, false);
  ::umask(previous);
  EXPECT_EQ(modeOf(temp / "open-umask"), 0600u);
  EXPECT_EQ(modeOf(temp / "tight-umask"), 0644u);
  char value[8];
  EXPECT_LT(::lgetxattr((temp / "open-umask").c_str(), MCPPaths::quarantineAttribute, value,
                        sizeof value),
            0)
      << "no mark without quarantine";
}

TEST(MCPPaths, MarksADownloadedFileWhereTheFileSystemKeepsAttributes) {
  TempDir temp;
  const fs::path file = temp / "saved.pdf";
  MCPPaths::writeFileAtomically("%PDF", file, 0600, true);
  // Checked before the skip below, so it also holds where attributes are not supported.
  EXPECT_TRUE(fs::exists(file)) << "the file is written even where no mark can be kept";
  char value[128];
  const ssize_t n = ::lgetxattr(file.c_str(), MCPPaths::quarantineAttribute, value, sizeof value);
  if (n < 0)
    GTEST_SKIP() << "this file system keeps no user attributes";
  // The attribute comes back without a terminating zero; its length is the return value.
  const std::string mark(value, static_cast<std::size_t>(n));
  EXPECT_TRUE(mark.starts_with("0081;")) << mark;
  EXPECT_NE(mark.find(";Brisvane;"), std::string::npos) << mark;
}

TEST(MCPPaths, AFailedWriteLeavesTheTargetAndNoTemporaryFile) {
  TempDir temp;
  const fs::path target = temp / "state.json";
  std::ofstream(target) << "old";
  fs::create_directory(temp / "dir");
  try {
    MCPPaths::writeFileAtomically("new", temp / "dir", 0600, false); // a folder cannot be replaced
    ADD_FAILURE() << "renaming over a folder succeeded";
  } catch (const MCPSocketError& error) {
    EXPECT_EQ(error.kind(), MCPSocketError::Case::system);
    // The failing step is the rename, so the new content had already been written to a temporary
    // file that must then be removed.
    EXPECT_EQ(error.text(), "rename");
  }
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(temp.path()))
    ++entries;
  // The two are state.json and dir; a leftover temporary file beside them would be a third.
  EXPECT_EQ(entries, 2u) << "no temporary file left behind";
}

} // namespace
} // namespace mcpkit
