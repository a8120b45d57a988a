#pragma once

// Serving request lines of the app socket: the handler's reply for one request, and serving one
// connection on the calling thread (request lines in, reply lines out, one after another).

#include <cstddef>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

namespace mcpkit {

/// The tool service's frame handler: request bytes in, reply bytes out. Called from any thread,
/// several at once; it runs with a current stop token (zarodido::currentStopToken()) that fires
/// when the connection's peer goes away or the server shuts down.
using MCPFrameHandler = std::function<std::string(std::string_view)>;

/// The handler's reply to one request line, ended by a line feed (added when the handler's bytes
/// lack one), with `request`'s token current while the handler runs.
std::string mcpAnswer(const MCPFrameHandler& handler, std::string_view frame,
                      const std::stop_source& request);

/// The reply to a line over the limit: {"ok": false, "code": "bad_request", "error": "Request too
/// large."} and a line feed.
std::string mcpTooLargeReply();

/// The reply to a connection the app has no room for: the refusal an agent over its request rate
/// gets, {"ok": false, "code": "rate_limited", "error": "Too many requests. Slow down and try
/// again in a minute."}, and a line feed.
std::string mcpOverloadedReply();

/// Serves fd until the peer closes it, a read or write fails, or a line is over maxFrameBytes (then
/// answered with mcpTooLargeReply(); the handler is not called). Writes never raise SIGPIPE.
/// Closes fd at the end. Each request's stop token fires when the caller's current token does.
void mcpServe(int fd, std::size_t maxFrameBytes, const MCPFrameHandler& handler);

} // namespace mcpkit
