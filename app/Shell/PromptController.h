#pragma once

// The AI prompt pane: opening and closing it in the reader's place, its sentence, and the state
// of the draft job it starts (writing, and a token that makes a superseded job's answer stale).
// Part of AppStore; its actions are the only writers of mode's prompt value, prompt, promptTo,
// promptFrom, waitingChecked and writing. Main thread only.

#include <cstdint>
#include <optional>
#include <set>
#include <string>

namespace brisvane {

class AppStore;

class PromptController {
public:
  explicit PromptController(AppStore& store) : store_(store) {}

  /// Shows the prompt pane with the sentence the user left in it (empty after a written draft).
  void openPrompt();
  /// Back to the message (or digest) in the reader; the sentence is kept for the next opening.
  void closePrompt();
  void setPrompt(std::string text, std::optional<std::string> to, std::optional<std::string> from);
  void setWaitingChecked(std::set<int64_t> ids);

  /// A draft job starts: writing on; the token that job must still hold when it answers.
  int64_t beginDraft();
  /// Whether the job of `token` is still the current one.
  bool isCurrent(int64_t token) const { return token == draftToken_; }
  /// The job wrote its draft: the pane closes with its sentence cleared.
  void draftWritten();
  /// The job ended without a draft (it failed): writing off, the pane stays.
  void draftEnded();
  /// Makes the running job stale and ends it.
  void cancelDraft();

private:
  AppStore& store_;
  int64_t draftToken_ = 0;
};

} // namespace brisvane
