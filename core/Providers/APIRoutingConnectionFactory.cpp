/*
 * Decides per endpoint whether the caller gets the fallback's session or a routing session, and
 * builds the API side when that is needed. Both public makers pass two callables to one shared
 * template, which either runs the fallback callable at once or stores both in the routing session.
 * When the API callable runs later, it goes through a session maker to the backend function, which
 * creates the HTTP client. The factory's members are set once and then only read or copied.
 */
#include "Providers/APIRoutingConnectionFactory.h"

#include "Providers/APIIMAPSession.h"
#include "Providers/APIRoutingIMAPSession.h"
#include "Providers/APIRoutingSMTPSession.h"
#include "Providers/APISMTPSession.h"
#include "Providers/GmailAPIBackend.h"
#include "Providers/GraphAPIBackend.h"

namespace zarodido {

APIRoutingConnectionFactory::APIRoutingConnectionFactory(
    std::shared_ptr<const ConnectionFactory> fallback, std::shared_ptr<APIMailboxRegistry> registry,
    std::shared_ptr<APIHTTPTransport> transport,
    std::shared_ptr<APIAccessTokenProviding> tokenProvider, APIAdapterConfiguration configuration,
    std::shared_ptr<const MIMEParser> parser, std::shared_ptr<const MessageBuilder> builder,
    MIMELimits mimeLimits, std::shared_ptr<Sleeper> sleeper, std::shared_ptr<Clock> clock)
    : fallback_(std::move(fallback)), registry_(std::move(registry)),
      transport_(std::move(transport)), tokenProvider_(std::move(tokenProvider)),
      configuration_(std::move(configuration)), parser_(std::move(parser)),
      builder_(std::move(builder)), mimeLimits_(mimeLimits), sleeper_(std::move(sleeper)),
      clock_(std::move(clock)) {}

std::optional<APIAdapterKind>
APIRoutingConnectionFactory::routedKind(const ServerEndpoint& endpoint) const {
  const auto kind = apiAdapterKindForHost(endpoint.host);
  // A known host whose kind is not enabled is treated like an unknown one, so both end at the
  // fallback.
  if (!kind || !configuration_.enabled.contains(*kind))
    return std::nullopt;
  return kind;
}

std::shared_ptr<APIMailBackend> APIRoutingConnectionFactory::backend(APIAdapterKind kind) const {
  // The token provider is optional; without one the client receives a null pointer here.
  const std::shared_ptr<APIAccessTokenProviding> scoped =
      tokenProvider_ ? tokenProvider_->scopedTo(kind) : nullptr;
  switch (kind) {
  case APIAdapterKind::graph:
    // By default Graph changes a message's identifier when it moves to another folder; this header
    // asks for identifiers that survive the move.
    return std::make_shared<GraphAPIBackend>(std::make_shared<APIHTTPClient>(
        configuration_.graphBaseURL, transport_, scoped, configuration_.policy,
        APIHTTPClient::Headers{{"Prefer", "IdType=\"ImmutableId\""}}, sleeper_, clock_));
  // Gmail leaves the switch for the return below it, as would a kind without a case, so a new kind
  // needs its own case here.
  case APIAdapterKind::gmail:
    break;
  }
  return std::make_shared<GmailAPIBackend>(
      std::make_shared<APIHTTPClient>(configuration_.gmailBaseURL, transport_, scoped,
                                      configuration_.policy, APIHTTPClient::Headers{}, sleeper_,
                                      clock_));
}

std::unique_ptr<IMAPSession> APIRoutingConnectionFactory::makeAPIIMAPSession(APIAdapterKind kind) const {
  return std::make_unique<APIIMAPSession>(backend(kind), registry_, parser_, mimeLimits_);
}

std::unique_ptr<SMTPSession> APIRoutingConnectionFactory::makeAPISMTPSession(APIAdapterKind kind) const {
  return std::make_unique<APISMTPSession>(backend(kind), builder_, mimeLimits_);
}

// Callers name Session and Routing explicitly, while the two callable types are deduced from the
// lambdas.
template <class Session, class Routing, class MakeAPI, class MakeFallback>
std::unique_ptr<Session> APIRoutingConnectionFactory::routed(const ServerEndpoint& endpoint,
                                                             MakeAPI makeAPI,
                                                             MakeFallback makeFallback) const {
  const auto kind = routedKind(endpoint);
  if (!kind)
    return makeFallback();
  // The stored callable may run after this factory is gone, so it captures a copy instead of this;
  // the copy still shares the registry and transport through their pointers.
  const APIRoutingConnectionFactory factory = *this;
  return std::make_unique<Routing>([factory, makeAPI, kind = *kind] { return makeAPI(factory, kind); },
                                   std::move(makeFallback));
}

std::unique_ptr<IMAPSession>
APIRoutingConnectionFactory::makeIMAPSession(const ServerEndpoint& endpoint,
                                             const ProtocolLimits& limits,
                                             const ConnectionTimeouts& timeouts) const {
  // The fallback lambda captures endpoint, limits and timeouts by value because a routing session
  // calls it only at authenticate, when the references passed in here may no longer be valid.
  return routed<IMAPSession, APIRoutingIMAPSession>(
      endpoint,
      [](const APIRoutingConnectionFactory& factory, APIAdapterKind kind) {
        return factory.makeAPIIMAPSession(kind);
      },
      [fallback = fallback_, endpoint, limits, timeouts] {
        return fallback->makeIMAPSession(endpoint, limits, timeouts);
      });
}

std::unique_ptr<SMTPSession>
APIRoutingConnectionFactory::makeSMTPSession(const ServerEndpoint& endpoint,
                                             const ProtocolLimits& limits,
                                             const ConnectionTimeouts& timeouts) const {
  // Same scheme as for IMAP, with the SMTP session types and makers.
  return routed<SMTPSession, APIRoutingSMTPSession>(
      endpoint,
      [](const APIRoutingConnectionFactory& factory, APIAdapterKind kind) {
        return factory.makeAPISMTPSession(kind);
      },
      [fallback = fallback_, endpoint, limits, timeouts] {
        return fallback->makeSMTPSession(endpoint, limits, timeouts);
      });
}

} // namespace zarodido
