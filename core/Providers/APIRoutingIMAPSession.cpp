/*
 * Stands in for a session whose kind is unknown until credentials arrive. Control runs connect,
 * then authenticate, then forwarded operations: connect only changes local state, authenticate
 * builds and opens the real session, and each operation fetches that session through one accessor
 * that throws when there is none. The chosen pointer and the local state share one lock, which is
 * held just long enough to read or change them. Logout clears the choice, after which connect may
 * start the cycle again.
 */
#include "Providers/APIRoutingIMAPSession.h"

#include "Support/Concurrency/TaskHandle.h"

namespace zarodido {

namespace {

MailError notAuthenticated() {
  return MailError::network(NetworkFailureKind::connectionLost, "session is not authenticated");
}

} // namespace

APIRoutingIMAPSession::APIRoutingIMAPSession(Maker api, Maker fallback)
    : makeAPI_(std::move(api)), makeFallback_(std::move(fallback)) {}

// Copies the pointer under the lock and asks the session after releasing it. The local state
// counts only while nothing is chosen, so it never has to follow the inner session's changes.
IMAPSessionState APIRoutingIMAPSession::state() noexcept {
  std::shared_ptr<IMAPSession> chosen;
  {
    std::lock_guard guard(lock_);
    if (!chosen_)
      return local_;
    chosen = chosen_;
  }
  return chosen->state();
}

IMAPCapabilities APIRoutingIMAPSession::connect() {
  // This must come before the guard below: state() takes the same lock, and a std::mutex cannot be
  // locked twice by one thread.
  const IMAPSessionState effective = state();
  if (effective != IMAPSessionState::disconnected && effective != IMAPSessionState::loggedOut)
    throw MailError::protocolViolation(ProtocolIssueKind::unexpectedResponse,
                                       "connect() on an open session");
  {
    std::lock_guard guard(lock_);
    // Clearing the old session makes state() report the local value again, and authenticate()
    // requires exactly this pair: nothing chosen and connected.
    chosen_.reset();
    local_ = IMAPSessionState::connected;
  }
  // Both OAuth and password mechanisms are listed because either kind of credentials can still
  // follow.
  return IMAPCapabilities({"IMAP4REV1", "AUTH=XOAUTH2", "AUTH=PLAIN"});
}

void APIRoutingIMAPSession::authenticate(const std::string& username,
                                         const Credentials& credentials) {
  {
    std::lock_guard guard(lock_);
    // The local state stays connected after a successful authenticate, so it is the chosen_ test
    // that rejects a second call.
    if (chosen_ || local_ != IMAPSessionState::connected)
      throw MailError::protocolViolation(ProtocolIssueKind::unexpectedResponse,
                                         "authenticate() needs a connected session");
  }
  // The lock is already released here, so state() and the other methods are not blocked while the
  // candidate connects and logs in.
  std::shared_ptr<IMAPSession> candidate = credentials.isOAuth() ? makeAPI_() : makeFallback_();
  try {
    candidate->connect();
    candidate->authenticate(username, credentials);
  } catch (...) {
    candidate->logout();
    throw;
  }
  std::lock_guard guard(lock_);
  // Only now do other methods see the session; until this point they behave as if not
  // authenticated.
  chosen_ = std::move(candidate);
}

// Returns an owning copy, so a session stays alive for the length of a forwarded call even if
// logout() drops it meanwhile.
std::shared_ptr<IMAPSession> APIRoutingIMAPSession::session() const {
  std::lock_guard guard(lock_);
  if (!chosen_)
    throw notAuthenticated();
  return chosen_;
}

IMAPCapabilities APIRoutingIMAPSession::capabilities() {
  return session()->capabilities();
}

std::vector<IMAPFolder> APIRoutingIMAPSession::listFolders() {
  return session()->listFolders();
}

FolderStatus APIRoutingIMAPSession::status(const std::string& path) {
  return session()->status(path);
}

FolderStatus APIRoutingIMAPSession::select(const std::string& path, bool readOnly) {
  return session()->select(path, readOnly);
}

std::vector<IMAPUID> APIRoutingIMAPSession::uidSearch(const IMAPSearchCriteria& criteria) {
  return session()->uidSearch(criteria);
}

std::vector<IMAPMessageSummary> APIRoutingIMAPSession::fetchSummaries(const UIDSet& uids,
                                                                      SummaryFetchOptions options) {
  return session()->fetchSummaries(uids, options);
}

IMAPSession::ReadableSummaries
APIRoutingIMAPSession::fetchReadableSummaries(const UIDSet& uids, SummaryFetchOptions options) {
  return session()->fetchReadableSummaries(uids, options);
}

IMAPFlagDelta APIRoutingIMAPSession::fetchChanges(ModSeq since, UIDValidity knownUIDValidity) {
  return session()->fetchChanges(since, knownUIDValidity);
}

std::vector<uint8_t> APIRoutingIMAPSession::fetchMessage(IMAPUID uid, int64_t maxBytes) {
  return session()->fetchMessage(uid, maxBytes);
}

void APIRoutingIMAPSession::streamMessages(const std::vector<IMAPUID>& uids, int64_t maxBytes,
                                           const FetchedMessageSink& each) {
  session()->streamMessages(uids, maxBytes, each);
}

// Does not use session(), because its exception could not leave a noexcept method; an empty result
// stands for no session.
std::optional<IMAPSelectedMailbox> APIRoutingIMAPSession::selectedMailbox() noexcept {
  std::shared_ptr<IMAPSession> chosen;
  {
    std::lock_guard lock(lock_);
    chosen = chosen_;
  }
  return chosen ? chosen->selectedMailbox() : std::nullopt;
}

std::vector<uint8_t> APIRoutingIMAPSession::fetchPart(IMAPUID uid, const PartID& partID,
                                                      int64_t maxBytes) {
  return session()->fetchPart(uid, partID, maxBytes);
}

void APIRoutingIMAPSession::storeFlags(const UIDSet& uids, FlagOperation operation,
                                       const MessageFlags& flags, bool silent) {
  session()->storeFlags(uids, operation, flags, silent);
}

std::optional<IMAPUIDMapping> APIRoutingIMAPSession::move(const UIDSet& uids,
                                                          const std::string& to) {
  return session()->move(uids, to);
}

std::optional<IMAPUIDMapping> APIRoutingIMAPSession::copy(const UIDSet& uids,
                                                          const std::string& to) {
  return session()->copy(uids, to);
}

std::optional<IMAPUIDMapping> APIRoutingIMAPSession::append(const std::vector<uint8_t>& message,
                                                            const std::string& to,
                                                            const MessageFlags& flags,
                                                            std::optional<Date> internalDate) {
  return session()->append(message, to, flags, internalDate);
}

void APIRoutingIMAPSession::createFolder(const std::string& path) {
  session()->createFolder(path);
}

void APIRoutingIMAPSession::renameFolder(const std::string& path, const std::string& to) {
  session()->renameFolder(path, to);
}

void APIRoutingIMAPSession::deleteFolder(const std::string& path) {
  session()->deleteFolder(path);
}

void APIRoutingIMAPSession::expunge(const std::optional<UIDSet>& uids) {
  session()->expunge(uids);
}

void APIRoutingIMAPSession::noop() {
  session()->noop();
}

std::shared_ptr<Channel<IMAPIdleEvent>> APIRoutingIMAPSession::idle() noexcept {
  std::shared_ptr<IMAPSession> chosen;
  {
    std::lock_guard guard(lock_);
    chosen = chosen_;
  }
  try {
    // The producer owns the session that was chosen when idle() was called, so a later logout or
    // reconnect does not switch the stream to another one.
    return makeProducerStream<IMAPIdleEvent>(
        ChannelBuffering::unbounded(), [chosen](ChannelSender<IMAPIdleEvent>& sender) {
          // Thrown inside the producer, the error reaches the consumer through the stream and not
          // through the idle() call.
          if (!chosen)
            throw notAuthenticated();
          const auto inner = chosen->idle();
          // An empty result from the inner channel ends the loop and with it this stream.
          while (auto event = inner->next())
            sender.yield(std::move(*event));
        });
  } catch (...) {
    // If the stream itself cannot be set up, the caller still gets a channel, already finished
    // with that exception.
    auto failed = Channel<IMAPIdleEvent>::make();
    failed->finish(std::current_exception());
    return failed;
  }
}

void APIRoutingIMAPSession::logout() noexcept {
  std::shared_ptr<IMAPSession> chosen;
  {
    std::lock_guard guard(lock_);
    // Taking the pointer out under the lock lets the inner logout run without it. A second logout
    // finds nothing chosen and only sets the local state again.
    chosen = std::move(chosen_);
    chosen_.reset();
    local_ = IMAPSessionState::loggedOut;
  }
  if (chosen)
    chosen->logout();
}

} // namespace zarodido
