/*
 * Runs the request loop of one connection: read a frame, call the handler through mcpAnswer, write
 * the reply, then read the next. Requests on a descriptor therefore never overlap. Every way out
 * of the loop leads to the single close at the end.
 */
#include "MCPKit/MCPServe.h"

#include "MCPKit/Frame.h"
#include "MCPKit/FrameReader.h"
#include "MCPKit/MCP.h"
#include "MCPKit/Posix.h"
#include "Support/Concurrency/Cancellation.h"

#include <nlohmann/json.hpp>
#include <unistd.h>

namespace mcpkit {

std::string mcpAnswer(const MCPFrameHandler& handler, std::string_view frame,
                      const std::stop_source& request) {
  std::string reply;
  {
    zarodido::StopTokenScope scope(request.get_token());
    reply = handler(frame);
  }
  // The empty test must come first, as back() on an empty string is undefined; an empty reply
  // becomes a bare line feed.
  if (reply.empty() || reply.back() != '\n')
    reply.push_back('\n');
  return reply;
}

std::string mcpTooLargeReply() {
  return Frame::encode(json::Value{
      {"ok", false}, {"code", MCPWireCode::badRequest}, {"error", "Request too large."}});
}

std::string mcpOverloadedReply() {
  return Frame::encode(json::Value{
      {"ok", false}, {"code", MCPWireCode::rateLimited}, {"error", MCPWireCode::tooManyRequests}});
}

void mcpServe(int fd, std::size_t maxFrameBytes, const MCPFrameHandler& handler) {
  FrameReader reader(fd, maxFrameBytes);
  for (;;) {
    FrameReader::Next next = reader.next();
    if (next.kind == FrameReader::Kind::end || next.kind == FrameReader::Kind::readFailed)
      break;
    if (next.kind == FrameReader::Kind::tooLarge) {
      (void)Posix::writeAll(fd, mcpTooLargeReply());
      break;
    }
    // Declared before onCancel, so it is destroyed after it and the callback's reference stays
    // valid.
    std::stop_source request;
    // The request also stops when whoever runs this connection is cancelled.
    std::stop_callback onCancel(zarodido::currentStopToken(),
                                [&request] { request.request_stop(); });
    if (!Posix::writeAll(fd, mcpAnswer(handler, next.bytes, request)))
      break;
  }
  ::close(fd);
}

} // namespace mcpkit
