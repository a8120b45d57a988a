#pragma once

// The Agent access screen's fixed tables and the rules that turn the runtime's published values
// into what the cards show: the master status line, the client groups and their status notes,
// the activity list (filter, page, client options, action titles, result badges, time texts) and
// the retention choices. Pure functions of their arguments; no Qt widgets, any thread.

#include "Desktop/DesignTokens.h"
#include "MCPKit/MCPAuditEntry.h"
#include "MCPKit/MCPAuditLog.h"
#include "MCPKit/MCPHarnessCatalog.h"
#include "MCPKit/MCPInstaller.h"
#include "MCPKit/MCPState.h"
#include "Support/Time/Calendar.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace brisvane {

/// One permission of the permissions card (and the title of the activity card's Action column).
struct AgentTool {
  /// A permission id of the tool catalog.
  std::string id;
  std::string title;
  std::string blurb;
  /// Listed under "Changing" when true, under "Reading" otherwise.
  bool writes = false;
  friend bool operator==(const AgentTool&, const AgentTool&) = default;
};

/// The nine permissions in display order; fixed at build time.
const std::vector<AgentTool>& agentTools();

/// A text and the token colour it is drawn in.
struct ColoredText {
  std::string text;
  zarodido::DSColor color;
  friend bool operator==(const ColoredText&, const ColoredText&) = default;
};

/// The master card's status line: "Not available" while the server is down (whatever the switch
/// says), "Running, local only" while agent access is on, "Off" otherwise.
ColoredText masterStatus(const std::optional<std::string>& serverError, bool masterEnabled);

/// The catalog's clients split by whether the policy holds a registration of theirs, each group
/// in catalog order; registrations of ids the catalog does not know are not listed.
struct HarnessGroups {
  std::vector<mcpkit::MCPHarnessSpec> connected;
  std::vector<mcpkit::MCPHarnessSpec> available;
};
HarnessGroups groupHarnesses(const mcpkit::MCPState& state);

/// The note under a client's name; none when nothing is to be said. A client that is not found
/// on this computer and not registered says so even when an install error is recorded.
std::optional<ColoredText> statusNote(const std::optional<mcpkit::MCPInstallStatus>& status, bool registered,
                                      const std::optional<std::string>& installError);

/// The activity card's view state: the client filter ("All" for every client), the result
/// filter and how many matching entries show.
struct ActivityView {
  static constexpr const char* allClients = "All";
  std::string harness = allClients;
  std::optional<mcpkit::MCPResult> result;
  std::size_t limit = 100;
  /// The audit filter of the two pickers (also what an export writes).
  mcpkit::MCPAuditFilter filter() const;
};

/// The matching entries newest first, at most `view.limit`, and whether more match. Walks the log
/// from its newest entry only until one match past the page.
struct ShownLog {
  std::vector<mcpkit::MCPAuditEntry> entries;
  bool more = false;
  bool hasMore() const { return more; }
};
ShownLog shownLog(const std::vector<mcpkit::MCPAuditEntry>& log, const ActivityView& view);

/// The distinct client names of the whole log, sorted by plain string comparison.
std::vector<std::string> logClients(const std::vector<mcpkit::MCPAuditEntry>& log);

/// logClients kept up to date as the log grows: a log that grew by appends costs its new entries;
/// one whose entries up to the last one counted changed (cleared, trimmed, pruned) is counted again.
class LogClients {
public:
  const std::vector<std::string>& of(const std::vector<mcpkit::MCPAuditEntry>& log);

private:
  std::vector<std::string> names_;
  std::size_t counted_ = 0;
  zarodido::UUID last_;
};

/// The title of the tool table's row for `tool`, or `tool` itself when no row has that id.
std::string actionTitle(const std::string& tool);

/// The result's label ("OK", "Error", ...), text colour and badge fill.
struct ResultBadge {
  std::string label;
  zarodido::DSColor text;
  zarodido::DSColor fill;
};
ResultBadge resultBadge(mcpkit::MCPResult result);

/// The entry's time: "h:mm a" when it falls on `now`'s day in the calendar, otherwise
/// "MMM d, h:mm a", in the calendar's locale and time zone.
std::string activityTime(zarodido::Date date, zarodido::Date now, const zarodido::Calendar& calendar);

/// The retention picker's choices, label and days; 0 keeps the log until it is cleared.
const std::vector<std::pair<std::string, int64_t>>& retentionChoices();

/// The setup sheet's title: "Set up another app by hand" for the manual row, otherwise "Set up "
/// + the client's name (its raw id when the catalog does not know it) + " by hand".
std::string snippetTitle(const std::string& harnessID);

} // namespace brisvane
