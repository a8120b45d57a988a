#pragma once

#include "Contracts/ByteStream.h"
#include "Contracts/ConnectionFactory.h"
#include "Contracts/MIMELimits.h"
#include "Contracts/MIMEParser.h"
#include "Contracts/MessageBuilder.h"
#include "Contracts/ProtocolTracing.h"
#include "Contracts/SASLResponseBuilding.h"

#include <functional>
#include <memory>
#include <string>

namespace zarodido {

class TimerThread;

/// The ConnectionFactory for real servers: every call builds a new, unconnected session over a
/// stream from `streams`, and gives the session a provider that makes a fresh stream (a new
/// transport for the same endpoint and time-outs) at each of its connects. Holds configuration
/// only; immutable and usable from any thread. Making a session resolves no name and opens no
/// connection.
class NetConnectionFactory final : public ConnectionFactory {
public:
  /// Stores its arguments. `parser` goes to IMAP sessions; `builder`, `mimeLimits` and
  /// `ehloName` to SMTP sessions; `sasl` and `trace` (may be null: no tracing) to both. `timers`
  /// runs the IMAP sessions' deadlines and IDLE intervals (the process-wide timer thread when
  /// null) and must outlive every session made.
  NetConnectionFactory(std::shared_ptr<const ByteStreamFactory> streams,
                       std::shared_ptr<const MIMEParser> parser,
                       std::shared_ptr<const MessageBuilder> builder,
                       std::shared_ptr<const SASLResponseBuilding> sasl, MIMELimits mimeLimits,
                       std::string ehloName, std::shared_ptr<ProtocolTracing> trace,
                       TimerThread* timers = nullptr);

  /// An IMAPClient over a new stream, with a provider for the later connects.
  std::unique_ptr<IMAPSession> makeIMAPSession(const ServerEndpoint& endpoint,
                                               const ProtocolLimits& limits,
                                               const ConnectionTimeouts& timeouts) const override;

  /// An SMTPClient over a new stream, with a provider for the later connects.
  std::unique_ptr<SMTPSession> makeSMTPSession(const ServerEndpoint& endpoint,
                                               const ProtocolLimits& limits,
                                               const ConnectionTimeouts& timeouts) const override;

private:
  // Makes a new unopened stream for the endpoint at each call; callable from any thread.
  std::function<std::unique_ptr<ByteStream>()> streamProvider(
      const ServerEndpoint& endpoint, const ConnectionTimeouts& timeouts) const;

  std::shared_ptr<const ByteStreamFactory> streams_;
  std::shared_ptr<const MIMEParser> parser_;
  std::shared_ptr<const MessageBuilder> builder_;
  std::shared_ptr<const SASLResponseBuilding> sasl_;
  MIMELimits mimeLimits_;
  std::string ehloName_;
  std::shared_ptr<ProtocolTracing> trace_;
  TimerThread* timers_;
};

} // namespace zarodido
