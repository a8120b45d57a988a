/*
 * Three lists of setting names, one per merge rule, are joined into one sorted map from full key
 * to rule. The first call of rules() builds the map, and later calls share it; rule() is a lookup
 * in it. The settings document walks the map to record local changes and asks rule() how to merge,
 * read out or print a key. The two text conversions share toString as their single table of names.
 */
#include "Sync/SyncSettingsCatalog.h"

#include <array>

namespace zarodido {

// The text for union_ drops the underscore, which the enumerator carries because union is a C++
// keyword. The return after the switch serves a value outside the enumerators.
std::string_view toString(SyncSettingRule rule) {
  switch (rule) {
  case SyncSettingRule::lww:
    return "lww";
  case SyncSettingRule::lwwSecret:
    return "lwwSecret";
  case SyncSettingRule::union_:
    return "union";
  }
  return "lww";
}

// Compares the text with what toString gives for each listed rule, so both directions agree. A new
// rule has to be added to this list as well as to the switch, or its text reads back as none.
std::optional<SyncSettingRule> syncSettingRuleFromString(std::string_view text) {
  for (SyncSettingRule rule :
       {SyncSettingRule::lww, SyncSettingRule::lwwSecret, SyncSettingRule::union_})
    if (toString(rule) == text)
      return rule;
  return std::nullopt;
}

std::ostream& operator<<(std::ostream& out, SyncSettingRule rule) {
  return out << toString(rule);
}

namespace {

// The size is written out: a name added without raising it fails to compile, and a name taken out
// without lowering it leaves an empty last element, which buildRules would turn into the key
// "settings.".
constexpr std::array<std::string_view, 29> lastWriterWins = {"general.notifications",
                                                             "general.markAsRead",
                                                             "general.readingPane",
                                                             "composing.defaultReply",
                                                             "composing.signature",
                                                             "composing.accountSignatures",
                                                             "composing.signatureImages",
                                                             "composing.newFormat",
                                                             "composing.undoSendSeconds",
                                                             "ai.enabled",
                                                             "ai.provider",
                                                             "ai.model",
                                                             "ai.suggestions",
                                                             "ai.summaries",
                                                             "ai.rewrite",
                                                             "ai.custom.name",
                                                             "ai.custom.baseURL",
                                                             "ai.custom.model",
                                                             "ai.writingInstructions",
                                                             "privacy.hideIP",
                                                             "privacy.stripLinkTracking",
                                                             "privacy.readReceipts",
                                                             "privacy.activityLog",
                                                             "privacy.remoteImages",
                                                             "privacy.showSenderPhotos",
                                                             "privacy.blockTrackers",
                                                             "privacy.showOTPChips",
                                                             "privacy.clearOTPAfter60s",
                                                             // Every account's send-from aliases, by
                                                             // address: a paired computer sends from
                                                             // them too.
                                                             "accounts.aliases"};
// These merge exactly as lww settings do; their own rule is what lets the document's stream output
// recognise and redact them.
constexpr std::array<std::string_view, 3> secrets = {"ai.apiKey", "ai.custom.apiKey",
                                                     "ai.custom.headers"};
constexpr std::array<std::string_view, 2> unions = {"contacts.vip", "contacts.blocked"};

// 29 + 3 + 2 names give 34 keys, for example "contacts.vip" becomes "settings.contacts.vip" with
// union_. emplace keeps an existing key, so a name put in two lists would keep the rule of the
// list added first.
std::map<std::string, SyncSettingRule> buildRules() {
  std::map<std::string, SyncSettingRule> rules;
  for (std::string_view name : lastWriterWins)
    rules.emplace("settings." + std::string(name), SyncSettingRule::lww);
  for (std::string_view name : secrets)
    rules.emplace("settings." + std::string(name), SyncSettingRule::lwwSecret);
  for (std::string_view name : unions)
    rules.emplace("settings." + std::string(name), SyncSettingRule::union_);
  return rules;
}

} // namespace

// The reference stays valid until program exit, and its ascending key order is the order in which
// recordLocalChanges hands out clocks.
const std::map<std::string, SyncSettingRule>& SyncSettingsCatalog::rules() {
  static const std::map<std::string, SyncSettingRule> catalog = buildRules();
  return catalog;
}

// The key must be the full one: "contacts.vip" without its prefix finds nothing.
std::optional<SyncSettingRule> SyncSettingsCatalog::rule(const std::string& key) {
  const auto& catalog = rules();
  const auto found = catalog.find(key);
  if (found == catalog.end())
    return std::nullopt;
  return found->second;
}

} // namespace zarodido
