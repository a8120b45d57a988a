/*
 * Carries each request over a fresh socket pair: a thread serves one end while the caller writes
 * the request and reads the reply at the other.
 */
#include "MCPKit/MCPPairLink.h"

#include "MCPKit/Frame.h"
#include "MCPKit/JSON.h"
#include "MCPKit/LinkExchange.h"
#include "MCPKit/MCP.h"
#include "MCPKit/MCPLinkError.h"

#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace mcpkit {

MCPPairLink::MCPPairLink(MCPFrameHandler handler) : handler_(std::move(handler)) {}

json::Value MCPPairLink::send(const json::Value& request) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
    throw MCPLinkError::transport("socketpair");
  const int served = pair[1];
  std::thread server([this, served] { mcpServe(served, MCP::maxFrameBytes, handler_); });
  const LinkExchange exchange =
      LinkExchange::run(pair[0], Frame::encode(request), MCP::maxReplyBytes);
  const bool written = exchange.kind != LinkExchange::Kind::writeFailed;
  std::optional<json::Value> reply;
  if (exchange.kind == LinkExchange::Kind::reply)
    reply = JSON::object(exchange.bytes);
  ::close(pair[0]);
  // Joined before the throws below, because destroying a joinable std::thread terminates the
  // process. The caller's end is closed first, so a server still reading meets the end of the
  // stream.
  server.join();
  if (!written)
    throw MCPLinkError::transport("write");
  if (!reply)
    throw MCPLinkError::malformedReply();
  return std::move(*reply);
}

} // namespace mcpkit
