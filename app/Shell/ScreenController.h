#pragma once

// Which of the main window's screens show and what the window is asked to open: the contacts and
// tickets screens (and the Agent access screen) in the reader's place, the reader in front of the list in the narrow layout,
// the settings window on a tab, the workflows pane. Part of AppStore; its actions are the only
// writers of showContacts, showTickets, showAgentAccess, readerInFront, settingsTabRequest and
// showWorkflowsRequest. Main thread only.

#include <optional>
#include <string>

namespace brisvane {

class AppStore;

class ScreenController {
public:
  explicit ScreenController(AppStore& store) : store_(store) {}

  void showContacts();
  void showTickets();
  void showAgentAccess();
  /// Leaves the contacts and tickets screens.
  void closeScreens();
  void setReaderInFront(bool inFront);
  /// Asks the settings window to open on `tab` ("Accounts", "Workflows", ...) and opens it.
  void openSettings(const std::string& tab);
  /// The settings window took its request.
  void settingsRequestTaken();
  /// Asks the agent-access pane to show the workflows (or takes the request back).
  void setShowWorkflows(bool show);

private:
  AppStore& store_;
};

} // namespace brisvane
