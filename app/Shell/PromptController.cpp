/*
 * Writes the prompt pane's part of the app state, with one edit for each action, and keeps the
 * counter that tells draft jobs apart. A job takes its token from beginDraft, can ask isCurrent
 * when its answer arrives, and is closed by draftWritten or draftEnded.
 */
#include "Shell/PromptController.h"

#include "Shell/AppStore.h"

namespace brisvane {

void PromptController::openPrompt() {
  // The sentence stays what the user left (Escape closes the pane, as closing a composer keeps
  // its draft); only a written draft empties it.
  StateEdit edit = store_.edit();
  edit.touch<&AppState::mode>();
  edit.set<&AppState::mode>(ReaderMode::prompt);
}

void PromptController::closePrompt() {
  StateEdit edit = store_.edit();
  edit.set<&AppState::mode>(ReaderMode::read);
}

void PromptController::setPrompt(std::string text, std::optional<std::string> to, std::optional<std::string> from) {
  StateEdit edit = store_.edit();
  edit.set<&AppState::prompt>(std::move(text));
  edit.set<&AppState::promptTo>(std::move(to));
  edit.set<&AppState::promptFrom>(std::move(from));
}

void PromptController::setWaitingChecked(std::set<int64_t> ids) {
  StateEdit edit = store_.edit();
  edit.set<&AppState::waitingChecked>(std::move(ids));
}

int64_t PromptController::beginDraft() {
  StateEdit edit = store_.edit();
  edit.set<&AppState::writing>(true);
  // The first token is 1, so 0 belongs to no job. Starting a second job makes token 1 stale.
  return ++draftToken_;
}

void PromptController::draftWritten() {
  StateEdit edit = store_.edit();
  edit.set<&AppState::writing>(false);
  edit.set<&AppState::mode>(ReaderMode::read);
  edit.set<&AppState::prompt>(std::string());
}

void PromptController::draftEnded() {
  StateEdit edit = store_.edit();
  edit.set<&AppState::writing>(false);
}

void PromptController::cancelDraft() {
  // With token 3 running, the counter goes to 4 and isCurrent(3) turns false; draftEnded alone
  // would leave it true.
  ++draftToken_;
  draftEnded();
}

} // namespace brisvane
