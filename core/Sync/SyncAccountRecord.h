#pragma once

// An e-mail account as it travels between paired devices: its configuration without any secret
// (SyncedAccountConfig) and, optionally, its secret (SyncedCredentials), in the record
// "account." + syncId. The engine's enumerations travel as their case names in text and ports as
// plain integers; they are checked only when a record is turned back into an account request.
//
// JSON: objects keyed by the member names; optional members left out when absent and read as
// absent when missing; every other member required; other members ignored. Plain values.

#include "Contracts/AccountConfig.h"
#include "Contracts/AddAccountRequest.h"
#include "Contracts/Credentials.h"
#include "Support/JSON/JSON.h"

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

namespace zarodido {

struct SyncedAccountConfig {
  struct Server {
    std::string host;
    /// Valid only from 0 to 65535.
    int64_t port = 0;
    /// "implicitTLS" or "startTLS".
    std::string security;
    friend bool operator==(const Server&, const Server&) = default;
  };

  std::string displayName;
  std::string email;
  std::string providerKey;
  std::string username;
  Server imap;
  Server smtp;
  /// "app", "oauth" or "password".
  std::string authKind;
  /// "days30", "year1" or "everything".
  std::string syncWindow;
  std::optional<std::string> senderName;
  bool isEnabled = true;

  SyncedAccountConfig() = default;
  /// The synced form of a local account: its identifier and creation date are not carried.
  explicit SyncedAccountConfig(const AccountConfig& config);

  /// The account request for these settings and credentials, or absent when authKind, syncWindow
  /// or either server's security is not one of the case names (matched exactly), or a port lies
  /// outside 0...65535. isEnabled is not part of the request.
  std::optional<AddAccountRequest> request(const Credentials& credentials) const;

  friend bool operator==(const SyncedAccountConfig&, const SyncedAccountConfig&) = default;
};

struct SyncedCredentials {
  /// "password", "appPassword" or "oauth".
  std::string kind;
  /// The password or app password.
  std::optional<std::string> secret;
  std::optional<std::string> accessToken;
  std::optional<std::string> refreshToken;
  /// When the access token expires, whole seconds since 1970 (the fraction dropped).
  std::optional<int64_t> expiry;

  SyncedCredentials() = default;
  explicit SyncedCredentials(const Credentials& credentials);

  /// The engine's credentials, or absent for another kind, a password kind without secret, or an
  /// OAuth kind without access token or expiry. Members the kind does not use are ignored.
  std::optional<Credentials> credentials() const;

  /// "SyncedCredentials(<kind>, <redacted>)": never a secret, token or expiry.
  std::string description() const;

  friend bool operator==(const SyncedCredentials&, const SyncedCredentials&) = default;
};

struct SyncAccountRecord {
  /// Names the account on every device; the record key is "account." + syncId.
  std::string syncId;
  /// The record's logical clock.
  int64_t clock = 0;
  /// The identifier of the device that wrote the record.
  std::string device;
  /// The account was removed (then config and credentials are absent).
  bool deleted = false;
  std::optional<SyncedAccountConfig> config;
  std::optional<SyncedCredentials> credentials;

  friend bool operator==(const SyncAccountRecord&, const SyncAccountRecord&) = default;
};

std::ostream& operator<<(std::ostream& out, const SyncedCredentials& credentials);
void PrintTo(const SyncedCredentials& credentials, std::ostream* out);
/// Names the account and the record's clock and writer; never its credentials.
std::ostream& operator<<(std::ostream& out, const SyncAccountRecord& record);
void PrintTo(const SyncAccountRecord& record, std::ostream* out);
std::ostream& operator<<(std::ostream& out, const SyncedAccountConfig& config);

void to_json(json::Value& value, const SyncedAccountConfig::Server& server);
void from_json(const json::Value& value, SyncedAccountConfig::Server& server);
void to_json(json::Value& value, const SyncedAccountConfig& config);
void from_json(const json::Value& value, SyncedAccountConfig& config);
void to_json(json::Value& value, const SyncedCredentials& credentials);
void from_json(const json::Value& value, SyncedCredentials& credentials);
void to_json(json::Value& value, const SyncAccountRecord& record);
void from_json(const json::Value& value, SyncAccountRecord& record);

} // namespace zarodido
