#pragma once

#include "Contracts/ByteStream.h"
#include "Contracts/ConnectionTimeouts.h"
#include "Contracts/MIMELimits.h"
#include "Contracts/MessageBuilder.h"
#include "Contracts/ProtocolLimits.h"
#include "Contracts/ProtocolTracing.h"
#include "Contracts/SASLResponseBuilding.h"
#include "Contracts/SMTPSession.h"
#include "Contracts/ServerEndpoint.h"
#include "Net/SMTPReply.h"
#include "Net/StreamReader.h"
#include "Support/Concurrency/AsyncGate.h"
#include "Support/Concurrency/LockLevels.h"

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace zarodido {

class TimerThread;

/// The SMTP submission client: one object per server connection (RFC 5321 with STARTTLS, AUTH
/// PLAIN, LOGIN and XOAUTH2, SIZE, and SMTPUTF8 for internationalised messages; commands are never
/// pipelined).
///
/// Every public operation holds the client's own gate from start to end, so operations of one
/// client never interleave on the wire; each runs under one deadline (connect: connect + read +
/// command time-outs; authenticate: command; send: bulkCommand, the commit action included; the
/// QUIT of quit(): 5 s). A deadline that passes closes the stream and reports network / timeout
/// "command deadline exceeded". Network, TLS and cancellation failures and the protocol
/// violations malformedResponse, unexpectedResponse, responseTooLarge and serverClosed close the
/// connection (the client becomes disconnected and must connect again); refusals, auth errors,
/// rate limits, missing capabilities and bad input keep it.
///
/// Replies are bounded: each line by maxLineBytes, the whole reply by maxResponseBytes (2 bytes
/// per line for its terminator), and 1000 lines. Server texts in errors, receipts and traces are
/// cleaned and cut to 200 characters. The tracer never sees a credential or message data.
class SMTPClient final : public SMTPSession {
public:
  /// Returns a fresh, unopened stream for the same endpoint; called at every connect().
  using StreamProvider = std::function<std::unique_ptr<ByteStream>()>;

  /// Stores its arguments; sends nothing. Without a streamProvider every connect() reopens
  /// `stream` (which a closed stream refuses). `timers` runs the deadlines (the process-wide
  /// timer thread when null) and must outlive the client. Destroying the client does not close a
  /// stream that someone else still holds.
  SMTPClient(std::shared_ptr<ByteStream> stream, ServerEndpoint endpoint,
             std::shared_ptr<const MessageBuilder> builder,
             std::shared_ptr<const SASLResponseBuilding> sasl, ProtocolLimits limits,
             ConnectionTimeouts timeouts, MIMELimits mimeLimits, std::string ehloName,
             std::shared_ptr<ProtocolTracing> trace, StreamProvider streamProvider,
             TimerThread* timers = nullptr);
  ~SMTPClient() override;
  SMTPClient(const SMTPClient&) = delete;
  SMTPClient& operator=(const SMTPClient&) = delete;

  using SMTPSession::send;

  /// From disconnected or closed: opens a stream (a fresh one from the provider), reads the
  /// greeting, sends EHLO (HELO after 500, 502 or 504), and for STARTTLS endpoints upgrades and
  /// sends EHLO again. Throws protocolViolation / unexpectedResponse "connect() while connected"
  /// at once when connected; serverClosed for a 421 or 554 greeting; tls / startTLSUnavailable
  /// when STARTTLS is missing or refused; invalidInput "empty EHLO name". Every failure after
  /// the gate was taken closes the stream.
  SMTPServerInfo connect() override;
  /// See SMTPSession: true once the last connect() read a 220 greeting.
  bool greeted() const noexcept override;

  /// See SMTPSession. Needs connected (network / connectionLost "not connected" when there is no
  /// connection, protocolViolation / unexpectedResponse "already authenticated" once signed in,
  /// which also closes the connection). A builder refusal of its input sends nothing.
  void authenticate(const std::string& username, const Credentials& credentials) override;

  /// Builds the message, checks the envelope and encodes the data before taking the gate (those
  /// failures send nothing and leave the connection as it is), then runs MAIL FROM, one RCPT TO
  /// per recipient, DATA, the body without its end marker, beforeCommit, and the end marker.
  ///
  /// A message with UTF-8 in an envelope address or its header (an address whose local part is
  /// not ASCII, a UTF-8 message id) goes out with MAIL FROM's SMTPUTF8 parameter (and
  /// BODY=8BITMIME when offered). When the server does not offer SMTPUTF8: a message whose only
  /// UTF-8 is in ids of In-Reply-To and References goes without those ids (the receipt's message
  /// is what went out); any other is refused before anything is sent, keeping the connection,
  /// with internationalmail::smtputf8Refusal naming the address (or "its Message-ID") that needs
  /// it. The message is built a second time only for such a reply.
  ///
  /// Recipients refused while others were accepted are listed in the receipt with the server's
  /// code: a code from 400 to 499 is a temporary refusal that the caller may retry for that
  /// recipient. With every recipient refused the send throws the first temporary refusal when
  /// there was one (so the caller retries), else the first refusal. A failure before the end
  /// marker was written means the message was not delivered; a lost connection, deadline,
  /// cancellation or unreadable final reply (garbage, a line over the limit, an endless reply)
  /// after it throws network / outcomeUnknown. A beforeCommit that throws aborts
  /// the send before the end marker (the connection is closed, as the server is still reading
  /// the message) and its error is reported.
  SMTPSendReceipt send(const OutgoingMessage& message, const CommitAction& beforeCommit) override;
  SMTPSendReceipt send(const OutgoingMessage& message) override;

  /// Sends QUIT when connected (5 s at most, reply and errors ignored), closes the stream and
  /// leaves the client closed, ready to connect again. Runs to its end even when cancelled.
  void quit() noexcept override;

  /// Whether text may stand between the angle brackets of MAIL FROM or RCPT TO: 1 to 254 bytes
  /// of printable ASCII without space, "<" and ">"; with allowUTF8 (a message that goes out with
  /// SMTPUTF8) also valid UTF-8 whose non-ASCII scalars are no controls, white space or line
  /// separators.
  static bool isSafeAddress(std::string_view text, bool allowUTF8 = false);

  /// The error for a refused reply in a step ("greeting", "EHLO", "HELO", "MAIL FROM",
  /// "RCPT TO", "DATA", "end of DATA"): 421 protocolViolation / serverClosed; 4xx with an
  /// enhanced code "4.7.*" or a text about rate or sending limits rateLimited; other 4xx network /
  /// other; anything else protocolViolation / commandRejected.
  static MailError error(const SMTPReply& reply, std::string_view context);

  /// The error for a refused authentication: 530, 534, 535 auth needing new credentials; 421
  /// protocolViolation / serverClosed; other 4xx auth without; anything else commandRejected.
  static MailError authError(const SMTPReply& reply);

private:
  enum class State { disconnected, connected, authenticated, closed };
  class ConnectionIntact;

  // Runs body under the gate, the state check, the command or bulk deadline and the failure
  // mapping. Results travel through the body's captures.
  void run(bool bulk, const std::function<void()>& body);
  // Runs body with a time limit that closes the stream when it passes. A body that returns after
  // the limit passed still fails with the deadline error, unless resultOutlivesDeadline (a
  // receipt built from the server's final reply stays true after the connection is gone).
  void withDeadline(double seconds, const std::function<void()>& body,
                    bool resultOutlivesDeadline = false);
  // Moves to `to` unless the running operation's deadline has fired: its tear-down has the last
  // word, so a closed connection never reads as usable.
  void advanceState(State to);
  MailError failure(std::exception_ptr error);
  void tearDown() noexcept;

  SMTPServerInfo doConnect();
  SMTPServerInfo ehloExchange();
  void doAuthenticate(const std::string& username, const Credentials& credentials);
  void finishAuthentication(const SMTPReply& reply);
  // A message built for submission: as it is, whether that needs SMTPUTF8, and, when only the
  // UTF-8 ids it refers to need it, the same message without them; else what needs it.
  struct Submission {
    BuiltMessage built;
    std::vector<uint8_t> body; // built's data as DATA carries it
    bool international = false;
    std::optional<BuiltMessage> ascii;
    std::vector<uint8_t> asciiBody;
    std::optional<std::string> needsUTF8;
  };
  SMTPSendReceipt doSend(const Submission& submission, const CommitAction& beforeCommit,
                         const std::stop_token& callerToken);
  void resetTransaction() noexcept;

  SMTPReply sendCommand(const std::string& command,
                        const std::optional<std::string>& masked = std::nullopt);
  SMTPReply readReply();
  void traceLine(ProtocolTraceDirection direction, const std::string& line) const;

  std::shared_ptr<ByteStream> currentStream() const;

  // Replaced only by connect() under the gate; read without the gate by quit()'s early exit and
  // the deadline's tear-down, hence the leaf lock.
  mutable LeafMutex streamLock_;
  std::shared_ptr<ByteStream> stream_;
  std::unique_ptr<StreamReader> reader_;

  const ServerEndpoint endpoint_;
  const std::shared_ptr<const MessageBuilder> builder_;
  const std::shared_ptr<const SASLResponseBuilding> sasl_;
  const ProtocolLimits limits_;
  const ConnectionTimeouts timeouts_;
  const MIMELimits mimeLimits_;
  const std::string ehloName_;
  const std::shared_ptr<ProtocolTracing> trace_;
  const StreamProvider streamProvider_;
  TimerThread& timers_;

  // Set by the deadline's tear-down from the timer thread as well; advanceState() and the
  // deadline write it under stateLock_.
  std::atomic<State> state_{State::disconnected};
  mutable LeafMutex stateLock_;
  bool deadlineFired_ = false;
  SMTPServerInfo info_;
  AsyncGate gate_;
  bool inOutcomeWindow_ = false;
  std::atomic<bool> greeted_{false};
};

} // namespace zarodido
