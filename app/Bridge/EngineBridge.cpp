/*
 * Assembles the mail engine for one launch and translates between what the user enters and what
 * the engine accepts. EngineBridge::build creates the data folder and store first, then layers
 * credentials, sign-in, connections and limits on top, and hands the finished pieces over in one
 * Parts value. The store, the vault, the MIME parser and the message builder are shared objects,
 * so the connection factories, the engine and the bridge work on the same instances. The request
 * and update functions turn typed server settings into engine values and refuse them as a whole if
 * a port or security label cannot be read. Catalog updating starts separately, once per process.
 */
#include "Bridge/EngineBridge.h"

#include "AI/DefaultAIProviderFactory.h"
#include "AI/DefaultMailAIService.h"
#include "Auth/DefaultCredentialProvider.h"
#include "Auth/DefaultSASLResponseBuilder.h"
#include "Auth/KeychainCredentialStore.h"
#include "Auth/OAuthClient.h"
#include "Catalog/CatalogStore.h"
#include "Catalog/CatalogTransport.h"
#include "Catalog/CatalogUpdater.h"
#include "Catalog/Providers.h"
#include "Catalog/SignedCatalog.h"
#include "Engine/DefaultAppModelAdapter.h"
#include "Engine/DefaultMailEngine.h"
#include "Engine/EngineStoreAdapter.h"
#include "Engine/EngineTuning.h"
#include "MIME/DefaultMIMEParser.h"
#include "MIME/DefaultMessageBuilder.h"
#include "Net/Connections/NetConnectionFactory.h"
#include "Net/NWByteStreamFactory.h"
#include "Platform/Reachability/NetlinkReachability.h"
#include "Platform/Secrets/SecretStoreSelection.h"
#include "Providers/APIRoutingConnectionFactory.h"
#include "Providers/AccountAPITokenProvider.h"
#include "Providers/FileAPIAdapterStateStore.h"
#include "Providers/URLSessionAPITransport.h"
#include "Rendering/DefaultHTMLSanitizer.h"
#include "Rendering/DefaultPlainTextSanitizer.h"
#include "Shell/EngineCall.h"
#include "Storage/SQLiteMailStore.h"
#include "Support/Text/Unicode.h"
#include "Support/Time/TimeZone.h"

#include <sys/stat.h>

#include <charconv>
#include <mutex>

namespace brisvane {
namespace fs = std::filesystem;
using namespace zarodido;
using namespace zarodido::text;

namespace {

/// The vault, opened on first use: building the bridge touches no keyring, and a vault that
/// cannot be opened fails the use that needed it (and is tried again by the next).
class DeferredVault final : public CredentialStore {
public:
  DeferredVault(SecretStoreLocation location, std::string service)
      : location_(std::move(location)), service_(std::move(service)) {}

  // This and the other overrides go through vault(), so whichever call comes first pays for
  // opening the store and receives any exception that opening throws.
  std::optional<Credentials> credentials(const AccountID& id) override { return vault().credentials(id); }
  void setCredentials(const Credentials& c, const AccountID& id) override { vault().setCredentials(c, id); }
  bool replaceCredentials(const Credentials& e, const Credentials& r, const AccountID& id) override {
    return vault().replaceCredentials(e, r, id);
  }
  void deleteCredentials(const AccountID& id) override { vault().deleteCredentials(id); }
  std::optional<std::string> secret(const SecretKey& key) override { return vault().secret(key); }
  void setSecret(const std::string& s, const SecretKey& key) override { vault().setSecret(s, key); }
  void deleteSecret(const SecretKey& key) override { vault().deleteSecret(key); }

private:
  // The lock covers only the check and the opening, not the forwarded call that follows. The
  // returned reference stays valid because vault_ is set once and never reset while this object
  // lives. If opening throws, vault_ is still null.
  CredentialStore& vault() {
    std::lock_guard guard(lock_);
    if (!vault_) {
      // The key file's folder has to exist before openSecretStore runs. Unlike the data folder in
      // build, it is set to 0700 even when it was already there.
      fs::create_directories(location_.keyFile.parent_path());
      ::chmod(location_.keyFile.parent_path().c_str(), 0700);
      vault_ = std::make_shared<KeychainCredentialStore>(openSecretStore(location_), service_);
    }
    return *vault_;
  }
  SecretStoreLocation location_;
  std::string service_;
  std::mutex lock_;
  std::shared_ptr<CredentialStore> vault_;
};

// Reads a port as a plain decimal number between 0 and 65535, after trimming and dropping a single
// leading plus sign. " +993 " gives 993, while "", "++993", "-1" and "70000" give no value.
std::optional<uint16_t> parsePort(const std::string& text) {
  std::string trimmed = trimmingWhiteSpaceAndLineBreaks(text);
  if (!trimmed.empty() && trimmed[0] == '+') trimmed.erase(0, 1);
  if (trimmed.empty()) return std::nullopt;
  unsigned value = 0;
  auto [end, error] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), value);
  // from_chars stops at the first character that is not a digit and still reports success, so the
  // end pointer must be compared too. Without that, "993x" would pass as 993. The range check
  // comes before the cast because narrowing would turn 65537 into 1.
  if (error != std::errc() || end != trimmed.data() + trimmed.size() || value > 65535) return std::nullopt;
  return static_cast<uint16_t>(value);
}

