#pragma once

#include "Contracts/Credentials.h"
#include "Contracts/MailError.h"
#include "Contracts/OutgoingMessage.h"
#include "Contracts/SMTPSendReceipt.h"
#include "Contracts/SMTPServerInfo.h"

#include <functional>
#include <string>

namespace zarodido {

/// One connection for submitting mail: the SMTP client, or a provider API session that hands the
/// built message to the provider's send call.
///
/// Operations run one at a time (calls made meanwhile wait their turn), block the calling thread,
/// wake on cancellation of the current task and throw MailError. With no connection they throw
/// network / connectionLost "not connected". Server refusals map to: 421 protocolViolation /
/// serverClosed; other 4xx rateLimited (no delay) when the enhanced status begins "4.7." or the
/// text mentions a rate or sending limit, else network / other; 5xx protocolViolation /
/// commandRejected. The engine's order is connect, authenticate, send, quit (quit on failure too).
class SMTPSession {
public:
  /// Runs at the commit point of a submission. Must not call back into the session; it may be
  /// kept and run on another thread. It is not expected to fail, but one that throws (say, the
  /// record it writes cannot be stored) aborts the send before the end-of-data marker is written,
  /// so nothing is delivered, and its error is what the send throws.
  using CommitAction = std::function<void()>;

  virtual ~SMTPSession() = default;

  /// Opens the connection, reads the greeting, introduces the client (EHLO, HELO after a 500, 502
  /// or 504), upgrades STARTTLS endpoints and introduces itself again, and returns what the server
  /// offered last. Already connected: protocolViolation / unexpectedResponse. STARTTLS not offered
  /// or refused: tls / startTLSUnavailable.
  virtual SMTPServerInfo connect() = 0;

  /// Whether the last connect() read the server's greeting, whether or not a later step of it
  /// (EHLO, STARTTLS) failed: the server took the connection and speaks SMTP in the security the
  /// endpoint asks for. False before the first connect(), while a new one has not got that far,
  /// and for sessions that cannot tell (this default). Never fails.
  virtual bool greeted() const noexcept;

  /// Signs in: OAuth with XOAUTH2 (unsupportedCapability "AUTH XOAUTH2" when not offered);
  /// passwords with PLAIN when offered, else LOGIN (unsupportedCapability "AUTH PLAIN/LOGIN"
  /// with neither). Already signed in: protocolViolation / unexpectedResponse. Refusals: 530, 534,
  /// 535 auth with needsReauth; 454 and other 4xx auth without; 421 protocolViolation /
  /// serverClosed; anything else protocolViolation / commandRejected.
  virtual void authenticate(const std::string& username, const Credentials& credentials) = 0;

  /// Builds and submits message to every recipient; the same as send(message, beforeCommit) with
  /// an action that does nothing. Envelope addresses that are empty, longer than 254 bytes or not
  /// printable ASCII without space and angle brackets throw protocolViolation / invalidInput
  /// "invalid envelope address" before anything is sent; a message over maxMessageSize throws
  /// protocolViolation / responseTooLarge "message larger than the server's SIZE limit" before it
  /// is offered. Some recipients refused: listed in the receipt; all refused: the first temporary
  /// refusal is thrown when there was one, else the first refusal (a 421 ends the send at once).
  virtual SMTPSendReceipt send(const OutgoingMessage& message) = 0;

  /// As send(message), with a commit point. Guarantees of the standard sessions:
  /// - beforeCommit runs exactly once when the submission succeeds, at most once in any case;
  /// - it runs only after the server took the envelope and agreed to receive the message, and
  ///   after everything but the end-of-data marker was written; the marker is written only after
  ///   it returned (a provider API session runs it just before its send request);
  /// - a failure before it ran means the message was certainly not delivered; a broken
  ///   connection, cancellation or missing final reply after it throws network / outcomeUnknown
  ///   "connection ended before the server's final reply; the message may have been delivered";
  /// - a refusal of the end of data throws that refusal, and nothing was delivered.
  /// This default, for sessions without a commit point of their own, runs beforeCommit first and
  /// then send(message). Overriding classes should add `using SMTPSession::send;`.
  virtual SMTPSendReceipt send(const OutgoingMessage& message, const CommitAction& beforeCommit);

  /// Says goodbye when connected (waiting a few seconds at most), closes the connection and
  /// leaves the session ready to connect again. Never throws; runs to its end even when the
  /// calling task was cancelled.
  virtual void quit() noexcept = 0;
};

} // namespace zarodido
