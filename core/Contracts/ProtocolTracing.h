#pragma once

#include "Contracts/MailError.h"

#include <optional>
#include <string>
#include <string_view>

namespace zarodido {

/// Which way a traced protocol line travelled.
enum class ProtocolTraceDirection { clientToServer, serverToClient };

/// The raw value: the case name.
std::string_view toString(ProtocolTraceDirection direction);
/// The case whose raw value is text exactly, or nothing.
template <>
std::optional<ProtocolTraceDirection> fromString<ProtocolTraceDirection>(std::string_view text);

/// Receives a line-by-line protocol trace. A session given a tracer calls trace() once for every
/// line it sends or receives, in wire order, from the session's own thread. The text never carries
/// secrets or message content: credentials and authentication responses appear as "<masked>", an
/// outgoing literal as "<literal N bytes>", an outgoing SMTP body as "<message data N bytes>",
/// bulky server data as a short summary. A tracer that keeps state guards it itself.
class ProtocolTracing {
public:
  virtual ~ProtocolTracing() = default;
  /// Must not throw and must not call back into the session.
  virtual void trace(ProtocolTraceDirection direction, const std::string& line) noexcept = 0;
};

} // namespace zarodido
