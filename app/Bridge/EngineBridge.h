#pragma once

// The composition root of the mail engine: builds, on the data folder, the SQLite store, the
// credential vault, OAuth sign-in, the credential provider, the connection factory (provider API
// routing in front of the network) with the protocol, time-out and MIME limits, the AI factories
// and reachability, tunes and constructs the DefaultMailEngine and the adapter, and hands them out
// through read-only fields. The engine is not started here; its owner (the engine driver) starts
// it.

#include "Bridge/LaunchOptions.h"
#include "Bridge/OAuthSignIn.h"
#include "Contracts/AccountStore.h"
#include "Contracts/AppModelAdapting.h"
#include "Contracts/ConnectionFactory.h"
#include "Contracts/CredentialProviding.h"
#include "Contracts/CredentialStore.h"
#include "Contracts/MIMELimits.h"
#include "Contracts/MIMEParser.h"
#include "Contracts/MessageBuilder.h"
#include "Contracts/MailEngine.h"
#include "Contracts/MailEngineExtras.h"
#include "Contracts/MailError.h"
#include "Providers/APIAdapterConfiguration.h"
#include "Shell/AccountEdits.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace zarodido {
class APIHTTPTransport;
}

namespace brisvane {

/// Where the provider APIs are and how they are reached. The defaults are the app's: Gmail
/// routed, Graph built but off, the providers' published API roots, the app's client policy, and
/// (when `transport` is none) the HTTPS transport with a 60-second timeout. Tests point them at a
/// fake.
struct APIRouting {
  zarodido::APIAdapterConfiguration configuration = zarodido::APIAdapterConfiguration::application();
  std::shared_ptr<zarodido::APIHTTPTransport> transport;
};

class EngineBridge {
public:
  struct Parts {
    std::shared_ptr<zarodido::MailEngine> engine;
    /// The same engine's extra operations; none for an engine without them.
    std::shared_ptr<zarodido::MailEngineExtras> extras;
    std::shared_ptr<zarodido::AppModelAdapting> adapter;
    std::filesystem::path dataDir;
    bool isReadOnly = false;
    std::shared_ptr<OAuthSignIn> oauthSignIn;
    std::shared_ptr<zarodido::AccountStore> accountStore;
    std::shared_ptr<zarodido::CredentialStore> credentialStore;
    /// The engine serves the demo mailbox (DemoMailbox).
    bool isDemo = false;
  };

  /// A bridge over parts built elsewhere (tests build the engine over a test server).
  explicit EngineBridge(Parts parts) : parts_(std::move(parts)) {}

  /// Builds everything for the options (see the file comment). `heldSendsOnQuit` is the setting
  /// of that name: "draft" turns sends held at quit into drafts at the next start. Throws the
  /// error of the only two steps that can fail, unchanged: creating the data folder (mode 0700
  /// when new; an existing folder keeps its mode) and opening the store. Nothing else has been
  /// made then: no vault, no engine, no network objects.
  static std::shared_ptr<EngineBridge> build(const LaunchOptions& options,
                                             const std::string& heldSendsOnQuit);

  /// The engine's connection factory: provider API routing in front of `network`, which serves
  /// every endpoint no enabled API stands in for and every password sign-in. OAuth sessions of a
  /// routed host go to the API, with tokens refreshed through `credentials` for the account of
  /// `accounts` with that login (never handed to another provider's client). The accounts' API
  /// state lives in `dataDir`/APIState (folder 0700, files 0600, made at the first save). Waits
  /// and dates use the system clock. Opens no file and no connection itself.
  static std::shared_ptr<zarodido::ConnectionFactory>
  makeConnections(const std::filesystem::path& dataDir, std::shared_ptr<zarodido::AccountStore> accounts,
                  std::shared_ptr<zarodido::CredentialProviding> credentials,
                  std::shared_ptr<const zarodido::ConnectionFactory> network,
                  std::shared_ptr<const zarodido::MIMEParser> parser,
                  std::shared_ptr<const zarodido::MessageBuilder> builder,
                  const zarodido::MIMELimits& limits, APIRouting routing = {});

  const std::shared_ptr<zarodido::MailEngine>& engine() const { return parts_.engine; }
  zarodido::MailEngineExtras* extras() const { return parts_.extras.get(); }
  const zarodido::AppModelAdapting& adapter() const { return *parts_.adapter; }
  const std::filesystem::path& dataDir() const { return parts_.dataDir; }
  bool isReadOnly() const { return parts_.isReadOnly; }
  bool isDemo() const { return parts_.isDemo; }
  const std::shared_ptr<OAuthSignIn>& oauthSignIn() const { return parts_.oauthSignIn; }
  const std::shared_ptr<zarodido::AccountStore>& accountStore() const { return parts_.accountStore; }
  const std::shared_ptr<zarodido::CredentialStore>& credentialStore() const {
    return parts_.credentialStore;
  }

  /// An account onboarding connected, before it becomes the engine's add-account request
  /// (addAccountChecked in Bridge/AccountCheck.h adds it).
  struct ConnectedAccount {
    std::string email;
    std::string key;
    std::string name;
    std::optional<AccountEdits> servers;
    std::string password;
    std::optional<zarodido::OAuthTokens> oauth;
  };
  /// The add-account request for the account, or the sentence for settings that are not valid.
  /// History: "30 days", "1 year" or "Everything" (anything else: one year).
  static std::variant<zarodido::AddAccountRequest, std::string>
  makeRequest(const ConnectedAccount& account, const std::string& history);

  /// The engine's settings of an account from the user's edits of it: the display name (the
  /// address when the name is blank), the login name (the address when empty) and both servers;
  /// when the name is not the display name the engine has, it is also the sender name (none when
  /// blank), else the sender name stays. The engine's other fields stay. None when a port or a
  /// security label cannot be used (the same rules as makeRequest).
  static std::optional<zarodido::AccountUpdate> accountUpdate(const AccountEdits& edits,
                                                              const zarodido::AccountConfig& current);
  /// The update of `current` that gives the account the name `name` (its label, the address when
  /// blank) and changes nothing else: the name sent mail carries stays as it was.
  static zarodido::AccountUpdate renamed(const std::string& name, const zarodido::AccountConfig& current);

  /// The user's sentence for an engine error (Microsoft password accounts get their own words).
  static std::string describe(const zarodido::MailError& error, bool oauth, const std::string& providerKey);

private:
  Parts parts_;
};

/// Starts the provider catalog updater once per process.
struct ProviderCatalogSetup {
  static void start(const std::filesystem::path& dataDir);
};

} // namespace brisvane
