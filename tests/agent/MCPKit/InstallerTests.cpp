/*
 * Drives MCPInstaller against config files in a temporary home folder and checks what it leaves on
 * disk. Most tests write a starting file, call install, remove or modify, and compare the
 * resulting bytes, file modes and folder listing, so a stray backup or lock file shows up as well
 * as a wrong edit. Status is asked before and after to see that it agrees with the file. The later
 * tests interfere with a write through a hook, a held lock or competing processes, to check that
 * no other writer's change is lost.
 */
#include "MCPKit/ConfigLock.h"
#include "MCPKit/MCPHarnessCatalog.h"
#include "MCPKit/MCPInstaller.h"
#include "MCPKit/TOMLBlock.h"
#include "Support/Files/Files.h"
#include "agent/MCPKit/MCPKitTestSupport.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

namespace mcpkit {
namespace {

using test::TempDir;
namespace fs = std::filesystem;
using Status = MCPInstallStatus;

// The expected texts below spell out this path and token, so a change here has to be repeated in
// them.
const MCPServerEntry ourEntry = MCPServerEntry::make("/opt/brisvane/brisvane-mcp", "bmt_token", std::nullopt);

// The id must be one the catalog has, because the lookup's result is dereferenced directly.
MCPHarnessSpec row(std::string_view id) { return *MCPHarnessCatalog::spec(id); }

std::string contents(const fs::path& file) { return zarodido::files::readFile(file); }

// Creates the parent folders and replaces what the file held. The mode matters: status reports a
// file that others can read as drift, so tests that want no such report keep the default.
void put(const fs::path& file, const std::string& text, mode_t mode = 0600) {
  fs::create_directories(file.parent_path());
  zarodido::files::writeFileAtomically(file, text, mode);
}

// Sorted because directory iteration has no defined order. Names with a leading dot are included,
// so hidden backups and lock files are seen too.
std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& child : fs::directory_iterator(folder))
    names.push_back(child.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Turns the expected exception into a value to compare. An action that succeeds gives an error
// reading "no failure", which matches none of the expected ones, so a missing refusal fails the
// test. Exceptions of other types pass through.
MCPInstallError installError(const std::function<void()>& action) {
  try {
    action();
  } catch (const MCPInstallError& error) {
    return error;
  }
  return MCPInstallError::io("no failure");
}

// The member order counts: home is built from temp, and installer from both. The installer's clock
// holds a pointer to this object, so a Home has to stay where it was constructed.
struct Home {
  TempDir temp;
  fs::path home = temp / "home";
  // The clock moves on by one second with each call, so backups of successive changes get
  // different names instead of replacing one another.
  int64_t second = 1740823200;
  MCPInstaller installer{home, std::vector<fs::path>{temp / "Applications"},
                         [this] { return zarodido::Date::fromUnixSeconds(static_cast<double>(second++)); }};
  Home() {
    fs::create_directories(home);
    // Short waits and few tries keep the test that never gets the lock quick.
    installer.lockOptions.interval = std::chrono::milliseconds(1);
    installer.lockOptions.tries = 5;
  }
};

// Another server and members the program does not understand, already in the written layout.
const std::string claudeBefore = R"({
  "mcpServers" : {
    "other" : {
      "args" : [
        "--port",
        "8080"
      ],
      "command" : "/usr/bin/other",
      "env" : {},
      "type" : "stdio"
    }
  },
  "numStartups" : 12345678901234567890123,
  "ratio" : 1.50,
  "tips" : {
    "seen" : [
      "a/b",
      "caf\u00e9",
      1e3,
      null,
      true
    ]
  }
}
)";

// Our entry sorts before "other". The numbers check that values are carried over as written: the
// long one exceeds 64 bits, and 1.50 and 1e3 would lose their spelling if they went through a
// double.
const std::string claudeAfter = R"({
  "mcpServers" : {
    "brisvane" : {
      "args" : [],
      "command" : "/opt/brisvane/brisvane-mcp",
      "env" : {
        "BRISVANE_MCP_TOKEN" : "bmt_token"
      },
      "type" : "stdio"
    },
    "other" : {
      "args" : [
        "--port",
        "8080"
      ],
      "command" : "/usr/bin/other",
      "env" : {},
      "type" : "stdio"
    }
  },
  "numStartups" : 12345678901234567890123,
  "ratio" : 1.50,
  "tips" : {
    "seen" : [
      "a/b",
      "café",
      1e3,
      null,
      true
    ]
  }
}
)";

