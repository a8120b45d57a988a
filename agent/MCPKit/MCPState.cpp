/*
 * Gives the policy values their behaviour: the default permission set, the test of an announced
 * client name against a registration, and one-line text forms of a record and of the whole state.
 */
#include "MCPKit/MCPState.h"

#include "MCPKit/MCPTools.h"
#include "Support/Text/Unicode.h"

namespace mcpkit {

MCPSettings::MCPSettings() : enabledPermissions(MCPTools::defaultEnabledPermissions()) {}

// Compares in lower case on both sides. With the hint "Code", the announced name "  My-Code 2\n"
// becomes "my-code 2", which contains "code" and is accepted.
bool MCPHarnessRecord::acceptsClient(std::string_view announced) const {
  const std::string name =
      zarodido::text::lowercased(zarodido::text::trimmingWhiteSpaceAndLineBreaks(announced));
  if (name.empty())
    return false;
  // Hints decide alone: when there are some, a bound name is not looked at, and a name that fits
  // none of them is refused.
  if (!clientHints.empty()) {
    for (const std::string& hint : clientHints)
      if (name.find(zarodido::text::lowercased(hint)) != std::string::npos)
        return true;
    return false;
  }
  if (!boundClientName)
    return true;
  // The bound name is lower-cased here but not trimmed, so it can match only if it was stored
  // without white space around it.
  return name == zarodido::text::lowercased(*boundClientName);
}

std::ostream& operator<<(std::ostream& out, const MCPHarnessRecord& record) {
  out << "{id: " << record.id << ", name: " << record.name << ", allowed: " << record.allowed
      << ", createdAt: " << record.createdAt.timeIntervalSinceReferenceDate << ", lastSeen: ";
  if (record.lastSeen)
    out << record.lastSeen->timeIntervalSinceReferenceDate;
  else
    out << "none";
  out << ", hints: [";
  for (const std::string& hint : record.clientHints)
    out << hint << ";";
  out << "], bound: " << record.boundClientName.value_or("none") << "}";
  return out;
}

std::ostream& operator<<(std::ostream& out, const MCPState& state) {
  const MCPSettings& s = state.settings;
  out << "{master: " << s.masterEnabled << ", permissions: [";
  for (const std::string& p : s.enabledPermissions)
    out << p << ";";
  out << "], excluded: [";
  for (const std::string& a : s.excludedAccounts)
    out << a << ";";
  // The five limits print in the order of their declaration, so the defaults read
  // "60/25/20000/200000/262144".
  out << "], limits: " << s.limits.requestsPerMinute << "/" << s.limits.maxSearchLimit << "/"
      << s.limits.maxBodyCharacters << "/" << s.limits.maxResultBytes << "/"
      << s.limits.maxArgumentBytes << ", logSearchText: " << s.logSearchText << ", retention: ";
  if (s.retentionDays)
    out << *s.retentionDays;
  else
    out << "none";
  out << ", confirm: " << s.confirmTimeoutSeconds << ", harnesses: [";
  for (const MCPHarnessRecord& h : state.harnesses)
    out << h << ";";
  return out << "]}";
}

} // namespace mcpkit
