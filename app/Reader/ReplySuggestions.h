#pragma once

// Live reply suggestions for the quick-reply card: one job per conversation, kept while the app
// runs (at most 200 conversations; the least recently asked idle one goes first), asked of the
// engine's AI service for the message the reply answers, off the main thread and stoppable; and
// the row that shows them ("AI suggestions", "Suggest replies" / "Refresh", or a progress mark
// with "Stop" while asking; the suggestions as chips; a failure line). The row never asks by
// itself. Main thread only.

#include "Contracts/Email.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

class QHBoxLayout;
class QVBoxLayout;

namespace brisvane {

class AppStore;

class ReplySuggestionJob final : public QObject {
  Q_OBJECT
public:
  enum class Phase { idle, running, done, failed };
  static constexpr std::size_t capacity = 200;
  static constexpr int64_t count = 3;

  /// The job of a conversation, made idle on first use.
  static ReplySuggestionJob& of(int64_t emailID);
  static void resetForTests();
  /// How many conversations' jobs are kept.
  static std::size_t kept();

  Phase phase() const { return phase_; }
  const std::vector<std::string>& suggestions() const { return suggestions_; }
  const std::string& error() const { return error_; }
  /// Asks for suggestions (records "Asked for reply suggestions" in the activity log). Without an
  /// engine or a message to answer it fails at once.
  void start(AppStore& store, const zarodido::Email& email);
  /// Stops an ask in flight; the job goes back to idle.
  void stop();

Q_SIGNALS:
  void changed();

private:
  Phase phase_ = Phase::idle;
  std::vector<std::string> suggestions_;
  std::string error_;
  std::shared_ptr<std::stop_source> stop_;
  uint64_t token_ = 0;
};

class AISuggestionRow final : public QWidget {
  Q_OBJECT
public:
  /// `send` is the Send control, placed at the end of the label row.
  AISuggestionRow(AppStore& store, const zarodido::Email& email, QWidget* send, QWidget* parent = nullptr);
  /// Whether the card shows this row rather than the conversation's own suggestions: not the
  /// demo, and both "settings.ai.suggestions" and "settings.ai.enabled" on.
  static bool wanted(AppStore& store);

private:
  void refresh();
  AppStore& store_;
  zarodido::Email email_;
  /// Null once the job was dropped past the bound (the row then offers nothing).
  QPointer<ReplySuggestionJob> job_;
  QHBoxLayout* controls_ = nullptr;
  QWidget* body_ = nullptr;
};

} // namespace brisvane
