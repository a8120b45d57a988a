#pragma once

#include <cstdint>

namespace zarodido {

/// The wire limits every protocol session obeys. A session that meets a response beyond one of the
/// byte or count bounds fails the command with protocolViolation / responseTooLarge and drops the
/// connection. All six values are required; the composition root fixes the ones in use.
struct ProtocolLimits {
  /// Longest single response line, not counting literal data after it; SMTP applies it to each
  /// reply line.
  int64_t maxLineBytes;
  /// Largest single IMAP literal.
  int64_t maxLiteralBytes;
  /// Total size of one response, lines and literals together (a whole multi-line SMTP reply).
  int64_t maxResponseBytes;
  /// Untagged IMAP responses gathered for one command.
  int64_t maxUntaggedResponses;
  /// UIDs one IMAP command may name, counting every UID inside a range; larger sets are split
  /// into several commands (a range open at the top goes into a command of its own).
  int64_t maxUIDsPerCommand;
  /// Longest "* SEARCH" / "* ESEARCH" line; such lines may exceed maxLineBytes up to this bound.
  int64_t maxSearchResultBytes;

  friend bool operator==(const ProtocolLimits&, const ProtocolLimits&) = default;
};

} // namespace zarodido
