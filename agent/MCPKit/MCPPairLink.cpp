#include "MCPKit/MCPPairLink.h"

#include "MCPKit/Frame.h"
#include "MCPKit/FrameReader.h"
#include "MCPKit/JSON.h"
#include "MCPKit/MCP.h"
#include "MCPKit/MCPLinkError.h"
#include "MCPKit/Posix.h"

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
  std::optional<json::Value> reply;
  bool written = Posix::writeAll(pair[0], Frame::encode(request));
  if (written) {
    FrameReader reader(pair[0], MCP::maxReplyBytes);
    FrameReader::Next next = reader.next();
    if (next.kind == FrameReader::Kind::frame)
      reply = JSON::object(next.bytes);
  }
  ::close(pair[0]);
  server.join();
  if (!written)
    throw MCPLinkError::transport("write");
  if (!reply)
    throw MCPLinkError::malformedReply();
  return std::move(*reply);
}

} // namespace mcpkit
