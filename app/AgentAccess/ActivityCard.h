#pragma once

// The Agent access screen's activity card: what agents did, from the runtime's activity log,
// newest first, a page of 100 at a time, narrowed by client and result; its controls export the
// (filtered) log, clear it, make open agent sessions forget the mail they read, choose how long
// the log is kept, and switch the logging of search text. The card holds only its view state
// (the two filters and the page size), which lives as long as the card. Main thread only.

#include "AgentAccess/AgentAccessModel.h"

#include <QWidget>

#include <functional>

class QVBoxLayout;

namespace brisvane {

class AgentAccessRuntime;

class ActivityCard final : public QWidget {
  Q_OBJECT
public:
  /// `now` gives the current date for the time texts (the system clock when null).
  ActivityCard(AgentAccessRuntime& runtime, QWidget* parent = nullptr, std::function<zarodido::Date()> now = nullptr);
  const ActivityView& view() const { return view_; }
  /// Redraws from the runtime's published values (the view state is kept).
  void rebuild();

private:
  QWidget* filterRow(QWidget* parent);
  QWidget* retentionRow(QWidget* parent);
  QWidget* logRow(const std::vector<QString>& cells, bool header, const mcpkit::MCPAuditEntry* entry, QWidget* parent);

  AgentAccessRuntime& runtime_;
  std::function<zarodido::Date()> now_;
  ActivityView view_;
  QWidget* content_ = nullptr;
};

} // namespace brisvane
