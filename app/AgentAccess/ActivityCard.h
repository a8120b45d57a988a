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

#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QVBoxLayout;

namespace brisvane {

class AgentAccessRuntime;
class ElidedLabel;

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
  /// Rows made since the card was built (tests and the benchmark see that a patch made only the new).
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
  void rebuildControls();
  void patchRows();
  QWidget* filterRow(QWidget* parent);
  QWidget* retentionRow(QWidget* parent);
  QWidget* logRow(const std::vector<QString>& cells, bool header, const mcpkit::MCPAuditEntry* entry, QWidget* parent);

  AgentAccessRuntime& runtime_;
  std::function<zarodido::Date()> now_;
  ActivityView view_;
  QWidget* content_ = nullptr;
  QWidget* controls_ = nullptr;
  std::optional<ControlsInputs> drawnControls_;
  QVBoxLayout* body_ = nullptr;
  QWidget* empty_ = nullptr;
  QWidget* tableHeader_ = nullptr;
  QWidget* rowsBox_ = nullptr;
  QVBoxLayout* rows_ = nullptr;
  /// An entry's row and its time text.
  struct ShownRow {
    zarodido::UUID id;
    QWidget* row = nullptr;
    ElidedLabel* time = nullptr;
  };
  /// The entry rows shown, in order.
  std::vector<ShownRow> shownRows_;
  /// When the time texts were last drawn: they change only from one day to the next ("h:mm a"
  /// today, with the date before), so the rows kept are redrawn only on a new day.
  std::optional<zarodido::Date> timesDrawn_;
  QWidget* more_ = nullptr;
  std::size_t rowsMade_ = 0;
};

} // namespace brisvane
