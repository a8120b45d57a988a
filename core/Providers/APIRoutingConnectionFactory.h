#pragma once

#include "Contracts/ConnectionFactory.h"
#include "Contracts/MIMELimits.h"
#include "Contracts/MIMEParser.h"
#include "Contracts/MessageBuilder.h"
#include "Providers/APIAccessTokenProviding.h"
#include "Providers/APIAdapterConfiguration.h"
#include "Providers/APIHTTPTransport.h"
#include "Providers/APIMailBackend.h"
#include "Providers/APIMailboxRegistry.h"
#include "Support/Concurrency/Clock.h"
#include "Support/Concurrency/Sleeper.h"

#include <memory>

namespace zarodido {

/// The engine's ConnectionFactory: it routes endpoints whose host a provider API serves (and
/// whose kind the configuration enables) to routing sessions, which choose at authenticate
/// between an API session (OAuth) and a session of the fallback factory (passwords); every other
/// endpoint gets the fallback's own session. Immutable, usable from any thread; copies share the
/// registry. Making a session does no I/O and builds no backend: a backend with a new HTTP client
/// is built per OAuth authenticate, and all API sessions of an account share its mailbox.
class APIRoutingConnectionFactory final : public ConnectionFactory {
public:
  /// Stores its arguments. tokenProvider may be null (no refresh after a 401); each client gets it
  /// scoped to the client's adapter kind. sleeper and clock go to every client (retry waits,
  /// Retry-After dates, refresh times).
  APIRoutingConnectionFactory(std::shared_ptr<const ConnectionFactory> fallback,
                              std::shared_ptr<APIMailboxRegistry> registry,
                              std::shared_ptr<APIHTTPTransport> transport,
                              std::shared_ptr<APIAccessTokenProviding> tokenProvider,
                              APIAdapterConfiguration configuration,
                              std::shared_ptr<const MIMEParser> parser,
                              std::shared_ptr<const MessageBuilder> builder, MIMELimits mimeLimits,
                              std::shared_ptr<Sleeper> sleeper = systemSleeper(),
                              std::shared_ptr<Clock> clock = systemClock());

  std::unique_ptr<IMAPSession> makeIMAPSession(const ServerEndpoint& endpoint,
                                               const ProtocolLimits& limits,
                                               const ConnectionTimeouts& timeouts) const override;

  std::unique_ptr<SMTPSession> makeSMTPSession(const ServerEndpoint& endpoint,
                                               const ProtocolLimits& limits,
                                               const ConnectionTimeouts& timeouts) const override;

  /// A backend of kind with its own new client (no token, empty user name): Graph's client sends
  /// the header Prefer: IdType="ImmutableId" on every request.
  std::shared_ptr<APIMailBackend> backend(APIAdapterKind kind) const;

  /// A new API IMAP session of kind over a new backend, the shared registry, parser and limits.
  std::unique_ptr<IMAPSession> makeAPIIMAPSession(APIAdapterKind kind) const;

  /// A new API SMTP session of kind over a new backend, the builder and limits.
  std::unique_ptr<SMTPSession> makeAPISMTPSession(APIAdapterKind kind) const;

  const APIAdapterConfiguration& configuration() const { return configuration_; }
  const std::shared_ptr<APIMailboxRegistry>& registry() const { return registry_; }

private:
  // The kind a routing session is made for, if the endpoint's host is routed and enabled.
  std::optional<APIAdapterKind> routedKind(const ServerEndpoint& endpoint) const;
  // The fallback's own session for an endpoint that is not routed, else a routing session whose
  // API maker holds a copy of this factory and the kind.
  template <class Session, class Routing, class MakeAPI, class MakeFallback>
  std::unique_ptr<Session> routed(const ServerEndpoint& endpoint, MakeAPI makeAPI,
                                  MakeFallback makeFallback) const;

  std::shared_ptr<const ConnectionFactory> fallback_;
  std::shared_ptr<APIMailboxRegistry> registry_;
  std::shared_ptr<APIHTTPTransport> transport_;
  std::shared_ptr<APIAccessTokenProviding> tokenProvider_;
  APIAdapterConfiguration configuration_;
  std::shared_ptr<const MIMEParser> parser_;
  std::shared_ptr<const MessageBuilder> builder_;
  MIMELimits mimeLimits_;
  std::shared_ptr<Sleeper> sleeper_;
  std::shared_ptr<Clock> clock_;
};

} // namespace zarodido