TEST(MCPInstallerJSON, InstallAndRemoveKeepEveryOtherMemberExactly) {
  Home h;
  const fs::path file = h.home / ".claude.json";
  // The fixture as the writer lays it out (the escaped é is written as UTF-8 by the writer).
  std::string before = claudeBefore;
  // Nine is the length of the escaped form being replaced. Without this step the bytes after
  // removal could not equal the starting ones, as the writer does not produce the escape again.
  before.replace(before.find("caf\\u00e9"), 9, "café");
  // Starts readable by others, so that 0600 afterwards shows that the installer tightened the
  // mode.
  put(file, before, 0644);
  const MCPInstallResult installed = h.installer.install(row("claude-code"), ourEntry);
  EXPECT_TRUE(installed.changed);
  EXPECT_EQ(installed.file, file);
  EXPECT_EQ(contents(file), claudeAfter);
  EXPECT_EQ(test::modeOf(file), 0600u);
  ASSERT_TRUE(installed.backup);
  EXPECT_EQ(contents(*installed.backup), before);
  EXPECT_EQ(test::modeOf(*installed.backup), 0600u);
  // rfind with position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(installed.backup->filename().string().rfind(".claude.json.brisvane-backup-", 0), 0u);

  // The same ourEntry again: identical bytes, nothing written.
  EXPECT_EQ(h.installer.install(row("claude-code"), ourEntry),
            (MCPInstallResult{file, std::nullopt, false}));
  EXPECT_EQ(h.installer.status(row("claude-code"), ourEntry), Status::of(Status::Kind::installed));

  const MCPInstallResult removed = h.installer.remove(row("claude-code"));
  EXPECT_TRUE(removed.changed);
  // Removal takes out our entry alone and leaves the object around it, which brings back the
  // starting bytes.
  EXPECT_EQ(contents(file), before);
  // With no entry left to take out, the file is not rewritten and no backup is made.
  EXPECT_EQ(h.installer.remove(row("claude-code")), (MCPInstallResult{file, std::nullopt, false}));
  EXPECT_FALSE(fs::exists(file.string() + ".brisvane-lock"));
}

TEST(MCPInstallerJSON, AnotherLayoutIsRewrittenInOursWithTheSameValues) {
  Home h;
  const fs::path file = h.home / ".cursor" / "mcp.json";
  // Keys out of order, no spaces and an escaped slash: the values must survive while the layout
  // does not.
  put(file, claudeBefore.substr(0, 0) + R"({"z":1,"mcpServers":{"x":{"command":"y"}},"a":"\/"})");
  h.installer.install(row("cursor"), ourEntry);
  // Members come out sorted and "\/" becomes "/". This program's entry has no "type" member,
  // unlike the one for claude-code.
  EXPECT_EQ(contents(file), R"({
  "a" : "/",
  "mcpServers" : {
    "brisvane" : {
      "args" : [],
      "command" : "/opt/brisvane/brisvane-mcp",
      "env" : {
        "BRISVANE_MCP_TOKEN" : "bmt_token"
      }
    },
    "x" : {
      "command" : "y"
    }
  },
  "z" : 1
}
)");
  // Removal does not bring back the earlier one-line layout; the file stays in the writer's form,
  // less our entry.
  h.installer.remove(row("cursor"));
  EXPECT_EQ(contents(file), "{\n  \"a\" : \"/\",\n  \"mcpServers\" : {\n    \"x\" : {\n      "
                            "\"command\" : \"y\"\n    }\n  },\n  \"z\" : 1\n}\n");
}

