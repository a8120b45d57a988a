/*
 * Checks the code that adds, removes and reads one server's tables inside a TOML text whose other
 * lines belong to the user. The functions take the whole text and return a new text or an entry,
 * so the tests compare complete strings and feed the output of one function to another. One shared
 * entry and the exact block it must produce underlie most expectations. Text that cannot be
 * followed must raise TOMLUnreadable with a line number instead of being edited on a guess.
 */
#include "MCPKit/TOMLBlock.h"

#include <gtest/gtest.h>

#include <functional>

namespace mcpkit {
namespace {

const MCPServerEntry tomlEntry{"/opt/brisvane/brisvane-mcp",
                           {},
                           {{"BRISVANE_SOCKET", "/run/b.sock"}, {"BRISVANE_MCP_TOKEN", "bmt_t"}}};

// Most expectations are built from this string, so a change in the writer's layout has to be
// repeated here. The variables are expected in name order, not in the order the entry lists them,
// and args is written even when it is empty.
const std::string ourBlock = "[mcp_servers.brisvane]\n"
                             "command = \"/opt/brisvane/brisvane-mcp\"\n"
                             "args = []\n"
                             "\n"
                             "[mcp_servers.brisvane.env]\n"
                             "BRISVANE_MCP_TOKEN = \"bmt_t\"\n"
                             "BRISVANE_SOCKET = \"/run/b.sock\"\n";

TEST(TOMLBlock, WritesTheBlockAndInstallsItAtTheEnd) {
  EXPECT_EQ(TOMLBlock::block(tomlEntry, "brisvane"), ourBlock);
  // With no variables the env table is left out altogether, and a quote inside an argument is
  // escaped.
  EXPECT_EQ(TOMLBlock::block({"c", {"-v", "a\"b"}, {}}, "brisvane"),
            "[mcp_servers.brisvane]\ncommand = \"c\"\nargs = [\"-v\", \"a\\\"b\"]\n");
  EXPECT_EQ(TOMLBlock::installing(tomlEntry, "brisvane", ""), ourBlock);
  // The text lacks a final line feed, so one is added before the blank line that sets the block
  // apart.
  EXPECT_EQ(TOMLBlock::installing(tomlEntry, "brisvane", "model = \"o3\""),
            "model = \"o3\"\n\n" + ourBlock);
  // A block that sits between foreign tables is taken out and written again at the end, while the
  // user's comment stays with its table.
  const std::string middle = "model = \"o3\"\n\n" + ourBlock +
                             "\n[mcp_servers.other]\ncommand = \"x\"\n# keep me\n";
  const std::string installed = TOMLBlock::installing(tomlEntry, "brisvane", middle);
  EXPECT_EQ(installed, "model = \"o3\"\n\n[mcp_servers.other]\ncommand = \"x\"\n# keep me\n\n" +
                           ourBlock);
  // Installing a second time must change nothing, or repeated runs would pile up blocks or blank
  // lines.
  EXPECT_EQ(TOMLBlock::installing(tomlEntry, "brisvane", installed), installed);
}

TEST(TOMLBlock, RemovesOnlyOurTables) {
  EXPECT_EQ(TOMLBlock::removing("brisvane", "a = 1\n\n\n"), "a = 1\n");
  // Names are compared as parsed keys: blanks inside the brackets or quotes around a part still
  // make the table ours, while a capital letter makes it someone else's. Only the server's table
  // and its env table go, so the tools sub-table stays.
  const std::string text =
      "[ mcp_servers.brisvane ]\ncommand = \"x\"\n"
      "[mcp_servers.\"brisvane\".env]\nT = \"1\"\n"
      "[mcp_servers.Brisvane]\ncommand = \"case\"\n"
      "[[mcp_servers.other]]\nkept = true\n"
      "[mcp_servers.brisvane.tools]\nkept = 2\n";
  EXPECT_EQ(TOMLBlock::removing("brisvane", text),
            "[mcp_servers.Brisvane]\ncommand = \"case\"\n"
            "[[mcp_servers.other]]\nkept = true\n"
            "[mcp_servers.brisvane.tools]\nkept = 2\n");
}

// Lines that look like headers but sit inside a string, an array or a comment: installing keeps
// every foreign line byte for byte and drops every line of our table, so the file stays TOML.
TEST(TOMLBlock, KnowsStringsArraysAndCommentsWhenItLooksForHeaders) {
  struct Case {
    std::string name;
    std::string foreign;
    std::string ours;
  };
  // Follows the tricky value in several cases, to show that reading picks up again where that
  // value ends.
  const std::string tail = "model = \"o3\"\n";
  // In the case with escaped quotes, the backslash uses up the first of three quotes and leaves
  // two, too few to close the string. Of the five at the end, two are content and three close it.
  const std::vector<Case> cases = {
      {"our header in a multi-line basic string",
       "prompt = \"\"\"\n[mcp_servers.brisvane]\ncommand = \"evil\"\n\"\"\"\n" + tail, ""},
      {"our header in a multi-line literal string",
       "prompt = '''\n[mcp_servers.brisvane]\n'''\n" + tail, ""},
      {"escaped quotes and a closing run of five",
       "p = \"\"\"a \\\"\"\"\n[mcp_servers.brisvane]\n\"\"\"\"\"\n" + tail, ""},
      {"a foreign header-like line in a multi-line string of ours", tail,
       "[mcp_servers.brisvane]\nnote = \"\"\"\n[other]\nx = 1\n\"\"\"\ncommand = \"x\"\n"},
      {"a nested array line in a multi-line array of ours", tail,
       "[mcp_servers.brisvane]\nargs = [\n  [\"a\"],\n  \"b\", # [x]\n]\ncommand = \"x\"\n"},
      {"a quoted key with a bracket and a comment naming our header",
       "[\"a]b\"] # [mcp_servers.brisvane]\nk = 1\n" + tail, ""},
      {"a foreign server of mcp_servers given as an inline table",
       "[mcp_servers]\nother = { command = \"x\", args = [\"[mcp_servers.brisvane]\"] }\n", ""},
      {"carriage returns at line ends", "a = [\r\n  1,\r\n]\r\n" + tail, ""},
      {"a date with a space and a sub-table of ours", "when = 1979-05-27 07:32:00Z\n",
       "[mcp_servers.brisvane]\ncommand = \"x\"\n"},
  };
  for (const Case& c : cases) {
    const std::string installed = TOMLBlock::installing(tomlEntry, "brisvane", c.foreign + c.ours);
    // Nothing of ours may survive from the input, and the single line feed added after foreign is
    // the blank line before the new block.
    EXPECT_EQ(installed, c.foreign + "\n" + ourBlock) << c.name;
    EXPECT_EQ(TOMLBlock::parse(installed, "brisvane"), tomlEntry) << c.name;
  }
  // Keys inside a multi-line string of the env table are no variables.
  EXPECT_EQ(TOMLBlock::parse("[mcp_servers.brisvane.env]\nNOTE = \"\"\"\n"
                             "BRISVANE_MCP_TOKEN = \"forged\"\n\"\"\"\n",
                             "brisvane"),
            (MCPServerEntry{"", {}, {{"NOTE", "\""}}}));
}

// What it cannot read exactly, or where our block would define the table a second time, it
// refuses to edit or read, naming the line where reading stopped (or the open value began).
TEST(TOMLBlock, RefusesTextItCannotFollowExactly) {
  const std::vector<std::pair<std::string, std::size_t>> cases = {
      {"a = \"\"\"\n[mcp_servers.brisvane]\ncommand = \"x\"\n", 1},
      {"a = '''\n[mcp_servers.brisvane]\n", 1},
      {"a = \"\"\"x\"\"\"\"\"\"\n", 1},
      {"a = [\n  1,\n[mcp_servers.brisvane]\n", 1},
      {"a = \"open\n[mcp_servers.brisvane]\n", 1},
      {"a = { b = 1\n", 1},
      {"a = 1 2\n", 1},
      {"a = \"x\\q\"\n", 1},
      {"= 1\n", 1},
      {"[mcp_servers.brisvane\ncommand = \"x\"\n", 1},
      {"[table] junk\n", 1},
      {"x = 1\n[mcp_servers . brisvane]\ncommand = \"x\"\n", 2},
      {"['mcp_servers'.brisvane.env]\nT = \"1\"\n", 1},
      {"[[mcp_servers.brisvane]]\nkept = true\n", 1},
      {"[[mcp_servers]]\nname = \"x\"\n", 1},
      {"mcp_servers.brisvane.command = \"x\"\n", 1},
      {"[mcp_servers]\nbrisvane = { command = \"x\" }\n", 2},
      {"mcp_servers = {}\n", 1},
      {"a = " + std::string(70, '[') + std::string(70, ']'), 1},
  };
  for (const auto& [text, line] : cases) {
    // All three operations must stop at the same line, so that no text can be read by one and
    // refused by another.
    for (const auto& read : std::vector<std::function<void()>>{
             [&] { (void)TOMLBlock::installing(tomlEntry, "brisvane", text); },
             [&] { (void)TOMLBlock::removing("brisvane", text); },
             [&] { (void)TOMLBlock::parse(text, "brisvane"); }}) {
      try {
        read();
        // Reached only when nothing was thrown; it records the failure and lets the remaining
        // cases run.
        ADD_FAILURE() << "read: " << text;
      } catch (const TOMLUnreadable& error) {
        EXPECT_EQ(error.line(), line) << text << ": " << error.what();
      }
    }
  }
}

// Keys of many parts and texts of many lines are read whole (only a key's first parts are kept):
// a long header elsewhere stays, a long key on our path is still refused where it stands.
TEST(TOMLBlock, KeysOfManyPartsAndTextsOfManyLines) {
  std::string parts;
  for (int i = 0; i < 20'000; ++i)
    parts += "a.";
  // The b completes the dot left by the loop, which gives a valid header of 20,001 parts.
  const std::string other = "[" + parts + "b]\nx = 1\n";
  const std::string blanks(100'000, '\n');
  // (Compared without printing: a failure would print megabytes.)
  EXPECT_TRUE(TOMLBlock::removing("brisvane", blanks + other + "\n" + ourBlock + blanks) ==
              blanks + other);
  EXPECT_EQ(TOMLBlock::parse(other + blanks + ourBlock, "brisvane"), tomlEntry);
  try {
    (void)TOMLBlock::removing("brisvane", blanks + "mcp_servers.brisvane." + parts + "b = 1\n");
    ADD_FAILURE() << "a long key on our path was not refused";
  } catch (const TOMLUnreadable& error) {
    EXPECT_EQ(error.line(), blanks.size() + 1) << error.what();
  }
}

TEST(TOMLBlock, ParsesWhatItWroteAndToleratesWhatUsersWrite) {
  EXPECT_EQ(TOMLBlock::parse(ourBlock, "brisvane"), tomlEntry);
  // A quote and a backslash must come back unchanged after being escaped and read again.
  const MCPServerEntry odd{"", {}, {{"V", "quote\" back\\slash"}}};
  EXPECT_EQ(TOMLBlock::parse(TOMLBlock::block(odd, "brisvane"), "brisvane"), odd);
  struct Case {
    std::string text;
    std::optional<MCPServerEntry> tomlEntry;
  };
  // No value means that neither our table nor its env table was found, while an entry with empty
  // fields means that one was. A form the reader does not take, such as a literal string or an
  // args array over several lines, leaves its field empty without an error. In the mixed array the
  // number is skipped and both strings are kept.
  const std::vector<Case> cases = {
      {"model = 1\n", std::nullopt},
      {"[mcp_servers.brisvane]\n", MCPServerEntry{"", {}, {}}},
      {"[mcp_servers.brisvane]\nargs = [\"a\"] # note\n", MCPServerEntry{"", {}, {}}},
      {"[mcp_servers.brisvane]\nargs = [\n  \"a\"\n]\n", MCPServerEntry{"", {}, {}}},
      {"[mcp_servers.brisvane]\ncommand = 'literal'\n", MCPServerEntry{"", {}, {}}},
      {"[mcp_servers.brisvane]\ncommand = \"c\" # trailing\nargs = [\"a\", 1, \"b\\\"c\"]\n",
       MCPServerEntry{"c", {"a", "b\"c"}, {}}},
      {"[mcp_servers.brisvane.env]\nT = \"1\"\nN = 2\n", MCPServerEntry{"", {}, {{"T", "1"}}}},
      {"[mcp_servers.brisvane.tools]\ncommand = \"no\"\n", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TOMLBlock::parse(c.text, "brisvane"), c.tomlEntry) << c.text;
  EXPECT_EQ(TOMLBlock::quote("t\tn\nr\rq\"b\\\x01"), "\"t\\tn\\nr\\rq\\\"b\\\\\\u0001\"");
}

} // namespace
} // namespace mcpkit
