#pragma once

// The catalog of tools agents can be offered: nine mail tools written out here, then the six
// workflow tools, which belong to the workflow model (standard() takes them from it, for the app
// and the helper alike; tests may hand in others). Every tool is guarded by one permission id;
// several tools may share one.

#include "MCPKit/MCPToolSpec.h"

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace mcpkit {

class MCPTools {
public:
  static constexpr std::string_view listAccounts = "list_accounts";
  static constexpr std::string_view listFolders = "list_folders";
  static constexpr std::string_view searchMessages = "search_messages";
  static constexpr std::string_view readMessage = "read_message";
  static constexpr std::string_view readAttachment = "read_attachment";
  static constexpr std::string_view markRead = "mark_read";
  static constexpr std::string_view createDraft = "create_draft";
  static constexpr std::string_view applyLabel = "apply_label";
  static constexpr std::string_view sendMessage = "send_message";
  /// The one permission of every workflow tool.
  static constexpr std::string_view manageWorkflows = "manage_workflows";

  /// The catalog agents are offered, on both sides: the nine mail tools and the workflow model's
  /// six workflow tools (fifteen). Built once; safe from any thread.
  static const MCPTools& standard();

  /// A catalog without workflow tools.
  MCPTools();
  /// A catalog whose workflow tools are `workflow`, in that order (made with workflowSpec).
  explicit MCPTools(std::vector<MCPToolSpec> workflow);

  /// The workflow tool of the workflow model's descriptor: its name, description, schema and write
  /// flag; the title is the name with "_" as spaces, each word capitalised ("create_workflow" gives
  /// "Create Workflow"); the permission is manageWorkflows.
  static MCPToolSpec workflowSpec(std::string name, std::string description,
                                  std::string inputSchema, bool writes);

  /// The nine mail tools, in catalog order. Built once; safe from any thread.
  static const std::vector<MCPToolSpec>& core();
  const std::vector<MCPToolSpec>& workflow() const { return workflow_; }
  /// core() followed by workflow().
  std::vector<MCPToolSpec> all() const;
  /// The first tool of all() with exactly this name; null when there is none. The pointer lives as
  /// long as this catalog.
  const MCPToolSpec* spec(std::string_view name) const;
  /// The names of the workflow tools.
  const std::set<std::string, std::less<>>& workflowNames() const { return workflowNames_; }
  /// The listing of a tool of this catalog (MCPToolSpec::listing), made once when the catalog is
  /// built; a spec of another catalog is listed afresh.
  json::Value listing(const MCPToolSpec& spec) const;
  /// JSON::data of listing(spec), kept with it.
  std::string listingText(const MCPToolSpec& spec) const;

  /// The distinct permissions of the mail tools in catalog order, then manageWorkflows (nine).
  static const std::vector<std::string>& permissionIDs();
  /// Every permission id except "send_message".
  static const std::set<std::string>& defaultEnabledPermissions();

private:
  struct Listings;

  std::vector<MCPToolSpec> workflow_;
  std::set<std::string, std::less<>> workflowNames_;
  std::shared_ptr<const Listings> listings_;
};

} // namespace mcpkit
