#pragma once

// The Agent access screen's activity card: what agents did, from the runtime's activity log,
// newest first, a page of 100 at a time, narrowed by client and result; its controls export the
// (filtered) log, clear it, make open agent sessions forget the mail they read, choose how long
// the log is kept, and switch the logging of search text. The card holds only its view state
// (the two filters and the page size), which lives as long as the card. An agent call adds one
// entry: `patch` then makes the new row, drops the one that fell off the page and leaves every
// other row and control in place (with the scroll position and the keyboard focus); only a change
// of the controls' own inputs (a new client, the log emptied, the retention) redraws them.
// Main thread only.

#include "AgentAccess/AgentAccessModel.h"

#include <QElapsedTimer>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QTimer;
class QVBoxLayout;

namespace brisvane {

class AgentAccessRuntime;
class ElidedLabel;
class ActivityRows;

class ActivityCard final : public QWidget {
  Q_OBJECT
public:
  /// `now` gives the current date for the time texts (the system clock when null).
  ActivityCard(AgentAccessRuntime& runtime, QWidget* parent = nullptr, std::function<zarodido::Date()> now = nullptr);
  const ActivityView& view() const { return view_; }
  /// Redraws from the runtime's published values (the view state is kept).
  void rebuild();
  /// Brings the card up to the runtime's published values, changing only what differs.
  void patch();
  /// The shortest time between two patches for agent calls (one frame at 60 Hz).
  static constexpr int frameMilliseconds = 16;
  /// patch() for a change of the log: now, or when the frame since the last patch is over, so a
  /// burst of agent calls costs the window one patch a frame.
  void patchSoon();
  /// Rows made since the card was built (tests and the benchmark see that a patch made only the new;
  /// once the page is full, none: the row that leaves it takes the new entry).
  std::size_t rowsMade() const { return rowsMade_; }

private:
  /// What the filter and retention rows are drawn from.
  struct ControlsInputs {
    std::vector<std::string> clients;
    bool empty = true;
    std::optional<int64_t> retentionDays;
    bool logSearchText = false;
    friend bool operator==(const ControlsInputs&, const ControlsInputs&) = default;
  };
  ControlsInputs controlsInputs() const;
  /// What the rows are drawn from.
  struct RowsInputs {
    std::size_t entries = 0;
    zarodido::UUID last;
    std::string harness;
    std::optional<mcpkit::MCPResult> result;
    std::size_t limit = 0;
    zarodido::Date day;
    friend bool operator==(const RowsInputs&, const RowsInputs&) = default;
  };
  std::optional<RowsInputs> drawnRows_;
  void rebuildControls();
  void patchRows(const zarodido::Calendar& calendar, zarodido::Date now);
  QWidget* filterRow(QWidget* parent);
  QWidget* retentionRow(QWidget* parent);
  QWidget* logRow(const std::vector<QString>& cells, bool header, const mcpkit::MCPAuditEntry* entry, QWidget* parent);

  AgentAccessRuntime& runtime_;
  std::function<zarodido::Date()> now_;
  ActivityView view_;
  QWidget* content_ = nullptr;
  QWidget* controls_ = nullptr;
  std::optional<ControlsInputs> drawnControls_;
  /// The client picker's names, kept up to date as entries come in.
  mutable LogClients clients_;
  QVBoxLayout* body_ = nullptr;
  QWidget* empty_ = nullptr;
  QWidget* tableHeader_ = nullptr;
  ActivityRows* rowsBox_ = nullptr;
  /// An entry's row and its cells. A row whose entry left the page is filled with a new entry
  /// instead of being deleted: making a row costs far more than filling one.
  struct ShownRow {
    zarodido::UUID id;
    QWidget* row = nullptr;
    ElidedLabel* time = nullptr;
    ElidedLabel* app = nullptr;
    ElidedLabel* action = nullptr;
    ElidedLabel* account = nullptr;
    QWidget* result = nullptr;
  };
  ShownRow makeRow(const mcpkit::MCPAuditEntry& entry, zarodido::Date now, const zarodido::Calendar& calendar);
  static void fillRow(ShownRow& shown, const mcpkit::MCPAuditEntry& entry, zarodido::Date now,
                      const zarodido::Calendar& calendar);
  /// The entry rows shown, in order.
  std::vector<ShownRow> shownRows_;
  /// When the time texts were last drawn: they change only from one day to the next ("h:mm a"
  /// today, with the date before), so the rows kept are redrawn only on a new day.
  std::optional<zarodido::Date> timesDrawn_;
  QWidget* more_ = nullptr;
  std::size_t rowsMade_ = 0;
  QTimer* frame_ = nullptr;
  QElapsedTimer sincePatch_;
};

} // namespace brisvane
