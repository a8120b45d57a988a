/*
 * Keeps each account's send aliases, signature and envelope switch in Defaults, and works out from
 * them which address and signature a message uses. Keys are a prefix followed by the lowercased
 * address, so the case of an address does not matter. Nothing is cached: each question reads the
 * stored lists again, so a saved change counts from the next call. The test for the user's own
 * messages and the choice of signature both rest on owner(), which searches the identities of the
 * given accounts.
 */
#include "Operations/AliasStore.h"

#include "Desktop/SendAliasResolver.h"
#include "Shell/Defaults.h"
#include "Support/JSON/Coding.h"
#include "Support/JSON/JSON.h"
#include "Support/Text/Unicode.h"

namespace brisvane {
using namespace zarodido;

namespace {
std::string key(std::string_view prefix, std::string_view address) {
  return std::string(prefix) + text::lowercased(address);
}
} // namespace

std::vector<SendAlias> AliasStore::load(const Defaults& defaults, std::string_view address) {
  auto stored = defaults.string(key("settings.accounts.aliases.", address));
  if (!stored) return {};
  try {
    const json::Value value = json::parse(*stored);
    // Stored text that does not parse, is not an array or has an entry from_json throws on gives
    // an empty list; the entries read before it are not returned.
    if (!value.is_array()) return {};
    std::vector<SendAlias> aliases;
    for (const auto& entry : value) {
      SendAlias alias;
      from_json(entry, alias);
      aliases.push_back(std::move(alias));
    }
    return aliases;
  } catch (...) {
    return {};
  }
}

void AliasStore::save(Defaults& defaults, std::string_view address, const std::vector<SendAlias>& aliases) {
  const std::string name = key("settings.accounts.aliases.", address);
  // An empty list is stored as no key at all, so load() gives the same answer for an account whose
  // aliases were removed as for one that never had any.
  if (aliases.empty()) {
    defaults.remove(name);
    return;
  }
  try {
    json::Value list = json::Value::array();
    for (const auto& alias : aliases) {
      json::Value entry;
      to_json(entry, alias);
      list.push_back(std::move(entry));
    }
    defaults.set(name, json::write(list));
  } catch (...) {
  }
}

AliasStore::AliasSet AliasStore::all(const Defaults& defaults) {
  static constexpr std::string_view prefix = "settings.accounts.aliases.";
  AliasSet out;
  for (const auto& name : defaults.keys()) {
    // Matches at the start of the name only, which leaves out the signature and envelope keys.
    // What follows the prefix is the address.
    if (name.rfind(prefix, 0) != 0) continue;
    const std::string address = name.substr(prefix.size());
    if (auto aliases = load(defaults, address); !aliases.empty()) out[text::lowercased(address)] = std::move(aliases);
  }
  return out;
}

void AliasStore::replaceAll(Defaults& defaults, const AliasSet& replacement) {
  AliasSet wanted;
  // Lowercased to match the addresses all() returns; otherwise the pass below would take a
  // differently written address for a removed one. Addresses that differ only in case become one
  // entry, and the last one visited wins.
  for (const auto& [address, aliases] : replacement) wanted[text::lowercased(address)] = aliases;
  for (const auto& [address, aliases] : all(defaults)) {
    if (!wanted.count(address)) save(defaults, address, {});
  }
  for (const auto& [address, aliases] : wanted) {
    // Writes only lists that differ, so accounts without a change are not stored again.
    if (load(defaults, address) != aliases) save(defaults, address, aliases);
  }
}

std::vector<SendIdentity> AliasStore::identities(const Defaults& defaults, const AccountDef& account) {
  return SendAliasResolver::identities(account.name, account.email, load(defaults, account.email));
}

std::optional<AccountDef> AliasStore::owner(const Defaults& defaults, std::string_view address,
                                            const std::vector<AccountDef>& accounts) {
  const std::string wanted = text::lowercased(address);
  // The accounts are tried in the given order, so an alias that two of them share belongs to the
  // first.
  for (const auto& account : accounts) {
    for (const auto& identity : identities(defaults, account)) {
      if (text::lowercased(identity.address) == wanted) return account;
    }
  }
  return std::nullopt;
}

bool AliasStore::isUserMessage(const Defaults& defaults, const ThreadMsg& message,
                               const std::vector<AccountDef>& accounts) {
  return message.me || (!message.email.empty() && owner(defaults, message.email, accounts).has_value());
}

std::string AliasStore::replyAddress(const Defaults& defaults, const ThreadMsg& answered,
                                     const std::vector<AccountDef>& accounts, const std::string& fallback) {
  // The user's own message is answered from the address that sent it, another person's from one of
  // the addresses it was sent to. If the list is empty or no identity matches, the fallback is
  // used.
  const std::vector<std::string> addressed =
      isUserMessage(defaults, answered, accounts) ? std::vector<std::string>{answered.email} : answered.recipients;
  if (addressed.empty()) return fallback;
  std::vector<SendIdentity> all;
  for (const auto& account : accounts) {
    for (auto& identity : identities(defaults, account)) all.push_back(std::move(identity));
  }
  if (auto identity = SendAliasResolver::replyIdentity(addressed, {}, all)) return identity->address;
  return fallback;
}

std::string AliasStore::accountSignature(const Defaults& defaults, std::string_view address) {
  return defaults.string(key("settings.accounts.signature.", address)).value_or("");
}

void AliasStore::setAccountSignature(Defaults& defaults, std::string_view address, const std::string& html) {
  const std::string name = key("settings.accounts.signature.", address);
  if (html.empty()) defaults.remove(name);
  else defaults.set(name, html);
}

std::string AliasStore::signature(const Defaults& defaults, std::string_view from,
                                  const std::vector<AccountDef>& accounts, const std::string& global) {
  const std::string wanted = text::lowercased(from);
  const auto account = owner(defaults, wanted, accounts);
  if (!account) return global;
  std::optional<std::string> alias;
  for (const auto& identity : identities(defaults, *account)) {
    // Only an alias supplies a signature here. When the message is sent from the account's own
    // address, alias stays unset and the resolver gets just the account's signature and the global
    // one.
    if (!identity.isPrimary && text::lowercased(identity.address) == wanted) {
      alias = identity.signature;
      break;
    }
  }
  return SignatureResolver::resolve(alias, accountSignature(defaults, account->email), global);
}

void AliasStore::setAliasEnvelopeAllowed(Defaults& defaults, std::string_view address, bool allowed) {
  const std::string name = key("settings.accounts.aliasEnvelope.", address);
  // Off is stored as a missing key, which aliasEnvelopeAllowed() reads as false, so an account
  // that was never set is off too.
  if (allowed) defaults.set(name, true);
  else defaults.remove(name);
}

bool AliasStore::aliasEnvelopeAllowed(const Defaults& defaults, std::string_view address) {
  return defaults.boolean(key("settings.accounts.aliasEnvelope.", address)).value_or(false);
}

} // namespace brisvane