// Matches the label regardless of case and surrounding space, so " starttls " selects startTLS.
// Any other label, including an empty one, gives no value, and the callers then reject the
// settings instead of picking a mode themselves.
std::optional<TransportSecurity> parseSecurity(const std::string& label) {
  const std::string t = uppercased(trimmingWhiteSpaceAndLineBreaks(label));
  if (t == "SSL/TLS" || t == "SSL" || t == "TLS") return TransportSecurity::implicitTLS;
  if (t == "STARTTLS") return TransportSecurity::startTLS;
  return std::nullopt;
}

} // namespace

std::shared_ptr<EngineBridge> EngineBridge::build(const LaunchOptions& options,
                                                  const std::string& heldSendsOnQuit) {
  // 1. The data folder, 0700 when new.
  std::error_code error;
  // symlink_status looks at the link itself, so a symbolic link counts as present even if its
  // target is missing. A folder that already exists keeps its permissions.
  if (!fs::exists(fs::symlink_status(options.dataDir, error))) {
    fs::create_directories(options.dataDir);
    ::chmod(options.dataDir.c_str(), 0700);
  }
  // 2. The store.
  auto store = std::make_shared<SQLiteMailStore>(StoreLocation::file(options.dataDir / "mail.sqlite"));
  const bool readOnly = store->isReadOnly();
  // 3., 4. The vault of the run's own service.
  auto credentials = std::make_shared<DeferredVault>(
      SecretStoreLocation{options.dataDir, options.secretKeyFile()}, options.vaultService());
  // 5. OAuth sign-in.
  auto exchanger = std::make_shared<OAuthClient>();
  auto oauth = std::make_shared<OAuthSignIn>(OAuthClientSettings::current(), exchanger);
  // 6. The credential provider.
  auto provider = std::make_shared<DefaultCredentialProvider>(
      credentials, std::make_shared<OAuthClient>(), oauth->registryPointer());
  // 7. Connections: provider API routing in front of the network.
  auto parser = std::make_shared<DefaultMIMEParser>();
  auto builder = std::make_shared<DefaultMessageBuilder>();
  // One set of limits goes to the network factory, the API routing factory and the engine. Keep it
  // a single value, or the same message could be handled under different limits depending on its
  // route.
  const MIMELimits mime{67108864, 262144, 16, 512, 8388608};
  auto network = std::make_shared<NetConnectionFactory>(
      std::make_shared<NWByteStreamFactory>(), parser, builder,
      std::make_shared<DefaultSASLResponseBuilder>(), mime, "[127.0.0.1]", nullptr);
  auto connections = makeConnections(options.dataDir, store, provider, network, parser, builder, mime);
  // 10. The dependencies.
  EngineDependencies dependencies(
      store, credentials, provider, connections, parser, builder,
      std::make_shared<DefaultPlainTextSanitizer>(), std::make_shared<DefaultHTMLSanitizer>(),
      std::make_shared<DefaultAIProviderFactory>(credentials, DefaultAIProviderFactory::makeDefaultSession()),
      std::make_shared<DefaultMailAIServiceFactory>(), std::make_shared<NetlinkReachability>(),
      [] { return Date::now(); }, options.dataDir / "Attachments",
      ProtocolLimits{65536, 67108864, 100663296, 100000, 500, 16777216},
      ConnectionTimeouts{20, 60, 1500, 120, 600}, mime);
  // 11., 12. Tuning and the engine.
  EngineTuning tuning;
  // Only the exact text "draft" keeps held messages as drafts. Any other value, including an empty
  // string or "Draft", selects sending.
  tuning.heldSendsOnLaunch =
      heldSendsOnQuit == "draft" ? HeldSendLaunchPolicy::keepAsDraft : HeldSendLaunchPolicy::send;
  // dependencies and tuning are moved from here and must not be read afterwards. The shared
  // pointers used below are separate local copies and remain valid.
  auto engine = DefaultMailEngine::make(std::move(dependencies), std::move(tuning));
  // 13. The adapter.
  auto adapter = std::make_shared<DefaultAppModelAdapter>(
      engine, EngineStoreAdapter("en_US", TimeZone::current()));
  Parts parts;
  // The same engine object fills both engine and extras, so the two fields share all state.
  parts.engine = engine;
  parts.extras = engine;
  parts.adapter = adapter;
  parts.dataDir = options.dataDir;
  parts.isReadOnly = readOnly;
  parts.oauthSignIn = oauth;
  parts.accountStore = store;
  parts.credentialStore = credentials;
  return std::make_shared<EngineBridge>(std::move(parts));
}

