#pragma once

// One listing that follows a provider's continuation links or page tokens. A provider that hands
// back a link or token already followed in the same listing would keep the client paging (and
// collecting the same items) until memory runs out; the guard ends such a listing with an error.

#include "Contracts/MailError.h"

#include <string>
#include <unordered_set>

namespace zarodido {

class APIPageGuard {
public:
  /// Records the next page's link or token before it is followed. Throws protocolViolation
  /// unexpectedResponse "provider API repeated a page link" when this listing already followed it.
  /// Holds one string a page; a listing is bounded by its number of pages.
  void follow(const std::string& next) {
    if (!seen_.insert(next).second)
      throw MailError::protocolViolation(ProtocolIssueKind::unexpectedResponse,
                                         "provider API repeated a page link");
  }

private:
  std::unordered_set<std::string> seen_;
};

} // namespace zarodido
