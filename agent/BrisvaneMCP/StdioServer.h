#pragma once

// The stdio face of brisvane-mcp: one JSON-RPC message per line on the input, each handed to the
// front end (MCPShim) on a thread of a pool (a thread that finished a request waits for the next;
// a new one starts only when none waits), every reply written whole, as one line, under one lock.
// The loop does not wait for a reply before reading the next line, so replies leave in
// completion order. What requests in flight hold is bounded in count and in bytes; a line whose
// parse would cost far more than its text is answered "Request too large." on the reading thread,
// unparsed, and the next line is read. At the end of the input it waits for every request still running (however
// long the app takes, up to the link's time-out), tells the app the connection ended and returns.

#include <cstddef>
#include <string>

namespace brisvane_mcp {

/// Requests allowed to run at once; reading pauses while this many are in flight.
constexpr std::size_t maxRequestsInFlight = 64;
/// What the requests in flight may hold together: each counts its line, a copy of it and the tree
/// parsing it builds (JSON::materialisedBytes). Reading pauses while a new line would pass this,
/// unless nothing is in flight: one request of any admitted size always runs.
constexpr std::size_t maxBytesInFlight = std::size_t(32) << 20;
/// A line longer than this is dropped unread (no request frame can be that large) and answered
/// with a JSON-RPC error with id null, "Request too large.".
constexpr std::size_t maxLineBytes = std::size_t(8) << 20;

/// Serves MCP from `in` to `out` against the app socket at socketPath with the token; returns
/// the exit status (0 at the end of the input).
int serveStdio(int in, int out, const std::string& token, const std::string& socketPath);

} // namespace brisvane_mcp
