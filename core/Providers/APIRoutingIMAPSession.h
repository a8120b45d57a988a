#pragma once

#include "Contracts/IMAPSession.h"

#include <functional>
#include <memory>
#include <mutex>

namespace zarodido {

/// The IMAPSession the engine gets for an endpoint a provider API can serve: it postpones the
/// choice until authenticate, where OAuth credentials build an API session and passwords a fresh
/// network client for the same endpoint, then forwards every operation to the chosen session.
/// Reusable: after logout, or once the chosen session has dropped, connect and authenticate build
/// a new one. Operations take no lock across the inner call; callers do not overlap connect,
/// authenticate and logout on one session.
///
/// Errors of its own (MailError):
///   connect while the effective state is connected, authenticated or selected
///       protocolViolation unexpectedResponse "connect() on an open session"
///   authenticate with a session chosen, or while not connected
///       protocolViolation unexpectedResponse "authenticate() needs a connected session"
///   a forwarded operation or the idle stream with none chosen
///       network connectionLost "session is not authenticated"
/// Errors of the chosen session pass through unchanged; when the candidate's connect or
/// authenticate fails, it is logged out before its error is thrown and nothing is kept.
class APIRoutingIMAPSession final : public IMAPSession {
public:
  /// Returns a new, unconnected session each call; callable from any thread.
  using Maker = std::function<std::unique_ptr<IMAPSession>()>;

  /// Disconnected, nothing chosen; neither maker is called here.
  APIRoutingIMAPSession(Maker api, Maker fallback);

  /// The chosen session's state, else the routing session's own.
  IMAPSessionState state() noexcept override;
  /// Drops a chosen session that has disconnected or logged out (without logging it out) and
  /// returns IMAP4REV1, AUTH=XOAUTH2 and AUTH=PLAIN; no traffic.
  IMAPCapabilities connect() override;
  /// OAuth builds an API session, a password or app password a fallback session; the candidate
  /// is connected and authenticated, and kept only when both succeed.
  void authenticate(const std::string& username, const Credentials& credentials) override;
  IMAPCapabilities capabilities() override;
  std::vector<IMAPFolder> listFolders() override;
  FolderStatus status(const std::string& path) override;
  FolderStatus select(const std::string& path, bool readOnly) override;
  std::vector<IMAPUID> uidSearch(const IMAPSearchCriteria& criteria) override;
  std::vector<IMAPMessageSummary> fetchSummaries(const UIDSet& uids,
                                                 SummaryFetchOptions options) override;
  ReadableSummaries fetchReadableSummaries(const UIDSet& uids,
                                           SummaryFetchOptions options) override;
  IMAPFlagDelta fetchChanges(ModSeq since, UIDValidity knownUIDValidity) override;
  std::vector<uint8_t> fetchMessage(IMAPUID uid, int64_t maxBytes) override;
  void streamMessages(const std::vector<IMAPUID>& uids, int64_t maxBytes,
                      const FetchedMessageSink& each) override;
  /// The chosen session's answer; none while nothing is chosen.
  std::optional<IMAPSelectedMailbox> selectedMailbox() noexcept override;
  std::vector<uint8_t> fetchPart(IMAPUID uid, const PartID& partID, int64_t maxBytes) override;
  void storeFlags(const UIDSet& uids, FlagOperation operation, const MessageFlags& flags,
                  bool silent) override;
  std::optional<IMAPUIDMapping> move(const UIDSet& uids, const std::string& to) override;
  std::optional<IMAPUIDMapping> copy(const UIDSet& uids, const std::string& to) override;
  std::optional<IMAPUIDMapping> append(const std::vector<uint8_t>& message, const std::string& to,
                                       const MessageFlags& flags,
                                       std::optional<Date> internalDate) override;
  void createFolder(const std::string& path) override;
  void renameFolder(const std::string& path, const std::string& to) override;
  void deleteFolder(const std::string& path) override;
  void expunge(const std::optional<UIDSet>& uids) override;
  void noop() override;
  /// Returns at once; a task of its own copies the chosen session's events (or ends the stream
  /// with "session is not authenticated"), ending when the consumer goes away.
  std::shared_ptr<Channel<IMAPIdleEvent>> idle() noexcept override;
  /// Logs the chosen session out and drops it; loggedOut. Never throws.
  void logout() noexcept override;

private:
  std::shared_ptr<IMAPSession> session() const;

  const Maker makeAPI_;
  const Maker makeFallback_;
  mutable std::mutex lock_; // guards chosen_ and local_; never held across a call of chosen_
  std::shared_ptr<IMAPSession> chosen_;
  IMAPSessionState local_ = IMAPSessionState::disconnected;
};

} // namespace zarodido
