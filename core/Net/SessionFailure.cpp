/*
 * Sorts an error by its case alone, except protocol violations, where the kind carried inside
 * decides.
 */
#include "Net/SessionFailure.h"

namespace zarodido {

bool failureDropsConnection(const MailError& error) {
  switch (error.errorCase()) {
  case MailError::Case::network:
  case MailError::Case::tls:
  case MailError::Case::cancelled:
    return true;
  case MailError::Case::protocolViolation: {
    ProtocolIssueKind kind = error.as<MailError::ProtocolViolation>()->kind;
    return kind == ProtocolIssueKind::malformedResponse ||
           kind == ProtocolIssueKind::unexpectedResponse ||
           kind == ProtocolIssueKind::responseTooLarge || kind == ProtocolIssueKind::serverClosed;
  }
  // Any case not listed above, including one added to MailError later, lands here and keeps the
  // connection.
  default:
    return false;
  }
}

}  // namespace zarodido
