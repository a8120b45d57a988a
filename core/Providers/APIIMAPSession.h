#pragma once

#include "Contracts/IMAPSession.h"
#include "Contracts/MIMELimits.h"
#include "Contracts/MIMEParser.h"
#include "Providers/APIErrors.h"
#include "Providers/APIMailBackend.h"
#include "Providers/APIMailboxRegistry.h"
#include "Support/Concurrency/AsyncGate.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace zarodido {

/// An IMAPSession over a provider REST backend: the engine synchronises and changes an API
/// account with exactly the calls it makes on an IMAP server. Connecting and authenticating only
/// move the state, hand the OAuth token to the backend's client and bind the session to the
/// account's shared mailbox, whose state supplies UIDVALIDITY, UIDs and modification sequences.
///
/// Operations run one at a time: each holds the session's gate from start to end. logout does
/// not wait for it: it takes effect at once, and an operation still running fails at its next
/// provider request. A failure never changes the state (there is no connection
/// to lose); backend errors pass through unchanged, and any other error than MailError is
/// converted with MailError::wrapping. State changes go through the mailbox's read and mutate and
/// are saved with persist after every operation that may have changed them.
///
/// Errors of its own (all MailError):
///   connect while connected, authenticated or selected  protocolViolation unexpectedResponse "connect() on an open session"
///   authenticate while not exactly connected            protocolViolation unexpectedResponse "authenticate() needs a connected session"
///   authenticate with a password or app password        auth, needsReauth, "the provider API adapter needs an OAuth token"
///   a mailbox operation before authenticate or after logout  network connectionLost "session is not authenticated"
///   noop while not authenticated or selected            network connectionLost "session is not open"
///   a folder the provider does not list                 protocolViolation commandRejected "no folder named <path>"
///   a selected-folder operation with none selected      protocolViolation unexpectedResponse "no mailbox selected"
///   maxBytes below 1                                    protocolViolation invalidInput "maxBytes must be positive"
///   no message under the UID                            protocolViolation messageGone "no message with UID <n>"
///   message or part over the limit                      protocolViolation responseTooLarge "message is <n> bytes" / "part is <n> bytes"
///   part number not in the message                      protocolViolation missingRequiredData "no part <id>"
///   renameFolder to an existing name                    protocolViolation commandRejected "a folder named <path> already exists"
///   idle (through its stream)                           unsupportedCapability "IDLE"
class APIIMAPSession final : public IMAPSession {
public:
  /// IMAP4REV1, CONDSTORE, QRESYNC, MOVE, UIDPLUS, SPECIAL-USE, AUTH=XOAUTH2 and X-PROVIDER-API;
  /// no IDLE, so the engine polls.
  static const std::set<std::string>& capabilityTokens();

  /// Disconnected, no mailbox, nothing selected, empty folder cache. parser reads provider header
  /// lists within mimeLimits; mimeLimits.maxMessageBytes is also the least size fetchPart accepts
  /// for the whole message.
  APIIMAPSession(std::shared_ptr<APIMailBackend> backend,
                 std::shared_ptr<APIMailboxRegistry> registry,
                 std::shared_ptr<const MIMEParser> parser, MIMELimits mimeLimits);
  APIIMAPSession(const APIIMAPSession&) = delete;
  APIIMAPSession& operator=(const APIIMAPSession&) = delete;

