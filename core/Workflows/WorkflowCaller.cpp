/*
 * Turns the account list and the excluded addresses into the data a workflow tool call works with,
 * and repairs the UTF-8 of a reply.
 */
#include "Workflows/WorkflowCaller.h"

#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"

namespace zarodido {

WorkflowCaller WorkflowCaller::forAccounts(WorkflowAuthor author,
                                           std::set<std::string> grantedTools,
                                           const std::vector<WorkflowAccount>& accounts,
                                           const std::set<std::string>& excludedAddresses, Date now,
                                           Calendar calendar) {
  std::set<std::string> excludedLowered;
  for (const std::string& address : excludedAddresses)
    excludedLowered.insert(text::lowercased(address));
  WorkflowCaller caller{
      std::move(author),  std::move(grantedTools), std::set<std::string>{}, now, nullptr, {}, {},
      std::move(calendar)};
  std::map<std::string, std::string> names;
  for (const WorkflowAccount& account : accounts) {
    // This runs before the exclusion check, so excluded accounts have display names too. For a
    // repeated key the first name stays.
    names.emplace(account.key, account.name.empty() ? account.key : account.name);
    if (excludedLowered.contains(text::lowercased(account.address))) {
      caller.excludedAccounts.insert(account.key);
      continue;
    }
    caller.knownAccounts->insert(account.key);
    // When accounts share an address, emplace keeps the first key.
    caller.accountKeysByAddress.emplace(text::lowercased(account.address), account.key);
  }
  // The closure owns the name map, so it outlives this call; an unknown key comes back unchanged.
  caller.accountName = [names = std::move(names)](const std::string& key) {
    const auto found = names.find(key);
    return found == names.end() ? key : found->second;
  };
  return caller;
}

std::string WorkflowToolResult::text() const {
  return text::repairedUTF8(json);
}

} // namespace zarodido
