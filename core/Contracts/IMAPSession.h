#pragma once

#include "Contracts/Credentials.h"
#include "Contracts/FolderStatus.h"
#include "Contracts/IMAPCapabilities.h"
#include "Contracts/IMAPFlagDelta.h"
#include "Contracts/IMAPFolder.h"
#include "Contracts/IMAPIdleEvent.h"
#include "Contracts/IMAPMessageSummary.h"
#include "Contracts/IMAPSearchCriteria.h"
#include "Contracts/IMAPUIDMapping.h"
#include "Contracts/Identifiers.h"
#include "Contracts/MailError.h"
#include "Contracts/MessageFlags.h"
#include "Contracts/PartID.h"
#include "Contracts/SummaryFetchOptions.h"
#include "Contracts/UIDSet.h"
#include "Support/Concurrency/Channel.h"
#include "Support/Time/Date.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarodido {

/// Where a session stands. For the state an operation requires, connected ranks below
/// authenticated below selected; disconnected and loggedOut satisfy no requirement.
enum class IMAPSessionState { disconnected, connected, authenticated, selected, loggedOut };

/// The raw value: the case name.
std::string_view toString(IMAPSessionState state);
template <> std::optional<IMAPSessionState> fromString<IMAPSessionState>(std::string_view text);
std::ostream& operator<<(std::ostream& out, IMAPSessionState state);

/// Whether a session in state current may run an operation that requires state required: true
/// when current ranks at or above required among connected < authenticated < selected. False
/// whenever either state is disconnected or loggedOut (those are no requirement a rank can meet).
bool imapSessionStateSatisfies(IMAPSessionState current, IMAPSessionState required);

/// The mailbox a session has open, as its last SELECT or EXAMINE answered.
struct IMAPSelectedMailbox {
  std::string path;
  bool readOnly = true;
  FolderStatus status;
};

/// One message of a batched fetch, with its whole raw bytes.
struct IMAPFetchedMessage {
  IMAPUID uid;
  std::vector<uint8_t> bytes;
};

/// One server connection for reading and changing a mailbox, as the engine sees it: an IMAP
/// client or a provider API session that behaves like one.
///
/// Operations run one at a time (calls made meanwhile wait their turn) and block the calling
/// thread; they wake when the current task's stop token fires and then throw MailError cancelled.
/// Every failure is a MailError. The state in brackets is the least an operation requires: with no
/// connection (disconnected, loggedOut) it throws network / connectionLost, in a lower state
/// protocolViolation / unexpectedResponse. A command the server rejects throws protocolViolation /
/// commandRejected, except that "server unavailable" gives network / other and "throttled" or
/// "over a limit" gives rateLimited without a delay; a deadline that passes throws network /
/// timeout.
///
/// Failures that leave the connection unusable (network and tls failures, cancellation, a passed
/// deadline, a malformed or unexpected response, one beyond a ProtocolLimits bound, a server that
/// closed) leave the state disconnected; all others (rejected command, missing data, vanished
/// message, bad input, refused sign-in, missing capability) leave the state as it was.
class IMAPSession {
public:
  virtual ~IMAPSession() = default;

  /// The current state. Never throws.
  virtual IMAPSessionState state() noexcept = 0;

  /// [disconnected or loggedOut; otherwise protocolViolation / unexpectedResponse] Opens the
  /// connection, reads the greeting, upgrades STARTTLS endpoints (tls / startTLSUnavailable when
  /// the server does not offer or refuses it) and returns the capabilities. The state becomes
  /// connected, or authenticated after a PREAUTH greeting. A rejecting greeting throws
  /// protocolViolation / serverClosed. The whole step is bounded by the connect plus read
  /// time-outs.
  virtual IMAPCapabilities connect() = 0;

  /// [exactly connected] Signs in. OAuth uses XOAUTH2 (unsupportedCapability "AUTH=XOAUTH2"
  /// without it); passwords use PLAIN when offered, else LOGIN, unless LOGINDISABLED
  /// (unsupportedCapability "AUTH=PLAIN"). A refused sign-in throws auth, needsReauth true unless
  /// the server marked the failure temporary. The state becomes authenticated.
  virtual void authenticate(const std::string& username, const Credentials& credentials) = 0;

  /// [connected] Asks the server afresh (servers announce more after sign-in).
  virtual IMAPCapabilities capabilities() = 0;