TEST(MCPInstallerJSON, NeverRewritesAFileItCannotReadAsAPlainObject) {
  Home h;
  const fs::path file = h.home / ".claude.json";
  // A comment and a trailing comma are not plain JSON, and an array is valid JSON of the wrong
  // shape, so these three share a reason. The last one parses as an object but has an array where
  // the servers belong, and gets a reason that names the member.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{\n  // my servers\n  \"mcpServers\": {}\n}\n",
       "not a plain JSON object (comments or a different shape); use the snippet"},
      {"{\"mcpServers\": {},}", "not a plain JSON object (comments or a different shape); use the snippet"},
      {"[1, 2]", "not a plain JSON object (comments or a different shape); use the snippet"},
      {"{\"mcpServers\": [1]}", "'mcpServers' is not an object"},
  };
  for (const auto& [text, reason] : cases) {
    put(file, text);
    EXPECT_EQ(installError([&] { h.installer.install(row("claude-code"), ourEntry); }),
              MCPInstallError::unreadable(reason))
        << text;
    EXPECT_EQ(contents(file), text);
    EXPECT_EQ(namesIn(h.home), std::vector<std::string>{".claude.json"}) << "no backup, no lock";
  }
  put(file, "{\n  // my servers\n}");
  // The same refusal reaches a caller of status as a value, where install throws.
  EXPECT_EQ(h.installer.status(row("claude-code"), ourEntry),
            Status::unreadable("not a plain JSON object (comments or a different shape); use the snippet"));
}

TEST(MCPInstallerJSON, AMissingOrEmptyFileGetsOnlyOurEntry) {
  // "<missing>" is a marker for creating no file at all; the other start is a file holding nothing
  // but white space.
  for (const std::string& start : {std::string("<missing>"), std::string(" \n\t")}) {
    Home h;
    const fs::path file = h.home / ".zcode" / "cli" / "config.json";
    if (start != "<missing>")
      put(file, start, 0644);
    // In the missing case this folder exists but "cli" inside it does not, so install has to
    // create the rest of the path.
    fs::create_directories(h.home / ".zcode");
    EXPECT_EQ(h.installer.status(row("zcode"), ourEntry), Status::of(Status::Kind::notInstalled));
    const MCPInstallResult result = h.installer.install(row("zcode"), ourEntry);
    // Even a blank file is backed up before it is replaced; where there was none, there is nothing
    // to keep.
    EXPECT_EQ(result.backup.has_value(), start != "<missing>");
    // For this program the servers lie two levels down, under "mcp" and then "servers", and both
    // levels are created.
    EXPECT_EQ(contents(file), R"({
  "mcp" : {
    "servers" : {
      "brisvane" : {
        "args" : [],
        "command" : "/opt/brisvane/brisvane-mcp",
        "env" : {
          "BRISVANE_MCP_TOKEN" : "bmt_token"
        },
        "type" : "stdio"
      }
    }
  }
}
)");
    EXPECT_EQ(test::modeOf(file), 0600u);
  }
}

TEST(MCPInstallerJSON, ALinkedFileIsReplacedWhereItLies) {
  Home h;
  const fs::path real = h.temp / "dotfiles" / "claude.json";
  put(real, "{}");
  fs::create_symlink(real, h.home / ".claude.json");
  const MCPInstallResult result = h.installer.install(row("claude-code"), ourEntry);
  EXPECT_EQ(result.file, h.home / ".claude.json");
  // Renaming a new file onto the link's own path would have replaced the link with a regular file.
  EXPECT_TRUE(fs::is_symlink(h.home / ".claude.json"));
  EXPECT_NE(contents(real).find("bmt_token"), std::string::npos);
  ASSERT_TRUE(result.backup);
  // The backup lies beside the real file. The expected folder is made canonical because the
  // temporary path may itself run through links.
  EXPECT_EQ(result.backup->parent_path(), fs::canonical(real.parent_path()));
  // Neither a backup nor a lock file is left beside the link.
  EXPECT_EQ(namesIn(h.home), std::vector<std::string>{".claude.json"});
}

