/*
 * Turns one browser authorization into either a checked address with its tokens or a failure that
 * can word itself for the screen. signIn moves the work to an engine thread, where signInBlocking
 * looks up the provider, lets the authorizer run the browser round trip, and tests the answer in
 * order: address present, address matching, mail scope granted. What the authorizer throws goes
 * through classify, so callers get a variant instead of an exception. OAuthClientSettings finds
 * the client list on disk.
 */
#include "Bridge/OAuthSignIn.h"

#include "Auth/OAuthIDToken.h"
#include "Contracts/MailError.h"
#include "Shell/EngineCall.h"
#include "Support/Concurrency/Cancellation.h"
#include "Support/Log/Log.h"
#include "Support/Text/Unicode.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QMetaObject>
#include <QUrl>

#include <algorithm>

namespace brisvane {

namespace {

const zarodido::Logger& log() {
  static const zarodido::Logger logger("app.brisvane", "oauth");
  return logger;
}

// Must run on a thread other than the application object's: the blocking queued call waits for
// that thread to run the lambda, so calling it from there would deadlock. The wait is also what
// lets the lambda write to the local `opened` by reference.
void defaultOpenBrowser(const std::string& url) {
  bool opened = false;
  auto* app = QCoreApplication::instance();
  if (app != nullptr) {
    QMetaObject::invokeMethod(
        app, [&] { opened = QDesktopServices::openUrl(QUrl(QString::fromStdString(url))); },
        Qt::BlockingQueuedConnection);
  }
  // Still false when there is no application object, as well as when the desktop refuses the URL.
  // classify maps this kind of error to Case::network.
  if (!opened)
    throw zarodido::MailError::network(zarodido::NetworkFailureKind::other, "could not open the browser");
}

} // namespace

std::string OAuthSignInFailure::title(const std::string& p) const {
  switch (kind_) {
  case Case::wrongAccount: return "That\u2019s a different account";
  case Case::cancelled: return "Sign in was cancelled";
  case Case::denied: return p + " access wasn\u2019t allowed";
  case Case::noEmail: return p + " didn\u2019t share your address";
  case Case::mailAccessUnticked: return "Mail access wasn\u2019t ticked";
  case Case::timedOut: return "Sign in took too long";
  case Case::network: return "Couldn\u2019t reach " + p;
  case Case::failed: return p + " sign in didn\u2019t finish";
  }
  return "";
}

std::string OAuthSignInFailure::message(const std::string& p, const std::string& e) const {
  switch (kind_) {
  case Case::wrongAccount:
    return "You signed in as " + signedInAs_ + ", but this account is " + e + ". Try again and pick " +
           e + " in the browser, or go back and change the address.";
  case Case::cancelled: return "Nothing was changed. Try again when you are ready.";
  case Case::denied:
    return "Mail access was declined on the " + p + " page. Try again and choose Allow, or use a password instead.";
  case Case::noEmail:
    return "The sign in finished without an email address, so the account can\u2019t be set up. Try "
           "again and allow access to your email address.";
  case Case::mailAccessUnticked:
    return "You signed in, but the " + p +
           " page left the mail permission unticked, so Brisvane can\u2019t read or send your mail. "
           "Try again and tick the box for your email (or Select all) before choosing Continue.";
  case Case::timedOut:
    return "The browser window waited too long for an answer. Try again and finish signing in within a few minutes.";
  case Case::network: return "Check your internet connection and try again.";
  case Case::failed: return p + " didn\u2019t complete the sign in. Try again, or use a password instead.";
  }
  return "";
}

OAuthSignIn::OAuthSignIn(const zarodido::OAuthClientConfiguration& configuration,
                         std::shared_ptr<zarodido::OAuthCodeExchanging> exchanger)
    : openBrowser(defaultOpenBrowser),
      registry_(std::make_shared<zarodido::StaticOAuthProviderRegistry>(
          zarodido::OAuthProviderTable::configs(configuration))),
      authorizer_(std::make_shared<zarodido::OAuthLoopbackAuthorizer>(
          std::move(exchanger), 300.0,
          configuration.redirectPath.empty() ? std::string(zarodido::OAuthClientConfiguration::standardRedirectPath)
                                             : configuration.redirectPath)) {}

bool OAuthSignIn::isAvailable(const std::string& providerKey) const {
  return registry_->config(providerKey).has_value();
}

// Words are compared in lower case on both sides. Granted "openid Mail.Read" becomes {openid,
// mail.read}, so a requested "MAIL.READ" is found, while a requested "Mail.Send" is missing and
// gives false. A scope text that is present but empty grants nothing, unlike an absent one.
bool OAuthSignIn::grantsMailAccess(const std::optional<std::string>& granted,
                                   const std::vector<std::string>& requested) {
  if (!granted) return true;
  std::vector<std::string> grantedSet;
  std::string piece;
  // The added space closes the last word, which would otherwise never be pushed. The empty check
  // drops the blanks that doubled spaces would leave.
  for (char c : *granted + " ") {
    if (c == ' ') {
      if (!piece.empty()) grantedSet.push_back(zarodido::text::lowercased(piece));
      piece.clear();
    } else {
      piece += c;
    }
  }
  for (const auto& scope : requested) {
    if (scope == "openid" || scope == "email" || scope == "profile" || scope == "offline_access")
      continue;
    // A prefix test, so userinfo.email and userinfo.profile both pass. Like the names above, they
    // cover identity and not mail, so their absence must not be reported as mail access left
    // unticked.
    if (scope.rfind("https://www.googleapis.com/auth/userinfo", 0) == 0) continue;
    if (std::find(grantedSet.begin(), grantedSet.end(), zarodido::text::lowercased(scope)) == grantedSet.end())
      return false;
  }
  return true;
}

// `error` must hold an exception, as std::rethrow_exception requires. Types with no branch of
// their own end as failed.
OAuthSignInFailure OAuthSignIn::classify(std::exception_ptr error) {
  using Case = OAuthSignInFailure::Case;
  try {
    std::rethrow_exception(error);
  } catch (const zarodido::CancellationError&) {
    return OAuthSignInFailure(Case::cancelled);
  } catch (const zarodido::MailError& mail) {
    switch (mail.errorCase()) {
    case zarodido::MailError::Case::network:
      return OAuthSignInFailure(mail.as<zarodido::MailError::Network>()->kind ==
                                        zarodido::NetworkFailureKind::timeout
                                    ? Case::timedOut
                                    : Case::network);
    case zarodido::MailError::Case::tls:
    case zarodido::MailError::Case::rateLimited:
    case zarodido::MailError::Case::offline: return OAuthSignInFailure(Case::network);
    case zarodido::MailError::Case::auth:
      // The denial is recognised by this exact text, so new wording where the error is made would
      // turn denied into failed.
      return OAuthSignInFailure(mail.as<zarodido::MailError::Auth>()->detail == "authorization denied"
                                    ? Case::denied
                                    : Case::failed);
    case zarodido::MailError::Case::cancelled: return OAuthSignInFailure(Case::cancelled);
    default: return OAuthSignInFailure(Case::failed);
    }
  } catch (...) {
    return OAuthSignInFailure(Case::failed);
  }
}

OAuthSignInOutcome OAuthSignIn::signInBlocking(const std::string& providerKey,
                                               const std::string& expectedEmail) {
  auto config = registry_->config(providerKey);
  if (!config) return OAuthSignInFailure(OAuthSignInFailure::Case::failed);
  zarodido::OAuthTokens tokens;
  try {
    tokens = authorizer_->authorize(*config, expectedEmail, openBrowser);
  } catch (...) {
    return classify(std::current_exception());
  }
  // Runs on the calling thread, which is an engine thread when the entry was signIn, so a callback
  // that touches windows has to switch to the main thread itself.
  if (raise) raise();
  auto email = tokens.idToken ? zarodido::OAuthIDToken::email(*tokens.idToken) : std::nullopt;
  if (!email) return OAuthSignInFailure(OAuthSignInFailure::Case::noEmail);
  // Only the typed address is normalised here, so the comparison relies on the token's address
  // being lower-case already.
  if (*email != zarodido::text::lowercased(zarodido::text::trimmingWhiteSpaceAndLineBreaks(expectedEmail)))
    return OAuthSignInFailure(OAuthSignInFailure::Case::wrongAccount, *email);
  if (providerKey == zarodido::OAuthProviderTable::googleKey &&
      !grantsMailAccess(tokens.scope, config->scopes))
    return OAuthSignInFailure(OAuthSignInFailure::Case::mailAccessUnticked);
  return OAuthSignInResult{*email, tokens};
}

// The arguments are taken by value because a coroutine can outlive its caller's strings. The
// lambda keeps `this`, so the object must live until the task has finished.
QCoro::Task<OAuthSignInOutcome> OAuthSignIn::signIn(std::string providerKey, std::string expectedEmail) {
  auto signInOutcome = onEngine([this, providerKey, expectedEmail] {
    return signInBlocking(providerKey, expectedEmail);
  });
  co_return co_await signInOutcome;
}

// The first candidate that is a regular file decides. If it fails to load, the result is the empty
// configuration and later candidates are not tried; a missing file just moves the search on.
zarodido::OAuthClientConfiguration
OAuthClientSettings::load(const std::vector<std::filesystem::path>& candidates) {
  for (const auto& path : candidates) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) continue;
    try {
      return zarodido::OAuthClientConfiguration::load(path);
    } catch (const std::exception& failure) {
      log().error(std::string("ZuzeDiz: OAuthClients.plist ignored: ") + failure.what());
      return zarodido::OAuthClientConfiguration::empty();
    }
  }
  return zarodido::OAuthClientConfiguration::empty();
}

// Loaded once, on first use, so a changed list takes effect at the next launch. A program at
// /opt/app/bin/brisvane looks in /opt/app/bin first, then in /opt/app/share/brisvane.
const zarodido::OAuthClientConfiguration& OAuthClientSettings::current() {
  static const zarodido::OAuthClientConfiguration configuration = [] {
    std::filesystem::path program;
    std::error_code error;
    program = std::filesystem::read_symlink("/proc/self/exe", error).parent_path();
    return load({program / "OAuthClients.plist", program / ".." / "share" / "brisvane" / "OAuthClients.plist"});
  }();
  return configuration;
}

} // namespace brisvane
