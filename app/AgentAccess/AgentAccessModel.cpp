/*
 * Turns the published policy, install statuses and activity log into the texts, colours and lists
 * that the screen's cards draw. The permission table serves both the permission rows and, through
 * actionTitle, the names of logged actions. For the activity list, an ActivityView becomes an
 * audit filter and shownLog applies it from the newest entry back. LogClients carries its count
 * from one call to the next, and the time formatters are cached per thread; the other functions
 * work from their arguments and fixed tables.
 */
#include "AgentAccess/AgentAccessModel.h"

#include <algorithm>
#include <map>
#include <memory>

namespace brisvane {
using namespace zarodido;
using mcpkit::MCPInstallStatus;
using mcpkit::MCPResult;

const std::vector<AgentTool>& agentTools() {
  // Built on the first call and kept until the program ends, so callers may hold the reference.
  // The view looks these ids up in enabledPermissions and passes them to setPermission, so
  // changing one cuts its switch off from the policy already stored.
  static const std::vector<AgentTool> tools = {
      {"list_accounts", "List accounts", "See which mail accounts are connected", false},
      {"list_folders", "List folders", "See folders and labels", false},
      {"search_messages", "Search mail", "Search messages in an account", false},
      {"read_message", "Read messages", "Open a message as plain text", false},
      {"create_draft", "Write drafts", "Save a draft for you to review", true},
      {"mark_read", "Mark read or unread", "Change the read state of messages", true},
      {"apply_label", "Label and star", "Add labels and stars to messages", true},
      {"manage_workflows", "Set up workflows", "Propose automations that run only after you approve them", true},
      {"send_message", "Send mail", "Always asks you to confirm first", true},
  };
  return tools;
}

ColoredText masterStatus(const std::optional<std::string>& serverError, bool masterEnabled) {
  if (serverError) return {"Not available", DS::error};
  if (masterEnabled) return {"Running, local only", DS::ok};
  return {"Off", DS::text4};
}

HarnessGroups groupHarnesses(const mcpkit::MCPState& state) {
  HarnessGroups groups;
  // Walking the catalog rather than the registrations lists a client once even if the state holds
  // two records with its id.
  for (const auto& spec : mcpkit::MCPHarnessCatalog::all()) {
    const bool registered = std::any_of(state.harnesses.begin(), state.harnesses.end(),
                                        [&](const auto& record) { return record.id == spec.id; });
    (registered ? groups.connected : groups.available).push_back(spec);
  }
  return groups;
}

std::optional<ColoredText> statusNote(const std::optional<MCPInstallStatus>& status, bool registered,
                                      const std::optional<std::string>& installError) {
  using Kind = MCPInstallStatus::Kind;
  // A drift, unreadable or copy-and-paste status returns here and hides a recorded install error;
  // the other kinds can fall through to it.
  if (status) {
    switch (status->kind) {
    case Kind::drift:
      return ColoredText{"Needs reinstall: " + status->reason, DS::error};
    case Kind::unreadable:
      return ColoredText{"Config not editable: " + status->reason, DS::error};
    case Kind::snippetOnly:
      return ColoredText{"Set up by copy and paste", DS::text3};
    case Kind::notDetected:
      // A registered client that is not detected gets no note of its own, so its install error can
      // still show.
      if (!registered) return ColoredText{"Not detected on this computer", DS::text3};
      break;
    case Kind::notInstalled:
    case Kind::installed:
      break;
    }
  }
  if (installError) return ColoredText{*installError, DS::error};
  return std::nullopt;
}

mcpkit::MCPAuditFilter ActivityView::filter() const {
  mcpkit::MCPAuditFilter filter;
  if (harness != allClients) filter.harness = harness;
  filter.result = result;
  return filter;
}

ShownLog shownLog(const std::vector<mcpkit::MCPAuditEntry>& log, const ActivityView& view) {
  const auto filter = view.filter();
  ShownLog shown;
  // Newest first: walk from the end, keep the first `limit` matches, stop at the one after them.
  for (auto entry = log.rbegin(); entry != log.rend(); ++entry) {
    if (!filter.matches(*entry)) continue;
    // Tested before adding, so only a match beyond the page sets `more`: with a limit of 100,
    // exactly 100 matches leave it false and the 101st sets it.
    if (shown.entries.size() == view.limit) {
      shown.more = true;
      break;
    }
    shown.entries.push_back(*entry);
  }
  return shown;
}

const std::vector<std::string>& LogClients::of(const std::vector<mcpkit::MCPAuditEntry>& log) {
  // The last counted entry must still sit at its old index. With counted_ 3 and a log of 5, a
  // match at index 2 means only indexes 3 and 4 are read; entries dropped from the front shift the
  // ids and force a recount, which also drops names no longer in the log. The first two tests keep
  // the index in range.
  const bool grew = counted_ > 0 && counted_ <= log.size() && log[counted_ - 1].id == last_;
  if (!grew) {
    names_.clear();
    counted_ = 0;
  }
  for (std::size_t i = counted_; i < log.size(); ++i) {
    const std::string& name = log[i].harness;
    // The insertion point keeps names_ sorted and shows whether the name is already there.
    const auto at = std::lower_bound(names_.begin(), names_.end(), name);
    if (at == names_.end() || *at != name) names_.insert(at, name);
  }
  counted_ = log.size();
  // An empty log has no back(); last_ may then stay stale, as a zero count stops it from being
  // read.
  if (counted_ > 0) last_ = log.back().id;
  return names_;
}

std::vector<std::string> logClients(const std::vector<mcpkit::MCPAuditEntry>& log) {
  LogClients clients;
  // Returned by value: the list belongs to the local object and is copied out before that is
  // destroyed.
  return clients.of(log);
}

std::string actionTitle(const std::string& tool) {
  for (const auto& row : agentTools())
    if (row.id == tool) return row.title;
  return tool;
}

ResultBadge resultBadge(MCPResult result) {
  switch (result) {
  case MCPResult::ok:
    return {"OK", DS::ok, DS::rowDivider};
  case MCPResult::error:
    return {"Error", DS::error, DS::errorBg};
  case MCPResult::denied:
    return {"Denied", DS::error, DS::errorBg};
  case MCPResult::refused:
    return {"Refused", DS::error, DS::errorBg};
  case MCPResult::rateLimited:
    return {"Rate limited", DS::error, DS::errorBg};
  case MCPResult::declined:
    return {"Declined", DS::teal, DS::tint};
  case MCPResult::timedOut:
    return {"Timed out", DS::teal, DS::tint};
  }
  return {"OK", DS::ok, DS::rowDivider};
}

namespace {

// Making a formatter costs more than the rest of a log row: each thread keeps the few it used.
const DateFormatter& timeFormatter(const char* pattern, const std::string& locale, const TimeZone& zone) {
  thread_local std::map<std::string, std::unique_ptr<DateFormatter>> formatters;
  // Pattern, locale and zone are all in the key, so a changed setting gets a new formatter instead
  // of a stale one.
  const std::string key = std::string(pattern) + "|" + locale + "|" + zone.identifier();
  auto found = formatters.find(key);
  // If construction throws, nothing is stored and the next call tries again.
  if (found == formatters.end())
    found = formatters.emplace(key, std::make_unique<DateFormatter>(pattern, locale, zone)).first;
  return *found->second;
}

} // namespace

std::string activityTime(Date date, Date now, const Calendar& calendar) {
  // The calendar day decides, not the age: at 12:01 AM an entry from 11:59 PM still shows its
  // date.
  const char* pattern = calendar.isDateInSameDay(date, now) ? "h:mm a" : "MMM d, h:mm a";
  try {
    // Both making the formatter and formatting are covered here; an exception from the fallback
    // reaches the caller.
    return timeFormatter(pattern, calendar.locale(), calendar.timeZone()).format(date);
  } catch (const std::exception&) {
    // A locale ICU refuses: the same pattern in the neutral locale.
    return timeFormatter(pattern, "en_US_POSIX", calendar.timeZone()).format(date);
  }
}

const std::vector<std::pair<std::string, int64_t>>& retentionChoices() {
  // The 0 in the last row corresponds to none in the runtime's setRetention.
  static const std::vector<std::pair<std::string, int64_t>> choices = {
      {"7 days", 7}, {"30 days", 30}, {"90 days", 90}, {"1 year", 365}, {"Until cleared", 0}};
  return choices;
}

std::string snippetTitle(const std::string& harnessID) {
  // Tested before the catalog lookup, so the manual row keeps its own wording whatever the catalog
  // holds.
  if (harnessID == mcpkit::MCPHarnessCatalog::customID) return "Set up another app by hand";
  const auto spec = mcpkit::MCPHarnessCatalog::spec(harnessID);
  return "Set up " + (spec ? spec->name : harnessID) + " by hand";
}

} // namespace brisvane