// A link to a file that is not there yet (a dotfiles folder, say) is written through: the file
// appears where the link points and the link stays; an existing target gets its backup beside it.
TEST(MCPInstallerJSON, ADanglingLinkIsWrittenThroughAtItsTarget) {
  Home h;
  struct Case {
    std::string name;
    fs::path link;
    fs::path linkTo;
    fs::path real;
  };
  const fs::path dotfiles = h.temp / "dotfiles";
  fs::create_directories(dotfiles / "codex");
  fs::create_directories(h.home / ".codex");
  const std::vector<Case> cases = {
      {"absolute", h.home / ".claude.json", dotfiles / "claude.json", dotfiles / "claude.json"},
      {"relative, through a second link", h.home / ".codex" / "config.toml",
       "../../dotfiles/codex/link.toml", dotfiles / "codex" / "config.toml"},
  };
  // The second case takes two hops: from home/.codex, "../../dotfiles/codex/link.toml" climbs to
  // the temporary folder and down again, and link.toml then names config.toml next to itself. Each
  // relative target counts from the folder of the link that holds it, not from the working
  // directory.
  fs::create_symlink("config.toml", dotfiles / "codex" / "link.toml");
  for (const Case& c : cases) {
    fs::create_symlink(c.linkTo, c.link);
    const MCPHarnessSpec spec = row(c.name == "absolute" ? "claude-code" : "codex");
    MCPInstallResult result = h.installer.install(spec, ourEntry);
    // The result names the path the harness uses, not the target that was written.
    EXPECT_EQ(result.file, c.link) << c.name;
    EXPECT_TRUE(fs::is_symlink(c.link)) << c.name;
    // The target did not exist yet, so there were no contents to back up. The removal further down
    // finds a file and does make a backup.
    EXPECT_FALSE(result.backup) << c.name;
    ASSERT_TRUE(fs::is_regular_file(c.real)) << c.name;
    EXPECT_NE(contents(c.real).find("bmt_token"), std::string::npos) << c.name;
    EXPECT_EQ(test::modeOf(c.real), 0600u) << c.name;
    EXPECT_EQ(h.installer.status(spec, ourEntry), Status::of(Status::Kind::installed)) << c.name;
    result = h.installer.remove(spec);
    EXPECT_TRUE(result.changed) << c.name;
    ASSERT_TRUE(result.backup) << c.name;
    EXPECT_EQ(result.backup->parent_path(), fs::canonical(c.real.parent_path())) << c.name;
    EXPECT_TRUE(fs::is_symlink(c.link)) << c.name;
  }
  EXPECT_EQ(namesIn(h.home / ".codex"), std::vector<std::string>{"config.toml"});
}

TEST(MCPInstallerJSON, AReadOnlyFileKeepsOnlyItsOwnersBits) {
  Home h;
  const fs::path file = h.home / ".cursor" / "mcp.json";
  put(file, "{}", 0444);
  h.installer.install(row("cursor"), ourEntry);
  // The new mode is the old one masked with 0700: 0444 gives 0400, and 0755 below gives 0700. The
  // owner's bits are neither widened nor forced to 0600.
  EXPECT_EQ(test::modeOf(file), 0400u);
  put(file, "{}", 0755);
  h.installer.install(row("cursor"), ourEntry);
  EXPECT_EQ(test::modeOf(file), 0700u);
}

// An outdated table of ours stands between two foreign ones, so the edit has to cut from the
// middle and keep the text on both sides.
const std::string codexBefore = "# my settings\nmodel = \"o3\"\n\n[profiles.fast]\nmodel = \"mini\"\n\n"
                                "[mcp_servers.brisvane]\ncommand = \"/old\"\nargs = []\n\n"
                                "[mcp_servers.other]\ncommand = \"/usr/bin/other\"\n";
// The old table is cut out and the new one added at the end, after a blank line, so ours moves
// behind "other" while the foreign lines, comment included, keep their order.
const std::string codexAfter = "# my settings\nmodel = \"o3\"\n\n[profiles.fast]\nmodel = \"mini\"\n\n"
                               "[mcp_servers.other]\ncommand = \"/usr/bin/other\"\n\n"
                               "[mcp_servers.brisvane]\ncommand = \"/opt/brisvane/brisvane-mcp\"\n"
                               "args = []\n\n[mcp_servers.brisvane.env]\nBRISVANE_MCP_TOKEN = \"bmt_token\"\n";
// The env subtable goes together with its parent, and so does the blank line that set them apart.
const std::string codexRemoved = "# my settings\nmodel = \"o3\"\n\n[profiles.fast]\nmodel = \"mini\"\n\n"
                                 "[mcp_servers.other]\ncommand = \"/usr/bin/other\"\n";

