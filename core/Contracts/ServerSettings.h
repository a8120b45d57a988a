#pragma once

#include <string>

namespace zarodido {

/// The hand-edited server form of onboarding, for a provider without a definition or to change a
/// provider's servers. Ports stay exactly as typed: whether a text is a usable port is decided
/// where the settings are used. The security labels are the two the form offers, "SSL/TLS" and
/// "STARTTLS". A default-constructed value holds the form's starting values.
struct ServerSettings {
  std::string imapHost;
  std::string imapPort = "993";
  std::string imapSec = "SSL/TLS";
  std::string user;
  std::string smtpHost;
  std::string smtpPort = "465";
  std::string smtpSec = "SSL/TLS";

  friend bool operator==(const ServerSettings&, const ServerSettings&) = default;
};

} // namespace zarodido
