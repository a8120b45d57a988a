// The Agent access screen's rules over the runtime's values: the tool table against the tool
// catalog, the status line and client notes, the activity list's paging and filters, the action
// titles and time texts, the setup sheet's titles.

#include "AgentAccess/AgentAccessModel.h"
#include "MCPKit/MCPTools.h"

#include <gtest/gtest.h>

#include <set>

namespace brisvane {
namespace {
using namespace zarodido;
using mcpkit::MCPAuditEntry;
using mcpkit::MCPInstallStatus;
using mcpkit::MCPResult;
using Kind = MCPInstallStatus::Kind;

// Compared as sets, so a permission missing on either side fails, while the order may differ. A
// tool added to the catalog therefore needs an entry in the table too.
TEST(AgentTools, NamePermissionsOfTheCatalogInItsGroups) {
  std::set<std::string> ids;
  for (const auto& tool : agentTools()) ids.insert(tool.id);
  const auto& catalog = mcpkit::MCPTools::permissionIDs();
  EXPECT_EQ(ids, std::set<std::string>(catalog.begin(), catalog.end()));
  std::vector<std::string> reading;
  for (const auto& tool : agentTools())
    if (!tool.writes) reading.push_back(tool.title);
  // Here the order counts: these are the tools that do not write, as the table lists them.
  EXPECT_EQ(reading, (std::vector<std::string>{"List accounts", "List folders", "Search mail", "Read messages"}));
}

// A start error wins even when the second argument says the server is on.
TEST(AgentAccessModel, MasterStatusPutsTheServerFirst) {
  EXPECT_EQ(masterStatus(std::string("Could not start the agent server."), true), (ColoredText{"Not available", DS::error}));
  EXPECT_EQ(masterStatus(std::nullopt, true), (ColoredText{"Running, local only", DS::ok}));
  EXPECT_EQ(masterStatus(std::nullopt, false), (ColoredText{"Off", DS::text4}));
}

// The rows give the order of the rules. Drift, an unreadable config and copy-and-paste setup come
// before a recorded install error. A client neither detected nor registered also hides the error,
// but once registered the error shows. With no error left to tell, there is no note.
TEST(AgentAccessModel, StatusNoteTakesTheFirstRuleThatHolds) {
  const std::string failed = "Could not write the config safely. Copy the setup instead.";
  struct Case {
    std::optional<MCPInstallStatus> status;
    bool registered;
    std::optional<std::string> error;
    std::optional<ColoredText> note;
  } cases[] = {
      {MCPInstallStatus::drift("command differs"), true, failed, ColoredText{"Needs reinstall: command differs", DS::error}},
      {MCPInstallStatus::unreadable("not a JSON object"), false, failed,
       ColoredText{"Config not editable: not a JSON object", DS::error}},
      {MCPInstallStatus::of(Kind::snippetOnly), false, failed, ColoredText{"Set up by copy and paste", DS::text3}},
      // Not found here and not registered: that, even with an install failure on record.
      {MCPInstallStatus::of(Kind::notDetected), false, failed, ColoredText{"Not detected on this computer", DS::text3}},
      {MCPInstallStatus::of(Kind::notDetected), true, failed, ColoredText{failed, DS::error}},
      {MCPInstallStatus::of(Kind::notDetected), true, std::nullopt, std::nullopt},
      {MCPInstallStatus::of(Kind::installed), true, std::nullopt, std::nullopt},
      {MCPInstallStatus::of(Kind::notInstalled), false, failed, ColoredText{failed, DS::error}},
      {std::nullopt, false, failed, ColoredText{failed, DS::error}},
      {std::nullopt, false, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // The rows have no names, so the trace tells them apart by status and registration.
    SCOPED_TRACE((c.status ? c.status->textForm() : "none") + (c.registered ? " registered" : ""));
    EXPECT_EQ(statusNote(c.status, c.registered, c.error), c.note);
  }
}

// Builds a log with the oldest entry first. Time and summary both grow from the same number, so a
// summary tells an entry's age: count 2 from 10 gives "10" and "11", the latter being newer.
std::vector<MCPAuditEntry> entries(int count, const std::string& harness, MCPResult result, int from = 0) {
  std::vector<MCPAuditEntry> log;
  for (int i = 0; i < count; ++i) {
    MCPAuditEntry entry;
    entry.time = Date(1000.0 + from + i);
    entry.harness = harness;
    entry.tool = "search_messages";
    entry.result = result;
    entry.summary = std::to_string(from + i);
    log.push_back(entry);
  }
  return log;
}

// With 250 entries, a limit of 100 shows "249" down to "150". At 200 there are still 50 left, and
// at 300 everything fits, so no more are promised.
TEST(AgentAccessModel, ShownLogPagesNewestFirstAndSaysWhetherMoreMatch) {
  auto log = entries(250, "Claude Code", MCPResult::ok);
  ActivityView view;
  ShownLog shown = shownLog(log, view);
  ASSERT_EQ(shown.entries.size(), 100u);
  EXPECT_EQ(shown.entries.front().summary, "249");
  EXPECT_TRUE(shown.hasMore());
  view.limit += 100;
  EXPECT_TRUE(shownLog(log, view).hasMore());
  view.limit += 100;
  shown = shownLog(log, view);
  EXPECT_EQ(shown.entries.size(), 250u);
  EXPECT_EQ(shown.entries.back().summary, "0");
  EXPECT_FALSE(shown.hasMore());
}

// The log holds 0, 1 and 2 (Cursor, ok), 10 and 11 (Claude Code, refused) and 20 (Cursor,
// refused). When both filters are set an entry must pass both, which leaves just "20" for Cursor
// and refused. A pair that matches nothing gives an empty list.
TEST(AgentAccessModel, FiltersNarrowByClientAndResult) {
  auto log = entries(3, "Cursor", MCPResult::ok);
  auto more = entries(2, "Claude Code", MCPResult::refused, 10);
  log.insert(log.end(), more.begin(), more.end());
  auto last = entries(1, "Cursor", MCPResult::refused, 20);
  log.insert(log.end(), last.begin(), last.end());
  struct Case {
    std::string harness;
    std::optional<MCPResult> result;
    std::vector<std::string> summaries;
  } cases[] = {
      {"All", std::nullopt, {"20", "11", "10", "2", "1", "0"}},
      {"Cursor", std::nullopt, {"20", "2", "1", "0"}},
      {"All", MCPResult::refused, {"20", "11", "10"}},
      {"Cursor", MCPResult::refused, {"20"}},
      {"Cursor", MCPResult::declined, {}},
  };
  for (const auto& c : cases) {
    // "All" stands for any client, and a result that is not set for any result.
    ActivityView view;
    view.harness = c.harness;
    view.result = c.result;
    std::vector<std::string> got;
    for (const auto& entry : shownLog(log, view).entries) got.push_back(entry.summary);
    EXPECT_EQ(got, c.summaries) << c.harness;
  }
  // Sorted by name and each listed once, although Cursor comes first in the log.
  EXPECT_EQ(logClients(log), (std::vector<std::string>{"Claude Code", "Cursor"}));
}

// One object is asked again and again about a changing log, and it must give the same answer as a
// fresh count each time.
TEST(AgentAccessModel, LogClientsFollowAppendsAndCountAgainAfterTheLogWasCut) {
  LogClients clients;
  auto log = entries(3, "Cursor", MCPResult::ok);
  EXPECT_EQ(clients.of(log), (std::vector<std::string>{"Cursor"}));
  auto more = entries(2, "Claude Code", MCPResult::ok, 10);
  log.insert(log.end(), more.begin(), more.end());
  EXPECT_EQ(clients.of(log), (std::vector<std::string>{"Claude Code", "Cursor"}));
  // Trimmed at the front (as a full log is), or cleared and refilled: counted again.
  log.erase(log.begin(), log.begin() + 3);
  // The log has gone from five entries to two and now to three. Cursor had entries only in the
  // part cut off, so a list that merely added new names would still show it.
  auto other = entries(1, "Aider", MCPResult::ok, 20);
  log.insert(log.end(), other.begin(), other.end());
  EXPECT_EQ(clients.of(log), (std::vector<std::string>{"Aider", "Claude Code"}));
  // A wholly new log: none of the earlier clients may remain.
  log = entries(1, "Zed", MCPResult::ok, 30);
  EXPECT_EQ(clients.of(log), (std::vector<std::string>{"Zed"}));
  EXPECT_EQ(clients.of({}), (std::vector<std::string>{}));
}

// A name without a title of its own comes back as it is, so the activity list still shows
// something for it.
TEST(AgentAccessModel, ActionTitlesAndResultLabels) {
  EXPECT_EQ(actionTitle("search_messages"), "Search mail");
  EXPECT_EQ(actionTitle("create_workflow"), "create_workflow");
  EXPECT_EQ(actionTitle("read_attachment"), "read_attachment");
  std::vector<std::string> labels;
  // The labels follow the order of allResults, so a new result needs its label added here in the
  // same place.
  for (MCPResult result : mcpkit::allResults()) labels.push_back(resultBadge(result).label);
  EXPECT_EQ(labels, (std::vector<std::string>{"OK", "Error", "Denied", "Refused", "Rate limited", "Declined", "Timed out"}));
}

TEST(AgentAccessModel, TimeTextShowsTheDateOnlyForEarlierDays) {
  // A fixed time zone and locale keep the texts the same on every machine.
  const Calendar calendar(TimeZone::utc(), "en_US");
  const Date now = *calendar.date(2026, 12, 17, 18, 0);
  EXPECT_EQ(activityTime(*calendar.date(2026, 12, 17, 14, 5), now, calendar), "2:05 PM");
  // An earlier day in the same year gets month and day but no year.
  EXPECT_EQ(activityTime(*calendar.date(2026, 3, 3, 9, 41), now, calendar), "Mar 3, 9:41 AM");
}

// "custom" has a title of its own, a known ID is replaced by the app's name, and an unknown ID is
// put in as it stands.
TEST(AgentAccessModel, SnippetTitles) {
  EXPECT_EQ(snippetTitle("custom"), "Set up another app by hand");
  EXPECT_EQ(snippetTitle("cursor"), "Set up Cursor by hand");
  EXPECT_EQ(snippetTitle("no-such-app"), "Set up no-such-app by hand");
}

} // namespace
} // namespace brisvane
