/*
 * Changes the reader's layout, expanded entries and quick reply, each through an edit of the app
 * state. The order of recent conversations is kept here, outside that state, and passed along when
 * an expansion key is added.
 */
#include "Shell/ReaderController.h"

#include "Shell/ThreadLayout.h"
#include "Shell/AppStore.h"

#include <algorithm>

namespace brisvane {

void ReaderController::setThreadView(ThreadViewMode view) {
  StateEdit edit = store_.edit();
  edit.set<&AppState::view>(view);
}

void ReaderController::setExpansion(const std::string& key, int64_t conversation, bool on) {
  StateEdit edit = store_.edit();
  auto& expanded = edit.change<&AppState::expanded>();
  // Only adding a key hands over the recent order; removing one leaves that order as it is.
  if (on) ExpansionKeys::insert(expanded, recentConversations_, key, conversation);
  else expanded.erase(key);
}

void ReaderController::setReplyText(std::string text) {
  StateEdit edit = store_.edit();
  edit.set<&AppState::replyText>(std::move(text));
}

void ReaderController::addReplyFiles(const std::vector<FileChip>& files) {
  // Adding no files opens no edit.
  if (files.empty()) return;
  StateEdit edit = store_.edit();
  auto& held = edit.change<&AppState::replyFiles>();
  held.insert(held.end(), files.begin(), files.end());
}

void ReaderController::removeReplyFile(const QUuid& id) {
  StateEdit edit = store_.edit();
  const auto& files = edit.state().replyFiles;
  // Looks through the files read-only first, so an unknown id returns before change is called on
  // the list.
  if (std::none_of(files.begin(), files.end(), [&](const FileChip& f) { return f.id == id; })) return;
  std::erase_if(edit.change<&AppState::replyFiles>(), [&](const FileChip& f) { return f.id == id; });
}

void ReaderController::clearReply() {
  StateEdit edit = store_.edit();
  edit.touch<&AppState::replyText>();
  edit.set<&AppState::replyText>(std::string());
  edit.set<&AppState::replyFiles>(std::vector<FileChip>());
}

} // namespace brisvane
