/*
 * Turns one account's settings into nine text fields and back, under a user-defaults key built
 * from the prefix and the account key. Writing goes through encode and reading through decode, so
 * the two must agree on names and types. The defaults functions build the same fields from an
 * account's address without touching the storage. Passwords take another path: they go to the
 * vault and are no part of the JSON.
 */
#include "Shell/AccountEdits.h"

#include "Catalog/Providers.h"
#include "Shell/SettingsStore.h"
#include "Support/JSON/JSON.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string_view>

namespace brisvane {

namespace {
constexpr const char* editsPrefix = "settings.accounts.edits.";
}

std::string AccountEditStore::encode(const AccountEdits& e) {
  zarodido::json::Value v = {{"name", e.name},         {"email", e.email},
                             {"imapHost", e.imapHost}, {"imapPort", e.imapPort},
                             {"imapSec", e.imapSec},   {"smtpHost", e.smtpHost},
                             {"smtpPort", e.smtpPort}, {"smtpSec", e.smtpSec},
                             {"user", e.user}};
  return zarodido::json::write(v);
}

// Takes all nine fields or nothing: one that is missing or not a string, such as a port written as
// the number 993, gives none rather than half-filled settings. A field added to encode and
// required here makes entries saved earlier unreadable. Unknown extra keys are ignored.
std::optional<AccountEdits> AccountEditStore::decode(const std::string& text) {
  try {
    const auto v = zarodido::json::parse(text);
    if (!v.is_object()) return std::nullopt;
    AccountEdits e;
    const std::pair<const char*, std::string*> fields[] = {
        {"name", &e.name},         {"email", &e.email},       {"imapHost", &e.imapHost},
        {"imapPort", &e.imapPort}, {"imapSec", &e.imapSec},   {"smtpHost", &e.smtpHost},
        {"smtpPort", &e.smtpPort}, {"smtpSec", &e.smtpSec},   {"user", &e.user}};
    for (auto [key, field] : fields) {
      auto found = v.find(key);
      if (found == v.end() || !found->is_string()) return std::nullopt;
      *field = found->get<std::string>();
    }
    return e;
  } catch (const std::exception&) {
    // Text that is not JSON makes the parser throw; load then answers as if nothing had been
    // saved.
    return std::nullopt;
  }
}

std::optional<AccountEdits> AccountEditStore::load(const std::string& key) const {
  auto text = defaults_.string(editsPrefix + key);
  if (!text) return std::nullopt;
  return decode(*text);
}

void AccountEditStore::save(const std::string& key, const AccountEdits& edits) {
  defaults_.set(editsPrefix + key, encode(edits));
}

void AccountEditStore::remove(const std::string& key) { defaults_.remove(editsPrefix + key); }

bool AccountEditStore::setPassword(SecretKeychain& vault, const std::optional<std::string>& password,
                                   const std::string& key) {
  // Delete first, whatever follows: a refused write never leaves the old password behind.
  vault.set("", passwordItem(key));
  if (!password || password->empty()) return true;
  return vault.set(*password, passwordItem(key));
}

bool AccountEditStore::hasPassword(SecretKeychain& vault, const std::string& key) {
  return vault.has(passwordItem(key));
}

namespace {

/// The last piece of the address split at every "@", empty pieces dropped, as written: "" for an
/// empty address or one of "@" only, the whole text without an "@".
std::string addressDomain(std::string_view address) {
  std::string_view last;
  std::size_t start = 0;
  while (start <= address.size()) {
    const std::size_t at = std::min(address.find('@', start), address.size());
    if (at > start) last = address.substr(start, at - start);
    start = at + 1;
  }
  return std::string(last);
}

} // namespace

AccountEdits AccountEditStore::defaults(const zarodido::AccountDef& account) {
  std::optional<zarodido::ProviderDef> provider;
  // The definition for the address picks the region that serves its domain.
  if (auto key = zarodido::Providers::detect(account.email)) provider = zarodido::Providers::def(*key, account.email);
  return defaults(account, provider);
}

AccountEdits AccountEditStore::defaults(const zarodido::AccountDef& account,
                                        const std::optional<zarodido::ProviderDef>& provider) {
  AccountEdits e;
  e.name = account.name;
  e.email = account.email;
  e.user = account.email;
  // The sizes are checked before any index is read, so a definition with fewer texts falls through
  // to the guessed servers.
  if (provider && provider->imap.size() == 3 && provider->smtp.size() == 3 && !provider->imap[0].empty()) {
    e.imapHost = provider->imap[0];
    e.imapPort = provider->imap[1];
    e.imapSec = provider->imap[2];
    e.smtpHost = provider->smtp[0];
    e.smtpPort = provider->smtp[1];
    e.smtpSec = provider->smtp[2];
    // Replaces the whole address set above with the login name the catalog forms for this
    // provider.
    e.user = zarodido::Providers::username(provider->key, account.email);
    return e;
  }
  const std::string domain = addressDomain(account.email);
  e.imapHost = domain.empty() ? "" : "imap." + domain;
  e.smtpHost = domain.empty() ? "" : "smtp." + domain;
  e.imapPort = "993";
  e.smtpPort = "465";
  e.imapSec = "SSL/TLS";
  e.smtpSec = "SSL/TLS";
  return e;
}

} // namespace brisvane
