#pragma once

// The AI summary of a conversation in the reader: the card around it (title, a spinner with "Stop"
// while it streams, "Regenerate" once done; the text as it arrives, its note, a failure with a
// retry, or "Summary stopped."), and the text itself as a bulleted list when it reads as one,
// else as a paragraph. A model's answer is plain text in every label: never markup, never a link
// that opens. The card starts nothing: it watches its job and calls cancel() or `rerun`.
//
// While a summary streams the card changes in place: the header only when the phase changes, the
// text by extending it with what arrived (AnswerText reads the job's text, keeping no copy, and
// lays out only the new end); whether the text reads as a list is worked out from the lines added
// since the last update, so a long answer costs each frame only its new part. The accessible label
// is read from the text shown when a screen reader asks for it, rather than kept as one more copy
// of a long answer. Main thread only.

#include "Contracts/Email.h"

#include <QPointer>

#include <cstdint>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QHBoxLayout;
class QLabel;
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

class AnswerText;

/// Shows the text that `source` gives, which must stay valid while the widget lives (the card
/// reads its job's text); each call below tells the widget how that text changed.
class AISummaryText final : public QWidget {
  Q_OBJECT
public:
  using Source = std::function<const std::string&()>;
  explicit AISummaryText(Source source, QWidget* parent = nullptr);
  /// Shows the source's text in place of what is shown.
  void redraw();
  /// The source's text begins with the text shown so far: only the new end is added (a change
  /// between list and paragraph redraws the whole).
  void extend();
  /// The source's text is the text shown so far trimmed of white space and line breaks.
  void trimmed();
  /// The accessible label: the raw text, markers included, even when it shows as a list.
  QString spoken() const;

private:
  /// Counts the lines of text[scanned_, ...) that are complete.
  void scan(const std::string& text);
  bool readsAsList(const std::string& text) const;
  void show(const std::string& text, bool list, std::size_t from);
  void showPoints(const std::string& text);
  /// Tells screen readers that the label changed: always when `complete`; while the text streams,
  /// only when it is short or has doubled since they were last told, so a reader that fetches the
  /// label on each change converts a long stream's text a bounded number of times rather than once
  /// a frame.
  void label(const std::string& text, bool complete);

  Source source_;
  std::optional<bool> list_;
  AnswerText* paragraph_ = nullptr;
  std::vector<QLabel*> points_;
  std::size_t shown_ = 0;
  std::size_t scanned_ = 0;
  std::size_t lines_ = 0;
  std::size_t bullets_ = 0;
  /// The length of the text when screen readers were last told of a new label.
  std::size_t labelled_ = 0;
};

class AISummaryCard final : public QWidget {
  Q_OBJECT
public:
  /// `email` is the conversation's message; the card keeps only which one it is.
  AISummaryCard(AIJob& job, const zarodido::Email& email, std::function<void()> rerun, QWidget* parent = nullptr);
  /// The card the reader shows for `email` while its summary is open, over the app's features;
  /// none when the summary is closed or there are no features.
  static AISummaryCard* forReader(AppStore& store, const zarodido::Email& email, QWidget* parent);

private:
  void refresh();
  void refreshHeader();
  void rebuildBody();
  QPointer<AIJob> job_;
  int64_t emailID_;
  std::function<void()> rerun_;
  QHBoxLayout* trailing_ = nullptr;
  QVBoxLayout* body_ = nullptr;
  /// What the header and the body show: the job's phase, run and note when they were last drawn.
  std::optional<int> headerPhase_;
  struct Shown {
    int phase;
    uint64_t generation;
    std::optional<std::string> note;
    bool empty;
  };
  std::optional<Shown> shown_;
  QPointer<AISummaryText> text_;
};

} // namespace brisvane
