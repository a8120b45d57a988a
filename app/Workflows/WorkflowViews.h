#pragma once

// Small views the workflow screens share, each drawing only the values it is given:
// - RunRow: one entry of the run log (when, which workflow, what it was about, how it ended);
// - WorkflowIcon: the kind of a workflow's trigger as a symbol in a tinted circle;
// - CapsulePill: a text on a capsule, the look of the outcome and risk pills.
// (The message rows draw a message's workflow labels themselves, from the model's labels.)
// Workflow names, summaries, labels and every other text that came from an agent are plain text.
// The pure functions below decide what the views show. Main thread only.

#include "Desktop/DesignTokens.h"
#include "Support/Time/Date.h"
#include "Workflows/WorkflowRunRecord.h"
#include "Workflows/WorkflowTrigger.h"

#include <QLocale>
#include <QWidget>

#include <span>
#include <string>
#include <vector>

namespace brisvane {

/// What a pill shows: its text and token colours.
struct PillLook {
  std::string text;
  zarodido::DSColor color;
  zarodido::DSColor fill;
};

/// "Done", "Skipped", "Held back" or "Failed" in the outcome's colours.
PillLook outcomeLook(zarodido::WorkflowRunRecord::Outcome outcome);
/// The subject, " — " and the detail; the detail alone without a subject.
std::string runSummary(const zarodido::WorkflowRunRecord& record);
/// The date in words relative to now: "now", "5 minutes ago", "yesterday", "in 2 hours", ...
std::string relativeTime(zarodido::Date date, zarodido::Date now);
/// The date as an abbreviated date with a short time in the user's locale ("Jun 12, 2025, 3:00 PM").
std::string abbreviatedDateTime(zarodido::Date date);
/// The locale's short time format with any seconds taken out.
QString shortTimeFormat(const QLocale& locale);
/// "tray.and.arrow.down", "calendar" or "arrow.uturn.backward".
std::string triggerSymbol(zarodido::WorkflowTrigger::Kind kind);

/// Draws a symbol the workflow screens use (their own trigger and banner symbols, else the app's
/// icon set) into `rect` in `color`.
void paintWorkflowSymbol(QPainter& painter, const std::string& name, const QColor& color, const QRectF& rect);

class CapsulePill final : public QWidget {
  Q_OBJECT
public:
  /// `height` 0: the text's height plus twice `vertical`.
  CapsulePill(PillLook look, double points, double horizontal, double vertical, QWidget* parent, int height = 0);
  const PillLook& look() const { return look_; }
  QString text() const { return QString::fromStdString(look_.text); }

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  PillLook look_;
};

class WorkflowIcon final : public QWidget {
  Q_OBJECT
public:
  WorkflowIcon(zarodido::WorkflowTrigger::Kind kind, int size, QWidget* parent = nullptr);
  const std::string& symbol() const { return symbol_; }
  /// The symbol's size in points: size × 0.42.
  double symbolPoints() const { return size_ * 0.42; }

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  std::string symbol_;
  int size_;
};

/// The time stands in a column as wide as its text (or `timeWidth`, the widest time of the rows
/// listed with it); it is cut, with the whole time as its tool tip, only when the row is too
/// narrow for it, the outcome and a sliver of the text between them.
class RunRow final : public QWidget {
  Q_OBJECT
public:
  RunRow(const zarodido::WorkflowRunRecord& record, bool showName, int inset, zarodido::Date now,
         QWidget* parent = nullptr, int timeWidth = 0);
  /// The width that shows the whole time of each of `runs` at `now`.
  static int timeColumnWidth(std::span<const zarodido::WorkflowRunRecord> runs, zarodido::Date now);
};

} // namespace brisvane
