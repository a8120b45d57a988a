#include "MCPKit/MCPLinkError.h"

namespace mcpkit {

MCPLinkError::MCPLinkError(Case kind, std::string detail)
    : case_(kind), detail_(std::move(detail)) {
  switch (case_) {
  case Case::transport:
    what_ = "transport(" + detail_ + ")";
    break;
  case Case::appNotRunning:
    what_ = "appNotRunning";
    break;
  case Case::malformedReply:
    what_ = "malformedReply";
    break;
  }
}

const char* MCPLinkError::what() const noexcept {
  return what_.c_str();
}

std::ostream& operator<<(std::ostream& out, const MCPLinkError& error) {
  return out << error.what();
}

} // namespace mcpkit
