#pragma once

#include "Contracts/ConnectionTimeouts.h"
#include "Contracts/IMAPSession.h"
#include "Contracts/ProtocolLimits.h"
#include "Contracts/SMTPSession.h"
#include "Contracts/ServerEndpoint.h"

#include <memory>

namespace zarodido {

/// Makes IMAP and SMTP sessions. Both operations only build the object: the session is new, owned
/// by the caller alone, in state disconnected, and no traffic happens before its connect. A
/// session from the standard factory can connect again after it dropped or logged out, each
/// connect taking a fresh stream for the same endpoint. Never throws; callable from any thread.
class ConnectionFactory {
public:
  virtual ~ConnectionFactory() = default;

  virtual std::unique_ptr<IMAPSession>
  makeIMAPSession(const ServerEndpoint& endpoint, const ProtocolLimits& limits,
                  const ConnectionTimeouts& timeouts) const = 0;

  virtual std::unique_ptr<SMTPSession>
  makeSMTPSession(const ServerEndpoint& endpoint, const ProtocolLimits& limits,
                  const ConnectionTimeouts& timeouts) const = 0;
};

} // namespace zarodido
