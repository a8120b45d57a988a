#pragma once

// Windows the main window's views open that other areas own or that the shell makes: the settings
// window (on a pane: "Accounts", "Workflows"), the "Add Account" window, and the number of
// workflows that wait for the user's approval. Absent functions: nothing opens, no workflow waits.
// Main thread only.

#include <functional>
#include <optional>
#include <string>

namespace brisvane {

struct WindowHooks {
  std::function<void()> openSettings;
  std::function<void()> openAddAccount;
  std::function<int()> pendingWorkflows;
  static WindowHooks& shared();
};

} // namespace brisvane
