/*
 * Builds an error's message once, in the constructor, so that what() only hands out a pointer to
 * stored text and has nothing to allocate.
 */
#include "Desktop/UnsubscribeError.h"

namespace zarodido {

namespace unsubscribe_error_detail {

const char* caseName(UnsubscribeError::Case kind) {
  switch (kind) {
  case UnsubscribeError::Case::badStatus:
    return "badStatus";
  case UnsubscribeError::Case::transport:
    return "transport";
  case UnsubscribeError::Case::mailUnavailable:
    return "mailUnavailable";
  case UnsubscribeError::Case::notHTTPS:
    return "notHTTPS";
  case UnsubscribeError::Case::blockedHost:
    return "blockedHost";
  case UnsubscribeError::Case::notAutomatable:
    return "notAutomatable";
  }
  return "unknown";
}

} // namespace unsubscribe_error_detail

UnsubscribeError::UnsubscribeError(Case kind, int status, std::string detail)
    : case_(kind), status_(status), detail_(std::move(detail)),
      what_(unsubscribe_error_detail::caseName(kind)) {
  // A status of 404 reads "badStatus: 404"; blockedHost has no detail, so its message is the name
  // alone.
  if (case_ == Case::badStatus)
    what_ += ": " + std::to_string(status_);
  else if (!detail_.empty())
    what_ += ": " + detail_;
}

} // namespace zarodido
