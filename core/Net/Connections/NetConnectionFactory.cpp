/*
 * Builds IMAP and SMTP sessions from collaborators fixed at construction and the endpoint, limits
 * and time-outs of each call. Both make methods hand the session one stream made on the spot and a
 * function from streamProvider() that makes further ones with the same settings. Sessions share
 * the parser, builder, SASL and trace objects by reference count, so these live on after the
 * factory is gone.
 */
#include "Net/Connections/NetConnectionFactory.h"

#include "Net/IMAP/IMAPClient.h"
#include "Net/SMTPClient.h"

namespace zarodido {

NetConnectionFactory::NetConnectionFactory(std::shared_ptr<const ByteStreamFactory> streams,
                                           std::shared_ptr<const MIMEParser> parser,
                                           std::shared_ptr<const MessageBuilder> builder,
                                           std::shared_ptr<const SASLResponseBuilding> sasl,
                                           MIMELimits mimeLimits, std::string ehloName,
                                           std::shared_ptr<ProtocolTracing> trace,
                                           TimerThread* timers)
    : streams_(std::move(streams)), parser_(std::move(parser)), builder_(std::move(builder)),
      sasl_(std::move(sasl)), mimeLimits_(mimeLimits), ehloName_(std::move(ehloName)),
      trace_(std::move(trace)), timers_(timers) {}

// The lambda copies endpoint and timeouts because it may run long after the caller's references
// have ended, and it captures streams_ instead of this so that it does not depend on the factory's
// lifetime.
std::function<std::unique_ptr<ByteStream>()>
NetConnectionFactory::streamProvider(const ServerEndpoint& endpoint,
                                     const ConnectionTimeouts& timeouts) const {
  // The provider keeps the stream factory alive for as long as the session may reconnect.
  return [streams = streams_, endpoint, timeouts] { return streams->makeStream(endpoint, timeouts); };
}

std::unique_ptr<IMAPSession>
NetConnectionFactory::makeIMAPSession(const ServerEndpoint& endpoint, const ProtocolLimits& limits,
                                      const ConnectionTimeouts& timeouts) const {
  return std::make_unique<IMAPClient>(streams_->makeStream(endpoint, timeouts), endpoint, parser_,
                                      sasl_, limits, timeouts, trace_,
                                      streamProvider(endpoint, timeouts), timers_);
}

std::unique_ptr<SMTPSession>
NetConnectionFactory::makeSMTPSession(const ServerEndpoint& endpoint, const ProtocolLimits& limits,
                                      const ConnectionTimeouts& timeouts) const {
  // timers_ is not passed on here, so a timer thread given to the constructor reaches IMAP
  // sessions only.
  return std::make_unique<SMTPClient>(streams_->makeStream(endpoint, timeouts), endpoint, builder_,
                                      sasl_, limits, timeouts, mimeLimits_, ehloName_, trace_,
                                      streamProvider(endpoint, timeouts));
}

} // namespace zarodido
