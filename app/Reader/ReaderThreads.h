#pragma once

// The two layouts of an open conversation: the column of message cards (MessagesThread: open
// cards with header, addresses, details, body, failure notice, attachments and reply or draft
// actions; collapsed rows; the "more messages" row over a folded run) and the chat
// (ChatThread: bubbles, own messages on the trailing side; the oldest hidden behind "Show N
// earlier messages" in long threads). Expansion state lives in AppState::expanded. The focused
// message's widget is named "reader-focus". Main thread only.

#include "Contracts/Email.h"

#include <QWidget>

namespace brisvane {

class AppStore;

class MessagesThread final : public QWidget {
  Q_OBJECT
public:
  MessagesThread(AppStore& store, const zarodido::Email& email, QWidget* parent = nullptr);
  /// True while the conversation's detail is still loading and its thread is empty.
  static bool provisional(AppStore& store, const zarodido::Email& email);
};

class ChatThread final : public QWidget {
  Q_OBJECT
public:
  ChatThread(AppStore& store, const zarodido::Email& email, QWidget* parent = nullptr);
};

/// Inserts or removes an expansion key (ReaderController::setExpansion).
void setExpansion(AppStore& store, const std::string& key, int64_t conversation, bool on);

} // namespace brisvane
