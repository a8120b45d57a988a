#pragma once

// How the provider API layer turns failures into MailError, and runs an operation under a
// session's gate.

#include "Contracts/MailError.h"
#include "Support/Concurrency/AsyncGate.h"
#include "Support/Concurrency/Cancellation.h"

#include <string>
#include <utility>

namespace zarodido::apierrors {

/// protocolViolation commandRejected "no folder named <path>".
inline MailError noFolderNamed(const std::string& path) {
  return MailError::protocolViolation(ProtocolIssueKind::commandRejected, "no folder named " + path);
}

/// Runs body; a failure that is not a MailError leaves as one (cancellation as cancelled, others
/// through MailError::wrapping).
template <class Body> decltype(auto) asMailError(Body&& body) {
  try {
    return std::forward<Body>(body)();
  } catch (const MailError&) {
    throw;
  } catch (const CancellationError&) {
    throw MailError::cancelled();
  } catch (const std::exception& error) {
    throw MailError::wrapping(error);
  } catch (...) {
    throw MailError::wrapping(std::current_exception());
  }
}

/// Runs body holding gate from start to end, with asMailError. Waiting for the gate is cancellable
/// (MailError cancelled, body not run).
template <class Body> decltype(auto) holdingGate(AsyncGate& gate, Body&& body) {
  AsyncGate::Guard guard;
  try {
    guard = gate.acquireGuard();
  } catch (const CancellationError&) {
    throw MailError::cancelled();
  }
  return asMailError(std::forward<Body>(body));
}

} // namespace zarodido::apierrors
