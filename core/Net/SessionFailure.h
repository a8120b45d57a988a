#pragma once

#include "Contracts/MailError.h"

namespace zarodido {

/// True for the failures after which a session's connection can no longer be trusted and is
/// dropped: network and TLS failures, cancellation, and the protocol violations that leave the
/// conversation out of step (a malformed or unexpected response, a response over the limits, a
/// server that closed). Refusals and local failures keep the connection.
bool failureDropsConnection(const MailError& error);

}  // namespace zarodido
