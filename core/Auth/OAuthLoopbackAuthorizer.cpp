#include "Auth/OAuthLoopbackAuthorizer.h"

#include "Auth/OAuthLoopbackReceiver.h"
#include "Auth/OAuthProviderTable.h"
#include "Contracts/MailError.h"

#include <utility>

namespace zarodido {

OAuthLoopbackAuthorizer::OAuthLoopbackAuthorizer(std::shared_ptr<OAuthCodeExchanging> exchanger,
                                                 double timeout, std::string path,
                                                 std::shared_ptr<TimerThread> timers)
    : exchanger_(std::move(exchanger)), timeout_(timeout), path_(std::move(path)),
      timers_(std::move(timers)) {}

OAuthTokens OAuthLoopbackAuthorizer::authorize(const OAuthProviderConfig& config,
                                               const std::optional<std::string>& loginHint,
                                               const URLOpener& openURL) const {
  const PKCEPair pkce = exchanger_->makePKCE();
  const std::string state = exchanger_->makeState();
  const auto receiver = OAuthLoopbackReceiver::make(state, path_, timeout_, timers_);
  receiver->start();

  // From here on every way out, success included, closes the listener and stops the time-out.
  struct CancelOnExit {
    const std::shared_ptr<OAuthLoopbackReceiver>& receiver;
    ~CancelOnExit() { receiver->cancel(); }
  } cancelOnExit{receiver};

  const auto redirectURI = receiver->redirectURI();
  if (!redirectURI)
    throw MailError::network(NetworkFailureKind::other, "loopback listener not bound");
  const OAuthProviderConfig bound = withRedirectURI(config, *redirectURI);
  const std::string url = exchanger_->authorizationURL(bound, state, pkce.challenge, loginHint);
  openURL(url);
  const OAuthRedirectResult redirect = receiver->awaitRedirect();
  return exchanger_->exchangeCode(redirect.code, pkce.verifier, bound);
}

} // namespace zarodido
