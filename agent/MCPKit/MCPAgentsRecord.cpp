/*
 * Builds the summary of agent access from the policy and the activity log, and turns it into JSON
 * and back. The constructor copies the settings, then filters, sorts and cuts the log. encoded
 * writes the fields through JSON::data, and contentFingerprint reuses it with a fixed build time.
 * decode reads through small helpers that throw json::DecodeError at the first mismatch, so a
 * caller gets a complete record or none.
 */
#include "MCPKit/MCPAgentsRecord.h"

#include "MCPKit/JSON.h"
#include "Support/Time/ISO8601.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace mcpkit {
namespace {

constexpr double secondsPerDay = 86400;

std::string timeText(Date date) { return zarodido::formatISO8601(date); }

// The result refers into object, which must outlive it. Items of "agents" and "activity" arrive
// here unchecked, so this object test is what turns a bare number in those lists into a
// DecodeError.
const json::Value& recordMember(const json::Value& object, const char* key) {
  if (!object.is_object())
    throw json::DecodeError("agents record: expected an object");
  const auto found = object.find(key);
  if (found == object.end())
    throw json::DecodeError(std::string("agents record: missing '") + key + "'");
  return *found;
}

std::string stringAt(const json::Value& object, const char* key) {
  const json::Value& value = recordMember(object, key);
  if (!value.is_string())
    throw json::DecodeError(std::string("agents record: '") + key + "' is not a string");
  return value.get<std::string>();
}

bool boolAt(const json::Value& object, const char* key) {
  const json::Value& value = recordMember(object, key);
  if (!value.is_boolean())
    throw json::DecodeError(std::string("agents record: '") + key + "' is not a boolean");
  return value.get<bool>();
}

// Takes the value itself, not its parent, so that the optional "lastSeen" can be looked up
// separately; key serves only the message.
Date dateFrom(const json::Value& value, const char* key) {
  if (!value.is_string())
    throw json::DecodeError(std::string("agents record: '") + key + "' is not a date");
  const std::optional<Date> date = zarodido::parseISO8601(value.get<std::string>());
  if (!date)
    throw json::DecodeError(std::string("agents record: '") + key + "' is not a date");
  return *date;
}

// Returns a reference into object; the loops in decode depend on the parsed root staying alive
// while they run.
const json::Value& arrayAt(const json::Value& object, const char* key) {
  const json::Value& value = recordMember(object, key);
  if (!value.is_array())
    throw json::DecodeError(std::string("agents record: '") + key + "' is not an array");
  return value;
}

std::vector<std::string> stringsAt(const json::Value& object, const char* key) {
  std::vector<std::string> out;
  for (const json::Value& item : arrayAt(object, key)) {
    if (!item.is_string())
      throw json::DecodeError(std::string("agents record: '") + key + "' holds a non-string");
    out.push_back(item.get<std::string>());
  }
  return out;
}

} // namespace

MCPAgentsRecord::MCPAgentsRecord(const MCPState& state, const std::vector<MCPAuditEntry>& log,
                                 Date now)
    : updatedAt(now), enabled(state.settings.masterEnabled),
      permissions(state.settings.enabledPermissions.begin(),
                  state.settings.enabledPermissions.end()),
      excludedAccounts(state.settings.excludedAccounts.begin(),
                       state.settings.excludedAccounts.end()) {
  // std::set<std::string> already orders by byte, which is code-point order for UTF-8.
  for (const MCPHarnessRecord& harness : state.harnesses)
    agents.push_back({harness.id, harness.name, harness.allowed, harness.createdAt,
                      harness.lastSeen});
  // 30 * 86400 = 2592000 seconds before now. The comparison below is >=, so an entry exactly that
  // old stays.
  const Date cutoff = now.addingTimeInterval(-activityDays * secondsPerDay);
  // Pointers into log spare copying entries that the cut drops; they hold because log is not
  // changed here.
  std::vector<const MCPAuditEntry*> kept;
  for (const MCPAuditEntry& entry : log)
    if (entry.time >= cutoff)
      kept.push_back(&entry);
  // The sort must be stable for entries with equal times to stay in log order, which also gives
  // the same input the same text and fingerprint each time.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const MCPAuditEntry* a, const MCPAuditEntry* b) { return a->time > b->time; });
  // The cut must follow the sort: the log runs oldest first, so cutting earlier would keep the
  // wrong end. Of 250 recent entries the 50 oldest go.
  if (kept.size() > maxActivity)
    kept.resize(maxActivity);
  for (const MCPAuditEntry* entry : kept)
    activity.push_back({entry->id.uuidString(), entry->time, entry->harness, entry->tool,
                        entry->account, std::string(toString(entry->result))});
}

