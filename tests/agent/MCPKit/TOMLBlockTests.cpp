#include "MCPKit/TOMLBlock.h"

#include <gtest/gtest.h>

namespace mcpkit {
namespace {

const MCPServerEntry tomlEntry{"/opt/brisvane/brisvane-mcp",
                           {},
                           {{"BRISVANE_SOCKET", "/run/b.sock"}, {"BRISVANE_MCP_TOKEN", "bmt_t"}}};

const std::string ourBlock = "[mcp_servers.brisvane]\n"
                             "command = \"/opt/brisvane/brisvane-mcp\"\n"
                             "args = []\n"
                             "\n"
                             "[mcp_servers.brisvane.env]\n"
                             "BRISVANE_MCP_TOKEN = \"bmt_t\"\n"
                             "BRISVANE_SOCKET = \"/run/b.sock\"\n";

TEST(TOMLBlock, WritesTheBlockAndInstallsItAtTheEnd) {
  EXPECT_EQ(TOMLBlock::block(tomlEntry, "brisvane"), ourBlock);
  EXPECT_EQ(TOMLBlock::block({"c", {"-v", "a\"b"}, {}}, "brisvane"),
            "[mcp_servers.brisvane]\ncommand = \"c\"\nargs = [\"-v\", \"a\\\"b\"]\n");
  EXPECT_EQ(TOMLBlock::installing(tomlEntry, "brisvane", ""), ourBlock);
  EXPECT_EQ(TOMLBlock::installing(tomlEntry, "brisvane", "model = \"o3\""),
            "model = \"o3\"\n\n" + ourBlock);
  const std::string middle = "model = \"o3\"\n\n" + ourBlock +
                             "\n[mcp_servers.other]\ncommand = \"x\"\n# keep me\n";
  const std::string installed = TOMLBlock::installing(tomlEntry, "brisvane", middle);
  EXPECT_EQ(installed, "model = \"o3\"\n\n[mcp_servers.other]\ncommand = \"x\"\n# keep me\n\n" +
                           ourBlock);
  EXPECT_EQ(TOMLBlock::installing(tomlEntry, "brisvane", installed), installed);
}

TEST(TOMLBlock, RemovesOnlyOurTables) {
  EXPECT_EQ(TOMLBlock::removing("brisvane", "a = 1\n\n\n"), "a = 1\n");
  const std::string text =
      "[ mcp_servers.brisvane ]\ncommand = \"x\"\n"
      "[mcp_servers.\"brisvane\".env]\nT = \"1\"\n"
      "[mcp_servers.Brisvane]\ncommand = \"case\"\n"
      "[[mcp_servers.brisvane]]\nkept = true\n"
      "[mcp_servers.brisvane.tools]\nkept = 2\n";
  EXPECT_EQ(TOMLBlock::removing("brisvane", text),
            "[mcp_servers.Brisvane]\ncommand = \"case\"\n"
            "[[mcp_servers.brisvane]]\nkept = true\n"
            "[mcp_servers.brisvane.tools]\nkept = 2\n");
}

TEST(TOMLBlock, ParsesWhatItWroteAndToleratesWhatUsersWrite) {
  EXPECT_EQ(TOMLBlock::parse(ourBlock, "brisvane"), tomlEntry);
  const MCPServerEntry odd{"", {}, {{"V", "quote\" back\\slash"}}};
  EXPECT_EQ(TOMLBlock::parse(TOMLBlock::block(odd, "brisvane"), "brisvane"), odd);
  struct Case {
    std::string text;
    std::optional<MCPServerEntry> tomlEntry;
  };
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
