/*
 * Supplies the base-class fallbacks for sessions.
 */
#include "Contracts/SMTPSession.h"

namespace zarodido {

bool SMTPSession::greeted() const noexcept { return false; }

SMTPSendReceipt SMTPSession::send(const OutgoingMessage& message,
                                  const CommitAction& beforeCommit) {
  // Calling an empty std::function throws std::bad_function_call, so an empty action is skipped.
  if (beforeCommit)
    beforeCommit();
  return send(message);
}

} // namespace zarodido
