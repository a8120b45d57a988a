/*
 * Maps trace directions to their names and back; both functions must spell the names alike for a
 * round trip to work.
 */
#include "Contracts/ProtocolTracing.h"

namespace zarodido {

std::string_view toString(ProtocolTraceDirection direction) {
  switch (direction) {
  case ProtocolTraceDirection::clientToServer:
    return "clientToServer";
  case ProtocolTraceDirection::serverToClient:
    return "serverToClient";
  }
  // Reached only by a value outside the two enumerators.
  return "clientToServer";
}

template <>
std::optional<ProtocolTraceDirection> fromString<ProtocolTraceDirection>(std::string_view text) {
  // Matching is exact, so "ClientToServer" gives nothing.
  if (text == "clientToServer")
    return ProtocolTraceDirection::clientToServer;
  if (text == "serverToClient")
    return ProtocolTraceDirection::serverToClient;
  return std::nullopt;
}

} // namespace zarodido
