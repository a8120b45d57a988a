#pragma once

// The reader pane's own state: how a thread is laid out (cards or chat), which entries of a
// conversation are expanded (bounded, see ExpansionKeys), the quick reply's text and files. Part
// of AppStore; its actions are the only writers of view, expanded, replyText and replyFiles.
// Main thread only.

#include "Shell/AppState.h"

#include <QUuid>

#include <cstdint>
#include <string>
#include <vector>

namespace brisvane {

class AppStore;

class ReaderController {
public:
  explicit ReaderController(AppStore& store) : store_(store) {}

  void setThreadView(ThreadViewMode view);
  /// Inserts (on) or removes an expansion key of a conversation.
  void setExpansion(const std::string& key, int64_t conversation, bool on);
  /// The quick reply's text as typed.
  void setReplyText(std::string text);
  void addReplyFiles(const std::vector<FileChip>& files);
  void removeReplyFile(const QUuid& id);
  /// Empties the quick reply (sent, or handed to a composer).
  void clearReply();

private:
  AppStore& store_;
  /// Conversations in order of their last expansion (ExpansionKeys trims by it).
  std::vector<int64_t> recentConversations_;
};

} // namespace brisvane
