#pragma once

// The secret with which one account signs in: a password, an app-specific password, or OAuth
// tokens. Its text forms never contain a secret.

#include "Support/JSON/JSON.h"
#include "Support/Time/Date.h"

#include <optional>
#include <ostream>
#include <string>
#include <variant>

namespace zarodido {

class Credentials {
public:
  struct Password {
    std::string password;
    friend bool operator==(const Password&, const Password&) = default;
  };
  struct AppPassword {
    std::string password;
    friend bool operator==(const AppPassword&, const AppPassword&) = default;
  };
  struct OAuth {
    std::string accessToken;
    std::optional<std::string> refreshToken;
    /// When the access token stops being valid.
    Date expiry;
    friend bool operator==(const OAuth&, const OAuth&) = default;
  };
  enum class Case { password, appPassword, oauth };
  using Payload = std::variant<Password, AppPassword, OAuth>;

  /// An empty password; exists so that values can be decoded into.
  Credentials() = default;
  explicit Credentials(Payload payload) : payload_(std::move(payload)) {}

  static Credentials password(std::string password) {
    return Credentials(Password{std::move(password)});
  }
  static Credentials appPassword(std::string password) {
    return Credentials(AppPassword{std::move(password)});
  }
  static Credentials oauth(std::string accessToken, std::optional<std::string> refreshToken,
                           Date expiry) {
    return Credentials(OAuth{std::move(accessToken), std::move(refreshToken), expiry});
  }

  Case credentialsCase() const { return static_cast<Case>(payload_.index()); }
  const Payload& payload() const { return payload_; }
  /// The payload when the value is of that case, otherwise nullptr.
  template <class P> const P* as() const { return std::get_if<P>(&payload_); }

  bool isOAuth() const { return std::holds_alternative<OAuth>(payload_); }
  /// For oauth: true when expiry - now <= skew seconds (an expiry already past included). Always
  /// false for the two password cases.
  bool needsRefresh(Date now, double skew) const;

  /// Never shows a secret: "Credentials.password(<redacted>)",
  /// "Credentials.appPassword(<redacted>)", or "Credentials.oauth(accessToken: <redacted>,
  /// refreshToken: <redacted>|none, expiry: 2024-03-01 12:00:00 +0000)".
  std::string description() const;
  std::string debugDescription() const { return description(); }

  friend bool operator==(const Credentials&, const Credentials&) = default;

private:
  Payload payload_;
};

/// Prints the redacted description.
std::ostream& operator<<(std::ostream& out, const Credentials& credentials);
/// GoogleTest printer: the redacted description, so a failing assertion never shows a secret.
void PrintTo(const Credentials& credentials, std::ostream* out);

/// JSON as the credential vault stores it: {"password": {"_0": text}}, {"appPassword": {"_0":
/// text}} or {"oauth": {"accessToken": text, "refreshToken": text (left out when absent),
/// "expiry": seconds since 2001-01-01 UTC}}. Decoding needs exactly one of the three case names
/// among the members (others ignored), else json::DecodeError "Invalid number of keys found,
/// expected one."; a missing "_0", "accessToken" or "expiry" throws json::DecodeError.
void to_json(json::Value& value, const Credentials& credentials);
void from_json(const json::Value& value, Credentials& credentials);

} // namespace zarodido
