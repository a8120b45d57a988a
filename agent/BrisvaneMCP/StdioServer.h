#pragma once

// The stdio face of brisvane-mcp: one JSON-RPC message per line on the input, each handed to the
// front end (MCPShim) on a thread of a pool (a thread that finished a request waits for the next;
// a new one starts only when none waits), every reply written whole, as one line, under one lock.
// The loop does not wait for a reply before reading the next line, so replies leave in
// completion order. At the end of the input it waits for every request still running (however
// long the app takes, up to the link's time-out), tells the app the connection ended and returns.

#include <cstddef>
#include <string>

namespace brisvane_mcp {

/// Requests allowed to run at once; reading pauses while this many are in flight.
constexpr std::size_t maxRequestsInFlight = 64;
/// A line longer than this is dropped unread (no request frame can be that large) and answered
/// with a JSON-RPC error with id null, "Request too large.".
constexpr std::size_t maxLineBytes = std::size_t(8) << 20;

/// Serves MCP from `in` to `out` against the app socket at socketPath with the token; returns
/// the exit status (0 at the end of the input).
int serveStdio(int in, int out, const std::string& token, const std::string& socketPath);

} // namespace brisvane_mcp