  /// [authenticated] Every mailbox, in the server's order, attributes normalised, roles derived.
  virtual std::vector<IMAPFolder> listFolders() = 0;

  /// [authenticated] A mailbox's numbers without selecting it (exists is 0 when the server omits
  /// it). Missing UIDVALIDITY or UIDNEXT throws protocolViolation / missingRequiredData.
  virtual FolderStatus status(const std::string& path) = 0;

  /// [authenticated] Opens the mailbox (read-only when readOnly), after enabling CONDSTORE or
  /// QRESYNC where offered; the state becomes selected. Missing UIDVALIDITY or UIDNEXT throws
  /// protocolViolation / missingRequiredData.
  virtual FolderStatus select(const std::string& path, bool readOnly) = 0;

  /// [selected] UIDs of the matching messages, each once, ascending. A message ID that cannot be
  /// written as a search key throws protocolViolation / invalidInput.
  virtual std::vector<IMAPUID> uidSearch(const IMAPSearchCriteria& criteria) = 0;

  /// [selected] One summary per UID of the set that still exists, with the fields options ask
  /// for; vanished UIDs are missing. Large sets are split by maxUIDsPerCommand. An answer too
  /// large to read throws protocolViolation / responseTooLarge; when the session is still
  /// selected after it, the answer was read through and fewer UIDs or fewer items may be asked
  /// for (a set of one UID may have a longer answer than a set of many).
  virtual std::vector<IMAPMessageSummary> fetchSummaries(const UIDSet& uids,
                                                         SummaryFetchOptions options) = 0;

  /// What a summary fetch could read: the summaries as fetchSummaries gives them, and the number
  /// of answers that were too large to read or could not be read (their messages are missing from
  /// the summaries).
  struct ReadableSummaries {
    std::vector<IMAPMessageSummary> summaries;
    int64_t passedOver = 0;
  };

  /// [selected] fetchSummaries, except that an answer too large to read is passed over and
  /// counted rather than failing the call; the session stays selected. This default gives what
  /// fetchSummaries gives, or no summaries and passedOver 1 when it throws protocolViolation /
  /// responseTooLarge and the session is still selected afterwards; every other failure of
  /// fetchSummaries is thrown as it is.
  virtual ReadableSummaries fetchReadableSummaries(const UIDSet& uids, SummaryFetchOptions options);

  /// Receives the summaries of one set of fetchSummarySets: the set's place in the list and its
  /// summaries as fetchSummaries would give them.
  using SummarySetSink = std::function<void(std::size_t, std::vector<IMAPMessageSummary>)>;

  /// [selected] fetchSummaries for each set of the list, each set's summaries handed to `each` in
  /// the list's order (on the calling thread) as soon as they are complete, while the later sets
  /// may still be coming. An empty set gets an empty list. A failure ends the call after the sets
  /// completed before it were handed over; what `each` throws ends the call and is thrown as it
  /// is, the session then disconnected or usable, never in the middle of an answer. This default
  /// asks fetchSummaries for one set after another.
  virtual void fetchSummarySets(const std::vector<UIDSet>& sets, SummaryFetchOptions options,
                                const SummarySetSink& each);

  /// [selected] Flags of every message whose mod-sequence is above since, vanished UIDs where
  /// known, and the highest mod-sequence seen. Needs CONDSTORE or QRESYNC (unsupportedCapability
  /// "CONDSTORE", nothing sent). The IMAP client throws protocolViolation / unexpectedResponse
  /// "UIDVALIDITY changed" when the selected mailbox's UIDVALIDITY is not knownUIDValidity.
  virtual IMAPFlagDelta fetchChanges(ModSeq since, UIDValidity knownUIDValidity) = 0;

  /// [selected] The whole raw message, without setting its seen flag. maxBytes below 1 throws
  /// protocolViolation / invalidInput; a larger message responseTooLarge (the connection stays
  /// usable); a missing UID messageGone.
  virtual std::vector<uint8_t> fetchMessage(IMAPUID uid, int64_t maxBytes) = 0;

  /// Receives each message of streamMessages as soon as it has been read.
  using FetchedMessageSink = std::function<void(IMAPFetchedMessage)>;

