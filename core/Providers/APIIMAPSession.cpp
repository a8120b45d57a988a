// The API IMAP session: lifecycle, folders, refresh and selection.

#include "Providers/APIIMAPSession.h"

#include "Providers/APIErrors.h"

namespace zarodido {

// The set is fixed and built on first use, so connect and capabilities answer without asking the
// provider.
const std::set<std::string>& APIIMAPSession::capabilityTokens() {
  static const std::set<std::string> tokens = {"IMAP4REV1",   "CONDSTORE",    "QRESYNC",
                                               "MOVE",        "UIDPLUS",      "SPECIAL-USE",
                                               "AUTH=XOAUTH2", "X-PROVIDER-API"};
  return tokens;
}

APIIMAPSession::APIIMAPSession(std::shared_ptr<APIMailBackend> backend,
                               std::shared_ptr<APIMailboxRegistry> registry,
                               std::shared_ptr<const MIMEParser> parser, MIMELimits mimeLimits)
    : backend_(std::move(backend)), registry_(std::move(registry)), parser_(std::move(parser)),
      mimeLimits_(mimeLimits) {}

IMAPSessionState APIIMAPSession::state() noexcept {
  return current_.load();
}

std::shared_ptr<APIAccountMailbox> APIIMAPSession::mailbox() const {
  std::lock_guard guard(boxLock_);
  return box_;
}

// For example, if logout runs while authenticate is validating, the state is loggedOut instead of
// connected, the exchange fails and loggedOut stays. from is a by-value copy, so the exchange
// writing the seen state into it affects nobody.
void APIIMAPSession::moveState(IMAPSessionState from, IMAPSessionState to) {
  // Only from the expected state: a logout that came in meanwhile stays in force.
  current_.compare_exchange_strong(from, to);
}

Date APIIMAPSession::now() const {
  return backend_->client()->clock()->now();
}

IMAPCapabilities APIIMAPSession::connect() {
  return exclusive([&] {
    const IMAPSessionState state = current_.load();
    // A logged-out session may be opened again. Nothing is sent here; authenticate makes the first
    // use of the backend.
    if (state != IMAPSessionState::disconnected && state != IMAPSessionState::loggedOut)
      throw MailError::protocolViolation(ProtocolIssueKind::unexpectedResponse,
                                         "connect() on an open session");
    current_ = IMAPSessionState::connected;
    // Also clears a selection left behind by a logout that could not get the gate.
    selected_.reset();
    folderCache_.clear();
    return IMAPCapabilities(capabilityTokens());
  });
}

void APIIMAPSession::authenticate(const std::string& username, const Credentials& credentials) {
  exclusive([&] {
    if (current_.load() != IMAPSessionState::connected)
      throw MailError::protocolViolation(ProtocolIssueKind::unexpectedResponse,
                                         "authenticate() needs a connected session");
    const auto* oauth = credentials.as<Credentials::OAuth>();
    if (!oauth)
      throw MailError::auth(true, "the provider API adapter needs an OAuth token");
    // User name and token must be in the client before validate, because the client refuses to
    // send without a token. If validate throws, the state is still connected and authenticate can
    // be called again.
    backend_->client()->setUsername(username);
    backend_->client()->setToken(oauth->accessToken);
    backend_->validate();
    auto box = registry_->mailbox(backend_->providerKey(), username);
    {
      // The lock covers just the pointer; it is needed because logout reads box_ without
      // necessarily holding the gate.
      std::lock_guard guard(boxLock_);
      box_ = std::move(box);
    }
    moveState(IMAPSessionState::connected, IMAPSessionState::authenticated);
  });
}

IMAPCapabilities APIIMAPSession::capabilities() {
  return IMAPCapabilities(capabilityTokens());
}

std::shared_ptr<APIAccountMailbox> APIIMAPSession::requireBox() const {
  const IMAPSessionState state = current_.load();
  auto box = mailbox();
  // Both conditions matter: logout leaves box_ set, so after it only the state refuses the call.
  if ((state != IMAPSessionState::authenticated && state != IMAPSessionState::selected) || !box)
    throw MailError::network(NetworkFailureKind::connectionLost, "session is not authenticated");
  return box;
}

std::string APIIMAPSession::requireSelected() const {
  requireBox();
  if (current_.load() != IMAPSessionState::selected || !selected_)
    throw MailError::protocolViolation(ProtocolIssueKind::unexpectedResponse,
                                       "no mailbox selected");
  return *selected_;
}

std::vector<APIBackendFolder> APIIMAPSession::reloadFolders() {
  std::vector<APIBackendFolder> folders = backend_->folders();
  std::map<std::string, APIBackendFolder> cache;
  // If two folders share a path the first one stays in the cache, while the returned list still
  // holds both.
  for (const APIBackendFolder& folder : folders)
    cache.try_emplace(folder.path, folder);
  // Replaced only once the backend has answered, so a failed reload keeps the old cache.
  folderCache_ = std::move(cache);
  return folders;
}

APIBackendFolder APIIMAPSession::folder(const std::string& path) {
  // A hit is not checked with the provider, so a folder may come from an older listing. A miss
  // costs one reload before the path is reported as unknown.
  if (auto found = folderCache_.find(path); found != folderCache_.end())
    return found->second;
  reloadFolders();
  if (auto found = folderCache_.find(path); found != folderCache_.end())
    return found->second;
  throw apierrors::noFolderNamed(path);
}

std::vector<IMAPFolder> APIIMAPSession::listFolders() {
  return exclusive([&] {
    requireBox();
    std::vector<IMAPFolder> result;
    for (const APIBackendFolder& folder : reloadFolders()) {
      IMAPFolder listed;
      listed.path = folder.path;
      listed.delimiter = "/";
      listed.attributes = folder.attributes;
      listed.role = folder.role;
      result.push_back(std::move(listed));
    }
    return result;
  });
}

std::pair<APIBackendFolder, std::shared_ptr<APIAccountMailbox>>
APIIMAPSession::refreshed(const std::string& path) {
  auto box = requireBox();
  APIBackendFolder found = folder(path);
  // The folder is entered in the account state first, so the refresh and the later status lookup
  // work on a state that knows the path.
  box->mutate([&](APIAccountState& state) { state.ensureFolder(path, found.providerID); });
  // A refresh that throws leaves before persist, so this call then saves nothing.
  box->serialized([&] { backend_->refresh(found, *box); });
  box->persist();
  return {std::move(found), std::move(box)};
}

FolderStatus APIIMAPSession::status(const std::string& path) {
  return exclusive([&] {
    auto [found, box] = refreshed(path);
    auto status = box->read([&](const APIAccountState& state) { return state.status(path); });
    // Looked up after the refresh; a folder the state does not hold by then is reported like an
    // unknown path.
    if (!status)
      throw apierrors::noFolderNamed(path);
    return *status;
  });
}

FolderStatus APIIMAPSession::select(const std::string& path, bool /*readOnly*/) {
  return exclusive([&] {
    // The old selection is dropped before anything can fail, so a select that throws leaves the
    // session authenticated with no mailbox selected.
    selected_.reset();
    moveState(IMAPSessionState::selected, IMAPSessionState::authenticated);
    auto [found, box] = refreshed(path);
    auto status = box->read([&](const APIAccountState& state) { return state.status(path); });
    if (!status)
      throw apierrors::noFolderNamed(path);
    selected_ = path;
    // requireSelected needs both the path and this state. After a logout in the meantime the state
    // stays loggedOut, and the stored path alone gives no access.
    moveState(IMAPSessionState::authenticated, IMAPSessionState::selected);
    // status reports this count, but the answer to select leaves it out.
    status->unseen.reset();
    return *status;
  });
}

void APIIMAPSession::noop() {
  // Looks only at the local state and sends no request, so success does not show that the provider
  // can be reached.
  exclusive([&] {
    const IMAPSessionState state = current_.load();
    if (state != IMAPSessionState::authenticated && state != IMAPSessionState::selected)
      throw MailError::network(NetworkFailureKind::connectionLost, "session is not open");
  });
}

std::shared_ptr<Channel<IMAPIdleEvent>> APIIMAPSession::idle() noexcept {
  auto channel = Channel<IMAPIdleEvent>::make(ChannelBuffering::unbounded());
  // The channel is returned already finished with the error, since this function is noexcept and
  // cannot throw it.
  channel->finish(std::make_exception_ptr(MailError::unsupportedCapability("IDLE")));
  return channel;
}

void APIIMAPSession::logout() noexcept {
  // Logout never waits behind a running operation (a provider request may take its full time-out):
  // the state and the cleared token take effect at once, and the running operation's next request
  // fails as not authenticated. The selection is left to the holder of the gate in that case;
  // connect clears it anyway.
  const bool holdsGate = gate_.tryAcquire();
  // A plain store, unlike moveState, so it applies from any state and makes a pending moveState of
  // a running operation fail.
  current_ = IMAPSessionState::loggedOut;
  backend_->client()->setToken(std::nullopt);
  if (auto box = mailbox())
    box->persist();
  // selected_ belongs to whoever holds the gate, so it is reset, and the gate released, only if it
  // was acquired above.
  if (holdsGate) {
    selected_.reset();
    gate_.release();
  }
}

} // namespace zarodido
