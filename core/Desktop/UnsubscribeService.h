#pragma once

// Carrying out an unsubscribe method: the one-click POST (RFC 8058), the mailto message through a
// sender the caller supplies, or handing a link back to be opened in the browser.

#include "Contracts/UnsubscribeMethod.h"
#include "Desktop/UnsubscribeHTTPClient.h"
#include "Desktop/UnsubscribeOutcome.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zarodido {

/// Sends the unsubscribe message of a mailto method: address, subject, body. Throws any
/// exception when it cannot; callable from any thread.
using UnsubscribeMailSender = std::function<void(
    const std::string& address, const std::string& subject, const std::string& body)>;

/// A value without state of its own. Nothing here runs on its own: a request goes out only when a
/// caller (the user's explicit action in the app) calls performUnsubscribeRequest; reading or
/// showing a message never does.
struct UnsubscribeService {
  /// Sends the one-click POST; required.
  std::shared_ptr<UnsubscribeHTTPClient> http;
  /// Sends the message of a mailto method; absent when the caller has none.
  std::optional<UnsubscribeMailSender> mailSender = std::nullopt;

  /// The body of the one-click request.
  static constexpr std::string_view oneClickBody = "List-Unsubscribe=One-Click";
  /// Seconds the one-click request may take.
  static constexpr double requestTimeout = 20;

  /// link: openInBrowser with the same URL, nothing sent. mailto: the sender is called with the
  /// address and the subject and body, each "unsubscribe" when absent; mailSent with the address,
  /// or mailUnavailable ("No mail sender is connected", or the sender's failure text).
  /// oneClickPost: notHTTPS unless the scheme is https, blockedHost when the host policy refuses
  /// the host (both before anything is sent); otherwise one POST of oneClickBody as
  /// "application/x-www-form-urlencoded", no cookies, requestTimeout; posted for a 2xx answer,
  /// badStatus with the status for any other (a redirect included, never followed), transport
  /// with the failure text when it did not go out. Blocks while the request or the sender runs.
  /// Throws only UnsubscribeError.
  UnsubscribeOutcome performUnsubscribeRequest(const UnsubscribeMethod& method) const;
};

} // namespace zarodido
