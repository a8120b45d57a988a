/*
 * Checks the tool catalog: lookup by name, the permission behind a tool, and the JSON listing
 * built from a tool's spec. The lookup test works on the catalog from the shared test support,
 * which includes workflow tools; the listing test walks the static core list and then asks a
 * default catalog for single tools. The tests share no state, so their order doesn't matter.
 */
#include "MCPKit/MCPTools.h"
#include "MCPKitTestSupport.h"

#include <gtest/gtest.h>

namespace mcpkit {
namespace {

TEST(MCPTools, LooksToolsUpByExactName) {
  const MCPTools tools = test::testTools();
  ASSERT_NE(tools.spec("read_attachment"), nullptr);
  EXPECT_EQ(tools.spec("read_attachment")->permission, "read_message");
  ASSERT_NE(tools.spec("create_workflow"), nullptr);
  EXPECT_EQ(tools.spec("create_workflow")->permission, "manage_workflows");
  EXPECT_EQ(tools.spec("create_workflow")->title, "Create Workflow");
  // A near miss is not found: "list_workflow", or "Read_Message" in another letter case, gives
  // null, the answer for an unknown name.
  EXPECT_EQ(tools.spec("list_workflow"), nullptr);
  EXPECT_EQ(tools.spec("Read_Message"), nullptr);
  EXPECT_EQ(tools.all().size(), 15u);
  EXPECT_TRUE(tools.workflowNames().contains("preview_workflow"));
  EXPECT_FALSE(tools.workflowNames().contains("read_message"));
}

TEST(MCPTools, HasNinePermissionsAndAllButSendingOnByDefault) {
  EXPECT_EQ(MCPTools::permissionIDs(),
            (std::vector<std::string>{"list_accounts", "list_folders", "search_messages",
                                      "read_message", "mark_read", "create_draft", "apply_label",
                                      "send_message", "manage_workflows"}));
  EXPECT_TRUE(MCPTools::defaultEnabledPermissions().contains("manage_workflows"));
  EXPECT_FALSE(MCPTools::defaultEnabledPermissions().contains("send_message"));
  // The exact list above has nine ids, so eight here with "send_message" absent leaves just that
  // one off.
  EXPECT_EQ(MCPTools::defaultEnabledPermissions().size(), 8u);
}

TEST(MCPToolSpec, ListsTitleSchemaAndAnnotations) {
  for (const MCPToolSpec& spec : MCPTools::core()) {
    const json::Value listing = spec.listing();
    EXPECT_EQ(listing["inputSchema"]["type"], "object") << spec.name;
    EXPECT_EQ(listing["inputSchema"]["additionalProperties"], false) << spec.name;
    EXPECT_EQ(listing["annotations"]["readOnlyHint"], !spec.writes) << spec.name;
    EXPECT_EQ(listing["annotations"]["destructiveHint"], false);
    EXPECT_EQ(listing["annotations"]["openWorldHint"], false);
    EXPECT_FALSE(listing.contains("permission"));
  }
  EXPECT_EQ(MCPTools().spec("mark_read")->listing()["annotations"]["readOnlyHint"], false);
  EXPECT_EQ(MCPTools().spec("read_attachment")->listing()["annotations"]["readOnlyHint"], true);
  EXPECT_EQ(MCPTools().spec("create_draft")->listing()["inputSchema"]["required"],
            json::Value::array({"account", "to", "subject", "body"}));
  // A schema text that doesn't parse must not break the listing: it falls back to the bare
  // {"type": "object"}, without "additionalProperties".
  const MCPToolSpec broken{"x", "X", "d", "{not json", "p", false};
  EXPECT_EQ(broken.listing()["inputSchema"], (json::Value{{"type", "object"}}));
}

} // namespace
} // namespace mcpkit
