#pragma once

// The reply box at the foot of an open conversation: a short plain-text answer to whoever last
// wrote, files, the conversation's own suggested answers as chips, Send, and the button that
// carries what was written into the full compose window. The text and files live in the app state
// (replyText, replyFiles), so they outlast the card. Main thread only.

#include "Contracts/Email.h"
#include "Shell/AppState.h"
#include "Shell/ComposeRequest.h"

#include <QFrame>

#include <functional>
#include <string>
#include <vector>

class QMouseEvent;
class QPlainTextEdit;
class QVBoxLayout;

namespace brisvane {

class AISuggestionRow;
class AppStore;
class ElidedLabel;

struct QuickReply {
  /// The name and address of the reply's target: the newest message not written by the user
  /// (else the newest), its first Reply-To when it has one; the conversation's sender without
  /// messages.
  static std::string to(const zarodido::Email& email);
  static std::string toAddress(const zarodido::Email& email);
  /// Sends the reply (see the card). Without an engine or in the demo the reply is added to the
  /// conversation locally with the toast "Reply sent".
  static void send(AppStore& store);
  /// Replaces the reply with the suggestion, a full stop unless it ends in one (or ? !), a blank
  /// line and the user's first name.
  static void useSuggestion(AppStore& store, const std::string& suggestion);
  /// The request that opens the full editor with the reply's text and files; empties the reply.
  static ComposeRequest takeRequest(AppStore& store, ComposeKind kind);
  /// The subject of a reply: unchanged when it already begins with "re:" in any case.
  static std::string replySubject(const std::string& subject);
};

class AIChip final : public QWidget {
  Q_OBJECT
public:
  AIChip(const QString& label, std::function<void()> action, QWidget* parent = nullptr);
};

class QuickReplyCard final : public QFrame {
  Q_OBJECT
public:
  QuickReplyCard(AppStore& store, const zarodido::Email& email, QWidget* parent = nullptr);
  QPlainTextEdit* field() const { return field_; }
  /// Brings the field and chips up to date with the app state.
  void refresh();
  /// The conversation as it is now (the same one, changed: a new message, flags, its detail
  /// loaded): the reply target and the suggestions follow; the reply field is left as it is.
  void setEmail(const zarodido::Email& email);

protected:
  /// A click anywhere on the card that no control of it takes (its padding, its header, the gaps
  /// between its rows) puts the caret in the reply field, so that the letters typed next are the
  /// reply's and never list commands.
  void mousePressEvent(QMouseEvent* event) override;

private:
  QWidget* suggestionChips(const zarodido::Email& email);

  AppStore& store_;
  /// The suggestions the chips show.
  std::vector<std::string> suggest_;
  QPlainTextEdit* field_ = nullptr;
  ElidedLabel* to_ = nullptr;
  AISuggestionRow* live_ = nullptr;
  QVBoxLayout* suggestions_ = nullptr;
  QWidget* chips_ = nullptr;
  QWidget* files_ = nullptr;
  std::vector<FileChip> shownFiles_;
  bool filesBuilt_ = false;
};

} // namespace brisvane