TEST(MCPInstallerTOML, KeepsForeignTablesBeforeAndAfterOurs) {
  Home h;
  const fs::path file = h.home / ".codex" / "config.toml";
  put(file, codexBefore);
  EXPECT_EQ(h.installer.status(row("codex"), ourEntry),
            Status::drift("The helper path changed."));
  h.installer.install(row("codex"), ourEntry);
  EXPECT_EQ(contents(file), codexAfter);
  EXPECT_EQ(h.installer.status(row("codex"), ourEntry), Status::of(Status::Kind::installed));
  h.installer.remove(row("codex"));
  EXPECT_EQ(contents(file), codexRemoved);
  // The byte 0xFF occurs nowhere in valid UTF-8, so the file is refused before any TOML is looked
  // at.
  put(file, "bad \xFF utf-8");
  EXPECT_EQ(installError([&] { h.installer.install(row("codex"), ourEntry); }),
            MCPInstallError::unreadable("not readable as UTF-8"));
  EXPECT_EQ(h.installer.status(row("codex"), ourEntry), Status::unreadable("not readable as UTF-8"));
}

TEST(MCPInstallerTOML, FollowsStringsAndRefusesWhatItCannotReadExactly) {
  Home h;
  const fs::path file = h.home / ".codex" / "config.toml";
  // The header here is text inside a multi-line string. A search by line alone would take it for
  // our table, report it as present and cut into the user's prompt.
  const std::string prompt = "prompt = \"\"\"\n[mcp_servers.brisvane]\nsay = 1\n\"\"\"\nmodel = \"o3\"\n";
  put(file, prompt);
  EXPECT_EQ(h.installer.status(row("codex"), ourEntry), Status::of(Status::Kind::notInstalled));
  h.installer.install(row("codex"), ourEntry);
  EXPECT_EQ(contents(file), prompt + "\n" + TOMLBlock::block(ourEntry, "brisvane"));
  h.installer.remove(row("codex"));
  // The blank line that install put before the block is removed with it, so the file is back to
  // its exact bytes.
  EXPECT_EQ(contents(file), prompt);

  const std::string reason =
      "not TOML that can be edited exactly (line 2: a multi-line string is not closed); use the "
      "snippet";
  for (const std::string& text :
       {std::string("model = \"o3\"\nprompt = \"\"\"\n[mcp_servers.brisvane]\ncommand = \"x\"\n")}) {
    put(file, text);
    const std::vector<std::string> before = namesIn(file.parent_path());
    EXPECT_EQ(installError([&] { h.installer.install(row("codex"), ourEntry); }),
              MCPInstallError::unreadable(reason));
    // Removal refuses as well, although something that looks like our table is there.
    EXPECT_EQ(installError([&] { h.installer.remove(row("codex")); }),
              MCPInstallError::unreadable(reason));
    EXPECT_EQ(h.installer.status(row("codex"), ourEntry), Status::unreadable(reason));
    EXPECT_EQ(contents(file), text);
    EXPECT_EQ(namesIn(file.parent_path()), before); // no backup, no lock file
  }
}

