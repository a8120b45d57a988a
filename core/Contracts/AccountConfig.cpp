/*
 * Gives an account's configuration its text, JSON, printed and hashed forms, along with the two
 * enumerations it contains. The enumerations are driven by tables indexed by case value: one
 * direction reads the table, the other searches it. The configuration's JSON functions rely on
 * those of its members and use the same keys both ways. A separate function turns a sync window
 * into the oldest date it admits.
 */
#include "Contracts/AccountConfig.h"

#include "Support/JSON/Coding.h"

namespace zarodido {

namespace {

// The position of each text is the numeric value of its case, so these tables must follow the
// declaration order of the enumerations. Reordering either side alone would silently change what
// stored text means.
constexpr std::array<std::string_view, 3> syncWindowNames = {"days30", "year1", "everything"};
constexpr std::array<std::string_view, 3> syncWindowLabels = {"30 days", "1 year", "Everything"};
constexpr std::array<std::string_view, 3> providerAuthNames = {"app", "oauth", "password"};

// Returns the case whose number is the index of the matching text: "year1" is found at index 1 and
// becomes SyncWindow::year1. This holds only for enumerations numbered from 0 without gaps.
// Unmatched text gives no value.
template <class E, size_t N>
std::optional<E> accountEnumFromText(const std::array<std::string_view, N>& texts,
                                     std::string_view text) {
  for (size_t i = 0; i < N; ++i) {
    if (texts[i] == text)
      return static_cast<E>(i);
  }
  return std::nullopt;
}

} // namespace

std::string_view toString(SyncWindow window) {
  // The bounds-checked access makes a value outside the enumeration throw std::out_of_range
  // instead of reading past the table.
  return syncWindowNames.at(static_cast<size_t>(window));
}

template <> std::optional<SyncWindow> fromString<SyncWindow>(std::string_view text) {
  return accountEnumFromText<SyncWindow>(syncWindowNames, text);
}

std::string_view label(SyncWindow window) {
  return syncWindowLabels.at(static_cast<size_t>(window));
}

std::optional<SyncWindow> syncWindowFromLabel(std::string_view text) {
  // Searches the display labels, not the stored names, so "1 year" matches here while "year1" does
  // not.
  return accountEnumFromText<SyncWindow>(syncWindowLabels, text);
}

std::optional<Date> cutoff(SyncWindow window, Date now, const Calendar& calendar) {
  switch (window) {
  case SyncWindow::days30:
    // Counts calendar days, so 31 March goes back to 1 March at the same wall-clock time, even
    // across a clock change.
    return calendar.adding(CalendarUnit::day, -30, now);
  case SyncWindow::year1:
    return calendar.adding(CalendarUnit::year, -1, now);
  case SyncWindow::everything:
    // No value means no lower limit on age. A date the calendar cannot form looks the same to the
    // caller.
    return std::nullopt;
  }
  return std::nullopt;
}

std::ostream& operator<<(std::ostream& out, SyncWindow window) {
  return out << toString(window);
}

void to_json(json::Value& value, SyncWindow window) {
  value = std::string(toString(window));
}

void from_json(const json::Value& value, SyncWindow& window) {
  window = json::decodeRawValue<SyncWindow>(value, "SyncWindow", &fromString<SyncWindow>);
}

std::string_view toString(ProviderAuth auth) {
  return providerAuthNames.at(static_cast<size_t>(auth));
}

template <> std::optional<ProviderAuth> fromString<ProviderAuth>(std::string_view text) {
  return accountEnumFromText<ProviderAuth>(providerAuthNames, text);
}

std::ostream& operator<<(std::ostream& out, ProviderAuth auth) {
  return out << toString(auth);
}

void to_json(json::Value& value, ProviderAuth auth) {
  value = std::string(toString(auth));
}

void from_json(const json::Value& value, ProviderAuth& auth) {
  auth = json::decodeRawValue<ProviderAuth>(value, "ProviderAuth", &fromString<ProviderAuth>);
}

// Prints a selection of the fields; the username, display name, sender name and sync window do not
// appear.
std::ostream& operator<<(std::ostream& out, const AccountConfig& config) {
  return out << "AccountConfig(id: " << config.id << ", email: " << config.email
             << ", provider: " << config.providerKey << ", imap: " << config.imap
             << ", smtp: " << config.smtp << ", auth: " << config.authKind << ")";
}

void to_json(json::Value& value, const AccountConfig& config) {
  value = json::Value::object();
  value["id"] = config.id;
  value["displayName"] = config.displayName;
  value["email"] = config.email;
  value["providerKey"] = config.providerKey;
  value["username"] = config.username;
  value["imap"] = config.imap;
  value["smtp"] = config.smtp;
  value["authKind"] = config.authKind;
  value["syncWindow"] = config.syncWindow;
  json::putOptional(value, "senderName", config.senderName);
  value["isEnabled"] = config.isEnabled;
  // Written through encodeDate but read back through decodeField<Date>, so the two must agree on
  // the number format.
  value["createdAt"] = json::encodeDate(config.createdAt);
}

void from_json(const json::Value& value, AccountConfig& config) {
  // Each required field may throw, so the result is gathered in a local and moved out at the end;
  // a failed decode leaves the caller's configuration untouched.
  AccountConfig decoded;
  decoded.id = json::decodeField<AccountID>(value, "id");
  decoded.displayName = json::decodeField<std::string>(value, "displayName");
  decoded.email = json::decodeField<std::string>(value, "email");
  decoded.providerKey = json::decodeField<std::string>(value, "providerKey");
  decoded.username = json::decodeField<std::string>(value, "username");
  decoded.imap = json::decodeField<ServerEndpoint>(value, "imap");
  decoded.smtp = json::decodeField<ServerEndpoint>(value, "smtp");
  decoded.authKind = json::decodeField<ProviderAuth>(value, "authKind");
  decoded.syncWindow = json::decodeField<SyncWindow>(value, "syncWindow");
  decoded.senderName = json::decodeOptionalField<std::string>(value, "senderName");
  decoded.isEnabled = json::decodeField<bool>(value, "isEnabled");
  decoded.createdAt = json::decodeField<Date>(value, "createdAt");
  config = std::move(decoded);
}

} // namespace zarodido

