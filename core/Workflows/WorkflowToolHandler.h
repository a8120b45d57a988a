#pragma once

#include "Workflows/WorkflowCaller.h"
#include "Workflows/WorkflowDecodeError.h"
#include "Workflows/WorkflowPreview.h"
#include "Workflows/WorkflowRegistry.h"
#include "Workflows/WorkflowSpec.h"

#include <functional>
#include <string>
#include <string_view>

namespace zarodido {

/// Runs one call of a workflow tool for one agent client against the registry it is handed, and
/// answers with one JSON reply record (compact, keys sorted, "/" not escaped). An agent only sees
/// and changes workflows of its own harnessID; every workflow it creates or changes waits for the
/// user's approval; it owns at most maxWorkflowsPerHarness. Stateless.
struct WorkflowToolHandler {
  WorkflowToolHandler() = delete;

  /// The dry run preview_workflow uses (the app's runs the engine's preview without AI).
  using Preview = std::function<WorkflowPreview(const WorkflowSpec&)>;

  /// Never throws: every failure is a reply with isError set and {"error", "problems"}. Empty
  /// arguments count as "{}"; only the tool named is decoded. Changes the registry only in
  /// create, update (with a changed definition), pause and delete, and never in a failing call.
  /// Accounts in a definition may be given by key or by the address the agent tools show (stored
  /// as keys). preview_workflow leaves out mail of accounts excluded from agent access and gives
  /// message samples (id, sender, subject, date) only to an agent that may read mail
  /// (read_message granted); others get the count alone.
  static WorkflowToolResult handle(std::string_view tool, std::string_view arguments,
                                   const WorkflowCaller& caller, WorkflowRegistry& registry,
                                   const Preview& preview);

  /// One line of text for a reading error, for the agent: "Wrong type at <path>: ...",
  /// "Missing \"<key>\" at <path or top level>.", or the description (after "<path>: ").
  static std::string describe(const WorkflowDecodeError& error);

  /// The message handle agents use for a message id (the form read_message accepts): "msg_" and
  /// the id, unless the id already is a handle.
  static std::string messageHandle(const std::string& id);
};

} // namespace zarodido
