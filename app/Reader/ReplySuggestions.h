#pragma once

// AI reply suggestions in the quick-reply card: the row under "AI suggestions" with "Suggest
// replies" (or a spinner, "Thinking…" and "Stop" while asking, "Refresh" once chips are shown),
// the suggestions of the conversation's suggestion job as chips (the one the reply starts with
// marked), and the failure with Retry and Dismiss. The row never asks by itself; the job is the
// app's AI features' job of the message (one per message, bounded there). Suggestions are shown as
// plain text. Main thread only.

#include "Contracts/Email.h"

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <string>

class QHBoxLayout;
class QVBoxLayout;

namespace brisvane {

class AIJob;
class AppStore;

class AISuggestionRow final : public QWidget {
  Q_OBJECT
public:
  /// `send` is the Send control, placed at the end of the label row.
  AISuggestionRow(AppStore& store, const zarodido::Email& email, QWidget* send, QWidget* parent = nullptr);
  /// Whether the card shows this row rather than the conversation's own suggestions: the app's AI
  /// features run, not the demo mailbox, and both "settings.ai.suggestions" and
  /// "settings.ai.enabled" on.
  static bool wanted(AppStore& store);
  /// Whether the reply (trimmed) is the suggestion or begins with it (canonically equivalent).
  static bool matches(const std::string& suggestion, const std::string& reply);

private:
  void refresh();
  /// The first control shown that takes the keyboard: the button of the label row, else a chip or
  /// the failure's Retry; none when there is none.
  QWidget* firstControl() const;
  AppStore& store_;
  int64_t emailID_;
  /// Null once the job was dropped past the bound (the row then offers nothing).
  QPointer<AIJob> job_;
  QHBoxLayout* controls_ = nullptr;
  QVBoxLayout* body_ = nullptr;
  std::string shownReply_;
};

} // namespace brisvane
