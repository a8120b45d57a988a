#pragma once

// Small helpers shared by the engine's units.

#include "Contracts/FolderRecord.h"
#include "Contracts/IMAPSession.h"
#include "Contracts/MailError.h"
#include "Contracts/MailStore.h"
#include "Contracts/MessageListRow.h"
#include "Contracts/OutboxItem.h"
#include "Support/Concurrency/Cancellation.h"
#include "Support/Log/Log.h"
#include "Support/Text/UTF8.h"

#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarodido {
class EngineCore;
}

namespace zarodido::engine {

/// Runs a store (or other foreign) call and converts what it throws with MailError::wrapping.
template <class Body> auto converted(Body&& body) -> decltype(body()) {
  try {
    return body();
  } catch (...) {
    throw MailError::wrapping(std::current_exception());
  }
}

/// Thrown by a sync pass whose only target the server refused to open (a folder request): the
/// request fails with error, the account's status does not. A MailError itself, so code that
/// wraps it keeps the error.
class FolderRefused : public MailError {
public:
  explicit FolderRefused(const MailError& refusal) : MailError(refusal), error(refusal) {}
  MailError error;
};

/// Whether error says the server refused a command about one folder (a mailbox that is listed but
/// cannot be opened: no rights, gone meanwhile): the connection and the other folders are fine.
inline bool isFolderRefusal(const MailError& error) {
  const auto* violation = error.as<MailError::ProtocolViolation>();
  return violation && violation->kind == ProtocolIssueKind::commandRejected;
}

/// Throws MailError cancelled when the current task has been cancelled.
inline void throwIfCancelled() {
  if (isCancelled()) throw MailError::cancelled();
}

/// A request of a folder step found another UID space than the one the step works in.
inline MailError uidValidityChangedDuringSync() {
  return MailError::protocolViolation(ProtocolIssueKind::unexpectedResponse,
                                      "UIDVALIDITY changed during sync");
}

/// Work outside the folder steps (bodies, search) found another UID space than the stored one.
inline MailError uidValidityChanged() {
  return MailError::protocolViolation(ProtocolIssueKind::unexpectedResponse, "UIDVALIDITY changed");
}

/// Whether error is one of the two above: the folder's stored UIDs name nothing on the server any
/// more, while the connection that found it is sound.
inline bool isUIDValidityChange(const MailError& error) {
  return error == uidValidityChanged() || error == uidValidityChangedDuringSync();
}

/// Whether error is a protocolViolation of that kind.
inline bool isProtocolIssue(const MailError& error, ProtocolIssueKind kind) {
  const auto* violation = error.as<MailError::ProtocolViolation>();
  return violation && violation->kind == kind;
}

/// Whether the failure says the connection or the account is unusable for now (network, auth,
/// rate limit, cancellation, offline) rather than something about one message.
inline bool isConnectionLoss(const MailError& error) {
  switch (error.errorCase()) {
  case MailError::Case::network:
  case MailError::Case::auth:
  case MailError::Case::rateLimited:
  case MailError::Case::cancelled:
  case MailError::Case::offline:
    return true;
  default:
    return false;
  }
}

/// Whether the failure is an answer the client could not take (garbled, out of step, over a
/// limit, or a BYE in the middle): the client dropped that connection, and a fresh one usually
/// gets a sound answer. Refusals (commandRejected), missing data and gone messages are answers
/// the server means, and are not.
inline bool isBadAnswer(const MailError& error) {
  const auto* violation = error.as<MailError::ProtocolViolation>();
  if (!violation) return false;
  switch (violation->kind) {
  case ProtocolIssueKind::malformedResponse:
  case ProtocolIssueKind::unexpectedResponse:
  case ProtocolIssueKind::responseTooLarge:
  case ProtocolIssueKind::serverClosed:
    return true;
  default:
    return false;
  }
}

/// Whether a request about a range of messages failed in a way that one of those messages can
/// cause, so that the range is narrowed rather than given up: the connection dropped, timed out
/// or broke (network connectionLost or timeout, tls), the server said BYE, refused the command (NO, BAD) or gave an answer
/// the client could not read or take (malformed, out of step, over a bound, data missing). Never
/// for cancellation, sign-in, rate limits, the network being gone, the store, a missing
/// capability, bad input of ours, a gone message, a changed UIDVALIDITY, or a server that says it
/// is unavailable for now.
inline bool isRangeFailure(const MailError& error) {
  if (isUIDValidityChange(error)) return false;
  switch (error.errorCase()) {
  case MailError::Case::network:
    // A server that says it is unavailable for now (NO [UNAVAILABLE]) says so of itself.
    switch (error.as<MailError::Network>()->kind) {
    case NetworkFailureKind::connectionLost:
    case NetworkFailureKind::timeout:
      return true;
    default:
      return false;
    }
  case MailError::Case::tls:
    return true;
  case MailError::Case::protocolViolation:
    switch (error.as<MailError::ProtocolViolation>()->kind) {
    case ProtocolIssueKind::messageGone:
    case ProtocolIssueKind::invalidInput:
      return false;
    default:
      return true;
    }
  default:
    return false;
  }
}

/// Whether the failure says the server or the path to it is unusable for a while and may be back
/// soon: a network error (a dropped connection, NO [UNAVAILABLE]) or a sign-in the server refused
/// for a temporary reason (auth without needsReauth).
inline bool isTransientOutage(const MailError& error) {
  return error.errorCase() == MailError::Case::network ||
         (error.errorCase() == MailError::Case::auth && !error.needsReauth());
}

/// Whether the session already has path open in that mode under validity, every UID up to
/// highest (when given) inside its view (below the UIDNEXT its opening reported): a command then
/// needs no new SELECT or EXAMINE. A session that cannot say is taken as having nothing open.
inline bool hasOpen(IMAPSession& session, const std::string& path, bool readOnly,
                    UIDValidity validity, std::optional<IMAPUID> highest) {
  const std::optional<IMAPSelectedMailbox> open = session.selectedMailbox();
  return open && open->readOnly == readOnly && open->path == path &&
         open->status.uidValidity == validity &&
         (!highest || highest->rawValue() < open->status.uidNext.rawValue());
}

/// The store setting's value as text (invalid UTF-8 replaced); none when absent or unreadable.
inline std::optional<std::string> settingText(SettingsStore& store, const std::string& key) {
  try {
    auto bytes = store.settingData(key);
    if (!bytes) return std::nullopt;
    return text::repairedUTF8(
        std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  } catch (...) {
    return std::nullopt;
  }
}

/// Appends from to to, in order.
template <class T> void append(std::vector<T>& to, const std::vector<T>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

/// The engine's log (never given secrets or message contents).
inline const Logger& log() {
  static const Logger logger("app.brisvane", "engine");
  return logger;
}

/// text's UTF-8 bytes.
inline std::vector<uint8_t> bytesOf(std::string_view text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

/// The list row of one stored message standing alone (a thread of one), as new-mail events and
/// server-only search hits show it.
inline MessageListRow singleMessageRow(const StoredMessage& message) {
  MessageListRow row;
  row.id = message.id;
  row.threadID = message.threadID;
  row.accountID = message.fields.accountID;
  row.folderID = message.fields.folderID;
  if (!message.fields.from.empty()) row.from = message.fields.from.front();
  row.subject = message.fields.subject;
  row.snippet = message.fields.snippet;
  row.date = message.fields.date;
  row.flags = message.fields.flags;
  row.hasAttachments = message.fields.hasAttachments;
  row.threadMessageCount = 1;
  row.threadUnreadCount = message.fields.flags.system.contains(MessageFlags::System::seen) ? 0 : 1;
  row.localState = message.localState;
  return row;
}

/// Runs a bookkeeping write whose failure the caller ignores: even when the current task was
/// cancelled (the write records what already happened), and swallowing what it throws.
template <class Body> void quietly(Body&& body) noexcept {
  Uninterruptible bookkeeping;
  try {
    body();
  } catch (...) {
  }
}

/// body's answer, or fallback when it throws.
template <class T, class Body> T orFallback(T fallback, Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return fallback;
  }
}

/// The first folder with the role, in the order given (the store's: by folder id).
std::optional<FolderRecord> firstWithRole(const std::vector<FolderRecord>& folders, FolderRole role);

/// The account's first stored folder with the role; none when it has none or the store cannot
/// list its folders. Never fails.
std::optional<FolderRecord> storedRoleFolder(MailStore& store, const AccountID& accountID,
                                             FolderRole role);

/// Whether the item is a send that may have reached the server already: its submission got as
/// far as the end of the data, or was accepted (phase committing, unverified or delivered), in
/// whatever state the item is now.
bool mayHaveReachedServer(const OutboxItem& item);

/// Whether two sends carry the same message: the same draft, or the same Message-ID (by
/// normalizedKey).
bool sameMessage(const OutboxSend& a, const OutboxSend& b);

/// The most candidates of a Message-ID search whose headers are read to confirm them.
inline constexpr std::size_t messageIDCandidateLimit = 200;

/// The UIDs of the selected mailbox whose Message-ID header carries exactly messageID (compared
/// by InternetMessageID::normalizedKey). The server's header search matches substrings, so each
/// candidate's header is read before it is trusted; at most messageIDCandidateLimit candidates
/// (the lowest UIDs from `from` on) are read. A server that refuses the search (NO or BAD: say,
/// the charset of a Message-ID in UTF-8) has the Message-ID field of each message from `from` on
/// read instead, a batch at a time, at most messageIDCandidateLimit matches (the lowest) kept.
/// Ascending. Throws the session's errors.
std::vector<IMAPUID> exactMessageIDMatches(IMAPSession& session, const InternetMessageID& messageID,
                                           IMAPUID from = IMAPUID(1));

/// Emits outboxChanged, republishes the account list (for an account with a runtime) and, when
/// kick is set, wakes the account's outbox worker. Never fails.
void announceOutboxChange(EngineCore& core, const AccountID& accountID, bool kick);

} // namespace zarodido::engine