// Mixes in every field that equality compares, so a field added to the struct should be added here
// too. Leaving one out would still be correct but would cause more collisions.
std::size_t std::hash<zarodido::AccountConfig>::operator()(
    const zarodido::AccountConfig& config) const noexcept {
  std::size_t seed = 0;
  auto mix = [&seed](std::size_t h) {
    // Folds one hash into the running seed. The shifted copies of the seed make the result depend
    // on order, so swapping the imap and smtp endpoints normally changes the hash. With seed 0 and
    // h 5 the shifts add nothing and the seed becomes 0x9e3779b97f4a7c1a on a 64-bit platform.
    seed ^= h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  };
  mix(std::hash<zarodido::AccountID>{}(config.id));
  mix(std::hash<std::string>{}(config.displayName));
  mix(std::hash<std::string>{}(config.email));
  mix(std::hash<std::string>{}(config.providerKey));
  mix(std::hash<std::string>{}(config.username));
  mix(std::hash<zarodido::ServerEndpoint>{}(config.imap));
  mix(std::hash<zarodido::ServerEndpoint>{}(config.smtp));
  mix(static_cast<std::size_t>(config.authKind));
  mix(static_cast<std::size_t>(config.syncWindow));
  // The added 1 separates a present name whose hash is 0 from an absent one: they mix in 1 and 0.
  // A hash at the maximum wraps to 0, which costs a collision and nothing more.
  mix(config.senderName ? std::hash<std::string>{}(*config.senderName) + 1 : 0);
  mix(std::hash<bool>{}(config.isEnabled));
  mix(std::hash<double>{}(config.createdAt.timeIntervalSinceReferenceDate));
  return seed;
}
