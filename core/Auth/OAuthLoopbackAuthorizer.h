#pragma once

// One interactive OAuth sign-in the way a native desktop app does it: a loopback redirect
// listener on 127.0.0.1, the user's browser sent to the provider's authorization page, the code
// from the redirect exchanged for tokens. The caller supplies how the browser is opened.

#include "Contracts/OAuthCodeExchanging.h"
#include "Contracts/OAuthProviderConfig.h"
#include "Contracts/OAuthTokens.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zarodido {

class TimerThread;

/// Immutable; several sign-ins may run at once, each with its own listener, port and state.
class OAuthLoopbackAuthorizer {
public:
  /// Opens the URL in the user's browser; may throw (its error is passed on unchanged).
  using URLOpener = std::function<void(const std::string& url)>;

  /// `timeout`: seconds the listener waits for the browser once it is ready (the app uses 300).
  /// `path`: the redirect path ("/oauth2/callback"). `timers`: the timer thread whose clock runs
  /// the time-outs (the shared one when null).
  OAuthLoopbackAuthorizer(std::shared_ptr<OAuthCodeExchanging> exchanger, double timeout,
                          std::string path, std::shared_ptr<TimerThread> timers = nullptr);

  const std::shared_ptr<OAuthCodeExchanging>& exchanger() const { return exchanger_; }
  double timeout() const { return timeout_; }
  const std::string& path() const { return path_; }

  /// Makes PKCE values and a state, starts a receiver, builds the authorization URL with the
  /// receiver's redirect URI (the same copy of config serves the code exchange), calls openURL,
  /// waits for the redirect and exchanges its code. Blocks; the current task's cancellation ends
  /// the wait with MailError cancelled. Every way out closes the listener. Throws the receiver's
  /// errors (time-out, "authorization denied", "redirect without code", listener failures,
  /// cancelled), network other "loopback listener not bound", and the exchanger's and openURL's
  /// errors unchanged.
  OAuthTokens authorize(const OAuthProviderConfig& config,
                        const std::optional<std::string>& loginHint,
                        const URLOpener& openURL) const;

private:
  std::shared_ptr<OAuthCodeExchanging> exchanger_;
  double timeout_;
  std::string path_;
  std::shared_ptr<TimerThread> timers_;
};

} // namespace zarodido
