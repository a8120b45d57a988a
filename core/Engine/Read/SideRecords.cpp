// The small records kept beside each message in the store's settings, under a prefix and the
// message's row id: its unsubscribe header fields ("unsub:"), a DMARC pass mark by a trusted
// authentication server ("auth:"), the report of a bounce message ("bounce:") and, on the message
// a bounce reports on, the link to that bounce ("bounced:"). None of these operations fails: a
// store, encoding or decoding failure reads as no record and writes nothing.
//
// A bounce is linked to a stored message only when the message is the one the report quotes:
// same Message-ID, and the subject and recipients the report carries equal the message's. A
// Message-ID alone is public (every recipient of a message knows it), so a forged bounce naming
// one must not mark the user's message as bounced.

#include "Engine/Read/DefaultReadUnit.h"

#include "Catalog/CatalogStore.h"
#include "Desktop/UnsubscribeParser.h"
#include "Engine/EngineSupport.h"
#include "Rendering/BrandIndicators.h"
#include "Support/JSON/Coding.h"
#include "Support/JSON/JSON.h"
#include "Support/Text/Unicode.h"

#include <charconv>
#include <set>

namespace zarodido {

namespace {

struct UnsubscribeHeaders {
  std::string listUnsubscribe;
  std::optional<std::string> listUnsubscribePost;
};

std::string sideKey(std::string_view prefix, const MessageID& id) {
  return std::string(prefix) + id.description();
}

void writeSetting(SettingsStore& store, const std::pair<std::string, std::vector<uint8_t>>& entry) {
  try {
    store.setSettingData(entry.second, entry.first);
  } catch (...) {
    // A side record that cannot be written is simply absent.
  }
}

std::set<std::string> lowercasedAddresses(const std::vector<std::string>& addresses) {
  std::set<std::string> set;
  for (const std::string& address : addresses) set.insert(text::lowercased(address));
  return set;
}

std::set<std::string> lowercasedAddresses(const std::vector<MailAddress>& addresses) {
  std::set<std::string> set;
  for (const MailAddress& address : addresses) set.insert(text::lowercased(address.email));
  return set;
}

// Whether message is the one the report quotes: every part of the original that the report
// carries equals the stored message's, and the report carries at least one of them.
bool reportQuotes(const BounceReport& report, const StoredMessage& message) {
  const bool carriesRecipients = !report.originalTo.empty() || !report.originalCc.empty();
  if (!report.originalSubject && !carriesRecipients) return false;
  if (report.originalSubject && *report.originalSubject != message.fields.subject) return false;
  if (carriesRecipients) {
    if (lowercasedAddresses(report.originalTo) != lowercasedAddresses(message.fields.to)) return false;
    if (lowercasedAddresses(report.originalCc) != lowercasedAddresses(message.fields.cc)) return false;
  }
  return true;
}

} // namespace

std::optional<DefaultReadUnit::SettingEntry>
DefaultReadUnit::unsubscribeRecord(const ParsedHeaders& headers, const MessageID& id) {
  std::string joined;
  for (const std::string& value : headers.raw.all("List-Unsubscribe")) {
    if (!joined.empty()) joined += ", ";
    joined += value;
  }
  if (joined.empty()) return std::nullopt;
  try {
    json::Value record = json::Value::object();
    record["listUnsubscribe"] = joined;
    if (auto post = headers.raw.first("List-Unsubscribe-Post")) record["listUnsubscribePost"] = *post;
    return SettingEntry{sideKey("unsub:", id), engine::bytesOf(json::write(record))};
  } catch (...) {
    return std::nullopt;
  }
}

void DefaultReadUnit::saveUnsubscribeHeaders(const ParsedHeaders& headers, const MessageID& id) {
  if (auto record = unsubscribeRecord(headers, id)) writeSetting(store(), *record);
}

std::optional<UnsubscribeMethod> DefaultReadUnit::unsubscribeMethod(const MessageID& id) {
  const std::optional<std::string> stored = engine::settingText(store(), sideKey("unsub:", id));
  if (!stored) return std::nullopt;
  UnsubscribeHeaders headers;
  try {
    const json::Value record = json::parse(*stored);
    headers.listUnsubscribe = json::decodeField<std::string>(record, "listUnsubscribe");
    const json::Value* post = json::optionalField(record, "listUnsubscribePost");
    if (post && !post->is_null()) headers.listUnsubscribePost = json::decodeString(*post);
  } catch (...) {
    return std::nullopt;
  }
  return UnsubscribeParser::parse(headers.listUnsubscribe, headers.listUnsubscribePost);
}

void DefaultReadUnit::saveAuthentication(const ParsedHeaders& headers, const MessageID& id,
                                         const AccountID& accountID) {
  if (const auto record = authenticationRecord(headers, accountID))
    writeSetting(store(), {sideKey(record->keyPrefix, id), record->value});
}

namespace {

// The From domain and the Authentication-Results fields of a message that could have a mark;
// none when nothing could vouch for the sender.
std::optional<std::pair<std::string, std::vector<std::string>>>
authenticationInputs(const ParsedHeaders& headers) {
  if (headers.from.empty()) return std::nullopt;
  std::optional<std::string> domain = BrandIndicators::domain(headers.from.front().email);
  if (!domain) return std::nullopt;
  std::vector<std::string> results = headers.raw.all("Authentication-Results");
  if (results.empty()) return std::nullopt;
  return std::make_pair(std::move(*domain), std::move(results));
}

std::optional<MessageSideRecord>
authenticationMark(const std::pair<std::string, std::vector<std::string>>& inputs,
                   const DefaultReadUnit::AuthenticationTrust& trust) {
  if (!trust.known) return std::nullopt;
  if (!BrandIndicators::dmarcPass(inputs.second, inputs.first, trust.authservIds))
    return std::nullopt;
  return MessageSideRecord{"auth:", {0x01}};
}

} // namespace

DefaultReadUnit::AuthenticationTrust
DefaultReadUnit::authenticationTrust(const AccountID& accountID) {
  AuthenticationTrust trust;
  try {
    const std::optional<AccountConfig> config =
        isolated([&](const Held& held) -> std::optional<AccountConfig> {
          auto found = core().runtimes(held).find(accountID);
          if (found == core().runtimes(held).end()) return std::nullopt;
          return found->second->config(held);
        });
    if (!config) return trust;
    const CatalogStore::Snapshot catalog = CatalogStore::shared()->snapshot();
    if (auto provider = catalog.catalog->provider(config->providerKey);
        provider && provider->servesIMAP(config->imap.host))
      trust.authservIds = provider->authservIds;
    trust.known = true;
  } catch (...) {
    return AuthenticationTrust{};
  }
  return trust;
}

std::optional<MessageSideRecord>
DefaultReadUnit::authenticationRecord(const ParsedHeaders& headers, const AccountID& accountID) {
  // The account is looked up only for a message that could have a mark.
  const auto inputs = authenticationInputs(headers);
  if (!inputs) return std::nullopt;
  return authenticationMark(*inputs, authenticationTrust(accountID));
}

std::optional<MessageSideRecord>
DefaultReadUnit::authenticationRecord(const ParsedHeaders& headers,
                                      const AuthenticationTrust& trust) {
  const auto inputs = authenticationInputs(headers);
  if (!inputs) return std::nullopt;
  return authenticationMark(*inputs, trust);
}

bool DefaultReadUnit::dmarcPassed(const MessageID& id) {
  try {
    auto value = store().settingData(sideKey("auth:", id));
    return value && value->size() == 1 && (*value)[0] == 0x01;
  } catch (...) {
    return false;
  }
}

std::set<MessageID> DefaultReadUnit::dmarcPassed(const std::vector<MessageID>& ids) {
  std::set<MessageID> passed;
  for (const MessageID& id : ids) {
    if (dmarcPassed(id)) passed.insert(id);
  }
  return passed;
}

std::vector<DefaultReadUnit::SettingEntry>
DefaultReadUnit::bounceRecords(const BounceReport& report, const MessageID& id,
                               const AccountID& accountID) {
  std::vector<SettingEntry> records;
  try {
    records.emplace_back(sideKey("bounce:", id), engine::bytesOf(json::write(json::Value(report))));
  } catch (...) {
    return records;
  }
  if (!report.originalMessageID) return records;
  const std::optional<InternetMessageID> original =
      InternetMessageID::normalizing(*report.originalMessageID);
  if (!original) return records;
  std::vector<StoredMessage> candidates;
  try {
    candidates = store().messages(accountID, *original);
  } catch (...) {
    return records;
  }
  for (const StoredMessage& candidate : candidates) {
    if (candidate.id == id || !reportQuotes(report, candidate)) continue;
    records.emplace_back(sideKey("bounced:", candidate.id), engine::bytesOf(id.description()));
  }
  return records;
}

void DefaultReadUnit::saveBounce(const BounceReport& report, const MessageID& id,
                                 const AccountID& accountID) {
  for (const SettingEntry& record : bounceRecords(report, id, accountID)) writeSetting(store(), record);
}

std::optional<BounceReport> DefaultReadUnit::bounceReport(const MessageID& id) {
  auto stored = engine::settingText(store(), sideKey("bounce:", id));
  if (!stored) return std::nullopt;
  try {
    return json::decode<BounceReport>(json::parse(*stored));
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<std::pair<MessageID, BounceReport>> DefaultReadUnit::bouncedBy(const MessageID& id) {
  auto link = engine::settingText(store(), sideKey("bounced:", id));
  if (!link || link->empty()) return std::nullopt;
  std::string_view digits = *link;
  if (digits.front() == '+') {
    digits.remove_prefix(1);
    if (!digits.empty() && digits.front() == '-') return std::nullopt; // one sign at most
  }
  int64_t reportID = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), reportID);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
    return std::nullopt;
  auto report = bounceReport(MessageID(reportID));
  if (!report) return std::nullopt;
  return std::make_pair(MessageID(reportID), std::move(*report));
}

} // namespace zarodido
