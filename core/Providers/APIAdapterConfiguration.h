#pragma once

#include "Providers/APIAdapterKind.h"
#include "Providers/APIClientPolicy.h"

#include <set>
#include <string>

namespace zarodido {

/// Which provider APIs may stand in for IMAP and SMTP, where they are, and the client policy.
struct APIAdapterConfiguration {
  /// Kinds that may be routed to a provider API.
  std::set<APIAdapterKind> enabled;
  /// Base URL of the Gmail REST API (an https URL whose path ends in "/users/me/").
  std::string gmailBaseURL;
  /// Base URL of the Microsoft Graph API (an https URL whose path ends in "/v1.0/me/").
  std::string graphBaseURL;
  APIClientPolicy policy;

  /// Gmail only: the Graph backend is built but off unless a configuration enables it.
  static std::set<APIAdapterKind> defaultEnabled() { return {APIAdapterKind::gmail}; }

  /// The providers' published API roots.
  static constexpr const char* defaultGmailBaseURL = "https://gmail.googleapis.com/gmail/v1/users/me/";
  static constexpr const char* defaultGraphBaseURL = "https://graph.microsoft.com/v1.0/me/";

  /// The policy of the desktop app: 10 s inline waits, 2 retries, 8 requests at once, pages of
  /// 500, 5 s between refreshes, 0.5 s backoff base, 50 % jitter.
  static APIClientPolicy applicationPolicy() { return APIClientPolicy{10.0, 2, 8, 500, 5.0, 0.5, 0.5}; }

  /// The desktop app's configuration: defaultEnabled, the two default base URLs and
  /// applicationPolicy.
  static APIAdapterConfiguration application() {
    return APIAdapterConfiguration{defaultEnabled(), defaultGmailBaseURL, defaultGraphBaseURL,
                                   applicationPolicy()};
  }

  friend bool operator==(const APIAdapterConfiguration&, const APIAdapterConfiguration&) = default;
};

} // namespace zarodido
