/*
 * Builds the one-token probe request and reads the stream that answers it to its end, passing any
 * failure on as a MailError.
 */
#include "AI/AIConnectionCheck.h"

namespace zarodido {

AIRequest connectionCheckRequest() {
  AIRequest request;
  request.messages = {AIMessage{AIRole::user, "ping"}};
  request.maxOutputTokens = 1;
  request.temperature = 0;
  request.purpose = AIPurpose::connectionCheck;
  return request;
}

void drainForCheck(const AITextStream& stream) {
  try {
    while (stream->next()) {
    }
  } catch (...) {
    throw MailError::wrapping(std::current_exception());
  }
}

} // namespace zarodido