  /// [selected] The whole raw messages of the UIDs in as few commands as the session's limits
  /// allow, without setting their seen flags, each handed to `each` as soon as it has been read
  /// (on the calling thread, in the server's order, while the rest of the answer is still to
  /// come): one call per UID the server answered with its body, never two for one UID. A UID
  /// without a call is gone, or was answered without a body or above maxBytes (fetchMessage of
  /// that UID tells which). A literal above maxBytes fails the call with responseTooLarge; the
  /// messages handed over before a failure stay handed over. What `each` throws ends the call
  /// and is thrown as it is; the session is then either usable or disconnected, never in the
  /// middle of an answer. This default asks fetchMessage for each UID in turn.
  virtual void streamMessages(const std::vector<IMAPUID>& uids, int64_t maxBytes,
                              const FetchedMessageSink& each);

  /// streamMessages collected: the messages in the server's order.
  std::vector<IMAPFetchedMessage> fetchMessages(const std::vector<IMAPUID>& uids,
                                                int64_t maxBytes);

  /// The mailbox this session has open and what its opening reported, or none when none is open
  /// or the session does not say. Never sends anything. This default says nothing.
  virtual std::optional<IMAPSelectedMailbox> selectedMailbox() noexcept { return std::nullopt; }

  /// [selected] The still-encoded content of one body part, without setting the seen flag. The
  /// maxBytes rules of fetchMessage; an unusable part identifier throws invalidInput, a part the
  /// message lacks missingRequiredData, a missing message messageGone.
  virtual std::vector<uint8_t> fetchPart(IMAPUID uid, const PartID& partID, int64_t maxBytes) = 0;

  /// [selected] Changes the flags of every UID in the set; with silent the server is asked not to
  /// echo them. Large sets are split by maxUIDsPerCommand.
  virtual void storeFlags(const UIDSet& uids, FlagOperation operation, const MessageFlags& flags,
                          bool silent) = 0;

  /// [selected] Moves the messages (copy, deleted flag and UID expunge without MOVE but with
  /// UIDPLUS; unsupportedCapability "MOVE" with neither). The mapping is present only when the
  /// server reported new UIDs for the whole request under one destination UIDVALIDITY.
  virtual std::optional<IMAPUIDMapping> move(const UIDSet& uids, const std::string& to) = 0;

  /// [selected] As move, leaving the source messages in place.
  virtual std::optional<IMAPUIDMapping> copy(const UIDSet& uids, const std::string& to) = 0;

  /// [authenticated] Stores message in the mailbox with flags and, when given, that internal
  /// date. The mapping, when reported, has empty sourceUIDs and the new UID. A message over the
  /// server's append limit is not sent: protocolViolation / responseTooLarge, connection usable.
  virtual std::optional<IMAPUIDMapping> append(const std::vector<uint8_t>& message,
                                               const std::string& to, const MessageFlags& flags,
                                               std::optional<Date> internalDate) = 0;

  /// [authenticated] Creates the mailbox; "already exists" counts as success.
  virtual void createFolder(const std::string& path) = 0;

  /// [authenticated]
  virtual void renameFolder(const std::string& path, const std::string& to) = 0;

  /// [authenticated] Deletes the mailbox; "does not exist" counts as success.
  virtual void deleteFolder(const std::string& path) = 0;

  /// [selected] With a set, permanently removes exactly those deleted-flagged messages (needs
  /// UIDPLUS: unsupportedCapability "UIDPLUS"); without one, every deleted-flagged message.
  virtual void expunge(const std::optional<UIDSet>& uids) = 0;

  /// [connected] Keeps the connection alive and lets the server report pending changes.
  virtual void noop() = 0;

  /// [selected] Enters IDLE and delivers the server's reports until the consumer stops reading,
  /// logout() is called or the connection fails (the stream then ends with that MailError, also
  /// for a failed state check). Re-issues IDLE every idleRenewal seconds, and after a long
  /// silence of the server, without ending the stream; a server that leaves that DONE unanswered
  /// is taken for gone (the stream ends with the connection's failure). A consumer that falls
  /// behind loses the oldest events and next receives eventsDropped. Returns at once; never throws
  /// itself.
  virtual std::shared_ptr<Channel<IMAPIdleEvent>> idle() noexcept = 0;

  /// Ends a running IDLE stream, says goodbye when a connection is open (waiting a few seconds at
  /// most), closes it and sets the state to loggedOut. Safe in every state; never throws; runs to
  /// its end even when the calling task was cancelled.
  virtual void logout() noexcept = 0;
};

} // namespace zarodido
