/*
 * Switches screens by setting flags in the app state that the window can follow. The contacts,
 * tickets and agent access flags exclude each other: each show method clears the other two in the
 * same edit, so a new screen needs its flag added to all of them and to closeScreens.
 */
#include "Shell/ScreenController.h"

#include "Shell/WindowHooks.h"
#include "Shell/AppStore.h"

namespace brisvane {

void ScreenController::showContacts() {
  StateEdit edit = store_.edit();
  edit.set<&AppState::showTickets>(false);
  edit.set<&AppState::showAgentAccess>(false);
  edit.set<&AppState::showContacts>(true);
}

void ScreenController::showTickets() {
  StateEdit edit = store_.edit();
  edit.set<&AppState::showContacts>(false);
  edit.set<&AppState::showAgentAccess>(false);
  edit.set<&AppState::showTickets>(true);
}

void ScreenController::showAgentAccess() {
  StateEdit edit = store_.edit();
  edit.set<&AppState::showContacts>(false);
  edit.set<&AppState::showTickets>(false);
  edit.set<&AppState::showAgentAccess>(true);
}

void ScreenController::closeScreens() {
  StateEdit edit = store_.edit();
  edit.set<&AppState::showContacts>(false);
  edit.set<&AppState::showTickets>(false);
  edit.set<&AppState::showAgentAccess>(false);
}

void ScreenController::setReaderInFront(bool inFront) {
  StateEdit edit = store_.edit();
  edit.set<&AppState::readerInFront>(inFront);
}

void ScreenController::openSettings(const std::string& tab) {
  {
    // The braces end this edit before the hook runs, so the request is in the state when the
    // settings window is asked to open.
    StateEdit edit = store_.edit();
    edit.touch<&AppState::settingsTabRequest>();
    edit.set<&AppState::settingsTabRequest>(tab);
  }
  // Without an installed hook the request simply stays in the state until it is taken or replaced.
  if (auto& open = WindowHooks::shared().openSettings) open();
}

void ScreenController::settingsRequestTaken() {
  StateEdit edit = store_.edit();
  edit.set<&AppState::settingsTabRequest>(std::nullopt);
}

void ScreenController::setShowWorkflows(bool show) {
  StateEdit edit = store_.edit();
  edit.set<&AppState::showWorkflowsRequest>(show);
}

} // namespace brisvane