// Puts API routing in front of the given network factory. A transport supplied in routing replaces
// the default one, which lets a caller substitute its own. Registry state is kept under "APIState"
// in the data folder.
std::shared_ptr<ConnectionFactory> EngineBridge::makeConnections(
    const fs::path& dataDir, std::shared_ptr<AccountStore> accounts,
    std::shared_ptr<CredentialProviding> credentials, std::shared_ptr<const ConnectionFactory> network,
    std::shared_ptr<const MIMEParser> parser, std::shared_ptr<const MessageBuilder> builder,
    const MIMELimits& limits, APIRouting routing) {
  auto transport = routing.transport ? std::move(routing.transport)
                                     : std::make_shared<URLSessionAPITransport>(60.0);
  // One registry for the engine's life, so every API session of an account shares its state.
  auto registry = std::make_shared<APIMailboxRegistry>(
      std::make_shared<FileAPIAdapterStateStore>(dataDir / "APIState"));
  // The factory scopes the token provider to each client's provider.
  auto tokens = std::make_shared<AccountAPITokenProvider>(std::move(accounts), std::move(credentials));
  return std::make_shared<APIRoutingConnectionFactory>(
      std::move(network), std::move(registry), std::move(transport), std::move(tokens),
      std::move(routing.configuration), std::move(parser), std::move(builder), limits,
      systemSleeper(), systemClock());
}

// Returns either a complete request or a message saying why the settings were refused. Nothing is
// stored or contacted here.
std::variant<AddAccountRequest, std::string>
EngineBridge::makeRequest(const ConnectedAccount& account, const std::string& history) {
  AccountEdits settings;
  const AccountEdits defaults = AccountEditStore::defaults(AccountDef{account.key, account.name, account.email});
  settings = account.servers.value_or(defaults);
  // Host, port and security fall back together, so a port typed beside an empty host is discarded.
  // With no host and port "1143", the default host is used with its default port, not with 1143.
  // The outgoing server follows the same rule independently.
  if (settings.imapHost.empty()) {
    settings.imapHost = defaults.imapHost;
    settings.imapPort = defaults.imapPort;
    settings.imapSec = defaults.imapSec;
  }
  if (settings.smtpHost.empty()) {
    settings.smtpHost = defaults.smtpHost;
    settings.smtpPort = defaults.smtpPort;
    settings.smtpSec = defaults.smtpSec;
  }
  const auto provider = Providers::def(account.key);
  const auto imapPort = parsePort(settings.imapPort);
  const auto smtpPort = parsePort(settings.smtpPort);
  const auto imapSec = parseSecurity(settings.imapSec);
  const auto smtpSec = parseSecurity(settings.smtpSec);
  if (!imapPort || !smtpPort || !imapSec || !smtpSec) return std::string("The server settings are not valid.");
  AddAccountRequest request;
  request.displayName = account.name.empty() ? account.email : account.name;
  request.email = account.email;
  request.providerKey = account.key;
  request.username = settings.user.empty() ? account.email : settings.user;
  request.imap = ServerEndpoint{settings.imapHost, *imapPort, *imapSec};
  request.smtp = ServerEndpoint{settings.smtpHost, *smtpPort, *smtpSec};
  // Tokens take precedence over the provider's declared method. Without tokens, a provider marked
  // for app passwords gets that kind, and an unknown provider key falls through to an ordinary
  // password.
  if (account.oauth) {
    request.credentials = Credentials::oauth(account.oauth->accessToken, account.oauth->refreshToken,
                                             account.oauth->expiresAt);
    request.authKind = ProviderAuth::oauth;
  } else if (provider && provider->auth == ProviderAuth::app) {
    request.credentials = Credentials::appPassword(account.password);
    request.authKind = ProviderAuth::app;
  } else {
    request.credentials = Credentials::password(account.password);
    request.authKind = ProviderAuth::password;
  }
  // A history label that is not recognised selects year1 and does not fail the request.
  request.syncWindow = syncWindowFromLabel(history).value_or(SyncWindow::year1);
  // The sender name is read from account.servers, not from settings, so a name that comes from the
  // defaults is never sent as the user's choice.
  if (account.servers) {
    const std::string sender = trimmingWhiteSpaceAndLineBreaks(account.servers->name);
    if (!sender.empty()) request.senderName = sender;
  }
  return request;
}

