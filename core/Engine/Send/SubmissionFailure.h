#pragma once

// What a failed submission tells the user about where it stopped: the step (reaching the outgoing
// server, signing in, handing over the message) and the server, in place of the transport's own
// words ("connection refused", "read timed out"), which name neither. Pure; any thread.

#include "Contracts/MailError.h"
#include "Contracts/ServerEndpoint.h"

namespace zarodido {

/// How far one submission had got when it failed.
enum class SubmissionStep {
  /// Opening the connection to the outgoing server: TCP (and TLS for an implicit-TLS server) and
  /// its greeting.
  connecting,
  /// The server greeted (in the security the setting asks for); the client introduces itself
  /// (EHLO) and, for STARTTLS, secures the connection.
  greeted,
  /// Signing in (AUTH).
  signingIn,
  /// Handing over the envelope and the message.
  transferring,
};

/// The error a submission that failed at `step` on `server` reports: of the same case and kind as
/// `error` (so what becomes of the send is decided as before), with a detail that names the step
/// and the server where they explain the failure:
///  - connecting, the server not reached (its name not found, the connection refused, no route,
///    the TCP connection timed out or could not be made): "Couldn't connect to <host> port <port>";
///  - connecting, the server reached but no mail server answering in the security the setting
///    asks for (no greeting in time, the connection closed before one, a TLS handshake that
///    failed or timed out, an old TLS version), or, greeted, STARTTLS not offered or its
///    handshake failing: "The server's security doesn't match the setting (SSL/TLS or
///    STARTTLS)";
///  - greeted, then the server silent or gone (a time-out, a lost connection): "The server
///    stopped answering before sign-in";
///  - a certificate the client does not accept (invalid, not for that name, not trusted, out of
///    date), at either step: "Couldn't verify the security certificate of <host>: " followed by
///    the transport's reason;
///  - signing in or handing over the message, the server silent or gone before the message went
///    (a time-out, a lost connection): "The server stopped answering after sign-in".
/// Every other error comes back unchanged: the server's own refusals, a lost outcome after the
/// message went (network / outcomeUnknown), sign-in refusals, rate limits, cancellation,
/// offline. Never fails.
MailError namedSubmissionFailure(const MailError& error, SubmissionStep step,
                                 const ServerEndpoint& server);

} // namespace zarodido
