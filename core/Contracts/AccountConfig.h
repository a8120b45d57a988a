#pragma once

// The settings of one mail account as the system stores them (everything but its secret, which
// lives in the credential store), and the small enumerations they are made of.

#include "Contracts/Identifiers.h"
#include "Contracts/MailAddress.h"
#include "Contracts/ServerEndpoint.h"
#include "Support/JSON/JSON.h"
#include "Support/Time/Calendar.h"
#include "Support/Time/Date.h"

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace zarodido {

template <class E> std::optional<E> fromString(std::string_view text);

/// How far back an account's mail is synchronised.
enum class SyncWindow { days30, year1, everything };

/// Every window in declaration order.
inline constexpr std::array<SyncWindow, 3> allSyncWindows = {SyncWindow::days30, SyncWindow::year1,
                                                             SyncWindow::everything};

/// "days30", "year1", "everything".
std::string_view toString(SyncWindow window);
template <> std::optional<SyncWindow> fromString<SyncWindow>(std::string_view text);
/// "30 days", "1 year", "Everything".
std::string_view label(SyncWindow window);
/// Exact match of one of the three labels (no trimming, case-sensitive); otherwise no value.
std::optional<SyncWindow> syncWindowFromLabel(std::string_view label);
/// The oldest date the window admits in calendar: days30 is 30 calendar days before now at the
/// same wall-clock time (not 30 × 86,400 seconds), year1 one year before (29 February goes to
/// 28 February); everything gives no value, as does a date the calendar cannot form. The engine
/// passes a Gregorian calendar.
std::optional<Date> cutoff(SyncWindow window, Date now, const Calendar& calendar);
std::ostream& operator<<(std::ostream& out, SyncWindow window);
void to_json(json::Value& value, SyncWindow window);
void from_json(const json::Value& value, SyncWindow& window);

/// How the user signs in to the account's provider.
enum class ProviderAuth {
  /// With an app password the user creates at the provider.
  app,
  /// With OAuth tokens.
  oauth,
  /// With the account's ordinary password.
  password,
};

/// "app", "oauth", "password".
std::string_view toString(ProviderAuth auth);
template <> std::optional<ProviderAuth> fromString<ProviderAuth>(std::string_view text);
std::ostream& operator<<(std::ostream& out, ProviderAuth auth);
void to_json(json::Value& value, ProviderAuth auth);
void from_json(const json::Value& value, ProviderAuth& auth);

struct AccountConfig {
  AccountID id;
  std::string displayName;
  std::string email;
  /// The key of the provider in the provider catalog.
  std::string providerKey;
  /// The user name for IMAP and SMTP authentication.
  std::string username;
  ServerEndpoint imap;
  ServerEndpoint smtp;
  ProviderAuth authKind = ProviderAuth::password;
  SyncWindow syncWindow = SyncWindow::days30;
  /// The name put before the address on sent mail.
  std::optional<std::string> senderName;
  /// Push and the outbox start only for an enabled account.
  bool isEnabled = true;
  /// When the account was added; the store lists accounts by it.
  Date createdAt;

  /// The address sent mail carries: senderName and email through MailAddress's trimming
  /// constructor (an empty name is dropped).
  MailAddress fromAddress() const { return MailAddress(senderName, email); }

  friend bool operator==(const AccountConfig&, const AccountConfig&) = default;
};

std::ostream& operator<<(std::ostream& out, const AccountConfig& config);

/// JSON as the store keeps it: every member required except "senderName" (left out when absent;
/// missing or null reads as absent); enumerations as their text, "createdAt" as seconds since
/// 2001-01-01 UTC. A missing or mistyped member, an unknown enumeration text or a port outside
/// 0...65535 throws json::DecodeError; other members are ignored.
void to_json(json::Value& value, const AccountConfig& config);
void from_json(const json::Value& value, AccountConfig& config);

} // namespace zarodido

template <> struct std::hash<zarodido::AccountConfig> {
  std::size_t operator()(const zarodido::AccountConfig& config) const noexcept;
};