// Starts from the current configuration and replaces just the display name. A blank name becomes
// the account's email address.
AccountUpdate EngineBridge::renamed(const std::string& name, const AccountConfig& current) {
  AccountUpdate update = AccountUpdate::of(current);
  const std::string trimmed = trimmingWhiteSpaceAndLineBreaks(name);
  update.displayName = trimmed.empty() ? current.email : trimmed;
  return update;
}

// Gives no value if either port or either security label is unreadable, so an edit is never partly
// applied.
std::optional<AccountUpdate> EngineBridge::accountUpdate(const AccountEdits& edits, const AccountConfig& current) {
  const auto imapPort = parsePort(edits.imapPort);
  const auto smtpPort = parsePort(edits.smtpPort);
  const auto imapSec = parseSecurity(edits.imapSec);
  const auto smtpSec = parseSecurity(edits.smtpSec);
  if (!imapPort || !smtpPort || !imapSec || !smtpSec) return std::nullopt;
  // The sender name changes only if the resulting display name differs from the current one. With
  // "Work" stored, typing "Work " changes nothing, while clearing the field makes the display name
  // the email address and removes the sender name.
  AccountUpdate update = renamed(edits.name, current);
  // The sheet's name is the one shown on messages: a name typed there is what sent mail carries.
  if (const std::string typed = trimmingWhiteSpaceAndLineBreaks(edits.name); update.displayName != current.displayName)
    update.senderName = typed.empty() ? std::nullopt : std::optional<std::string>(typed);
  update.username = edits.user.empty() ? current.email : edits.user;
  update.imap = ServerEndpoint{edits.imapHost, *imapPort, *imapSec};
  update.smtp = ServerEndpoint{edits.smtpHost, *smtpPort, *smtpSec};
  return update;
}

std::string EngineBridge::describe(const MailError& error, bool oauth, const std::string& providerKey) {
  // True only for password sign-in, so an account already using OAuth is never told to switch to
  // it.
  const bool microsoft = !oauth && providerKey == OAuthProviderTable::microsoftKey;
  const std::string microsoftSentence =
      "Microsoft refused the password. Outlook.com, Hotmail and Live accounts no longer accept "
      "passwords for mail apps, and work or school (Microsoft 365) accounts accept them only when "
      "the organization allows SMTP AUTH. Sign in with Microsoft instead.";
  switch (error.errorCase()) {
  case MailError::Case::network: return "Could not reach the server.";
  case MailError::Case::tls: return "The server's certificate could not be verified.";
  case MailError::Case::auth:
    if (microsoft) return microsoftSentence;
    return oauth ? "The server did not accept the sign in. Try signing in again."
                 : "The server did not accept that password.";
  case MailError::Case::rateLimited: return "The server asked us to slow down. Try again in a minute.";
  // For a Microsoft password account this case gets the same advice as a refused password. For
  // others it reads like the default case.
  case MailError::Case::unsupportedCapability:
    return microsoft ? microsoftSentence : "Could not add the account.";
  case MailError::Case::offline: return "You appear to be offline.";
  default: return "Could not add the account.";
  }
}

// The first successful call fixes the data folder for the whole process, and later calls return
// without using theirs. If the setup throws, call_once leaves the flag unset and the next call
// runs it again.
void ProviderCatalogSetup::start(const fs::path& dataDir) {
  static std::once_flag once;
  // Kept for the whole process and never destroyed: its loop may still run while statics go away.
  static CatalogUpdater* updater = nullptr;
  std::call_once(once, [&] {
    updater = new CatalogUpdater(
        CatalogStore::shared(), CatalogTrust::updateURL(), SignedCatalog::keys(CatalogTrust::pinnedKeys()),
        dataDir / std::string(CatalogStore::persistedFileName),
        std::make_shared<URLSessionCatalogTransport>(), CatalogTrust::checkInterval);
    updater->start();
  });
}

} // namespace brisvane