TEST(MCPInstallerStatus, ComparesTheEntryPartByPart) {
  Home h;
  const MCPServerEntry otherToken = MCPServerEntry::make(ourEntry.command, "bmt_other", std::nullopt);
  // Differs from ourEntry in both path and token, to show which of the two differences is
  // reported.
  const MCPServerEntry otherPath = MCPServerEntry::make("/elsewhere", "bmt_other", std::nullopt);
  // No config file and no application folder: the program counts as absent. The application folder
  // made next is enough to have it detected.
  EXPECT_EQ(h.installer.status(row("cursor"), ourEntry), Status::of(Status::Kind::notDetected));
  fs::create_directories(h.temp / "Applications" / "Cursor.app");
  EXPECT_EQ(h.installer.status(row("cursor"), ourEntry), Status::of(Status::Kind::notInstalled));
  h.installer.install(row("cursor"), otherToken);
  EXPECT_EQ(h.installer.status(row("cursor"), ourEntry),
            Status::drift("The token or environment differs from this app's registration."));
  h.installer.install(row("cursor"), otherPath);
  // The token differs too, but the path is compared first and only one reason is given.
  EXPECT_EQ(h.installer.status(row("cursor"), ourEntry), Status::drift("The helper path changed."));
  const fs::path file = h.home / ".cursor/mcp.json";
  // A command that is not a string is treated as a different path, not as an unreadable file.
  put(file, R"({"mcpServers":{"brisvane":{"command":7,"args":[],"env":{}}}})");
  EXPECT_EQ(h.installer.status(row("cursor"), ourEntry), Status::drift("The helper path changed."));
  // The empty env differs as well; arguments are compared before the environment, so they give the
  // reason.
  put(file, R"({"mcpServers":{"brisvane":{"command":"/opt/brisvane/brisvane-mcp","args":["-x"],"env":{}}}})");
  EXPECT_EQ(h.installer.status(row("cursor"), ourEntry), Status::drift("The arguments were edited."));
  // An entry that is not an object counts as none, so the install that follows simply writes ours
  // in its place.
  put(file, R"({"mcpServers":{"brisvane":"a string"}})");
  EXPECT_EQ(h.installer.status(row("cursor"), ourEntry), Status::of(Status::Kind::notInstalled));
  h.installer.install(row("cursor"), ourEntry);
  EXPECT_EQ(h.installer.status(row("cursor"), ourEntry), Status::of(Status::Kind::installed));
  // The entry holds the token: a file others can read is flagged, and installing again makes it
  // private though nothing in it changes.
  ::chmod(file.c_str(), 0644);
  EXPECT_EQ(h.installer.status(row("cursor"), ourEntry),
            Status::drift("Other users can read this config file, which holds the agent's token."));
  // "changed" speaks of the contents: it stays false here even though the mode goes from 0644 to
  // 0600.
  EXPECT_FALSE(h.installer.install(row("cursor"), ourEntry).changed);
  EXPECT_EQ(test::modeOf(file), 0600u);
  EXPECT_EQ(h.installer.status(row("cursor"), ourEntry), Status::of(Status::Kind::installed));
  for (const char* id : {"vscode", "custom"}) {
    EXPECT_EQ(h.installer.status(row(id), ourEntry), Status::of(Status::Kind::snippetOnly));
    EXPECT_EQ(installError([&] { h.installer.install(row(id), ourEntry); }), MCPInstallError::snippetOnly());
  }
  // The input holds quotes, a backslash, a line feed and a tab, and each comes out escaped, which
  // keeps the form on one line.
  EXPECT_EQ(Status::drift("say \"hi\"\\\n\t").textForm(), "drift(\"say \\\"hi\\\"\\\\\\n\\t\")");
}

TEST(MCPInstallerOpencode, WritesAndReadsItsOwnShape) {
  Home h;
  const fs::path file = h.home / ".config/opencode/opencode.json";
  h.installer.install(row("opencode"), ourEntry);
  // Reading back must undo the different shape, in which the variables are stored under
  // "environment" and an "enabled" flag is added.
  EXPECT_EQ(h.installer.currentEntry(row("opencode")), ourEntry);
  EXPECT_NE(contents(file).find("\"environment\" : {"), std::string::npos);
  EXPECT_NE(contents(file).find("\"enabled\" : true"), std::string::npos);
  // The command is an array here, with the program's path first. One element means no arguments,
  // and the absent environment reads as empty.
  put(file, R"({"mcp":{"brisvane":{"command":["/bin/one"]}}})");
  EXPECT_EQ(h.installer.currentEntry(row("opencode")), (MCPServerEntry{"/bin/one", {}, {}}));
}

TEST(MCPInstallerSnippet, GivesTextToPasteForEveryRow) {
  Home h;
  // The apostrophe in the path tests the shell quoting of the command line below.
  const MCPServerEntry quoted = MCPServerEntry::make("/home/o'brien/brisvane-mcp", "bmt_t", std::nullopt);
  const MCPSnippet claude = h.installer.snippet(row("claude-code"), quoted);
  EXPECT_EQ(claude.file, "~/.claude.json");
  // Inside single quotes a shell cannot escape an apostrophe, so the quoted text is closed, an
  // escaped apostrophe added and the quotes opened again: o'brien becomes o'\''brien.
  EXPECT_EQ(claude.cliCommand,
            "claude mcp add-json --scope user brisvane '{\"args\":[],\"command\":\"/home/o'\\''brien/"
            "brisvane-mcp\",\"env\":{\"BRISVANE_MCP_TOKEN\":\"bmt_t\"},\"type\":\"stdio\"}'");
  const MCPSnippet custom = h.installer.snippet(row("custom"), ourEntry);
  EXPECT_EQ(custom.file, "your app's MCP settings");
  EXPECT_EQ(custom.cliCommand, std::nullopt);
  // Text to paste has no line feed at its end, unlike the files that install writes.
  EXPECT_EQ(custom.text, "{\n  \"mcpServers\" : {\n    \"brisvane\" : {\n      \"args\" : [],\n"
                         "      \"command\" : \"/opt/brisvane/brisvane-mcp\",\n      \"env\" : {\n"
                         "        \"BRISVANE_MCP_TOKEN\" : \"bmt_token\"\n      }\n    }\n  }\n}");
  EXPECT_NE(h.installer.snippet(row("vscode"), ourEntry).text.find("\"servers\" : {"), std::string::npos);
  EXPECT_EQ(h.installer.snippet(row("codex"), ourEntry).text, TOMLBlock::block(ourEntry, "brisvane"));
  EXPECT_EQ(h.installer.snippet(row("codex"), ourEntry).note, row("codex").note);
}

