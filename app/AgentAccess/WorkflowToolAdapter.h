#pragma once

// The workflow tools of agent access, handed to the app's workflows model. The tool service calls
// the adapter from its connection threads; the adapter passes each call, its argument bytes
// untouched, to the model on the GUI thread and returns the model's reply unchanged.

#include "MCPKit/MCPTools.h"
#include "MCPKit/MCPWorkflowHandling.h"

#include <QPointer>
#include <QObject>

#include <cstdint>
#include <functional>
#include <set>
#include <string>

namespace brisvane {

class WorkflowsModel;

/// What agent access needs of the app's workflows model. GUI thread only.
class AgentWorkflows : public QObject {
public:
  using QObject::QObject;
  /// Runs one workflow tool for the agent client: an error result {"error":"This app is not
  /// allowed to use your mail.","problems":[]} when the client is not allowed to run workflows,
  /// else the workflow tool handler's reply. Never fails.
  virtual mcpkit::WorkflowToolResult handleAgentTool(const std::string& tool, const std::string& arguments,
                                                     const mcpkit::WorkflowAuthor& author) = 0;
  /// The same, answered through `done` on the GUI thread, maybe later (a preview reads stored
  /// message text first). Every call is answered exactly once.
  virtual void answerAgentTool(const std::string& tool, const std::string& arguments,
                               const mcpkit::WorkflowAuthor& author,
                               std::function<void(mcpkit::WorkflowToolResult)> done) {
    done(handleAgentTool(tool, arguments, author));
  }
  /// The agent clients allowed to run workflows and the granted permission names.
  virtual void syncAccess(const std::set<std::string>& allowed, const std::set<std::string>& tools) = 0;
  /// Keeps a label an agent put on a message row (the rows show it); false when it cannot be kept.
  virtual bool addLabel(const std::string&, int64_t) { return false; }
};

/// The app's workflows model as agent access sees it: the agent library's author and result
/// types on one side, the workflow model's on the other; the argument bytes and the reply pass
/// through unchanged. Holds the model weakly: once it is gone every call gets the adapter's
/// "not available" reply and labels cannot be kept. GUI thread only.
class ModelAgentWorkflows final : public AgentWorkflows {
public:
  explicit ModelAgentWorkflows(WorkflowsModel& model, QObject* parent = nullptr);
  mcpkit::WorkflowToolResult handleAgentTool(const std::string& tool, const std::string& arguments,
                                             const mcpkit::WorkflowAuthor& author) override;
  void answerAgentTool(const std::string& tool, const std::string& arguments, const mcpkit::WorkflowAuthor& author,
                       std::function<void(mcpkit::WorkflowToolResult)> done) override;
  void syncAccess(const std::set<std::string>& allowed, const std::set<std::string>& tools) override;
  /// Adds the label and writes the workflows file at once.
  bool addLabel(const std::string& label, int64_t emailID) override;

private:
  QPointer<WorkflowsModel> model_;
};

class MCPWorkflowAdapter final : public mcpkit::MCPWorkflowHandling {
public:
  /// The text an agent gets when no workflows model can take the call (none was attached, or the
  /// app is quitting, or the agent went away while the call waited for the GUI thread).
  static constexpr const char* unavailableJSON = R"({"error":"Workflows are not available right now.","problems":[]})";

  /// The model may be absent (the app has none yet) or go away; calls then get unavailableJSON.
  explicit MCPWorkflowAdapter(AgentWorkflows* workflows);

  /// Any thread but the GUI thread; blocks until the model answered (the GUI thread does not wait
  /// meanwhile). Never fails.
  mcpkit::WorkflowToolResult handle(const std::string& tool, const std::string& arguments,
                                    const mcpkit::WorkflowAuthor& author) override;

  /// The tool catalog with the six workflow tools after the mail tools.
  static mcpkit::MCPTools catalog();

private:
  QPointer<AgentWorkflows> workflows_;
};

} // namespace brisvane
