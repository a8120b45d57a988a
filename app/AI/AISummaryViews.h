#pragma once

// The AI summary of a conversation in the reader: the card around it (title, a spinner with "Stop"
// while it streams, "Regenerate" once done; the text as it arrives, its note, a failure with a
// retry, or "Summary stopped."), and the text itself as a bulleted list when it reads as one,
// else as a paragraph. A model's answer is plain text in every label: never markup, never a link
// that opens. The card starts nothing: it watches its job and calls cancel() or `rerun`. Main
// thread only.

#include "Contracts/Email.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QHBoxLayout;
class QVBoxLayout;

namespace brisvane {

class AIJob;
class AppStore;

struct AISummaryFormat {
  AISummaryFormat() = delete;
  /// The points of a summary written as a list (at least two bullet or numbered lines, and at
  /// least half of the non-blank lines); none otherwise.
  static std::optional<std::vector<std::string>> points(const std::string& text);
};

class AISummaryText final : public QWidget {
  Q_OBJECT
public:
  explicit AISummaryText(const std::string& text, QWidget* parent = nullptr);
};

class AISummaryCard final : public QWidget {
  Q_OBJECT
public:
  AISummaryCard(AIJob& job, zarodido::Email email, std::function<void()> rerun, QWidget* parent = nullptr);
  /// The card the reader shows for `email` while its summary is open, over the app's features;
  /// none when the summary is closed or there are no features.
  static AISummaryCard* forReader(AppStore& store, const zarodido::Email& email, QWidget* parent);

private:
  void refresh();
  QPointer<AIJob> job_;
  zarodido::Email email_;
  std::function<void()> rerun_;
  QHBoxLayout* trailing_ = nullptr;
  QVBoxLayout* body_ = nullptr;
};

} // namespace brisvane
