/*
 * Carries workflow tool calls from connection threads to the workflows model and brings the
 * replies back. MCPWorkflowAdapter blocks the calling thread while MCPMainThread runs the call on
 * the GUI thread. There ModelAgentWorkflows converts the author and result types and asks the
 * WorkflowsModel. Both classes hold their target weakly, and a call that finds it gone is answered
 * with the same `unavailableJSON` error.
 */
#include "AgentAccess/WorkflowToolAdapter.h"

#include "AgentAccess/MCPMainThread.h"
#include "Workflows/WorkflowsModel.h"

namespace brisvane {

MCPWorkflowAdapter::MCPWorkflowAdapter(AgentWorkflows* workflows) : workflows_(workflows) {}

mcpkit::WorkflowToolResult MCPWorkflowAdapter::handle(const std::string& tool, const std::string& arguments,
                                                      const mcpkit::WorkflowAuthor& author) {
  const mcpkit::WorkflowToolResult unavailable{true, unavailableJSON};
  // The queued call captures copies of this pointer and of the arguments, not `this` or
  // references, because it may still be waiting after handle() has given up and returned.
  QPointer<AgentWorkflows> workflows = workflows_;
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return unavailable;
  try {
    return MCPMainThread(app).call<mcpkit::WorkflowToolResult>(
        [workflows, tool, arguments, author, unavailable](const MCPMainReply<mcpkit::WorkflowToolResult>& reply) {
          // Checked here, on the GUI thread, because the model may have been destroyed while the
          // call was queued.
          if (!workflows) return reply.deliver(unavailable);
          // The answer may come after this lambda has returned, so the callback keeps its own copy
          // of `reply`.
          workflows->answerAgentTool(tool, arguments, author,
                                     [reply](mcpkit::WorkflowToolResult result) { reply.deliver(std::move(result)); });
        });
  } catch (const std::exception&) {
    // The agent went away while the call waited, or the app is quitting.
    return unavailable;
  }
}

ModelAgentWorkflows::ModelAgentWorkflows(WorkflowsModel& model, QObject* parent) : AgentWorkflows(parent), model_(&model) {}

mcpkit::WorkflowToolResult ModelAgentWorkflows::handleAgentTool(const std::string& tool, const std::string& arguments,
                                                                const mcpkit::WorkflowAuthor& author) {
  if (!model_) return {true, MCPWorkflowAdapter::unavailableJSON};
  // The two libraries declare separate author and result types, so the fields are copied across
  // one by one.
  const zarodido::WorkflowToolResult result =
      model_->handleAgentTool(tool, arguments, zarodido::WorkflowAuthor{author.harnessID, author.harnessName});
  return {result.isError, result.json};
}

void ModelAgentWorkflows::answerAgentTool(const std::string& tool, const std::string& arguments,
                                          const mcpkit::WorkflowAuthor& author,
                                          std::function<void(mcpkit::WorkflowToolResult)> done) {
  if (!model_) return done({true, MCPWorkflowAdapter::unavailableJSON});
  model_->answerAgentTool(tool, arguments, zarodido::WorkflowAuthor{author.harnessID, author.harnessName},
                          [done](std::optional<zarodido::WorkflowToolResult> result) {
                            if (!result) return done({true, MCPWorkflowAdapter::unavailableJSON});
                            done({result->isError, result->json});
                          });
}

void ModelAgentWorkflows::syncAccess(const std::set<std::string>& allowed, const std::set<std::string>& tools) {
  if (model_) model_->syncAccess(allowed, tools);
}

bool ModelAgentWorkflows::addLabel(const std::string& label, int64_t emailID) {
  if (!model_) return false;
  model_->addLabel(label, emailID);
  model_->save();
  return true;
}

mcpkit::MCPTools MCPWorkflowAdapter::catalog() { return mcpkit::MCPTools::standard(); }

} // namespace brisvane