TEST(MCPInstallerUpdate, RetriesOnceWhenSomeoneElseWritesMeanwhile) {
  Home h;
  const fs::path file = h.home / "config.json";
  put(file, "old");
  // The result shows which contents the edit was given: "+mine" follows whatever was read, and
  // stands alone if there was no file.
  const auto append = [](const std::optional<std::string>& old) {
    return std::optional<std::string>(old.value_or("") + "+mine");
  };
  // The hook runs after the file was read and before the new contents are put in place. Attempt 0
  // is the first try, so here the second one goes undisturbed.
  h.installer.beforeCommit = [&](int attempt) {
    if (attempt == 0)
      put(file, "theirs");
  };
  EXPECT_TRUE(h.installer.modify(file, append).changed);
  // The edit ran again on the new contents. Committing the first result would have given
  // "old+mine" and lost the other writer's text.
  EXPECT_EQ(contents(file), "theirs+mine");

  // Interferes at each attempt with a different text, so the second try fails as well.
  h.installer.beforeCommit = [&](int attempt) { put(file, "theirs " + std::to_string(attempt)); };
  EXPECT_EQ(installError([&] { h.installer.modify(file, append); }),
            MCPInstallError::io("The file changed while Brisvane was saving it. Nothing was "
                                "written. Try again."));
  // The text from attempt 1 is the last one written, so there was no third attempt, and the other
  // writer's contents stay.
  EXPECT_EQ(contents(file), "theirs 1");

  // A file created, or deleted, between the read and the commit also counts as a change.
  const fs::path fresh = h.home / "fresh.json";
  h.installer.beforeCommit = [&](int attempt) {
    if (attempt == 0)
      put(fresh, "created");
  };
  h.installer.modify(fresh, append);
  // The first read found no file. Without the second attempt, "+mine" would have replaced the text
  // created meanwhile.
  EXPECT_EQ(contents(fresh), "created+mine");
  h.installer.beforeCommit = [&](int attempt) {
    if (attempt == 0)
      fs::remove(fresh);
  };
  h.installer.modify(fresh, append);
  EXPECT_EQ(contents(fresh), "+mine");
}

TEST(MCPInstallerUpdate, KeepsFiveBackupsOfEachFile) {
  Home h;
  const fs::path file = h.home / "config.toml";
  const fs::path neighbour = h.home / "mcp.json";
  put(file, "0");
  put(neighbour, "n");
  // Gives the neighbour one backup of its own, which has to outlast the clearing of the other
  // file's old ones.
  h.installer.modify(neighbour, [](const auto&) { return std::optional<std::string>("n2"); });
  // Six changes back up the contents "0" to "5" in turn. The sixth backup is one over the limit,
  // so the oldest, "0", is dropped.
  for (int i = 1; i <= 6; ++i)
    h.installer.modify(file, [i](const auto&) { return std::optional<std::string>(std::to_string(i)); });
  std::vector<std::string> backups;
  for (const std::string& name : namesIn(h.home))
    if (name.starts_with("config.toml.brisvane-backup-"))
      backups.push_back(contents(h.home / name));
  // The names sort by time, so the sorted listing gives the contents from oldest to newest.
  EXPECT_EQ(backups, (std::vector<std::string>{"1", "2", "3", "4", "5"}));
  const std::vector<std::string> all = namesIn(h.home);
  EXPECT_EQ(std::count_if(all.begin(), all.end(),
                          [](const std::string& n) { return n.starts_with("mcp.json.brisvane-backup-"); }),
            1);

  // Two writes within one second leave one backup for that second: the contents before the second.
  Home same;
  // This clock stands still, so both changes ask for the same backup name.
  same.installer = MCPInstaller(same.home, std::vector<fs::path>{},
                                [] { return zarodido::Date::fromUnixSeconds(1740823200); });
  const fs::path one = same.home / "c.json";
  put(one, "a");
  same.installer.modify(one, [](const auto&) { return std::optional<std::string>("b"); });
  same.installer.modify(one, [](const auto&) { return std::optional<std::string>("c"); });
  std::vector<std::string> names = namesIn(same.home);
  ASSERT_EQ(names.size(), 2u);
  // The backup's name begins with "c.json" and is longer, so it sorts second. It holds "b", as the
  // second backup replaced the one holding "a".
  EXPECT_EQ(contents(same.home / names[1]), "b");
}

