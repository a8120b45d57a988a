#pragma once

// The two layouts of an open conversation: the column of message cards (MessagesThread: open
// cards with header, addresses, details, body, failure notice, attachments and reply or draft
// actions; collapsed rows; the "more messages" row over a folded run) and the chat
// (ChatThread: bubbles, own messages on the trailing side; the oldest hidden behind "Show N
// earlier messages" in long threads). Expansion state lives in AppState::expanded. The focused
// message's widget is named "reader-focus".
//
// Both are patched, not rebuilt, while the same conversation stays open: each row has a key made
// of everything it shows, a row whose key is unchanged stays as it is (its body's page loaded and
// drawn, the focus and selection in it kept), a changed row is made anew in its place, a new
// message adds its row (PatchedRows). A body section whose message shows as before moves into
// the row made anew (RetiredWidgets). Main thread only.

#include "Contracts/Email.h"
#include "Kit/PatchedRows.h"
#include "Shell/ThreadLayout.h"
#include "Shell/ErrorPresenter.h"

#include <QWidget>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brisvane {

class AppStore;
class RetiredWidgets;

/// Everything one row of the card thread shows.
/// A message's paragraphs as a row key compares them: their count, their bytes and a hash of
/// them, so that a key holds no copy of a long body (copied and compared on every patch, a 5 MB
/// one would cost the window many frames).
struct BodyPrint {
  std::size_t paragraphs = 0;
  std::size_t bytes = 0;
  std::size_t hash = 0;

  static BodyPrint of(const std::vector<std::string>& body);
  friend bool operator==(const BodyPrint&, const BodyPrint&) = default;
};

/// The message as a row key holds it: every field but its paragraphs, which `print` stands for.
struct KeyedMessage {
  zarodido::ThreadMsg message;
  BodyPrint print;

  explicit KeyedMessage(const zarodido::ThreadMsg& of);
  friend bool operator==(const KeyedMessage&, const KeyedMessage&) = default;
};

struct CardRowKey {
  CardRow kind = CardRow::open;
  int64_t position = 0;
  /// The more row: how many messages it stands for.
  int64_t folded = 0;
  /// The message of an open card or a collapsed row (its paragraphs are the conversation's).
  std::optional<KeyedMessage> message;
  bool focus = false;
  bool last = false;
  bool detailsOpen = false;
  /// The conversation's detail still loads: the card stands for the list row.
  bool provisional = false;
  std::optional<ErrorPresentation> failure;
  /// Of the conversation: its id, whether it sits in Junk (the avatars' verdict) and the other
  /// party's address, shown for a message without To or Cc.
  int64_t conversation = 0;
  bool junk = false;
  std::string counterpart;

  friend bool operator==(const CardRowKey&, const CardRowKey&) = default;
};

class MessagesThread final : public QWidget {
  Q_OBJECT
public:
  MessagesThread(AppStore& store, RetiredWidgets& retired, const zarodido::Email& email, QWidget* parent = nullptr);
  /// Brings the rows up to date with `email`, the conversation shown again.
  void update(const zarodido::Email& email);
  /// True while the conversation's detail is still loading and its thread is empty.
  static bool provisional(AppStore& store, const zarodido::Email& email);
  /// The rows the thread shows for `email` now, in order.
  static std::vector<CardRowKey> rowKeys(AppStore& store, const zarodido::Email& email);

private:
  QWidget* makeRow(const zarodido::Email& email, const CardRowKey& row);
  QWidget* openCard(const zarodido::Email& email, const CardRowKey& row);

  AppStore& store_;
  RetiredWidgets& retired_;
  PatchedRows<CardRowKey> rows_;
};

/// Everything one row of the chat shows.
struct ChatRowKey {
  /// The "Show N earlier messages" button: N (no message); 0 for a bubble.
  int64_t earlier = 0;
  int64_t position = 0;
  std::optional<KeyedMessage> message;
  bool focus = false;
  int64_t conversation = 0;
  bool junk = false;

  friend bool operator==(const ChatRowKey&, const ChatRowKey&) = default;
};

class ChatThread final : public QWidget {
  Q_OBJECT
public:
  ChatThread(AppStore& store, const zarodido::Email& email, QWidget* parent = nullptr);
  /// Brings the rows up to date with `email`, the conversation shown again.
  void update(const zarodido::Email& email);
  static std::vector<ChatRowKey> rowKeys(AppStore& store, const zarodido::Email& email);

private:
  QWidget* makeRow(const zarodido::Email& email, const ChatRowKey& row);

  AppStore& store_;
  PatchedRows<ChatRowKey> rows_;
};

/// Inserts or removes an expansion key (ReaderController::setExpansion).
void setExpansion(AppStore& store, const std::string& key, int64_t conversation, bool on);

} // namespace brisvane
