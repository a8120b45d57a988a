#include "MCPKit/MCPSocketLink.h"

#include "MCPKit/Frame.h"
#include "MCPKit/FrameReader.h"
#include "MCPKit/JSON.h"
#include "MCPKit/MCP.h"
#include "MCPKit/MCPLinkError.h"
#include "MCPKit/MCPSocketError.h"
#include "MCPKit/Posix.h"

#include <nlohmann/json.hpp>
#include <unistd.h>

#include <cerrno>

namespace mcpkit {
namespace {

// Closes the descriptor however the exchange ends.
struct Descriptor {
  int fd;
  ~Descriptor() { ::close(fd); }
};

} // namespace

MCPSocketLink::MCPSocketLink(std::string path, double timeout)
    : path_(std::move(path)), timeout_(timeout) {}

json::Value MCPSocketLink::send(const json::Value& request) {
  int fd;
  try {
    fd = Posix::connect(path_);
  } catch (const MCPSocketError& error) {
    if (error.kind() == MCPSocketError::Case::system && error.text() == "connect" &&
        (error.errorNumber() == ENOENT || error.errorNumber() == ENOTDIR ||
         error.errorNumber() == ECONNREFUSED))
      throw MCPLinkError::appNotRunning();
    throw MCPLinkError::transport(error.what());
  }
  Descriptor connection{fd};
  Posix::setTimeouts(fd, static_cast<long>(timeout_));
  if (!Posix::writeAll(fd, Frame::encode(request)))
    throw MCPLinkError::transport("write failed");
  FrameReader reader(fd, MCP::maxReplyBytes);
  FrameReader::Next reply = reader.next();
  if (reply.kind != FrameReader::Kind::frame)
    throw MCPLinkError::transport("no reply from the app");
  std::optional<json::Value> object = JSON::object(reply.bytes);
  if (!object)
    throw MCPLinkError::malformedReply();
  return std::move(*object);
}

} // namespace mcpkit