std::string MCPAgentsRecord::encoded() const {
  json::Value agentList = json::Value::array();
  for (const Agent& agent : agents) {
    json::Value object{{"allowed", agent.allowed},
                       {"createdAt", timeText(agent.createdAt)},
                       {"id", agent.id},
                       {"name", agent.name}};
    // Left out and not written as null, because decode reads a "lastSeen" that is present as a
    // date and would throw on null.
    if (agent.lastSeen)
      object["lastSeen"] = timeText(*agent.lastSeen);
    agentList.push_back(std::move(object));
  }
  json::Value activityList = json::Value::array();
  for (const Activity& item : activity)
    activityList.push_back(json::Value{{"account", item.account},
                                       {"agent", item.agent},
                                       {"id", item.id},
                                       {"result", item.result},
                                       {"time", timeText(item.time)},
                                       {"tool", item.tool}});
  const json::Value object{{"activity", std::move(activityList)},
                           {"agents", std::move(agentList)},
                           {"enabled", enabled},
                           {"excludedAccounts", excludedAccounts},
                           {"permissions", permissions},
                           {"updatedAt", timeText(updatedAt)},
                           {"v", v}};
  // If the writer throws, JSON::data gives "{}", which decode then refuses because 'v' is missing.
  return JSON::data(object);
}

std::string MCPAgentsRecord::contentFingerprint() const {
  MCPAgentsRecord copy = *this;
  // A fixed date, not a missing key, lets encoded serve unchanged. As times are written in whole
  // seconds, records that differ only by a fraction of a second share a fingerprint though ==
  // tells them apart.
  copy.updatedAt = Date::fromUnixSeconds(0);
  return copy.encoded();
}

MCPAgentsRecord MCPAgentsRecord::decode(std::string_view bytes) {
  const std::optional<json::Value> parsed = JSON::object(bytes);
  if (!parsed)
    throw json::DecodeError("agents record: not a JSON object");
  const json::Value& root = *parsed;
  MCPAgentsRecord record;
  const json::Value& version = recordMember(root, "v");
  // Only the type is checked. The number is stored as read and not compared with 1, so a caller to
  // whom the version matters has to look at v.
  if (!version.is_number_integer())
    throw json::DecodeError("agents record: 'v' is not an integer");
  record.v = version.get<int>();
  record.updatedAt = dateFrom(recordMember(root, "updatedAt"), "updatedAt");
  record.enabled = boolAt(root, "enabled");
  record.permissions = stringsAt(root, "permissions");
  record.excludedAccounts = stringsAt(root, "excludedAccounts");
  for (const json::Value& item : arrayAt(root, "agents")) {
    Agent agent;
    agent.id = stringAt(item, "id");
    agent.name = stringAt(item, "name");
    agent.allowed = boolAt(item, "allowed");
    agent.createdAt = dateFrom(recordMember(item, "createdAt"), "createdAt");
    // item is known to be an object by now, since stringAt above went through recordMember.
    if (const auto seen = item.find("lastSeen"); seen != item.end())
      agent.lastSeen = dateFrom(*seen, "lastSeen");
    record.agents.push_back(std::move(agent));
  }
  // Entries keep the order of the text; the age limit, the sort and maxActivity apply only when a
  // record is built from a log.
  for (const json::Value& item : arrayAt(root, "activity")) {
    Activity entry;
    entry.id = stringAt(item, "id");
    entry.time = dateFrom(recordMember(item, "time"), "time");
    entry.agent = stringAt(item, "agent");
    entry.tool = stringAt(item, "tool");
    entry.account = stringAt(item, "account");
    entry.result = stringAt(item, "result");
    record.activity.push_back(std::move(entry));
  }
  return record;
}

} // namespace mcpkit
