// The catalog both sides list: the helper while the app cannot be reached, the app's tool service
// always. The workflow tools come from the workflow model, which defines them once.

#include "MCPKit/MCPTools.h"

#include "Workflows/WorkflowTools.h"

namespace mcpkit {

const MCPTools& MCPTools::standard() {
  static const MCPTools catalog = [] {
    std::vector<MCPToolSpec> workflow;
    for (const zarodido::WorkflowToolDescriptor& tool : zarodido::WorkflowTools::all())
      workflow.push_back(workflowSpec(tool.name, tool.description, tool.inputSchema, tool.writes));
    return MCPTools(std::move(workflow));
  }();
  return catalog;
}

} // namespace mcpkit
