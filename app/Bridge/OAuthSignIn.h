#pragma once

// Browser sign-in with Google or Microsoft: finds the provider's client configuration, has the
// loopback authorizer run the authorization in the user's browser, brings the app back to the
// front, and checks what came back: an address, the address the user typed, and for Google that
// mail access was granted. Every way it can end is an OAuthSignInFailure with a title and a
// sentence for the screen; nothing is thrown.

#include "Auth/OAuthClientConfiguration.h"
#include "Auth/OAuthLoopbackAuthorizer.h"
#include "Auth/OAuthProviderTable.h"
#include "Contracts/OAuthCodeExchanging.h"
#include "Contracts/OAuthTokens.h"

#include <QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace brisvane {

struct OAuthSignInResult {
  /// The signed-in address as the ID token gave it, lower-cased.
  std::string email;
  zarodido::OAuthTokens tokens;
};

class OAuthSignInFailure {
public:
  enum class Case { wrongAccount, cancelled, denied, noEmail, mailAccessUnticked, timedOut, network, failed };
  explicit OAuthSignInFailure(Case kind, std::string signedInAs = "")
      : kind_(kind), signedInAs_(std::move(signedInAs)) {}
  Case kind() const { return kind_; }
  /// The address signed in as (wrongAccount only).
  const std::string& signedInAs() const { return signedInAs_; }
  std::string title(const std::string& provider) const;
  std::string message(const std::string& provider, const std::string& expected) const;
  friend bool operator==(const OAuthSignInFailure&, const OAuthSignInFailure&) = default;

private:
  Case kind_;
  std::string signedInAs_;
};

using OAuthSignInOutcome = std::variant<OAuthSignInResult, OAuthSignInFailure>;

class OAuthSignIn {
public:
  /// Opens a URL in the user's browser; throws when it cannot.
  using BrowserOpener = std::function<void(const std::string& url)>;

  OAuthSignIn(const zarodido::OAuthClientConfiguration& configuration,
              std::shared_ptr<zarodido::OAuthCodeExchanging> exchanger);

  /// Runs one browser sign-in on the engine pool and answers on the main thread.
  QCoro::Task<OAuthSignInOutcome> signIn(std::string providerKey, std::string expectedEmail);
  /// The blocking form of signIn (runs on the calling thread); `raise` is called once the browser
  /// has answered.
  OAuthSignInOutcome signInBlocking(const std::string& providerKey, const std::string& expectedEmail);
  bool isAvailable(const std::string& providerKey) const;

  const zarodido::StaticOAuthProviderRegistry& registry() const { return *registry_; }
  std::shared_ptr<const zarodido::StaticOAuthProviderRegistry> registryPointer() const { return registry_; }
  BrowserOpener openBrowser;
  /// Brings the app to the front once the browser has answered.
  std::function<void()> raise;

  /// True when no scope text came back, or every requested non-identity scope was granted.
  static bool grantsMailAccess(const std::optional<std::string>& granted,
                               const std::vector<std::string>& requested);
  static OAuthSignInFailure classify(std::exception_ptr error);

private:
  std::shared_ptr<const zarodido::StaticOAuthProviderRegistry> registry_;
  std::shared_ptr<zarodido::OAuthLoopbackAuthorizer> authorizer_;
};

/// The OAuth client list shipped with the app: "OAuthClients.plist" beside the program or in
/// ../share/brisvane; absent or unreadable gives the empty configuration (the reason is logged).
struct OAuthClientSettings {
  static zarodido::OAuthClientConfiguration load(const std::vector<std::filesystem::path>& candidates);
  static const zarodido::OAuthClientConfiguration& current();
};

} // namespace brisvane
