#pragma once

// Windows the main window's views open that other areas own or that the shell makes: the settings
// window (on a pane: "Accounts", "Workflows"), the "Add Account" window, and the number of
// workflows that wait for the user's approval. Absent functions: nothing opens, no workflow waits.
// Main thread only.

#include <functional>
#include <optional>
#include <string>

class QWidget;

namespace brisvane {

struct WindowHooks {
  std::function<void()> openSettings;
  std::function<void()> openAddAccount;
  std::function<int()> pendingWorkflows;
  /// Builds the Agent access screen under `parent` (its owner holds the agent-access runtime);
  /// absent: the screen shows a placeholder.
  std::function<QWidget*(QWidget* parent)> makeAgentAccess;
  static WindowHooks& shared();
};

} // namespace brisvane