TEST(MCPInstallerUpdate, GivesUpWhileAnotherWriterHoldsTheLock) {
  Home h;
  const fs::path file = h.home / "config.json";
  put(file, "{}");
  // An flock lock belongs to the opened file, not to the process, so this one shuts out the
  // installer although both run in the same process.
  const int held = ::open((file.string() + ".brisvane-lock").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  EXPECT_EQ(installError([&] { h.installer.modify(file, [](const auto&) {
              return std::optional<std::string>("x");
            }); }),
            MCPInstallError::io("another program is saving this file; try again"));
  EXPECT_EQ(contents(file), "{}");
  ::close(held);
  // A lock file left behind by a writer that ended is taken over and removed.
  h.installer.modify(file, [](const auto&) { return std::optional<std::string>("x"); });
  // What counts is the lock, not that the file exists: closing the descriptor released the lock
  // while the file stayed behind.
  EXPECT_EQ(contents(file), "x");
  EXPECT_FALSE(fs::exists(file.string() + ".brisvane-lock"));
}

TEST(MCPInstallerUpdate, RacingInstallersInOtherProcessesLoseNothing) {
  Home h;
  const fs::path file = h.home / ".claude.json";
  put(file, R"({"mcpServers":{}})");
  constexpr int writers = 6;
  std::vector<pid_t> children;
  for (int i = 0; i < writers; ++i) {
    // Real processes, because the lock has to work between programs that share no memory.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Each process adds its own server through the guarded update, as the app and the command
      // line do; the lock file and the commit check must keep every one of them.
      MCPInstaller installer(h.home, std::vector<fs::path>{});
      installer.lockOptions.interval = std::chrono::milliseconds(5);
      // 4000 tries 5 ms apart allow roughly 20 seconds of waiting, as a child may have to let the
      // five others go first.
      installer.lockOptions.tries = 4000;
      int status = 0;
      try {
        // May run more than once if the commit check finds a change, so it builds its result from
        // the contents it is handed and keeps nothing between calls.
        installer.modify(file, [i](const std::optional<std::string>& old) {
          json::Value root = json::Value::parse(*old);
          root["mcpServers"]["server" + std::to_string(i)] = json::Value{{"command", "x"}};
          return std::optional<std::string>(root.dump());
        });
      } catch (const std::exception&) {
        // The exit status carries a failure to the parent. Leaving through _exit keeps the child
        // from going on with the remaining tests or destroying its copy of Home.
        status = 1;
      }
      ::_exit(status);
    }
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const json::Value root = json::Value::parse(contents(file));
  // An overwritten update would leave fewer than six servers, even if each child reported success.
  EXPECT_EQ(root["mcpServers"].size(), static_cast<std::size_t>(writers));
  EXPECT_FALSE(fs::exists(file.string() + ".brisvane-lock"));
}

TEST(MCPHelperLocator, PrefersAnExecutableCandidate) {
  TempDir temp;
  const fs::path bundle = temp / "Brisvane";
  // Neither candidate exists yet, so the path inside the bundle is returned as the fallback.
  EXPECT_EQ(MCPHelperLocator::path(bundle, std::nullopt),
            (bundle / "Contents/Helpers/brisvane-mcp").string());
  // Mode 0755 makes this one executable. It lies in the same folder as the program path passed
  // below, and is now preferred to the bundle's missing helper.
  put(temp / "bin" / "brisvane-mcp", "#!/bin/sh\n", 0755);
  EXPECT_EQ(MCPHelperLocator::path(bundle, temp / "bin" / "Brisvane"),
            (temp / "bin" / "brisvane-mcp").string());
}

} // namespace
} // namespace mcpkit