  IMAPSessionState state() noexcept override;
  /// [disconnected or loggedOut] Clears the selection and folder cache (the mailbox stays); no
  /// traffic. Returns capabilityTokens.
  IMAPCapabilities connect() override;
  /// [connected] OAuth only: sets the client's user name and token, has the backend validate
  /// them (its error passes; the state stays connected, the client keeps them), then binds the
  /// registry's mailbox for the provider and user name.
  void authenticate(const std::string& username, const Credentials& credentials) override;
  /// capabilityTokens, in any state.
  IMAPCapabilities capabilities() override;
  /// [authenticated] The backend's folders, in its order, delimiter "/".
  std::vector<IMAPFolder> listFolders() override;
  /// [authenticated] Refreshes the folder (the backend decides whether to ask the provider), saves
  /// and answers its numbers with unseen.
  FolderStatus status(const std::string& path) override;
  /// [authenticated] As status, then selects the folder (readOnly is ignored); no unseen count.
  /// The selection is cleared first, so a failed select leaves none.
  FolderStatus select(const std::string& path, bool readOnly) override;
  /// [selected] all, uids and deleted (always empty) from the state; since, text, messageID and
  /// unseen through the provider's search, mapped to known UIDs (unknown identifiers dropped).
  std::vector<IMAPUID> uidSearch(const IMAPSearchCriteria& criteria) override;
  /// [selected] From the state; metadata is fetched, in one backend call, only for messages
  /// lacking a requested field and for all when headers are asked for. A message the provider no
  /// longer has is removed (reported vanished next) and gets no summary. No body structure.
  std::vector<IMAPMessageSummary> fetchSummaries(const UIDSet& uids,
                                                 SummaryFetchOptions options) override;
  /// [selected] The state's changes since the modification sequence; the UIDVALIDITY argument is
  /// not consulted (a new UIDVALIDITY already shows in select).
  IMAPFlagDelta fetchChanges(ModSeq since, UIDValidity knownUIDValidity) override;
  /// [selected] The provider's raw message, checked against maxBytes after download.
  std::vector<uint8_t> fetchMessage(IMAPUID uid, int64_t maxBytes) override;
  /// [selected] The part cut out of the whole message (downloaded within the larger of maxBytes
  /// and mimeLimits.maxMessageBytes), transfer encoding kept.
  std::vector<uint8_t> fetchPart(IMAPUID uid, const PartID& partID, int64_t maxBytes) override;
  /// [selected] silent has no effect. Only provider bits that really change reach the provider,
  /// one message at a time with bounded concurrency; answered, deleted and keywords stay local.
  void storeFlags(const UIDSet& uids, FlagOperation operation, const MessageFlags& flags,
                  bool silent) override;
  /// [selected] One backend call for the batch. A partly completed batch is recorded and saved
  /// before its error is thrown.
  std::optional<IMAPUIDMapping> move(const UIDSet& uids, const std::string& to) override;
  std::optional<IMAPUIDMapping> copy(const UIDSet& uids, const std::string& to) override;
  /// [authenticated] The mapping names the new UID when the provider named the message.
  std::optional<IMAPUIDMapping> append(const std::vector<uint8_t>& message, const std::string& to,
                                       const MessageFlags& flags,
                                       std::optional<Date> internalDate) override;
  /// [authenticated] An existing path succeeds without a provider call.
  void createFolder(const std::string& path) override;
  /// [authenticated] Drops the state at and below the old path; the new path gets a fresh
  /// UIDVALIDITY when next used. Clears a selection at or below it.
  void renameFolder(const std::string& path, const std::string& to) override;
  /// [authenticated] A missing path succeeds without a provider call; otherwise as rename.
  void deleteFolder(const std::string& path) override;
  /// [selected] Deletes for good the messages of the set (all without one) flagged deleted.
  void expunge(const std::optional<UIDSet>& uids) override;
  /// [authenticated] No provider call.
  void noop() override;
  /// A stream that ends at once with unsupportedCapability "IDLE".
  std::shared_ptr<Channel<IMAPIdleEvent>> idle() noexcept override;
  /// Saves the mailbox, clears the selection and the client's token (the user name stays);
  /// loggedOut. Never waits for a running operation, never throws.
  void logout() noexcept override;

  /// The bound mailbox (absent before the first authenticate), for tests.
  std::shared_ptr<APIAccountMailbox> mailbox() const;

private:
  template <class Body> decltype(auto) exclusive(Body&& body);

  std::shared_ptr<APIAccountMailbox> requireBox() const;
  std::string requireSelected() const;
  std::vector<APIBackendFolder> reloadFolders();
  APIBackendFolder folder(const std::string& path);
  std::pair<APIBackendFolder, std::shared_ptr<APIAccountMailbox>> refreshed(const std::string& path);
  std::vector<IMAPUID> providerSearch(const APISearchQuery& query, const std::string& path,
                                      APIAccountMailbox& box);
  std::vector<uint8_t> fetchMessageHeld(IMAPUID uid, int64_t maxBytes);
  std::optional<IMAPUIDMapping> transfer(const UIDSet& uids, const std::string& to, bool isMove);
  void dropFolderState(const std::string& path, APIAccountMailbox& box);
  Date now() const;
  void moveState(IMAPSessionState from, IMAPSessionState to);

  const std::shared_ptr<APIMailBackend> backend_;
  const std::shared_ptr<APIMailboxRegistry> registry_;
  const std::shared_ptr<const MIMEParser> parser_;
  const MIMELimits mimeLimits_;

  AsyncGate gate_;
  std::atomic<IMAPSessionState> current_{IMAPSessionState::disconnected};
  mutable std::mutex boxLock_; // box_ is written under the gate and read by mailbox() too
  std::shared_ptr<APIAccountMailbox> box_;
  // Touched only while the gate is held.
  std::optional<std::string> selected_;
  std::map<std::string, APIBackendFolder> folderCache_;
};

template <class Body> decltype(auto) APIIMAPSession::exclusive(Body&& body) {
  return apierrors::holdingGate(gate_, std::forward<Body>(body));
}

} // namespace zarodido
