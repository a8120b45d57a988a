#pragma once

// Serving one connection of the app socket: request lines in, the handler's reply lines out, one
// after another.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace mcpkit {

class MCPHangupWatcher;

/// The tool service's frame handler: request bytes in, reply bytes out. Called from any thread,
/// several at once; it runs with a current stop token (zarodido::currentStopToken()) that fires
/// when the connection's peer goes away or the server shuts down.
using MCPFrameHandler = std::function<std::string(std::string_view)>;

/// Serves fd until the peer closes it, a read or write fails, or a line is over maxFrameBytes (then
/// answered {"ok": false, "code": "bad_request", "error": "Request too large."}; the handler is not
/// called). A reply without a final line feed gets one. Writes never raise SIGPIPE. Closes fd at
/// the end. With a watcher, each request's stop token also fires when the peer hangs up.
void mcpServe(int fd, std::size_t maxFrameBytes, const MCPFrameHandler& handler,
              MCPHangupWatcher* watcher = nullptr);

/// As mcpServe without closing fd, for callers that close it themselves.
void mcpServeFrames(int fd, std::size_t maxFrameBytes, const MCPFrameHandler& handler,
                    MCPHangupWatcher* watcher);

} // namespace mcpkit
