#include "MCPKit/MCPServe.h"

#include "MCPKit/Frame.h"
#include "MCPKit/FrameReader.h"
#include "MCPKit/MCP.h"
#include "MCPKit/MCPHangupWatcher.h"
#include "MCPKit/Posix.h"
#include "Support/Concurrency/Cancellation.h"

#include <nlohmann/json.hpp>
#include <unistd.h>

#include <stop_token>

namespace mcpkit {

void mcpServeFrames(int fd, std::size_t maxFrameBytes, const MCPFrameHandler& handler,
                    MCPHangupWatcher* watcher) {
  FrameReader reader(fd, maxFrameBytes);
  for (;;) {
    FrameReader::Next next = reader.next();
    if (next.kind == FrameReader::Kind::end || next.kind == FrameReader::Kind::readFailed)
      return;
    if (next.kind == FrameReader::Kind::tooLarge) {
      (void)Posix::writeAll(fd, Frame::encode(json::Value{{"ok", false},
                                                          {"code", MCPWireCode::badRequest},
                                                          {"error", "Request too large."}}));
      return;
    }
    std::string reply;
    {
      std::stop_source request;
      // The request also stops when whoever runs this connection is cancelled.
      std::stop_callback onCancel(zarodido::currentStopToken(),
                                  [&request] { request.request_stop(); });
      MCPHangupWatcher::Registration registration;
      if (watcher)
        registration = watcher->watch(fd, request);
      zarodido::StopTokenScope scope(request.get_token());
      reply = handler(next.bytes);
    }
    if (reply.empty() || reply.back() != '\n')
      reply.push_back('\n');
    if (!Posix::writeAll(fd, reply))
      return;
  }
}

void mcpServe(int fd, std::size_t maxFrameBytes, const MCPFrameHandler& handler,
              MCPHangupWatcher* watcher) {
  mcpServeFrames(fd, maxFrameBytes, handler, watcher);
  ::close(fd);
}

} // namespace mcpkit
