#include "Contracts/SMTPSession.h"

namespace zarodido {

SMTPSendReceipt SMTPSession::send(const OutgoingMessage& message,
                                  const CommitAction& beforeCommit) {
  if (beforeCommit)
    beforeCommit();
  return send(message);
}

} // namespace zarodido
